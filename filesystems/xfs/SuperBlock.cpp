/*
 * Reads XFS superblock fields from big-endian bytes into XfsSuperBlock, answers feature questions
 * from its version and feature words, and tests whether a sector holds a superblock or an
 * allocation group header; the tests read the raw bytes, so they can run before any parse.
 */
#include "filesystems/xfs/SuperBlock.h"

#include <cstring>

#include "filesystems/xfs/Definitions.h"
#include "foundation/ByteOrder.h"

namespace xfs {

namespace {
// Clearing the lowest set bit leaves zero only for a power of two: 4096 & 4095 is 0, 4097 & 4096
// is not; 0 is ruled out first.
bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }
}  // namespace

bool XfsSuperBlock::IsV5() const { return (version & kSbVersionNumberMask) == kSbVersion5; }

// V5 flags the type byte among incompatible features; older versions in features2, which counts
// only when the version's more-bits flag is set.
bool XfsSuperBlock::HasFtype() const {
  if (IsV5()) return (incompat & kIncompatFtype) != 0;
  return (version & kSbVersionMoreBits) && (features2 & kSbFeatures2Ftype);
}

bool XfsSuperBlock::HasBigTime() const { return IsV5() && (incompat & kIncompatBigTime); }

// V4 volumes always yield 0.
uint32_t XfsSuperBlock::UnknownIncompat() const { return IsV5() ? incompat & ~kIncompatKnown : 0; }

XfsSuperBlock ParseXfsSuperBlock(std::span<const uint8_t> bytes) {
  XfsSuperBlock sb;
  // Input that is too short gives a default, all-zero superblock.
  if (bytes.size() < kSbBytes) return sb;
  const uint8_t* s = bytes.data();
  sb.magic = Be32(s + kSbMagicAt);
  sb.blockSize = Be32(s + kSbBlockSize);
  sb.dataBlocks = Be64(s + kSbDataBlocks);
  sb.rootInode = Be64(s + kSbRootInode);
  sb.agBlocks = Be32(s + kSbAgBlocks);
  sb.agCount = Be32(s + kSbAgCount);
  sb.version = Be16(s + kSbVersion);
  sb.sectorSize = Be16(s + kSbSectorSize);
  sb.inodeSize = Be16(s + kSbInodeSize);
  sb.inodesPerBlock = Be16(s + kSbInodesPerBlock);
  // All 12 name bytes are copied raw, with no terminator added.
  std::memcpy(sb.name, s + kSbName, kSbNameBytes);
  sb.logInodesPerBlock = s[kSbLogInodesPerBlock];
  sb.logAgBlocks = s[kSbLogAgBlocks];
  sb.inodeCount = Be64(s + kSbInodeCount);
  sb.freeInodes = Be64(s + kSbFreeInodes);
  sb.dirBlockLog = s[kSbDirBlockLog];
  sb.features2 = Be32(s + kSbFeatures2);
  sb.compat = Be32(s + kSbFeaturesCompat);
  sb.roCompat = Be32(s + kSbFeaturesRoCompat);
  sb.incompat = Be32(s + kSbFeaturesIncompat);
  sb.logIncompat = Be32(s + kSbFeaturesLogIncompat);
  return sb;
}

// Example: 256-byte inodes, 16 per block and a 4096-byte block match; the product is formed in 64
// bits.
bool IsXFSSuperBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSbBytes) return false;
  const uint8_t* s = bytes.data();
  if (Be32(s + kSbMagicAt) != kSbMagic) return false;
  const uint32_t bs = Be32(s + kSbBlockSize);
  if (!PowerOfTwo(bs) || bs > 65536) return false;
  return uint64_t(Be16(s + kSbInodeSize)) * Be16(s + kSbInodesPerBlock) == bs;
}

// The span must reach past the sequence field before any word is read.
bool IsXFSAGF(std::span<const uint8_t> s) {
  return s.size() >= kAgfSequence + 4 && LoadBE32(s, 0) == kAgfMagic && LoadBE32(s, kAgfVersion) == kAgfVersion1;
}

uint32_t XfsAgfSequence(std::span<const uint8_t> s) { return LoadBE32(s, kAgfSequence); }

}  // namespace xfs
