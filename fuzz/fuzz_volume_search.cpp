// The volume search over a disk made from the input (a sparse image,
// fuzz/SparseImageSource.h, of up to 128 MiB in whole MiB): the partition table, the
// boot sectors and superblocks at every place the search looks, and where a
// region has none, each family's backup (NTFS's from the $MFT's first
// records and the volume's last sector); then every NTFS volume taken opens
// its $MFT (record 0 where the boot sector puts it, its $MFTMirr copy, or
// the records found on the disk). Whatever the disk says, every volume lies
// where the drive has sectors and every $MFT record maps inside its volume.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <cstdlib>
#include <vector>

#include "app/Startup.h"
#include "filesystems/ntfs/NtfsBoot.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "fuzz/FuzzDrive.h"
#include "fuzz/SparseImageSource.h"
#include "platform/Text.h"
#include "storage/Drive.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

namespace {

// A drive is as large as the file it is named after says (the image
// registry takes its size from the file): one sparse file per image size,
// the size rounded up to whole MiB so that they stay few.
std::map<uint64_t, std::string>& SizedFiles() {
  static auto* files = new std::map<uint64_t, std::string>;
  return *files;
}

Drive* MountSized(uint64_t bytes) {
  std::string& path = SizedFiles()[bytes];
  if (path.empty()) {
    std::string p = "/tmp/fuzz-search-XXXXXX";
    const int fd = mkstemp(p.data());
    if (fd < 0) return nullptr;
    const bool sized = ftruncate(fd, off_t(bytes)) == 0;
    close(fd);
    if (!sized) {
      unlink(p.c_str());
      return nullptr;
    }
    path = p;
  }
  return fuzzimage::OpenDrive(FromUtf8(path));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallSubsystems();
  sparseimage::Install("/tmp/fuzz-search-XXXXXX");
  atexit([] {
    for (const auto& [bytes, path] : SizedFiles()) unlink(path.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sparseimage::Load(data, size, 128ull << 20);
  uint64_t& bytes = sparseimage::Current().size;
  bytes = std::max<uint64_t>(1, (bytes + 0xFFFFF) >> 20) << 20;
  Drive* drive = MountSized(bytes);
  if (!drive) return 0;
  Drive& d = *drive;
  // The backup probe alone, at the drive's start and at its first MiB.
  for (uint64_t at : {uint64_t(0), uint64_t(2048)}) {
    std::vector<uint8_t> boot;
    if (NTFS::FindBackupByRecords(d, at, &boot) && boot.size() != d.SectorSize()) std::abort();
  }
  try {
    ScanPartitions(d);
  } catch (...) {
  }
  for (uint32_t i = 0; i < VolumeCount(d); ++i) {
    CVol* v = VolumeAt(d, i);
    if (!v) continue;
    if (v->startSector >= d.SectorCount()) std::abort();
    auto* n = dynamic_cast<NTFSVol*>(v);
    if (!n) continue;
    try {
      if (n->LoadMftNode() != 0 || !n->mftMap) continue;
    } catch (...) {
      continue;
    }
    const uint64_t volumeBytes = n->sizeSectors * n->sectorSize;
    const uint64_t records = n->RecordCount();
    for (uint64_t r : {uint64_t(0), uint64_t(1), uint64_t(15), records ? records - 1 : 0}) {
      if (r >= records) continue;
      const uint64_t at = n->mftMap->MapRecord(r);
      if (at && volumeBytes && at + n->recordSize > volumeBytes) std::abort();
    }
  }
  DeleteVolumes(d);
  DeleteDrive(&drive);
  return 0;
}
