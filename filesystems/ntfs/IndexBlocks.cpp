#include "filesystems/ntfs/IndexBlocks.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/NtfsIndex.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/ByteOrder.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/FileTypes.h"
#include "volumes/RunList.h"
#include "volumes/Volume.h"

namespace {
constexpr uint32_t kBlockBytes = 4096;
constexpr int64_t kMaxIndexClusters = 10000000;

// The drive sector of byte `offset` of the stream; -1 when unmapped (a
// hole or past the runs).
int64_t MapOffset(const CVol& vol, const uint8_t* runs, uint64_t offset, uint32_t driveSectorSize) {
  if (!runs || !vol.clusterSize) return -1;
  const uint64_t vcn = offset / vol.clusterSize;
  uint64_t at = 0;
  int64_t lcn = 0, delta = 0;
  uint32_t length = 0, position = 0;
  while (ReadNextRun(&delta, &length, runs, &position) == 1) {
    lcn += delta;
    if (vcn < at + length) {
      if (delta == 0 || lcn < 0) return -1;
      const unsigned __int128 byte =
          (unsigned __int128)uint64_t(lcn + int64_t(vcn - at)) * vol.clusterSize + offset % vol.clusterSize;
      const unsigned __int128 sector = vol.startSector + byte / driveSectorSize;
      return sector > (unsigned __int128)INT64_MAX ? -1 : int64_t(sector);
    }
    at += length;
  }
  return -1;
}

// The unused index-buffer hit at `sector` whose VCN (low 16 bits kept by
// the scan) is vcn.
const HdrHit* IndexHitAt(const std::vector<HdrHit>& hits, int64_t sector, uint64_t vcn) {
  auto it = std::lower_bound(hits.begin(), hits.end(), sector, [](const HdrHit& h, int64_t s) { return h.start < s; });
  for (; it != hits.end() && it->start == sector; ++it)
    if (it->type == kTypeIdx && !(it->flags & kHitMatched) && it->value == uint16_t(vcn)) return &*it;
  return nullptr;
}

// Blocks copied from memory at most this many at once (a run of them that
// lie back to back).
constexpr uint32_t kRunBlocks = 256;

// The calling thread's buffer for a run, kept from folder to folder (a
// fresh zero-filled megabyte a folder cost more than the copies).
constexpr int kRunSlot = 7;

// Reads index blocks: where the drive's bytes are in memory (an image in
// the page cache) a run of blocks that lie back to back is copied in one
// call (CachedSectorReader), else each block is a waited read of the
// drive's, so a damaged disk's reads and their error counts are those of
// one block at a time.
class BlockReader {
 public:
  explicit BlockReader(Drive& drive) : drive_(drive), memory_(drive.CachedReader()) {
    ss_ = drive.SectorSize() ? drive.SectorSize() : 512;
    bytes_ = std::max(kBlockBytes, ss_);
    buffer_ = static_cast<uint8_t*>(AlignedAlloc(bytes_));
  }
  ~BlockReader() { AlignedFree(buffer_); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  uint32_t SectorSize() const { return ss_; }
  uint32_t BlockSectors() const { return bytes_ / ss_; }
  bool Inside(int64_t sector, uint32_t blocks = 1) const {
    return sector >= 0 && uint64_t(sector) + uint64_t(blocks) * (bytes_ / ss_) <= drive_.SectorCount();
  }
  // Reads the block at sector; its owner and VCN when it is an index buffer.
  uint8_t* Read(int64_t sector, uint32_t* owner, uint32_t* vcn) {
    if (!buffer_ || !Inside(sector)) return nullptr;
    if (!Copy(sector, bytes_, buffer_) && !drive_.ReadSectors(sector, bytes_, drive_.RetryPiece(), buffer_, true))
      return nullptr;
    if (!CheckINDXSector(buffer_, kBlockBytes, owner, vcn)) return nullptr;
    return buffer_;
  }
  // `blocks` blocks from `sector` on, back to back, when memory holds them
  // all; null otherwise (read them one at a time).
  uint8_t* CopyRun(int64_t sector, uint32_t blocks) {
    if (!memory_ || blocks == 0 || blocks > kRunBlocks || !Inside(sector, blocks)) return nullptr;
    uint8_t* run = ThreadScratchBuffer(kRunSlot, size_t(blocks) * bytes_);
    return run && Copy(sector, blocks * bytes_, run) ? run : nullptr;
  }
  uint32_t BlockBytes() const { return bytes_; }

 private:
  bool Copy(int64_t sector, uint32_t bytes, uint8_t* to) {
    return CopyFromMemory(drive_, memory_.get(), sector, bytes, to);
  }

  Drive& drive_;
  const std::shared_ptr<const CachedSectorReader> memory_;
  uint32_t ss_ = 512, bytes_ = kBlockBytes;
  uint8_t* buffer_ = nullptr;
};

}  // namespace

bool CopyFromMemory(Drive& drive, const CachedSectorReader* memory, int64_t sector, uint32_t bytes, uint8_t* to) {
  if (!memory || !memory->Read(sector, bytes, to)) return false;
  drive.CountCachedRead(bytes);
  return true;
}

bool ReadFromMemoryOrDrive(Drive& drive, const CachedSectorReader* memory, int64_t sector, uint32_t bytes,
                           uint8_t* to) {
  return CopyFromMemory(drive, memory, sector, bytes, to) ||
         drive.ReadSectors(sector, bytes, drive.RetryPiece(), to, true) != nullptr;
}

int GetMatchingINDXCount(Drive& drive, const CVol& vol, const FolderIndexStream& folder,
                         const std::vector<HdrHit>& hits) {
  if (!folder.runs || folder.clusterCount <= 0 || !vol.clusterSize) return 0;
  BlockReader reader(drive);
  const uint64_t streamBytes = uint64_t(folder.clusterCount) * vol.clusterSize;
  int64_t lastSector = -1;
  uint32_t lastOwner = 0;
  for (uint64_t off = 0; off < 3ull * kBlockBytes && off < streamBytes; off += kBlockBytes) {
    const uint64_t vcn = off / vol.clusterSize;
    const int64_t sector = MapOffset(vol, folder.runs, off, reader.SectorSize());
    uint32_t owner = 0, readVcn = 0;
    if (sector < 0 || !IndexHitAt(hits, sector, vcn) || !reader.Read(sector, &owner, &readVcn) || readVcn != vcn) {
      lastSector = -1;
      continue;
    }
    if (folder.record >= 0) {
      if (owner == uint64_t(folder.record)) return 2;
    } else if (lastSector >= 0 && owner == lastOwner &&
               sector - lastSector != int64_t(kBlockBytes / reader.SectorSize())) {
      return 2;
    }
    lastSector = sector;
    lastOwner = owner;
  }
  return 0;
}

std::vector<uint8_t> ReadFolderIndexRoot(Drive& drive, NTFSVol& vol, const FolderIndexStream& folder) {
  const uint32_t ss = drive.SectorSize() ? drive.SectorSize() : 512;
  const uint32_t recordBytes = vol.recordSize;
  if (folder.position < 0 || folder.record < 0 || recordBytes < 512 || recordBytes > 4096) return {};
  const uint32_t bytes = (recordBytes + ss - 1) / ss * ss;
  if (uint64_t(folder.position) + bytes / ss > drive.SectorCount()) return {};
  std::unique_ptr<uint8_t, void (*)(void*)> buf(static_cast<uint8_t*>(AlignedAlloc(bytes)), AlignedFree);
  if (!buf || !ReadFromMemoryOrDrive(drive, drive.CachedReader().get(), folder.position, bytes, buf.get())) return {};
  if (!CheckFILERecord(BytesAt(buf.get(), bytes))) return {};
  inode rec;
  rec.Init(buf.get(), &vol);
  rec.followNameRecord = false;
  rec.keepIndexRoot = true;
  rec.position = uint64_t(folder.position);
  if (rec.parseEntry() != 0 || !rec.IsDirectory()) return {};
  // The place may hold another record by now.
  if ((rec.flags & kInodeNumberFromHeader) && rec.id != uint64_t(folder.record)) return {};
  return std::move(rec.indexRoot);
}

int VolFilesToParent(Drive& drive, NTFSVol& vol, const FolderIndexStream& folder, std::vector<HdrHit>& hits,
                     const std::function<void(uint8_t* block, size_t size)>& takeEntries,
                     const std::function<void(const uint8_t* root, size_t size)>& takeRoot) {
  if (takeRoot) {
    const std::vector<uint8_t> root = ReadFolderIndexRoot(drive, vol, folder);
    if (!root.empty()) takeRoot(root.data(), root.size());
  }
  if (!folder.runs || folder.record < 0 || folder.clusterCount < 1 || folder.clusterCount > kMaxIndexClusters ||
      !vol.clusterSize)
    return 0;
  BlockReader reader(drive);
  const uint64_t streamBytes = uint64_t(folder.clusterCount) * vol.clusterSize;
  int handed = 0;
  // The blocks with a hit that lie back to back, from `first` on, each with
  // its VCN: copied from memory at once where it holds them, then taken
  // one after the other as when read one at a time.
  int64_t first = -1;
  std::vector<uint64_t> vcns;
  auto take = [&](int64_t sector, uint64_t vcn, uint8_t* block, uint32_t owner, uint32_t readVcn) {
    HdrHit* hit = const_cast<HdrHit*>(IndexHitAt(hits, sector, vcn));
    if (!hit || !block || readVcn != vcn || owner != uint64_t(folder.record)) return;
    hit->flags |= kHitMatched;
    takeEntries(block, kBlockBytes);
    handed++;
  };
  auto flush = [&] {
    if (vcns.empty()) return;
    const uint32_t step = reader.BlockSectors();
    if (uint8_t* run = reader.CopyRun(first, uint32_t(vcns.size()))) {
      for (size_t i = 0; i < vcns.size(); i++) {
        uint8_t* block = run + i * reader.BlockBytes();
        uint32_t owner = 0, readVcn = 0;
        const bool isIndex = CheckINDXSector(block, kBlockBytes, &owner, &readVcn);
        take(first + int64_t(i * step), vcns[i], isIndex ? block : nullptr, owner, readVcn);
      }
    } else {
      for (size_t i = 0; i < vcns.size(); i++) {
        const int64_t sector = first + int64_t(i * step);
        uint32_t owner = 0, readVcn = 0;
        uint8_t* block = reader.Read(sector, &owner, &readVcn);
        take(sector, vcns[i], block, owner, readVcn);
      }
    }
    vcns.clear();
  };
  for (uint64_t off = 0; off < streamBytes; off += kBlockBytes) {
    const uint64_t vcn = off / vol.clusterSize;
    const int64_t sector = MapOffset(vol, folder.runs, off, reader.SectorSize());
    if (sector < 0) continue;
    // A block that does not follow on ends the run first: its hit is then
    // looked up after those before it were taken.
    if (!vcns.empty() && (sector != first + int64_t(vcns.size() * reader.BlockSectors()) || vcns.size() == kRunBlocks))
      flush();
    if (!IndexHitAt(hits, sector, vcn)) continue;
    if (vcns.empty()) first = sector;
    vcns.push_back(vcn);
  }
  flush();
  return handed;
}
