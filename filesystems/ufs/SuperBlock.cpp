/*
 * Reads a UFS superblock's fields in either byte order and judges them. GetUFSSuperBlockType is
 * the cheap first test, using one sector. UfsGeometryAgrees checks the counts that later code
 * divides by. The label and offset helpers read the parsed fields for the volume.
 * ParseUfsSuperBlock is the only reader of raw fields, and every test works on its result. Types
 * are 5 for UFS1 and 6 for UFS2 throughout.
 */
#include "filesystems/ufs/SuperBlock.h"

#include <bit>
#include <cstring>

#include "filesystems/ufs/Definitions.h"
#include "foundation/ByteOrder.h"
#include "volumes/Node.h"

using namespace ufs;

namespace {

// Clearing the lowest set bit leaves 0 only for a power of two: 4096 & 4095 is 0.
bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

int UfsSuperBlock::MagicType() const {
  // The same type numbers that GetUFSSuperBlockType returns.
  if (magic == kMagicUfs1) return 5;
  if (magic == kMagicUfs2) return 6;
  return 0;
}

UfsSuperBlock ParseUfsSuperBlock(std::span<const uint8_t> b, bool swapped) {
  UfsSuperBlock sb;
  sb.swapped = swapped;
  // Fields past the bytes read as 0: such a superblock fails the checks.
  sb.firstField = int32_t(LoadU32(b, kSbFirstField, swapped));
  sb.groupHeader = LoadU32(b, kSbGroupHeader, swapped);
  sb.inodeBlocks = LoadU32(b, kSbInodeBlocks, swapped);
  sb.cgOffset = LoadU32(b, kSbCgOffset, swapped);
  sb.cgMask = LoadU32(b, kSbCgMask, swapped);
  sb.oldSize = LoadU32(b, kSbOldSize, swapped);
  sb.groups = LoadU32(b, kSbGroups, swapped);
  sb.blockSize = LoadU32(b, kSbBlockSize, swapped);
  sb.fragmentSize = LoadU32(b, kSbFragmentSize, swapped);
  sb.fragsPerBlock = LoadU32(b, kSbFragsPerBlock, swapped);
  sb.blockMask = int32_t(LoadU32(b, kSbBlockMask, swapped));
  sb.fragmentMask = int32_t(LoadU32(b, kSbFragmentMask, swapped));
  sb.blockShift = LoadU32(b, kSbBlockShift, swapped);
  sb.fragmentShift = LoadU32(b, kSbFragmentShift, swapped);
  sb.inodesPerBlock = LoadU32(b, kSbInodesPerBlock, swapped);
  sb.inodesPerGroup = LoadU32(b, kSbInodesPerGroup, swapped);
  sb.fragsPerGroup = LoadU32(b, kSbFragsPerGroup, swapped);
  sb.oldFreeInodes = LoadU32(b, kSbOldFreeInodes, swapped);
  if (FieldFits(b, kSbVolumeName, kSbVolumeNameBytes))
    memcpy(sb.volumeName, b.data() + kSbVolumeName, kSbVolumeNameBytes);
  // Fields past 1024 bytes are read only when the bytes reach the magic at 1372. A 512-byte span
  // leaves location, freeInodes, size and magic at 0, so MagicType then returns 0.
  if (FieldFits(b, kSbMagic, 4)) {
    sb.location = int64_t(LoadU64(b, kSbLocation, swapped));
    sb.freeInodes = LoadU64(b, kSbFreeInodes, swapped);
    sb.size = LoadU64(b, kSbSize, swapped);
    sb.magic = LoadU32(b, kSbMagic, swapped);
  }
  return sb;
}

int GetUFSSuperBlockType(std::span<const uint8_t> s, int swapped) {
  // The zero first field and the block size first: the Long Scan asks
  // this of every sector.
  if (s.size() < kMinBlock || Le32(s.data() + kSbFirstField) != 0) return 0;
  const uint32_t blockSize = LoadU32(s, kSbBlockSize, swapped != 0);
  if (blockSize < kMinBlock || blockSize > kMaxBlock) return 0;
  // Only the first 512 bytes are parsed, so the test never needs more than one sector.
  const UfsSuperBlock sb = ParseUfsSuperBlock(s.first(kMinBlock), swapped != 0);
  if (sb.firstField != 0) return 0;
  const uint32_t bs = sb.blockSize, fs = sb.fragmentSize;
  if (bs < kMinBlock || bs > kMaxBlock || fs < kMinBlock || fs > kMaxBlock) return 0;
  if (!PowerOfTwo(bs) || !PowerOfTwo(fs) || uint64_t(sb.fragsPerBlock) * fs != bs) return 0;
  const uint32_t bshift = uint32_t(std::countr_zero(bs)), fshift = uint32_t(std::countr_zero(fs));
  if (bshift > kMaxShift || fshift > kMaxShift) return 0;
  if (sb.blockShift != bshift || sb.fragmentShift != fshift) return 0;
  // Each mask is its size negated: a block size of 8192 needs a mask of -8192.
  if (sb.blockMask != -int32_t(bs) || sb.fragmentMask != -int32_t(fs)) return 0;
  // Either UFS1 stagger field being set names UFS1; with both at 0, the bytes are taken as UFS2.
  return (sb.cgOffset || sb.cgMask) ? 5 : 6;
}

bool UfsGeometryAgrees(const UfsSuperBlock& sb, int type) {
  if (!sb.groups || !sb.inodesPerGroup || !sb.inodesPerBlock || !sb.fragsPerGroup || !sb.fragsPerBlock) return false;
  const uint64_t inodeBytes = type == 6 ? 256 : 128;
  // An inode block holds whole inodes exactly. For example, 32768-byte blocks with 256-byte UFS2
  // inodes need 128 inodes per block.
  if (uint64_t(sb.inodesPerBlock) * inodeBytes != sb.blockSize) return false;
  if (sb.fragsPerGroup % sb.fragsPerBlock || sb.inodeBlocks % sb.fragsPerBlock) return false;
  // The group's inode table lies inside the group.
  const uint64_t tableFrags =
      (uint64_t(sb.inodesPerGroup) + sb.inodesPerBlock - 1) / sb.inodesPerBlock * sb.fragsPerBlock;
  if (uint64_t(sb.inodeBlocks) + tableFrags > sb.fragsPerGroup) return false;
  const uint64_t total = sb.TotalFragments(type);
  // The groups must cover every fragment the volume counts, and a total of 0 fails.
  if (!total || uint64_t(sb.groups) * sb.fragsPerGroup < total) return false;
  // The inode numbers fit 32 bits.
  return uint64_t(sb.groups) * sb.inodesPerGroup <= UINT32_MAX;
}

WString UfsVolumeLabel(const UfsSuperBlock& sb, int type) {
  // Only UFS2 has a name. It runs to its first 0 byte or to all 32 bytes.
  if (type != 6) return WString();
  size_t n = 0;
  while (n < kSbVolumeNameBytes && sb.volumeName[n]) ++n;
  return ConvertNameToWide(sb.volumeName, n);
}

uint32_t UfsSuperBlockOffset(const UfsSuperBlock& sb, int type) {
  if (type != 6) return kSuperBlockUfs1;
  // Any location other than 8, 64 or 256 KiB falls back to 64 KiB.
  if (sb.location == kSuperBlockUfs1 || sb.location == kSuperBlockUfs2 || sb.location == kSuperBlockPiggy)
    return uint32_t(sb.location);
  return kSuperBlockUfs2;
}
