// A FAT volume of arbitrary bytes walked as the Quick Scan walks it: long
// names, deleted entries and folders, recycle-bin records. Every file is
// handed over under a path that starts at the root.
#include <cstddef>
#include <cstdint>

#include "filesystems/fat/FatDir.h"
#include "filesystems/fat/FatVolume.h"
#include "fuzz/FatFuzzImage.h"
#include "fuzz/FatFuzzStartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FATVol v(kVolFat16);
  if (!fatfuzz::Attach(&v, data, size)) return 0;
  if (!InitFATVol(&v, fatfuzz::Image(), 0)) return 0;
  v.ReadVolumeLabel();
  fatfuzz::Sink sink;
  v.engine = &sink;
  ParseFAT(&v, sink);
  return 0;
}
