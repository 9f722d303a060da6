// The opening of an NTFS volume whose first $MFT records come from the
// input: a real volume (tests/fixtures/ntfs/basic.img, unpacked once beside
// the fuzz build like fuzz_record's) with the input laid over its $MFT from
// record 0 on (up to 16 records). The first byte picks the damage around
// it: bit 0 zeroes the boot sector (the volume is then placed by the backup
// probe, the $MFT's records giving the cluster size and the volume's size),
// bit 1 lays the input's first records over $MFTMirr too. Whatever the
// records say, the $MFT taken maps every record inside the volume.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "filesystems/ntfs/NtfsBoot.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "fuzz/FuzzDrive.h"
#include "fuzz/FuzzImageSource.h"
#include "fuzz/NtfsFuzzImage.h"
#include "platform/Text.h"
#include "storage/Drive.h"

namespace {

Drive* g_drive = nullptr;
std::vector<uint8_t> g_original;
uint64_t g_mft = 0, g_mirror = 0;
constexpr uint32_t kRecord = 1024, kRecords = 16, kMirrorRecords = 4;

uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallSubsystems();
  fuzzimage::InstallImageSource("/tmp/fuzz-mft0-XXXXXX");
  const std::string path = NtfsFuzzImagePath();
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<uint8_t>& image = fuzzimage::Image();
  image.resize(64 << 20);
  image.resize(fread(image.data(), 1, image.size(), f));
  fclose(f);
  if (image.size() < 4096) return 0;
  const uint64_t cluster = Le(&image[11], 2) * image[13];
  g_mft = Le(&image[48], 8) * cluster;
  g_mirror = Le(&image[56], 8) * cluster;
  if (g_mft + kRecords * kRecord > image.size() || g_mirror + kMirrorRecords * kRecord > image.size()) return 0;
  g_original = image;
  // The drive is as large as the file it is named after says.
  if (truncate(ToUtf8(fuzzimage::ImageName()).c_str(), off_t(image.size())) != 0) return 0;
  g_drive = fuzzimage::OpenDrive(fuzzimage::ImageName());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_drive || size < 1 || size > 1 + kRecords * kRecord) return 0;
  std::vector<uint8_t>& image = fuzzimage::Image();
  const uint8_t how = data[0];
  const size_t n = size - 1;
  if (how & 1) std::memset(image.data(), 0, 512);
  std::memcpy(image.data() + g_mft, data + 1, n);
  if (how & 2) std::memcpy(image.data() + g_mirror, data + 1, std::min<size_t>(n, kMirrorRecords * kRecord));
  g_drive->SourceChanged();

  std::vector<uint8_t> boot(image.begin(), image.begin() + 512);
  bool placed = true;
  if (how & 1) {
    placed = NTFS::FindBackupByRecords(*g_drive, 0, &boot);
    if (placed && boot.size() != 512) std::abort();
  }
  if (placed) {
    NTFSVol v;
    v.drive = g_drive;
    if (NTFS::BootParse(&v, boot)) {
      try {
        if (v.LoadMftNode() == 0) {
          if (!v.mftMap) std::abort();
          const uint64_t volumeBytes = v.sizeSectors * v.sectorSize;
          const uint64_t records = v.RecordCount();
          for (uint64_t r = 0; r < records && r < 64; ++r) {
            const uint64_t at = v.mftMap->MapRecord(r);
            if (at && at + v.recordSize > volumeBytes) std::abort();
          }
        }
      } catch (...) {
      }
    }
  }

  // Back as it was for the next input.
  std::memcpy(image.data(), g_original.data(), 512);
  std::memcpy(image.data() + g_mft, g_original.data() + g_mft, n);
  if (how & 2) std::memcpy(image.data() + g_mirror, g_original.data() + g_mirror, kMirrorRecords * kRecord);
  return 0;
}
