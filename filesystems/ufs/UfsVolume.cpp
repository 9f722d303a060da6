/*
 * Sets up a UFS1 or UFS2 volume on the shared Unix volume and tests where it lies. InitUFSVol
 * parses the superblock, trying the swapped byte order when the native one fails, and fills the
 * geometry through TakeUfsGeometry. It then sizes the volume and makes a placeholder root, which
 * InitUfsRootNode later fills from inode 2. UfsFirstGroupInPlace and UfsRootLooksRight read the
 * drive to check that the superblock places the volume correctly, and InodeTableBlock finds each
 * group's inode table.
 */
#include "filesystems/ufs/UfsVolume.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "filesystems/common/DirBlocks.h"
#include "filesystems/common/UnixNode.h"
#include "filesystems/ufs/Definitions.h"
#include "filesystems/ufs/Inode.h"
#include "filesystems/ufs/SuperBlock.h"
#include "filesystems/ufs/UfsNode.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "volumes/ScanSink.h"

using namespace ufs;

// Any type other than kVolUfs2 is taken as UFS1; inodes number from 0, and block addresses count
// fragments.
CUFS1Vol::CUFS1Vol(uint8_t t) {
  type = t == kVolUfs2 ? kVolUfs2 : kVolUfs1;
  inodeBase = 0;
  fragmentAddressed = true;
  entryLayout = UnixEntryLayout{kDeNameLen, kDeType, kDtRegular, kDtDirectory, kDtSymlink};
}

bool CUFS1Vol::Ufs2() const { return type == kVolUfs2; }

// Only whole inodes are checked, so a trailing partial one is ignored. The method fails at the
// first inode that neither passes IsUFSInode nor is a regular file with a plausible mode.
bool CUFS1Vol::InodesPlausible(const uint8_t* data, size_t bytes) const {
  const UfsInodeContext c = UfsContextOf(*this, Ufs2());
  // A regular file's inode that breaks the layout's rules is kept: its
  // folder entry lists it graded Corrupt.
  for (size_t at = 0; at + inodeSize <= bytes; at += inodeSize) {
    const std::span<const uint8_t> inode = BytesAt(data + at, inodeSize);
    if (IsUFSInode(inode, c, false)) continue;
    const UfsInode n = ParseUfsInode(inode, Ufs2());
    if (!n.IsRegular() || !UnixModePlausible(n.mode)) return false;
  }
  return true;
}

// Returns -1 for a group past the count or a block past the volume's end. For example, on UFS1
// with 2048 blocks per group, table offset 4, cgOffset 16 and staggerMask 7, group 9 gives
// 9*2048+4+16*(9&7) = 18452.
int64_t CUFS1Vol::InodeTableBlock(uint64_t group) {
  if (group >= groupCount) return -1;
  uint64_t block = group * blocksPerGroup + inodeTableOffset;
  // UFS1 staggers each group's metadata by its cylinder-group offset.
  if (!Ufs2()) block += cgOffset * (group & staggerMask);
  return block < totalBlocks ? int64_t(block) : -1;
}

bool TakeUfsGeometry(CUFS1Vol* v, const UfsSuperBlock& sb, int type) {
  // No field is written unless UfsGeometryAgrees and SetClusterSize both succeed.
  if (!UfsGeometryAgrees(sb, type) || !v->SetClusterSize(sb.blockSize)) return false;
  v->type = type == 6 ? kVolUfs2 : kVolUfs1;
  v->fragmentSize = sb.fragmentSize;
  v->fragsPerBlock = sb.fragsPerBlock;
  // The shift is the count of trailing zeros; for example, 8 fragments per block give 3.
  v->fragsPerBlockShift = uint32_t(std::countr_zero(sb.fragsPerBlock));
  v->fragmentAddressed = true;
  v->groupCount = sb.groups;
  v->inodesPerGroup = sb.inodesPerGroup;
  v->totalFragments = sb.TotalFragments(type);
  // UFS2's 64-bit free count is capped to fit the 32-bit field, while UFS1 reads its older field.
  v->freeInodes = type == 6 ? uint32_t(std::min<uint64_t>(sb.freeInodes, UINT32_MAX)) : sb.oldFreeInodes;
  // Superblock offsets are in fragments, and dividing by fragments per block gives blocks; for
  // example, 32 fragments at 8 per block is block 4.
  v->inodeTableOffset = sb.inodeBlocks / sb.fragsPerBlock;
  v->blocksPerGroup = sb.fragsPerGroup / sb.fragsPerBlock;
  // For example, 16384-byte blocks holding 64 inodes each give 256-byte inodes.
  v->inodeSize = sb.blockSize / sb.inodesPerBlock;
  v->totalBlocks = (v->totalFragments + sb.fragsPerBlock - 1) / sb.fragsPerBlock;
  v->inodeCount = uint32_t(uint64_t(sb.groups) * sb.inodesPerGroup);
  v->inodeBase = 0;
  if (type == 6) {
    v->cgOffset = 0;
    v->staggerMask = 0;
  } else {
    v->cgOffset = sb.cgOffset / sb.fragsPerBlock;
    // This is the cylinder-group mask's complement kept to 32 bits; InodeTableBlock ANDs it with
    // the group number to scale cgOffset.
    v->staggerMask = uint64_t(~sb.cgMask) & 0xFFFFFFFFu;
  }
  v->superBlockAt = UfsSuperBlockOffset(sb, type);
  v->label = UfsVolumeLabel(sb, type);
  // The name length and the type trade places with the option.
  const bool keep = v->Options().ufsKeepLengthAndTypeOrder != 0;
  v->entryLayout = UnixEntryLayout{uint8_t(keep ? kDeType : kDeNameLen), uint8_t(keep ? kDeNameLen : kDeType),
                                   kDtRegular, kDtDirectory, kDtSymlink};
  v->InitBlockMapLevels(type == 6 ? 8 : 4);
  return v->InitInodeGeometry();
}

bool InitUFSVol(CUFS1Vol* v, std::span<const uint8_t> s, int64_t start, uint32_t sectorSize) {
  // A sector size of 0 is taken as 512.
  if (!v || s.size() < kSuperBlockBytes || start < 0 || !v->SetSectorSize(sectorSize ? sectorSize : 512)) return false;
  bool swapped = false;
  // Only when the native order fails is the swapped order tried, and that marks the volume
  // big-endian.
  if (!GetUFSSuperBlockType(s, 0)) {
    if (!GetUFSSuperBlockType(s, 1)) return false;
    swapped = true;
  }
  const UfsSuperBlock sb = ParseUfsSuperBlock(s.first(kSuperBlockBytes), swapped);
  const int type = sb.MagicType();
  if (!type) return false;
  v->bigEndian = swapped;
  if (!TakeUfsGeometry(v, sb, type)) return false;
  // A volume is refused when both its blocks and its fragments are smaller than a sector.
  if (v->clusterShift < v->sectorShift && v->fragmentSize < sectorSize) return false;
  // The byte size is taken in 128 bits: 250,000 fragments of 2048 bytes are 512,000,000 bytes,
  // which is 1,000,000 sectors of 512. A sector count past INT64_MAX fails.
  const unsigned __int128 bytes = (unsigned __int128)v->totalFragments * v->fragmentSize;
  if (bytes / v->sectorSize > (unsigned __int128)INT64_MAX) return false;
  v->sizeSectors = uint64_t(bytes / v->sectorSize);
  v->startSector = uint64_t(start);
  if (!v->AllocBuffers()) return false;
  // A big-endian volume is named, not read: no root to walk.
  if (!swapped && !v->rootNode) {
    // An existing root node is left in place. The placeholder is the root inode as its own parent,
    // flagged a directory, and InitUfsRootNode fills in the rest.
    auto* root = static_cast<UnixNode*>(CreateUfsNode());
    if (!root) return false;
    root->id = kRootInode;
    root->parentId = kRootInode;
    root->flags2 |= kNode2Directory;
    v->rootNode = root;
  }
  return true;
}

bool InitUfsRootNode(CUFS1Vol* v) {
  if (!v || !v->rootNode || v->bigEndian) return false;
  UnixInodeCache cache(v->clusterSize);
  const uint8_t* p = v->GetInode(kRootInode, nullptr, cache);
  const std::span<const uint8_t> inode = BytesAt(p, v->inodeSize);
  // A null inode, or one failing the layout checks, fails before it is parsed; an empty directory
  // is refused just after.
  if (!p || !IsUFSInode(inode, UfsContextOf(*v, v->Ufs2()), false)) return false;
  const UfsInode n = ParseUfsInode(inode, v->Ufs2());
  if (!n.IsDirectory() || !n.size) return false;
  auto* root = static_cast<UnixNode*>(v->rootNode);
  if (!FromUFSInode(root, n, v)) return false;
  // These are set again after FromUFSInode so the root keeps the root inode as both its id and its
  // parent.
  root->id = kRootInode;
  root->parentId = kRootInode;
  v->SetNodeClusterCode(root);
  return true;
}

bool UfsFirstGroupInPlace(CUFS1Vol* v, const UfsSuperBlock& sb) {
  if (!v || v->bigEndian || !v->drive || !sb.groupHeader || !v->fragmentSize) return false;
  // The group header's fragment offset must lie inside the first group; 0 is refused above.
  if (sb.groupHeader >= sb.fragsPerGroup) return false;
  std::vector<uint8_t> header(v->fragmentSize);
  if (!v->ReadUnits(sb.groupHeader, 1, header.data())) return false;
  // Group 0's header must carry the cylinder-group magic and index 0, both read little-endian.
  return LoadU32(header, kCgMagicAt, false) == kCgMagic && LoadU32(header, kCgIndexAt, false) == 0;
}

bool UfsRootLooksRight(CUFS1Vol* v) {
  if (!v || v->bigEndian || !v->drive) return false;
  UnixInodeCache cache(v->clusterSize);
  const uint8_t* p = v->GetInode(kRootInode, nullptr, cache);
  if (!p) return false;
  const std::span<const uint8_t> inode = BytesAt(p, v->inodeSize);
  const UfsInode n = ParseUfsInode(inode, v->Ufs2());
  // The root needs at least one directory chunk of data.
  if (!n.IsDirectory() || n.size < kDirChunk || !IsUFSInode(inode, UfsContextOf(*v, v->Ufs2()), false)) return false;
  // A local node maps the blocks, so the volume's own root node is not touched.
  UnixNode root(kNodeUfs);
  if (!FromUFSInode(&root, n, v)) return false;
  std::vector<uint8_t> first(kDirChunk);
  uint32_t corrupt = 0;
  // A short read of the first chunk fails.
  if (v->ReadFileData(0, kDirChunk, first.data(), first.size(), root.List(), root.listLength, &corrupt) !=
      int64_t(kDirChunk))
    return false;
  // IsUnixDirBlock must report kind 5, the value DirBlockKind returns, and both dot entries must
  // name the root inode.
  uint32_t dot = 0, dotDot = 0;
  // "." and ".." open with the type at byte 6 whichever way the option
  // reads names later.
  return IsUnixDirBlock(first, &dot, &dotDot) == 5 && dot == kRootInode && dotDot == kRootInode;
}
