/*
 * Turns raw ext inode bytes into plain fields, grades whether they form an inode at all, and fills
 * a UnixNode from one. ParseExtInode keeps pointers into the caller's bytes (blockArea, raw), so
 * those bytes must outlive the ExtInode. JudgeExtInode applies mode, size, map and reserved-field
 * tests under an ExtInodeContext, which comes from ExtContextOf or holds defaults when there is no
 * volume; IsExtInode and IsUnixInodeBlock accept only its kGood. FromExtInode copies the pointer
 * area, inline bytes or extent root into the node's list, and can rebuild a truncated file's size
 * through an ExtExtentReader. ExtInodeChecksumOk recomputes the metadata_csum crc32c.
 */
#include "filesystems/ext/Inode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filesystems/common/UnixNode.h"
#include "filesystems/common/UnixVolume.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/ExtentTree.h"
#include "filesystems/ext/InlineData.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crc32c.h"
#include "volumes/ScanSink.h"

using namespace ext;

uint16_t ExtInode::Type() const { return mode & kModeTypeMask; }
bool ExtInode::IsDirectory() const { return Type() == kModeDirectory; }
bool ExtInode::IsRegular() const { return Type() == kModeRegular; }
bool ExtInode::IsSymlink() const { return Type() == kModeSymlink; }
bool ExtInode::UsesExtents() const { return (flags & kFlagExtents) != 0; }
bool ExtInode::HasInlineData() const { return (flags & kFlagInlineData) != 0; }
bool ExtInode::IsDeleted() const { return deleteTime != 0 || links == 0; }

ExtInode ParseExtInode(std::span<const uint8_t> inode) {
  ExtInode n;
  if (inode.size() < kInodeBaseBytes) return n;
  const uint8_t* p = inode.data();
  n.mode = Le16(p + kInodeMode);
  n.sizeHigh = Le32(p + kInodeSizeHigh);
  n.size = Le32(p + kInodeSizeLow) | uint64_t(n.sizeHigh) << 32;
  n.accessTime = Le32(p + kInodeAccessTime);
  n.changeTime = Le32(p + kInodeChangeTime);
  n.modifyTime = Le32(p + kInodeModifyTime);
  n.deleteTime = Le32(p + kInodeDeleteTime);
  n.links = Le16(p + kInodeLinks);
  n.flags = Le32(p + kInodeFlags);
  n.blockArea = p + kInodeBlockArea;
  n.raw = inode;
  return n;
}

// The inode's block count is in 512-byte units unless the huge-file flag makes it whole blocks.
// With 4096-byte blocks, one extent of 3 blocks and no attribute block, the count must be 24 (24 x
// 512 = 12288 = 3 x 4096). A count of 6 gives 3072, so the inode disagrees.
bool ExtBlocksDisagree(const ExtInode& n, uint32_t blockSize) {
  if (n.raw.size() < kInodeBaseBytes || !blockSize || !(n.flags & kFlagExtents) || (n.flags & kFlagInlineData))
    return false;
  const uint8_t* h = n.blockArea;
  if (Le16(h + kEhMagic) != kExtentMagic || Le16(h + kEhDepth) != 0) return false;
  const uint32_t entries = Le16(h + kEhEntries);
  // A root in the 60-byte area holds at most four entries after its header.
  if (entries > 4) return false;
  uint64_t blocks = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t length = Le16(h + kExtentHeaderBytes + i * kExtentEntryBytes + kEeLength);
    // A length above kExtentUninitialised marks an unwritten extent, and the flag is taken off to
    // get its blocks.
    blocks += length > kExtentUninitialised ? length - kExtentUninitialised : length;
  }
  const uint8_t* p = n.raw.data();
  const uint64_t counted = Le32(p + kInodeBlocksLow) | uint64_t(Le16(p + kInodeBlocksHigh)) << 32;
  // A non-zero attribute block adds one block to the expected count.
  const uint64_t acl = Le32(p + kInodeFileAclLow) | uint64_t(Le16(p + kInodeFileAclHigh)) << 32;
  const uint64_t bytes = counted * ((n.flags & kFlagHugeFile) ? blockSize : 512);
  return bytes != (blocks + (acl ? 1 : 0)) * blockSize;
}

namespace {

// The target kept in the block area may hold no NUL within its length, no "//" and no trailing
// '/'. An empty target passes.
bool FastSymlinkPlausible(const uint8_t* area, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (area[i] == 0) return false;
    if (i && area[i] == '/' && area[i - 1] == '/') return false;
  }
  return !(length && area[length - 1] == '/');
}

bool PointersFitSize(const ExtInode& n, const ExtInodeContext& c) {
  // Blocks are rounded up: a size of 5000 on 4096-byte blocks gives 2 blocks, so pointer slots 2
  // to 14 must all be 0.
  const uint64_t blocks = n.size / c.blockSize + (n.size % c.blockSize ? 1 : 0);
  const uint8_t* a = n.blockArea;
  // A triple- or double-indirect pointer is refused when the size already fits a smaller map.
  if (Le32(a + 4 * kTripleIndirect) && blocks <= c.doubleLimit) return false;
  if (Le32(a + 4 * kDoubleIndirect) && blocks <= c.singleLimit) return false;
  if (blocks <= kDirectPointers) {
    for (uint64_t i = blocks; i < 15; ++i)
      if (Le32(a + 4 * i)) return false;
  }
  return true;
}

}  // namespace

ExtInodeFit JudgeExtInode(std::span<const uint8_t> inode, const ExtInodeContext& c, bool strict) {
  if (inode.size() < kInodeBaseBytes) return ExtInodeFit::kBad;
  const ExtInode n = ParseExtInode(inode);
  const uint8_t* p = inode.data();
  const bool modeOk = UnixModePlausible(n.mode);
  if (strict && !modeOk) return ExtInodeFit::kBad;
  // For a file without extents, a sizeHigh above 511 means 512 x 2^32 = 2^41 bytes or more, and
  // the inode is refused.
  if (!n.UsesExtents() && n.sizeHigh > 511) return ExtInodeFit::kBad;
  // Extents number a file's blocks in 32 bits: a larger size would have the
  // recovery write holes without end.
  const uint64_t maxBlock = c.haveVolume ? c.blockSize : 65536;
  // For example, with 4096-byte blocks a size of 2^44 + 1 gives (size - 1) / 4096 = 2^32, which is
  // bad. With no volume, 65536-byte blocks are assumed, so only sizes that no block size could
  // number are refused.
  if (n.UsesExtents() && n.size && (n.size - 1) / maxBlock > UINT32_MAX) return ExtInodeFit::kBad;
  // Inline data is not read: its block area holds bytes, not pointers.
  if (!n.HasInlineData()) {
    // A target of 60 bytes or more needs a block of its own.
    if (n.IsSymlink() && n.size < kInodeBlockAreaBytes && !n.UsesExtents()) {
      if (!FastSymlinkPlausible(n.blockArea, uint32_t(n.size))) return ExtInodeFit::kBad;
    } else if (!n.UsesExtents()) {
      if (c.haveVolume && !PointersFitSize(n, c)) return ExtInodeFit::kBad;
    } else if (!c.haveVolume && !ExtExtentHeaderValid(n.blockArea, kInodeBlockAreaBytes)) {
      return ExtInodeFit::kBad;
    }
    // A directory's size must be a whole number of blocks and of 512 bytes. Without a volume, the
    // block size is the context's default of 1024.
    if (n.IsDirectory() && (n.sizeHigh || n.size % c.blockSize || n.size % 512)) return ExtInodeFit::kBad;
  }
  // With metadata_csum the low half of the word at 124 is the checksum.
  const bool reserved = c.checksums ? Le16(p + kInodeReserved) != 0 : Le32(p + kInodeChecksumLow) != 0;
  // Any of these fields set grades an inode with a plausible mode as damaged rather than bad.
  if (Le32(p + kInodeFragAddr) || p[117] || p[118] || p[119] || reserved || (n.flags & kFlagsObsolete))
    return modeOk ? ExtInodeFit::kDamaged : ExtInodeFit::kBad;
  return ExtInodeFit::kGood;
}

// kDamaged counts as not an inode here.
bool IsExtInode(std::span<const uint8_t> inode, const ExtInodeContext& c, bool strict) {
  return JudgeExtInode(inode, c, strict) == ExtInodeFit::kGood;
}

bool IsUnixInodeBlock(std::span<const uint8_t> bytes, uint32_t inodeSize, const ExtInodeContext& c, bool strict) {
  if (inodeSize < kInodeBaseBytes || bytes.size() < inodeSize) return false;
  // One failing inode refuses the whole block. A trailing part shorter than inodeSize is not
  // tested.
  for (size_t at = 0; at + inodeSize <= bytes.size(); at += inodeSize)
    if (!IsExtInode(bytes.subspan(at, inodeSize), c, strict)) return false;
  return true;
}

namespace {

// Bytes of block pointers a block-mapped file of `size` bytes needs.
uint8_t PointerBytes(uint64_t size, const CUnixVol* v) {
  // Without a volume, blocks are 1024 bytes and any size past the direct pointers keeps 52 bytes.
  // With 4096-byte blocks, a 3-block file keeps 12 bytes. The counts of 52, 56 and 60 bytes reach
  // through the single-, double- and triple-indirect slots.
  const uint32_t bs = v && v->clusterSize ? v->clusterSize : 1024;
  const uint64_t blocks = size / bs + (size % bs ? 1 : 0);
  if (blocks <= kDirectPointers) return uint8_t(4 * blocks);
  if (!v || blocks <= v->singleLimit) return 52;
  if (blocks <= v->doubleLimit) return 56;
  return 60;
}

}  // namespace

ExtInodeContext ExtContextOf(const CUnixVol& v) {
  ExtInodeContext c;
  c.haveVolume = true;
  c.blockSize = v.clusterSize;
  c.singleLimit = v.singleLimit;
  c.doubleLimit = v.doubleLimit;
  c.checksums = v.checksums;
  return c;
}

bool FromExtInode(UnixNode* node, const ExtInode& n, CUnixVol* v) {
  // Mode 0 and the special-file modes make no node.
  if (!n.mode || unixfs::IsUnixSpecialMode(n.mode)) return false;
  if (n.IsDirectory()) node->flags2 |= kNode2Directory;
  if (n.IsSymlink()) node->flags |= kNodeSymlink;
  if (n.IsDeleted()) node->flags |= kNodeDeleted;
  if ((n.flags & kFlagEncrypted) && n.IsRegular()) node->flags2 |= kNode2Encrypted;
  node->modifyTime = n.modifyTime;
  node->size = n.size;
  if (n.HasInlineData()) {
    node->inlineData = 1;
    // The list keeps up to 255 bytes: more is not read (see ReadExtData).
    uint8_t data[255];
    // Inline bytes are read up to the volume's inode size, capped by the bytes actually given.
    // With a null volume, only the first 128 bytes are read.
    const uint32_t inodeBytes = uint32_t(std::min<size_t>(v ? v->inodeSize : kInodeBaseBytes, n.raw.size()));
    const size_t got = n.raw.empty() ? 0 : ExtInlineData(n.raw.data(), inodeBytes, n.size, data, sizeof data);
    return node->SetList(data, uint8_t(got));
  }
  if (n.UsesExtents()) {
    node->extents = 1;
    // For a root of 5 or more entries, or one its bytes cannot hold, this is 0 and the list stays
    // empty.
    uint8_t length = uint8_t(ExtExtentHeaderSize(BytesAt(n.blockArea, kInodeBlockAreaBytes)));
    if (!node->SetList(n.blockArea, length)) return false;
    // A tree emptied by truncation whose first entry survives: its end
    // gives the size back.
    if (n.size == 0 && length == 12 && v && !v->Options().skipDeleted && ExtExtentHeaderValid(n.blockArea, 60)) {
      bool any = false;
      // Bytes 16 to 23 belong to the first entry slot past its logical block; any non-zero byte
      // there means the entry survived.
      for (int i = 16; i < 24; ++i) any = any || n.blockArea[i];
      if (any) {
        uint8_t area[kInodeBlockAreaBytes];
        memcpy(area, n.blockArea, kInodeBlockAreaBytes);
        // Sets the header's 16-bit entry count to 1 on a copy, leaving the inode's own bytes
        // untouched.
        area[2] = 1;
        area[3] = 0;
        ExtExtentReader reader(v);
        // A wrong depth or a failed read gives 0, and the node then keeps size 0 and its 12-byte
        // list.
        const uint64_t end = ExtLastLogicalBlock(&reader, area, kInodeBlockAreaBytes, Le16(area + 6));
        if (end) {
          // The size counts whole blocks: an extent at logical block 0 of length 10 on 4096-byte
          // blocks gives 40960 bytes.
          node->size = end * v->clusterSize;
          node->sizeRebuilt = 1;
          return node->SetList(area, 24);
        }
      }
    }
    return true;
  }
  // A symlink that uses neither extents nor inline data keeps no pointer bytes.
  if (n.IsSymlink()) return node->SetList(nullptr, 0);
  return node->SetList(n.blockArea, PointerBytes(n.size, v));
}

// Returns null when the allocation fails.
cnode* CreateExtNode() { return new (std::nothrow) UnixNode(kNodeExt); }

// The crc32c, seeded by seed, runs over the inode number as four bytes and the generation. It then
// runs over the inode's bytes, with each checksum half fed as two zero bytes.
bool ExtInodeChecksumOk(std::span<const uint8_t> inode, uint32_t number, uint32_t seed) {
  if (inode.size() < kInodeBaseBytes) return false;
  const uint8_t* p = inode.data();
  const size_t size = inode.size();
  const uint8_t zero[2] = {};
  uint8_t word[4];
  PutLittleEndian64(word, number, 4);
  uint32_t crc = Crc32cUpdate(seed, word, 4);
  crc = Crc32cUpdate(crc, p + kInodeGeneration, 4);
  crc = Crc32cUpdate(crc, p, kInodeChecksumLow);
  crc = Crc32cUpdate(crc, zero, 2);
  crc = Crc32cUpdate(crc, p + kInodeChecksumLow + 2, kInodeBaseBytes - kInodeChecksumLow - 2);
  uint32_t stored = Le16(p + kInodeChecksumLow);
  bool high = false;
  if (size > kInodeBaseBytes) {
    const size_t extra = Le16(p + kInodeExtraSize);
    // The high half counts only when both the given bytes and the extra size reach past
    // kInodeChecksumHigh + 2. Otherwise only the low 16 bits of the crc are compared.
    high = size >= kInodeChecksumHigh + 2 && kInodeBaseBytes + extra >= kInodeChecksumHigh + 2;
    crc = Crc32cUpdate(crc, p + kInodeBaseBytes, kInodeChecksumHigh - kInodeBaseBytes);
    size_t at = kInodeChecksumHigh;
    if (high) {
      crc = Crc32cUpdate(crc, zero, 2);
      at += 2;
      stored |= uint32_t(Le16(p + kInodeChecksumHigh)) << 16;
    }
    // The rest of the inode, up to the full size given, is hashed last.
    crc = Crc32cUpdate(crc, p + at, size - at);
  }
  return (high ? crc : crc & 0xFFFF) == stored;
}
