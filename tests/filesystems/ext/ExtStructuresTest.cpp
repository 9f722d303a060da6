// The ext structures in memory: superblock, inode, node and directory
// record tests, edge cases as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "filesystems/common/UnixNode.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/DirEntries.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/ExtentTree.h"
#include "filesystems/ext/InlineData.h"
#include "filesystems/ext/Inode.h"
#include "filesystems/ext/SuperBlock.h"
#include "foundation/ByteOrder.h"

using namespace ext;

namespace {

// Ext keeps its on-disk fields little-endian, so these two wrappers write the 2- and 4-byte fields
// that the tests build or damage.
void Put16(uint8_t* p, uint16_t v) { PutLittleEndian(p, v, 2); }
void Put32(uint8_t* p, uint32_t v) { PutLittleEndian(p, v, 4); }

// A plausible superblock: 8192 blocks of 1 KiB in one group of 2048 inodes.
std::vector<uint8_t> SuperBlock() {
  // Each field that is not set below stays zero, including the feature flags and the block group
  // number, so the base superblock reads as group 0 with no features.
  std::vector<uint8_t> s(1024, 0);
  Put32(&s[kSbInodeCount], 2048);
  Put32(&s[kSbBlockCount], 8192);
  Put32(&s[kSbReservedBlocks], 409);
  Put32(&s[kSbFreeBlocks], 5000);
  Put32(&s[kSbFreeInodes], 2000);
  // With 1 KiB blocks (log 0), block 0 holds the boot area and the superblock lies in block 1, so
  // groups count from block 1; tests that switch to 4 KiB blocks set this to 0.
  Put32(&s[kSbFirstDataBlock], 1);
  Put32(&s[kSbLogBlockSize], 0);
  // Blocks per group equals the block count, so there is one group, and its 2048 inodes must equal
  // the inode count; halving this to 4096 gives two groups needing 4096 inodes, which the table
  // refuses.
  Put32(&s[kSbBlocksPerGroup], 8192);
  Put32(&s[kSbFragsPerGroup], 8192);
  Put32(&s[kSbInodesPerGroup], 2048);
  Put16(&s[kSbMagic], kMagic);
  Put32(&s[kSbRevLevel], 1);
  Put16(&s[kSbInodeSize], 256);
  return s;
}

}  // namespace

// Each case rewrites one field of the base superblock; IsExt3SuperBlock gives 0 for a primary
// copy, the group number for a backup (3 here) and -1 for a refusal.
TEST(ExtSuperBlock, TestRefusesImplausibleValues) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    int bytes;
    int expected;
  };
  // Inode sizes pass only when they are powers of two from 128 up to the 1 KiB block size, so 384,
  // 0 and 2048 are refused.
  const Case cases[] = {
      {"as made (one group)", kSbMagic, kMagic, 2, 0},
      {"inode size 512", kSbInodeSize, 512, 2, 0},
      {"inode size 1024, the block's", kSbInodeSize, 1024, 2, 0},
      {"inode size 2048, past the block", kSbInodeSize, 2048, 2, -1},
      {"inode size 384", kSbInodeSize, 384, 2, -1},
      {"inode size 0", kSbInodeSize, 0, 2, -1},
      {"inode size 128", kSbInodeSize, 128, 2, 0},
      {"revision 0: its inode size field unused", kSbRevLevel, 0, 4, 0},
      {"no inodes per group", kSbInodesPerGroup, 0, 4, -1},
      {"no blocks per group", kSbBlocksPerGroup, 0, 4, -1},
      {"fragments differ", kSbFragsPerGroup, 4096, 4, -1},
      {"groups do not give the inode count", kSbBlocksPerGroup, 4096, 4, -1},
      {"block size 128 KiB", kSbLogBlockSize, 7, 4, -1},
      {"free blocks past the count", kSbFreeBlocks, 9000, 4, -1},
      {"free inodes at the count", kSbFreeInodes, 2048, 4, -1},
      {"backup of group 3", kSbBlockGroup, 3, 2, 3},
      {"bad magic", kSbMagic, 0xEF54, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s = SuperBlock();
    PutLittleEndian(&s[c.offset], c.value, c.bytes);
    // The two-group case must fail only on the inode count and not on "fragments differ", so
    // fragments per group follows blocks per group to 4096.
    if (c.offset == kSbBlocksPerGroup && c.value == 4096) Put32(&s[kSbFragsPerGroup], 4096);
    // At revision 1 a zero inode size is refused; zeroing it here shows that revision 0 never
    // reads that field.
    if (c.offset == kSbRevLevel) Put16(&s[kSbInodeSize], 0);
    EXPECT_EQ(IsExt3SuperBlock(s), c.expected);
  }
}

// bigalloc: the bitmaps count clusters, so a group holds clusters per
// The superblock's readers are handed its length: the bytes one short of
// the 512 every field lies in are no superblock, and no volume is made.
TEST(ExtSuperBlock, ShortBytesAreNone) {
  const std::vector<uint8_t> s = SuperBlock();
  ASSERT_EQ(IsExt3SuperBlock(s), 0);
  // One byte short of kSuperBlockHeadBytes is enough to refuse the bytes, even though the magic
  // and every other field are still in place.
  const std::span<const uint8_t> cut = std::span(s).first(kSuperBlockHeadBytes - 1);
  EXPECT_EQ(IsExt3SuperBlock(cut), -1);
  // The parse of short bytes yields a zeroed result, so its magic reads 0.
  EXPECT_EQ(ParseExtSuperBlock(cut).magic, 0);
  EXPECT_EQ(Ext3SuperBlockStart(2, cut, 512), -1);
  CExt3Vol v;
  // InitUnixVol returns 0 here, where the full base superblock gives 1.
  EXPECT_EQ(InitUnixVol(&v, cut, 0, 512), 0);
}

// group times the blocks of a cluster.
TEST(ExtSuperBlock, BigallocGroupsCountClusters) {
  std::vector<uint8_t> s = SuperBlock();
  // Log cluster size 4 with log block size 0 makes clusters of 2^4 = 16 blocks, so the 8192 blocks
  // of the group are 8192 / 16 = 512 clusters, the value that fragments per group must hold.
  Put32(&s[kSbRoCompat], kRoCompatBigalloc);
  Put32(&s[kSbLogClusterSize], 4);  // 16 KiB clusters of 1 KiB blocks
  Put32(&s[kSbFragsPerGroup], 512);
  EXPECT_EQ(IsExt3SuperBlock(s), 0);
  EXPECT_EQ(ParseExtSuperBlock(s).ClusterShift(), 4);
  // 8192 clusters per group no longer matches 8192 blocks / 16, so the superblock is refused.
  Put32(&s[kSbFragsPerGroup], 8192);
  EXPECT_EQ(IsExt3SuperBlock(s), -1);
  // A cluster smaller than a block.
  Put32(&s[kSbLogBlockSize], 2);
  Put32(&s[kSbBlockCount], 2048);
  Put32(&s[kSbFreeBlocks], 1000);
  Put32(&s[kSbReservedBlocks], 100);
  Put32(&s[kSbLogClusterSize], 1);
  Put32(&s[kSbBlocksPerGroup], 2048);
  Put32(&s[kSbFragsPerGroup], 4096);
  EXPECT_EQ(IsExt3SuperBlock(s), -1);
}

TEST(ExtSuperBlock, VolumeStartFromAnySuperBlock) {
  std::vector<uint8_t> s = SuperBlock();
  // The primary superblock lies 1024 bytes into the volume, two 512-byte sectors, so finding it at
  // sector 102 puts the start at 100.
  EXPECT_EQ(Ext3SuperBlockStart(102, s, 512), 100);
  EXPECT_EQ(Ext3SuperBlockStart(101, s, 4096), 100);
  // Sector 1 is less than the two sectors the superblock lies past the start, so no volume start
  // exists.
  EXPECT_EQ(Ext3SuperBlockStart(1, s, 512), -1);
  // Group 1 of 1 KiB blocks, 8192 blocks a group: the copy is in block
  // 8193 (groups count from block 1), 16386 sectors on.
  Put32(&s[kSbBlockCount], 16384);
  Put32(&s[kSbInodeCount], 4096);
  Put16(&s[kSbBlockGroup], 1);
  EXPECT_EQ(Ext3SuperBlockStart(16386 + 100, s, 512), 100);
  // Sector 16385 lies before 16386, where a group-1 copy would sit, so the start would be
  // negative.
  EXPECT_EQ(Ext3SuperBlockStart(8193 * 2 - 1, s, 512), -1);
  // Group 1 of 4 KiB blocks, 32768 blocks a group: block 32768 itself.
  s[kSbLogBlockSize] = 2;
  Put32(&s[kSbFirstDataBlock], 0);
  Put32(&s[kSbBlocksPerGroup], 32768);
  Put32(&s[kSbFragsPerGroup], 32768);
  Put32(&s[kSbBlockCount], 65536);
  EXPECT_EQ(Ext3SuperBlockStart(32768 * 8 + 100, s, 512), 100);
}

// descTableBlock is the block after the one holding the superblock read, and descShift is log2 of
// the descriptor size, so 5 means 32 bytes and 6 means 64.
TEST(ExtVolume, DescriptorPlaceAndSize) {
  struct Case {
    const char* what;
    uint32_t logBlock;
    uint16_t group;
    uint32_t incompat;
    uint64_t table;
    uint32_t shift;
  };
  const Case cases[] = {
      {"1 KiB blocks: table at block 2", 0, 0, 0, 2, 5},
      {"4 KiB blocks: table at block 1", 2, 0, 0, 1, 5},
      {"backup of group 1, 1 KiB", 0, 1, 0, 2 + 8192, 5},
      {"64bit: 64-byte descriptors", 2, 0, kIncompat64Bit, 1, 6},
      {"extents and flex_bg without 64bit: 32 bytes", 2, 0, kIncompatExtents | 0x200, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s = SuperBlock();
    Put32(&s[kSbLogBlockSize], c.logBlock);
    Put16(&s[kSbBlockGroup], c.group);
    Put32(&s[kSbIncompat], c.incompat);
    CExt3Vol v;
    ASSERT_TRUE(InitExt3Vol(&v, ParseExtSuperBlock(s)));
    EXPECT_EQ(v.descTableBlock, c.table);
    EXPECT_EQ(v.descShift, c.shift);
  }
}

// meta_bg: a descriptor block lies in the first group of the groups it
// describes, after that group's superblock (dumpe2fs's "Group descriptor
// at"); before the first meta group, in the table after the superblock.
TEST(ExtVolume, MetaBgDescriptorPlaces) {
  struct Case {
    const char* what;
    uint32_t logBlock;
    uint32_t incompat;
    uint32_t firstMetaBg;
    uint64_t index;
    uint64_t block;
  };
  const uint32_t meta = kIncompatMetaBg | kIncompat64Bit;
  const Case cases[] = {
      {"1 KiB, 16 a block: group 0 after boot block and superblock", 0, meta, 0, 0, 2},
      {"group 16 holds no superblock", 0, meta, 0, 1, 1 + 16 * 8192},
      {"group 32", 0, meta, 0, 2, 1 + 32 * 8192},
      {"32-byte descriptors: group 32 (no superblock)", 0, kIncompatMetaBg, 0, 1, 1 + 32 * 8192},
      {"before the first meta group: the table", 0, meta, 2, 1, 3},
      {"without meta_bg: the table", 0, kIncompat64Bit, 0, 1, 3},
      {"4 KiB blocks, 32 bytes: group 128", 2, kIncompatMetaBg, 0, 1, 128 * 8192},
      {"4 KiB blocks: group 0", 2, kIncompatMetaBg, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s = SuperBlock();
    Put32(&s[kSbLogBlockSize], c.logBlock);
    // The first data block is 1 only for 1 KiB blocks and 0 for larger ones.
    Put32(&s[kSbFirstDataBlock], c.logBlock ? 0 : 1);
    Put32(&s[kSbIncompat], c.incompat);
    Put32(&s[kSbFirstMetaBg], c.firstMetaBg);
    // sparse_super limits superblock copies to groups 0, 1 and powers of 3, 5 and 7, so groups 16,
    // 32 and 128 start directly with their descriptor block.
    Put32(&s[kSbRoCompat], kRoCompatSparseSuper);
    Put16(&s[kSbDescSize], 64);
    CExt3Vol v;
    ASSERT_TRUE(InitExt3Vol(&v, ParseExtSuperBlock(s)));
    // The block-map levels and the inode geometry are set up before DescriptorBlock is called.
    v.InitBlockMapLevels(4);
    ASSERT_TRUE(v.InitInodeGeometry());
    EXPECT_EQ(v.DescriptorBlock(c.index), c.block);
  }
  // 125, 243 and 343 are 5^3, 3^5 and 7^3; 15 below is 3 × 5, a power of neither, so it holds no
  // copy.
  for (uint64_t g : {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243, 343}) EXPECT_TRUE(ExtGroupHasSuperBlock(g, true)) << g;
  for (uint64_t g : {2, 4, 6, 8, 10, 15, 16, 32, 126}) EXPECT_FALSE(ExtGroupHasSuperBlock(g, true)) << g;
  // Without sparse_super every group holds a copy, even numbers included.
  EXPECT_TRUE(ExtGroupHasSuperBlock(2, false));
}

// Inline data: the block area, then the "system.data" attribute's value
// kept inside the inode; anything out of place gives the block area only.
TEST(ExtInode, InlineDataTable) {
  struct Case {
    const char* what;
    uint64_t size;
    uint32_t inodeBytes;
    size_t expected;
    // A null damage leaves the inode as built; each other case changes one field of the attribute
    // or its header.
    void (*damage)(uint8_t* inode);
  };
  const Case cases[] = {
      {"block area and attribute", 80, 256, 80, nullptr},
      {"part of the attribute", 70, 256, 70, nullptr},
      {"within the block area", 40, 256, 40, nullptr},
      {"more than both hold", 200, 256, 80, nullptr},
      {"128-byte inode", 80, 128, 60, nullptr},
      {"no attribute magic", 80, 256, 60, [](uint8_t* p) { p[163] = 0; }},
      {"extra size not a multiple of 4", 80, 256, 60, [](uint8_t* p) { Put16(p + kInodeExtraSize, 30); }},
      {"extra size past the inode", 80, 256, 60, [](uint8_t* p) { Put16(p + kInodeExtraSize, 200); }},
      {"value in another inode", 80, 256, 60, [](uint8_t* p) { Put32(p + 164 + kXattrValueInode, 12); }},
      {"value past the inode", 80, 256, 60, [](uint8_t* p) { Put16(p + 164 + kXattrValueOffset, 80); }},
      {"another name", 80, 256, 60, [](uint8_t* p) { p[180] = 'D'; }},
      {"name past the inode", 80, 256, 60, [](uint8_t* p) { p[164] = 255; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t inode[256] = {};
    for (int i = 0; i < 60; ++i) inode[kInodeBlockArea + i] = uint8_t(i + 1);
    // An extra size of 32 places the in-inode attribute header at 128 + 32 = 160 (the magic) and
    // the first entry at 164.
    Put16(inode + kInodeExtraSize, 32);
    Put32(inode + 160, kXattrMagic);
    uint8_t* e = inode + 164;  // the first entry; values count from here
    e[kXattrNameLength] = 4;
    e[kXattrNameIndex] = kXattrIndexSystem;
    Put16(e + kXattrValueOffset, 72);
    Put32(e + kXattrValueSize, 20);
    memcpy(e + kXattrEntryBytes, "data", 4);
    // The value starts at offset 72 from the first entry, byte 236, and its 20 bytes end exactly
    // at 256, so 60 + 20 = 80 is the most a 256-byte inode yields.
    for (int i = 0; i < 20; ++i) e[72 + i] = uint8_t(100 + i);
    if (c.damage) c.damage(inode);
    uint8_t out[255] = {};
    // The count returned is min(size, 60 + value size) when the attribute checks out, otherwise
    // min(size, 60); for example 200 gives 80, and a 128-byte inode gives 60.
    ASSERT_EQ(ExtInlineData(inode, c.inodeBytes, c.size, out, sizeof out), c.expected);
    // Block-area bytes read 1..60 and value bytes read 100..119, so each output byte shows which
    // source it came from.
    for (size_t i = 0; i < c.expected; ++i) EXPECT_EQ(out[i], i < 60 ? i + 1 : 100 + (i - 60)) << i;
  }
}

// Good, damaged (an obsolete field set on a file whose size and map agree:
// listed graded) or bad (not a file at all).
TEST(ExtInode, PlausibilityTable) {
  using F = ExtInodeFit;
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    int bytes;
    bool checksums;
    F expected;
  };
  const Case cases[] = {
      {"regular file", 0, 0, 0, true, F::kGood},
      {"checksum in 124-125 with metadata_csum", kInodeChecksumLow, 0xBEEF, 2, true, F::kGood},
      {"checksum in 124-125 without metadata_csum", kInodeChecksumLow, 0xBEEF, 2, false, F::kDamaged},
      {"bytes 126-127 set", kInodeReserved, 1, 2, true, F::kDamaged},
      {"fragment address set", kInodeFragAddr, 5, 4, true, F::kDamaged},
      {"byte 117 set", 117, 1, 1, true, F::kDamaged},
      {"secure-delete flag", kInodeFlags, 1, 4, true, F::kDamaged},
      {"fragment address set, mode implausible", kInodeFragAddr, 5, 4, true, F::kBad},
      {"size high above 511 without extents", kInodeSizeHigh, 512, 4, true, F::kBad},
      {"direct pointer past the last block", kInodeBlockArea + 4 * 3, 77, 4, true, F::kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t inode[256] = {};
    // The base is a regular 0644 file of 2048 bytes mapped by direct pointers 100 and 101, so its
    // size and map agree.
    Put16(inode + kInodeMode, 0x81A4);
    Put32(inode + kInodeSizeLow, 2048);  // two 1 KiB blocks
    Put32(inode + kInodeBlockArea, 100);
    Put32(inode + kInodeBlockArea + 4, 101);
    if (c.bytes) PutLittleEndian(inode + c.offset, c.value, c.bytes);
    if (std::string(c.what).find("mode implausible") != std::string::npos) Put16(inode + kInodeMode, 0x8004);
    ExtInodeContext ctx;
    ctx.haveVolume = true;
    ctx.blockSize = 1024;
    // A 1 KiB block holds 256 four-byte pointers: 12 direct plus 256 single-indirect blocks, then
    // 256 × 256 = 65536 more through the double-indirect block.
    ctx.singleLimit = 12 + 256;
    ctx.doubleLimit = 12 + 256 + 65536;
    ctx.checksums = c.checksums;
    EXPECT_EQ(JudgeExtInode(inode, ctx, false), c.expected);
    // In strict mode IsExtInode accepts only what JudgeExtInode grades kGood.
    EXPECT_EQ(IsExtInode(inode, ctx, true), c.expected == F::kGood);
  }
}

// The inode's readers are handed its length: the same bytes one short of
// what each reads are refused, never read past.
TEST(ExtInode, ShortBytesAreRefused) {
  uint8_t inode[128] = {};
  Put16(inode + kInodeMode, 0x81A4);
  Put32(inode + kInodeSizeLow, 2048);
  Put32(inode + kInodeBlockArea, 100);
  Put32(inode + kInodeBlockArea + 4, 101);
  // A 12-byte header and two 12-byte extents make the 36 bytes the header size reports.
  uint8_t tree[36] = {};  // a root header and two extents
  Put16(tree + kEhMagic, kExtentMagic);
  Put16(tree + kEhEntries, 2);
  Put16(tree + kEhMaxEntries, 4);
  ExtInodeContext ctx;
  ctx.haveVolume = true;
  ctx.blockSize = 1024;
  struct Case {
    const char* what;
    std::span<const uint8_t> whole;
    std::function<bool(std::span<const uint8_t>)> accepts;
  };
  const Case cases[] = {
      {"parse", inode, [](std::span<const uint8_t> b) { return ParseExtInode(b).mode == 0x81A4; }},
      {"judge", inode,
       [&](std::span<const uint8_t> b) { return JudgeExtInode(b, ctx, false) == ExtInodeFit::kGood; }},
      {"test", inode, [&](std::span<const uint8_t> b) { return IsExtInode(b, ctx, true); }},
      {"inode block", inode, [&](std::span<const uint8_t> b) { return IsUnixInodeBlock(b, 128, ctx, true); }},
      {"extent header size", tree, [](std::span<const uint8_t> b) { return ExtExtentHeaderSize(b) == 36; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.accepts(c.whole));
    // Each reader must refuse its input once one byte is missing, which shows that it checks the
    // span length before reading.
    EXPECT_FALSE(c.accepts(c.whole.first(c.whole.size() - 1)));
  }
}

TEST(ExtInode, ExtentSizeWithinThirtyTwoBitBlocks) {
  ExtInodeContext ctx;
  ctx.haveVolume = true;
  ctx.blockSize = 1024;
  uint8_t inode[256] = {};
  Put16(inode + kInodeMode, 0x81A4);
  Put32(inode + kInodeFlags, 0x80000);
  // A size-high word of 1024 is 1024 × 2^32 = 2^42 bytes, exactly 2^32 blocks of 1 KiB.
  Put32(inode + kInodeSizeHigh, 1024);  // 2^32 blocks of 1 KiB: the last one whole
  EXPECT_TRUE(IsExtInode(inode, ctx, true));
  // One byte more needs block number 2^32, beyond what a 32-bit extent start can name.
  Put32(inode + kInodeSizeLow, 1);  // a byte in a block no extent can name
  EXPECT_FALSE(IsExtInode(inode, ctx, true));
  // With 4 KiB blocks the same size needs 2^30 + 1 blocks, which fits.
  ctx.blockSize = 4096;
  EXPECT_TRUE(IsExtInode(inode, ctx, true));
  // This size-high word times 2^32 needs far more than 2^32 blocks even at 4 KiB, so the size is
  // refused.
  Put32(inode + kInodeSizeHigh, 0x9CD4D3D6);  // a damaged inode's size high
  EXPECT_FALSE(IsExtInode(inode, ctx, true));
}

TEST(ExtInode, DirectoriesAndLinks) {
  ExtInodeContext ctx;
  ctx.haveVolume = true;
  ctx.blockSize = 1024;
  uint8_t inode[128] = {};
  // The mode is a 0755 directory; its size must be whole blocks, so 1000 is refused and 1024
  // accepted.
  Put16(inode + kInodeMode, 0x41ED);
  Put32(inode + kInodeSizeLow, 1000);  // not whole blocks, nor 512
  EXPECT_FALSE(IsExtInode(inode, ctx, true));
  Put32(inode + kInodeSizeLow, 1024);
  EXPECT_TRUE(IsExtInode(inode, ctx, true));
  // A fast link: its target in the block area.
  memset(inode, 0, sizeof inode);
  Put16(inode + kInodeMode, 0xA1FF);
  memcpy(inode + kInodeBlockArea, "a//b", 4);
  Put32(inode + kInodeSizeLow, 4);
  // A fast link's target with an empty path part ("//") or a trailing slash is refused.
  EXPECT_FALSE(IsExtInode(inode, ctx, true));
  memcpy(inode + kInodeBlockArea, "a/b/", 4);
  EXPECT_FALSE(IsExtInode(inode, ctx, true));
  memcpy(inode + kInodeBlockArea, "a/bc", 4);
  EXPECT_TRUE(IsExtInode(inode, ctx, true));
  // Unused inodes pass unless strict.
  uint8_t zero[512] = {};
  // Two zeroed 256-byte inodes pass only in non-strict mode.
  EXPECT_TRUE(IsUnixInodeBlock(zero, 256, ctx, false));
  EXPECT_FALSE(IsUnixInodeBlock(zero, 256, ctx, true));
}

TEST(ExtNode, PointerBytesKeptBySize) {
  std::vector<uint8_t> s = SuperBlock();
  CExt3Vol v;
  ASSERT_EQ(InitUnixVol(&v, s, 0, 512), 1);
  struct Case {
    uint64_t size;
    uint8_t bytes;
  };
  // The pointer bytes kept follow the blocks the size needs: 1 byte needs one pointer (4 bytes),
  // 13 KiB needs the single-indirect pointer (52), 269 KiB needs the double-indirect pointer (56),
  // and a size past 12 + 256 + 65536 blocks needs the triple-indirect pointer (60).
  const Case cases[] = {{0, 0}, {1, 4}, {12 * 1024, 48}, {13 * 1024, 52}, {268 * 1024, 52},
                        {269 * 1024, 56}, {(12 + 256 + 65536) * 1024ull + 1, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint8_t inode[128] = {};
    Put16(inode + kInodeMode, 0x81A4);
    Put32(inode + kInodeSizeLow, uint32_t(c.size));
    Put32(inode + kInodeSizeHigh, uint32_t(c.size >> 32));
    Put32(inode + kInodeModifyTime, 1643861106);
    UnixNode node(kNodeExt);
    ASSERT_TRUE(FromExtInode(&node, ParseExtInode(inode), &v));
    EXPECT_EQ(node.listLength, c.bytes);
    EXPECT_EQ(node.size, c.size);
    // GetTime gives 100-ns units counted from 1601: the Unix seconds plus 11644473600, times 10^7.
    EXPECT_EQ(node.GetTime(), (1643861106ull + 11644473600ull) * 10000000ull);
  }
  uint8_t zero[128] = {};
  UnixNode node(kNodeExt);
  // An all-zero inode, with mode 0, makes no node.
  EXPECT_FALSE(FromExtInode(&node, ParseExtInode(zero), &v));
}

TEST(ExtDirectory, RecordLengthChecks) {
  uint8_t block[64] = {};
  Put32(block, 12);
  // A record length of 20 covers the 8-byte header plus the 5-byte name.
  Put16(block + 4, 20);
  block[6] = 5;
  block[7] = 1;
  memcpy(block + 8, "hello", 5);
  ExtDirEntry e;
  EXPECT_TRUE(ReadExtDirEntry(block, sizeof block, 0, &e));
  EXPECT_EQ(e.inode, 12u);
  Put16(block + 4, 12);  // below name length + 8
  EXPECT_FALSE(ReadExtDirEntry(block, sizeof block, 0, &e));
  Put16(block + 4, 80);  // past the block
  EXPECT_FALSE(ReadExtDirEntry(block, sizeof block, 0, &e));
  // Offset 60 leaves only 4 bytes, fewer than the 8-byte record header.
  EXPECT_FALSE(ReadExtDirEntry(block, sizeof block, 60, &e));
}

// A pointer past the volume is an error whatever its level (found by
// fuzz_unix_blockmap: direct pointers were returned unchecked).
TEST(ExtBlockMap, PointersPastTheVolume) {
  std::vector<uint8_t> s = SuperBlock();
  CExt3Vol v;
  ASSERT_EQ(InitUnixVol(&v, s, 0, 512), 1);
  uint8_t list[60] = {};
  Put32(list, 100);
  Put32(list + 4, 8192);  // the block count: one past the last block
  Put32(list + 4 * 12, 9000);
  // MapBlock returns the physical block, 0 for a hole and -1 for a pointer past the volume.
  EXPECT_EQ(v.MapBlock(0, list, 60, nullptr), 100);
  EXPECT_EQ(v.MapBlock(1, list, 60, nullptr), -1);
  EXPECT_EQ(v.MapBlock(2, list, 60, nullptr), 0);   // a hole
  EXPECT_EQ(v.MapBlock(12, list, 60, nullptr), -1);  // the single indirect block
  // A list of 4 bytes keeps only pointer 0, so logical block 1 lies past it and reads as a hole
  // rather than as pointer 1.
  EXPECT_EQ(v.MapBlock(1, list, 4, nullptr), 0);    // past the list kept: a hole
  uint8_t out[2048];
  // Reading bytes 1024..2047 needs logical block 1, whose pointer of 8192 lies past the volume, so
  // the whole read fails with -1.
  EXPECT_EQ(v.ReadFileData(1024, 1024, out, sizeof out, list, 60, nullptr), -1);
}
