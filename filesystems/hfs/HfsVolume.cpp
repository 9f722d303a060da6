/*
 * Maps an HFS+ volume's special files onto disk blocks and finds where a volume starts on a drive.
 * InitHFSPlusVol tests a header and fills a CHFSPlusVol's geometry and its catalog, extents and
 * attributes forks. ReadForkData then turns fork offsets into block reads through each fork's
 * piece list. ReloadHFSPlusHeader and LocateHFSPlusVolume test each candidate header on a scratch
 * volume before touching the real one. LocateHFSPlusVolume accepts a place only when a B-tree
 * header node starts the catalog or extents fork there.
 */
#include "filesystems/hfs/HfsVolume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filesystems/hfs/Definitions.h"
#include "filesystems/hfs/HfsBTree.h"
#include "filesystems/hfs/HfsCompressed.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/VolumeSearch.h"

using namespace hfs;

void HfsFork::Set(const HfsForkData& data) {
  logicalSize = data.logicalSize;
  totalBlocks = data.totalBlocks;
  pieces.clear();
  Append(data.extents, kExtentsPerRecord);
}

// Pieces continue from the blocks already mapped. With 8 blocks mapped, an extent {start 100,
// count 4} becomes fork blocks 8 to 11. The first extent with a zero start or count ends the list.
void HfsFork::Append(const HfsExtent* extents, size_t count) {
  uint64_t at = MappedBlocks();
  for (size_t i = 0; i < count; ++i) {
    if (extents[i].startBlock == 0 || extents[i].blockCount == 0) break;
    pieces.push_back(Piece{at, extents[i].startBlock, extents[i].blockCount});
    at += extents[i].blockCount;
  }
}

uint64_t HfsFork::MappedBlocks() const {
  return pieces.empty() ? 0 : pieces.back().fileBlock + pieces.back().blockCount;
}

CHFSPlusVol::CHFSPlusVol() { type = kVolHfs; }
CHFSPlusVol::~CHFSPlusVol() = default;

uint8_t* CHFSPlusVol::ReadBuffer() {
  // With nothrow a failed allocation yields null, not an exception. The buffer stays null, so the
  // next call tries again.
  if (!readBuffer_) readBuffer_.reset(new (std::nothrow) uint8_t[kReadBufferBytes]);
  return readBuffer_.get();
}

size_t CHFSPlusVol::ReadForkData(const HfsFork& fork, uint64_t offset, size_t bytes, uint8_t* out) {
  const uint32_t bs = clusterSize;
  // Only block-aligned offsets are served; a zero block size or no drive reads 0 bytes.
  if (!bs || offset % bs || !drive) return 0;
  uint64_t block = offset / bs;
  size_t done = 0;
  // Blocks past the drive's end (a cut image, or a fork that claims more
  // than there is) are not read: they hold nothing of the volume.
  const uint32_t dss = drive->SectorSize() ? drive->SectorSize() : 512;
  // The volume's blocks that fit on the drive. The 128-bit product keeps a large sector count
  // times the sector size from wrapping.
  const uint64_t driveBlocks = drive->SectorCount() > startSector
                                   ? uint64_t((unsigned __int128)(drive->SectorCount() - startSector) * dss / bs)
                                   : 0;
  // upper_bound finds the first piece starting after the block, and stepping back gives the only
  // piece that can hold it. With pieces at fork blocks 0 and 8, block 9 lands on the second. A
  // block before the first piece reads nothing.
  auto piece = std::upper_bound(fork.pieces.begin(), fork.pieces.end(), block,
                                [](uint64_t b, const HfsFork::Piece& p) { return b < p.fileBlock; });
  if (piece == fork.pieces.begin()) return 0;
  --piece;
  while (done < bytes && piece != fork.pieces.end()) {
    // Append makes pieces contiguous, so once the block passes a piece's end, the next piece is
    // where the fork continues.
    if (block >= piece->fileBlock + piece->blockCount) {
      ++piece;
      continue;
    }
    const uint64_t within = block - piece->fileBlock;
    const uint64_t at = uint64_t(piece->startBlock) + within;
    if (at >= driveBlocks) break;
    // Takes as many whole blocks as the piece, the room left in out and the drive all allow. Bytes
    // of out past its last whole block are never filled.
    const uint32_t n =
        uint32_t(std::min<uint64_t>({piece->blockCount - within, (bytes - done) / bs, driveBlocks - at}));
    if (n == 0) break;
    uint32_t got = 0;
    if (!ReadClusters(out + done, int64_t(piece->startBlock + within), n, bs, bytes - done, &got) || got == 0) break;
    done += size_t(got) * bs;
    block += got;
    // A short read ends the loop, so done counts only contiguous blocks actually read.
    if (got < n) break;
  }
  return done;
}

bool InitHFSPlusVol(CHFSPlusVol& v, const uint8_t* header, int64_t start) {
  const auto bytes = BytesAt(header, kHeaderBytes);
  if (!header || start < 0 || !IsHFSPlusVolumeHeader(bytes)) return false;
  const HfsVolumeHeader h = ReadHfsVolumeHeader(bytes);
  const uint32_t ss = v.drive && v.drive->SectorSize() ? v.drive->SectorSize() : 512;
  // The block size must be at least a sector, so h.blockSize / ss below is at least 1. For
  // example, 4096-byte blocks on 512-byte sectors give 8 sectors a block.
  if (!v.SetSectorSize(ss) || h.blockSize < ss || !v.SetClusterSize(h.blockSize)) return false;
  v.type = kVolHfs;
  v.header = h;
  v.startSector = uint64_t(start);
  v.totalBlocks = h.totalBlocks;
  v.dataAreaSector = 0;
  // The catalog must be readable for the volume to be of any use; an
  // extents file that does not hold together is taken as empty.
  const HfsForkData& cat = h.forks[kForkCatalogFile];
  if (CheckHfsFork(cat, h.blockSize, h.totalBlocks, false) < 0 || cat.logicalSize == 0) return false;
  v.catalogFork.Set(cat);
  v.catalogFork.valid = true;
  const HfsForkData& ext = h.forks[kForkExtentsFile];
  // Reset first, so a fork left by an earlier InitHFSPlusVol on the same object does not survive
  // when the new extents fork fails its check.
  v.extentsFork = HfsFork();
  if (CheckHfsFork(ext, h.blockSize, h.totalBlocks, false) >= 0) {
    v.extentsFork.Set(ext);
    v.extentsFork.valid = ext.logicalSize != 0;
  }
  const HfsForkData& attr = h.forks[kForkAttributesFile];
  v.attributesFork = HfsFork();
  if (CheckHfsFork(attr, h.blockSize, h.totalBlocks, false) >= 0) {
    v.attributesFork.Set(attr);
    v.attributesFork.valid = attr.logicalSize != 0;
  }
  v.sizeSectors = uint64_t(h.totalBlocks) * (h.blockSize / ss);
  return true;
}

bool ReloadHFSPlusHeader(CHFSPlusVol& v) {
  // A nonzero signature means a header is already loaded; nothing is read.
  if (v.header.signature) return true;
  Drive* d = v.drive;
  if (!d) return false;
  const uint32_t ss = d->SectorSize() ? d->SectorSize() : 512;
  const uint64_t volumeBytes = v.sizeSectors * uint64_t(v.sectorSize ? v.sectorSize : ss);
  // Room for the header plus its offset inside its first sector, rounded up to whole sectors.
  std::unique_ptr<uint8_t, void (*)(void*)> buf(static_cast<uint8_t*>(AlignedAlloc(2 * size_t(ss) + kHeaderBytes)),
                                                AlignedFree);
  if (!buf) return false;
  for (const uint64_t at :
       {uint64_t(kHeaderOffset), volumeBytes >= 2 * kHeaderOffset ? volumeBytes - kAlternateFromEnd : 0}) {
    if (!at) continue;
    const uint64_t sector = v.startSector + at / ss;
    const uint32_t within = uint32_t(at % ss);
    const uint32_t sectors = (within + kHeaderBytes + ss - 1) / ss;
    if (sector + sectors > d->SectorCount() || !ReadSectorsWaited(*d, int64_t(sector), sectors * ss, buf.get()))
      continue;
    // A scratch volume must accept the header and give the session's cluster size. Only then is v
    // rewritten, so a stray header never changes its geometry.
    CHFSPlusVol probe;
    probe.drive = d;
    if (!InitHFSPlusVol(probe, buf.get() + within, int64_t(v.startSector))) continue;
    if (probe.clusterSize != v.clusterSize) continue;
    return InitHFSPlusVol(v, buf.get() + within, int64_t(v.startSector));
  }
  return false;
}

namespace {

// The fork's first node, read at a volume starting at `start`, is a B-tree
// header node.
bool HeaderNodeAt(CHFSPlusVol& v, const HfsFork& fork, std::vector<uint8_t>& block) {
  if (fork.pieces.empty()) return false;
  block.assign(v.clusterSize, 0);
  uint32_t got = 0;
  if (!v.ReadClusters(block.data(), fork.pieces[0].startBlock, 1, v.clusterSize, block.size(), &got) || got != 1)
    return false;
  return IsHFSBTreeHeaderNode(block.data(), block.size());
}

bool VolumeHoldsAt(Drive* drive, const uint8_t* header, int64_t start, uint64_t* sizeOut) {
  CHFSPlusVol v;
  v.drive = drive;
  // A throwaway volume, so a wrong guess of the start leaves nothing behind.
  if (!InitHFSPlusVol(v, header, start)) return false;
  // Either tree's header node in its place confirms the volume: one whose
  // catalog header node is destroyed is still found (the HFS+ Long Scan
  // reads its leaf nodes without it).
  std::vector<uint8_t> block;
  if (!HeaderNodeAt(v, v.catalogFork, block) && !(v.extentsFork.valid && HeaderNodeAt(v, v.extentsFork, block)))
    return false;
  if (sizeOut) *sizeOut = v.sizeSectors;
  return true;
}

}  // namespace

int64_t LocateHFSPlusVolume(Drive* drive, int64_t sector, const uint8_t* header, uint32_t sectorSize,
                            uint64_t* sizeOut) {
  const auto bytes = BytesAt(header, kHeaderBytes);
  // A sector larger than kHeaderOffset is rejected, because headerSectors would be 0.
  if (!drive || !header || sector < 0 || !sectorSize || sectorSize > kHeaderOffset || !IsHFSPlusVolumeHeader(bytes))
    return -1;
  const int64_t headerSectors = kHeaderOffset / sectorSize;
  const uint64_t driveSectors = drive->SectorCount();
  // First guess: the header is the main one, headerSectors after the volume's start.
  if (sector >= headerSectors && VolumeHoldsAt(drive, header, sector - headerSectors, sizeOut))
    return sector - headerSectors;
  // The alternate header lies 1024 bytes before the volume's end.
  const HfsVolumeHeader h = ReadHfsVolumeHeader(bytes);
  if (h.blockSize < sectorSize) return -1;
  const unsigned __int128 size = (unsigned __int128)h.totalBlocks * (h.blockSize / sectorSize);
  // Second guess: the header is the alternate, headerSectors before the end, so the start is its
  // sector plus headerSectors minus the size. For example, 1000 blocks of 4096 bytes on 512-byte
  // sectors make 8000 sectors; an alternate at sector 7998 with headerSectors 2 gives start 0.
  // 128-bit arithmetic keeps the product and any negative result exact.
  const __int128 start = __int128(sector) + headerSectors - __int128(size);
  if (start < 0 || uint64_t(start) >= driveSectors) return -1;
  if (VolumeHoldsAt(drive, header, int64_t(start), sizeOut)) return int64_t(start);
  return -1;
}
