// An ext inode: its fields as plain values and the plausibility tests that
// keep damaged or foreign bytes from becoming files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "filesystems/common/UnixVolume.h"

struct UnixNode;
struct cnode;

struct ExtInode {
  uint16_t mode = 0;
  uint64_t size = 0;
  uint32_t accessTime = 0;
  uint32_t changeTime = 0;
  uint32_t modifyTime = 0;
  uint32_t deleteTime = 0;
  uint16_t links = 0;
  uint32_t flags = 0;
  uint32_t sizeHigh = 0;
  const uint8_t* blockArea = nullptr;  // 60 bytes inside the inode
  std::span<const uint8_t> raw;        // the inode itself

  uint16_t Type() const;
  bool IsDirectory() const;
  bool IsRegular() const;
  bool IsSymlink() const;
  bool UsesExtents() const;
  bool HasInlineData() const;
  // Unlinked: a deletion time, or no link left.
  bool IsDeleted() const;
};

// The fields of an inode of at least 128 bytes; fewer give an empty inode
// (mode 0, no block area).
ExtInode ParseExtInode(std::span<const uint8_t> inode);

// What the inode test needs of its volume.
struct ExtInodeContext {
  bool haveVolume = false;
  uint32_t blockSize = 1024;
  uint64_t singleLimit = 0;  // 12 + p
  uint64_t doubleLimit = 0;  // 12 + p + p^2
  // metadata_csum: bytes 124-125 hold the inode's checksum. Also assumed
  // without a volume (the classifier).
  bool checksums = true;
};

// What 128 bytes are as an inode. Bad: not an inode (or one whose size and
// map disagree: its blocks make no file). Damaged: a plausible mode, size
// and map, but a field no kernel of today sets is set (the fragment
// fields, the reserved word, the secure-delete, undelete and compression
// flags): a file whose data may still be whole, listed graded. Fewer than
// 128 bytes are bad.
enum class ExtInodeFit { kBad, kDamaged, kGood };
ExtInodeFit JudgeExtInode(std::span<const uint8_t> inode, const ExtInodeContext& context, bool strict);

// Whether 128 bytes look like an ext inode (an all-zero, unused inode
// passes unless strict). Strict: a plausible mode with its permissions.
bool IsExtInode(std::span<const uint8_t> inode, const ExtInodeContext& context, bool strict);

// Whether every inode of the bytes passes (inodeSize a power of two of at
// least 128; a trailing part shorter than an inode is not tested). Bytes
// that hold no whole inode are refused.
bool IsUnixInodeBlock(std::span<const uint8_t> bytes, uint32_t inodeSize, const ExtInodeContext& context, bool strict);

// Whether an extent-mapped inode whose tree is its own block area counts
// other bytes of blocks than its extents hold in blocks of `blockSize`
// (and its attribute block): a stale inode of a volume formatted before
// on another block size, whose block numbers mean nothing here. False
// where it cannot tell (a deeper tree, inline data, a block map).
bool ExtBlocksDisagree(const ExtInode& inode, uint32_t blockSize);

// The inode test's view of the volume.
ExtInodeContext ExtContextOf(const CUnixVol& volume);

// metadata_csum: whether inode `number`'s bytes (the volume's whole inode
// size) match their checksum, seeded by the volume's `seed` (crc32c of its
// uuid, or the one its superblock keeps). The checksum's high half counts
// only where the extra fields reach it.
bool ExtInodeChecksumOk(std::span<const uint8_t> inode, uint32_t number, uint32_t seed);

// Fills the node from an ext inode: false for mode 0. The volume gives the
// block size for the pointer bytes kept, the inode size (the inode's bytes
// must hold that many: inline data reads past the first 128) and reads an
// emptied extent tree when its size must be rebuilt (null: no rebuild, 128
// bytes).
bool FromExtInode(UnixNode* node, const ExtInode& inode, CUnixVol* volume);

// A new ext node (kind 0x30), for the node model's dispatch.
cnode* CreateExtNode();
