/*
 * Rebuilds a UFS volume from the numbers a session file kept for it, then refines its placement
 * fields from the on-disk superblock when one matches. UfsReadVolumeTail takes the shared Unix
 * geometry and derives fragment, block, group and inode counts from the volume's size. It sets the
 * block-map depth and buffers, and only then calls TakeFromSuperBlock, which needs the drive, the
 * start sector and those sizes already set.
 */
#include "filesystems/ufs/UfsSession.h"

#include <vector>

#include "filesystems/common/UnixSession.h"
#include "filesystems/ufs/Definitions.h"
#include "filesystems/ufs/SuperBlock.h"
#include "filesystems/ufs/UfsVolume.h"
#include "storage/Drive.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

using namespace ufs;

namespace {

// The inode table's place, UFS1's stagger and the label come from the
// superblock when the source holds this volume's.
void TakeFromSuperBlock(CUFS1Vol& v) {
  Drive* d = v.drive;
  const uint32_t ds = d ? d->SectorSize() : 0;
  // The superblock must span whole sectors; no drive or a zero sector size leaves the session's
  // values as they are.
  if (!ds || kSuperBlockBytes % ds) return;
  std::vector<uint8_t> s(kSuperBlockBytes);
  for (uint32_t offset : {kSuperBlockUfs1, kSuperBlockUfs2, kSuperBlockPiggy}) {
    // UFS1 checks only its own offset; UFS2 tries all three offsets in turn.
    if (!v.Ufs2() && offset != kSuperBlockUfs1) break;
    if (offset % ds) continue;
    const int64_t at = int64_t(v.startSector) + offset / ds;
    if (!ReadSectorsWaited(*d, at, kSuperBlockBytes, s.data()) || !GetUFSSuperBlockType(s, 0)) continue;
    const UfsSuperBlock sb = ParseUfsSuperBlock(s, false);
    const int type = sb.MagicType();
    // Every size the session kept must agree with this superblock, or the superblock belongs to
    // another volume.
    if (type != (v.Ufs2() ? 6 : 5) || sb.blockSize != v.clusterSize || sb.fragmentSize != v.fragmentSize ||
        sb.inodesPerGroup != v.inodesPerGroup || !UfsGeometryAgrees(sb, type))
      continue;
    // A scratch volume takes the geometry, so a mismatch leaves v unchanged.
    CUFS1Vol probe(v.type);
    if (!TakeUfsGeometry(&probe, sb, type) || probe.blocksPerGroup != v.blocksPerGroup ||
        probe.inodeSize != v.inodeSize)
      continue;
    v.inodeTableOffset = probe.inodeTableOffset;
    v.cgOffset = probe.cgOffset;
    v.staggerMask = probe.staggerMask;
    v.superBlockAt = offset;
    v.freeInodes = probe.freeInodes;
    if (v.label.empty()) v.label = probe.label;
    return;
  }
}

}  // namespace

bool UfsReadVolumeTail(CVol& volume, const SessionTail& tail) {
  auto* v = dynamic_cast<CUFS1Vol*>(&volume);
  if (!v || !UnixTailGeometryFits(*v, tail) || tail.numbers[1] < kMinBlock) return false;
  TakeUnixTailGeometry(*v, tail);
  v->fragmentAddressed = true;
  // The product is taken in 128 bits so that sectors times sector size cannot wrap; for example,
  // 1,000,000 sectors of 512 bytes with 2048-byte fragments give 250,000 fragments.
  v->totalFragments = uint64_t((unsigned __int128)v->sizeSectors * v->sectorSize / v->fragmentSize);
  // With 8 fragments per block, 250,000 fragments round up to 31,250 blocks; the group count
  // rounds up the same way.
  v->totalBlocks = (v->totalFragments + v->fragsPerBlock - 1) / v->fragsPerBlock;
  v->groupCount = (v->totalBlocks + v->blocksPerGroup - 1) / v->blocksPerGroup;
  const uint64_t inodes = v->groupCount * v->inodesPerGroup;
  // Zero groups, or more inodes than 32 bits hold, fail.
  if (!v->groupCount || inodes > UINT32_MAX) return false;
  v->inodeCount = uint32_t(inodes);
  v->inodeBase = 0;
  // These are the same depths TakeUfsGeometry sets for each type.
  v->InitBlockMapLevels(v->Ufs2() ? 8 : 4);
  if (!v->InitInodeGeometry() || !v->AllocBuffers()) return false;
  // This runs last because it compares against the sizes just set; finding no matching superblock
  // still succeeds.
  TakeFromSuperBlock(*v);
  return true;
}
