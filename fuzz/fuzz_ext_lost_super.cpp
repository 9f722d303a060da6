// A superblock copy of arbitrary content where group 1's lies for 1 KiB
// blocks: the volume search's look for a volume whose primary superblock is
// gone reads only the drive's bytes, and a copy it takes makes a volume
// whose root can be read without faults.
#include <cstdint>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "app/Startup.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/SuperBlock.h"
#include "fuzz/ExtFuzzDrive.h"
#include "fuzz/ExtFuzzStartup.h"
#include "volumes/Volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kCopyAt = 8193 * 1024;
  if (size > 16384) return 0;
  // The drive of the image size (a power of two past the copy), the input
  // laid at the copy's place.
  std::vector<uint8_t> head(kCopyAt + size);
  memcpy(head.data() + kCopyAt, data, size);
  // The drive takes its size from the file the image stands for.
  static const bool sized = truncate(ToUtf8(extfuzz::ImageName()).c_str(), 16 << 20) == 0;
  if (!sized) return 0;
  extfuzz::Mounted m(head.data(), head.size());
  if (!m.drive) return 0;
  std::vector<uint8_t> boot;
  if (ExtLostVolume(*m.drive, 0, &boot) != kVolExt) return 0;
  if (boot.size() < 1024) std::abort();
  CExt3Vol v;
  v.drive = m.drive;
  if (InitUnixVol(&v, boot, 0, 512)) InitRootNode(&v);
  return 0;
}
