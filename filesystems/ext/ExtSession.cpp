#include "filesystems/ext/ExtSession.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "filesystems/common/UnixSession.h"
#include "filesystems/common/UnixVolume.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/SuperBlock.h"
#include "foundation/Trace.h"
#include "storage/Drive.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

using namespace ext;

namespace {

// What the tail does not hold comes from the superblock when the source is
// there and the superblock is this volume's: descriptor size and place,
// checksums and the free counts. Without it the volume keeps 32-byte
// descriptors behind the primary superblock (file data reads need none of
// these; only inode reads do).
void TakeFromSuperBlock(CUnixVol& v) {
  Drive* d = v.drive;
  if (!d) return;
  const std::vector<uint8_t> s = ReadExtSuperBlockAt(*d, v.startSector * d->SectorSize() + kSuperBlockOffset);
  if (IsExt3SuperBlock(s) != 0) return;
  const ExtSuperBlock sb = ParseExtSuperBlock(s);
  if (sb.BlockSize() != v.clusterSize || sb.inodesPerGroup != v.inodesPerGroup ||
      sb.blocksPerGroup != v.blocksPerGroup || sb.inodeSize != v.inodeSize)
    return;
  v.descShift = (sb.incompat & kIncompat64Bit) ? kGdLargeShift : kGdSmallShift;
  v.checksums = (sb.roCompat & kRoCompatMetadataCsum) != 0;
  v.inodeCount = sb.inodeCount;
  v.freeInodes = sb.freeInodes;
  v.freeBlocks = sb.freeBlocks;
  v.entryLayout.typed = (sb.incompat & kIncompatFileType) != 0;
  if (auto* e = dynamic_cast<CExt3Vol*>(&v)) {
    e->firstMetaBg = (sb.incompat & kIncompatMetaBg) ? sb.firstMetaBg : UINT64_MAX;
    e->firstDataBlock = sb.firstDataBlock;
    e->sparseSuper = (sb.roCompat & kRoCompatSparseSuper) != 0;
    e->flavour = sb.Flavour();
    e->clusterShift = uint32_t(std::max(sb.ClusterShift(), 0));
    e->TakeChecksumSeed(sb);
  }
}

}  // namespace

bool ExtReadVolumeTail(CVol& volume, const SessionTail& tail) {
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  if (!v || !UnixTailGeometryFits(*v, tail)) return false;
  // Fragments are whole sectors inside a block.
  const uint64_t fragment = uint64_t(tail.numbers[1]);
  if (fragment < v->sectorSize || fragment % v->sectorSize || v->clusterShift < v->sectorShift) return false;
  TakeUnixTailGeometry(*v, tail);
  // Blocks and groups as the volume's size gives them (a 1 KiB-block
  // volume's groups count from block 1).
  v->totalBlocks = v->sizeSectors >> (v->clusterShift - v->sectorShift);
  const uint64_t first = v->clusterSize == 1024 ? 1 : 0;
  v->groupCount = v->totalBlocks > first ? (v->totalBlocks - first + v->blocksPerGroup - 1) / v->blocksPerGroup : 0;
  const uint64_t inodes = v->groupCount * v->inodesPerGroup;
  if (!v->groupCount || inodes > UINT32_MAX) return false;
  v->inodeCount = uint32_t(inodes);
  v->descShift = kGdSmallShift;
  v->descTableBlock = v->clusterSize > 1024 ? 1 : 2;
  if (auto* e = dynamic_cast<CExt3Vol*>(v)) e->firstDataBlock = uint32_t(first);
  v->InitBlockMapLevels(v->pointerBytes);
  if (!v->InitInodeGeometry()) return false;
  if (!v->AllocBuffers()) return false;
  TakeFromSuperBlock(*v);
  v->descPerBlockShift = v->clusterShift - v->descShift;
  return true;
}
