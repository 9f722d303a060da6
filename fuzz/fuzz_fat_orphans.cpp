// A FAT volume of arbitrary bytes walked as the Long Scan walks it: chains
// the table lost read on as deleted files are, folders read on past a lost
// chain, then every sector that looks like folder entries parsed as the
// sweep for orphaned entries parses it, then the folders met by their
// first sector as lost ones (and those of a lost root). Every file is handed over under a
// path that starts at the root, and every run it is given lies in the
// volume's clusters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filesystems/common/FatCache.h"
#include "filesystems/fat/FatDir.h"
#include "filesystems/fat/FatHelpers.h"
#include "filesystems/fat/FatRuns.h"
#include "filesystems/fat/FatVolume.h"
#include "fuzz/FatFuzzImage.h"
#include "fuzz/FatFuzzStartup.h"
#include "volumes/RunList.h"

namespace {

class LongScanSink : public fatfuzz::Sink {
 public:
  uint8_t ScanMode() const override { return kScanLong; }
};

void CheckRuns(const FATVol& v, const cnode& n) {
  const uint8_t* runs = n.RunBuffer();
  if (!runs) return;
  uint32_t at = 0, length = 0;
  int64_t start = 0, delta = 0;
  bool first = true;
  uint64_t total = 0;
  while (ReadNextRun(&delta, &length, runs, &at) == 1) {
    const bool hole = !first && delta == 0;
    first = false;
    start += delta;
    total += length;
    if (hole) continue;
    if (start < 2 || uint64_t(start) + length > v.MaxCluster()) __builtin_trap();
  }
  if (ClustersPastDriveEnd(v, runs) > total) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FATVol v(kVolFat16);
  if (!fatfuzz::Attach(&v, data, size)) return 0;
  if (!InitFATVol(&v, fatfuzz::Image(), 0)) return 0;
  LongScanSink sink;
  v.engine = &sink;
  ParseFAT(&v, sink);
  ParseFATWithoutRoot(&v, sink);
  const auto& image = fatfuzz::Image();
  // Folders met by their first sector, listed at the pass's end.
  std::vector<FatLostFolder> found;
  for (size_t at = 0; at + 512 <= image.size() && found.size() < 64; at += 512) {
    uint32_t dot = 0, dotDot = 0;
    const auto s = std::span<const uint8_t>(image).subspan(at, 512);
    if (FATDotEntry(FATEntryAt(s, 0), &dot) == 2 && FATDotEntry(FATEntryAt(s, 1), &dotDot) == 3)
      found.push_back(FatLostFolder{dot, dotDot});
  }
  for (size_t at = 0; at + 512 <= image.size(); at += 512) {
    const uint8_t* s = image.data() + at;
    if (s[0] == 0 || s[0] == '.' || !FATEntriesLookLikeFolder(s, 512)) continue;
    const int64_t cluster = v.ClusterOfSector(int64_t(at / v.drive->SectorSize()));
    if (cluster >= 0) ParseFATOrphans(&v, sink, uint32_t(cluster));
  }
  ParseFATLostFolders(&v, sink, found);
  for (uint32_t i = 0; i < sink.nodes.Count(); ++i)
    if (const cnode* n = sink.nodes.GetAt(i)) CheckRuns(v, *n);
  return 0;
}
