/*
 * Turns the raw bytes of a UFS1 or UFS2 inode into plain fields, tests whether those bytes fit the
 * volume's layout, and fills a node's block list from them. ParseUfsInode picks the offsets and
 * pointer width by generation. IsUFSInode parses first, then checks the pointers against the size
 * using the limits UfsContextOf copies from the volume. FromUFSInode keeps only the pointer bytes
 * the size needs. The parsed blockArea points into the caller's bytes, so those must outlive the
 * UfsInode.
 */
#include "filesystems/ufs/Inode.h"

#include "filesystems/common/UnixNode.h"
#include "filesystems/common/UnixVolume.h"
#include "filesystems/ufs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace ufs;

uint16_t UfsInode::Type() const { return mode & kModeTypeMask; }
bool UfsInode::IsDirectory() const { return Type() == kModeDirectory; }
bool UfsInode::IsRegular() const { return Type() == kModeRegular; }
bool UfsInode::IsSymlink() const { return Type() == kModeSymlink; }

uint64_t UfsInode::Pointer(uint32_t i) const {
  // The width follows the generation: UFS2's block area holds 8-byte pointers, UFS1's 4-byte ones.
  return pointerBytes == 8 ? Le64(blockArea + 8 * i) : Le32(blockArea + 4 * i);
}

UfsInode ParseUfsInode(std::span<const uint8_t> inode, bool ufs2) {
  UfsInode n;
  // Too few bytes return the default inode: mode 0 and no block area.
  if (inode.size() < (ufs2 ? kInode2Bytes : kInode1Bytes)) return n;
  const uint8_t* p = inode.data();
  n.mode = Le16(p + kInodeMode);
  n.links = Le16(p + kInodeLinks);
  if (ufs2) {
    n.size = Le64(p + kInode2Size);
    n.modifyTime = Le32(p + kInode2ModifyTime);
    n.blockArea = p + kInode2Blocks;
    n.pointerBytes = 8;
  } else {
    n.size = Le64(p + kInode1Size);
    n.modifyTime = Le32(p + kInode1ModifyTime);
    n.blockArea = p + kInode1Blocks;
    n.pointerBytes = 4;
  }
  return n;
}

UfsInodeContext UfsContextOf(const CUnixVol& v, bool ufs2) {
  UfsInodeContext c;
  c.haveVolume = true;
  c.ufs2 = ufs2;
  c.blockSize = v.clusterSize;
  // A zero fragments-per-block becomes 1, so the alignment test's modulo never divides by zero.
  c.fragsPerBlock = v.fragsPerBlock ? v.fragsPerBlock : 1;
  c.singleLimit = v.singleLimit;
  c.doubleLimit = v.doubleLimit;
  return c;
}

namespace {

// A short symbolic link keeps its target in the block area.
uint64_t ShortLinkBytes(bool ufs2) { return ufs2 ? kInode2BlockBytes : kInode1BlockBytes; }

}  // namespace

bool IsUFSInode(std::span<const uint8_t> inode, const UfsInodeContext& c, bool strict) {
  if (inode.size() < (c.ufs2 ? kInode2Bytes : kInode1Bytes)) return false;
  const UfsInode n = ParseUfsInode(inode, c.ufs2);
  if (strict && !UnixModePlausible(n.mode)) return false;
  if (!c.haveVolume || !c.blockSize) return true;
  if (n.IsSymlink() && n.size < ShortLinkBytes(c.ufs2)) return true;
  // The size in blocks, rounded up: 8193 bytes with 8192-byte blocks gives 2.
  const uint64_t blocks = n.size / c.blockSize + (n.size % c.blockSize ? 1 : 0);
  // Index 14 is the triple indirect pointer. If it is set while the size fits within doubleLimit
  // blocks, it maps more than the size needs, and the inode fails. Index 13, the double indirect
  // one, is tested the same way against singleLimit.
  if (n.Pointer(kDirectPointers + 2) && blocks <= c.doubleLimit) return false;
  if (n.Pointer(kDirectPointers + 1) && blocks <= c.singleLimit) return false;
  // A size of 12 blocks or fewer needs no pointer past its last block. For example, 3 blocks
  // requires indices 3 to 14 to be 0.
  if (blocks <= kDirectPointers)
    for (uint64_t i = blocks; i < kDirectPointers + 3; ++i)
      if (n.Pointer(uint32_t(i))) return false;
  // Whole blocks start on a block; only the last one may be fragments.
  const uint64_t whole = std::min<uint64_t>(n.size / c.blockSize, kDirectPointers);
  // Pointers count fragments, so each whole block's pointer must be a multiple of fragsPerBlock.
  for (uint64_t i = 0; i < whole; ++i)
    if (n.Pointer(uint32_t(i)) % c.fragsPerBlock) return false;
  // Folder data is read in 512-byte chunks, so a folder's size must be a whole number of them.
  if (n.IsDirectory() && n.size % kDirChunk) return false;
  return true;
}

bool FromUFSInode(UnixNode* node, const UfsInode& n, const CUnixVol* v) {
  // An unused inode (mode 0) and a special file give no node.
  if (!n.mode || unixfs::IsUnixSpecialMode(n.mode)) return false;
  if (n.IsDirectory()) node->flags2 |= kNode2Directory;
  if (n.IsSymlink()) node->flags |= kNodeSymlink;
  node->modifyTime = n.modifyTime;
  node->size = n.size;
  // A symbolic link keeps no block list.
  if (n.IsSymlink()) return node->SetList(nullptr, 0);
  // Without a volume or a block size, 8192-byte blocks are assumed.
  const uint32_t bs = v && v->clusterSize ? v->clusterSize : 8192;
  const uint64_t blocks = n.size / bs + (n.size % bs ? 1 : 0);
  const uint32_t w = n.pointerBytes;
  uint32_t bytes;
  // The bytes kept grow with the size. For example, 4 blocks on UFS1 keep 16 bytes. Past 12
  // blocks, the list keeps the direct pointers plus the single, double or triple indirect ones as
  // the size passes singleLimit and then doubleLimit. Without a volume, 13 pointers are kept.
  if (blocks <= kDirectPointers) bytes = uint32_t(w * blocks);
  else if (!v || blocks <= v->singleLimit) bytes = w * (kDirectPointers + 1);
  else if (blocks <= v->doubleLimit) bytes = w * (kDirectPointers + 2);
  else bytes = w * (kDirectPointers + 3);
  return node->SetList(n.blockArea, uint8_t(bytes));
}
