// HFS+ structures from hand-made bytes: the header test, the fork parse,
// B-tree node tests and the node-size finder, names and Mac times.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "filesystems/hfs/Definitions.h"
#include "filesystems/hfs/HfsBTree.h"
#include "filesystems/hfs/HfsCatalog.h"
#include "filesystems/hfs/HfsCompose.h"
#include "filesystems/hfs/HfsCompressed.h"
#include "filesystems/hfs/HfsHeader.h"
#include "filesystems/hfs/HfsNode.h"
#include "filesystems/hfs/HfsScan.h"
#include "filesystems/hfs/HfsVolume.h"
#include "foundation/AppState.h"
#include "platform/Text.h"
#include "tests/support/ByteWriter.h"
#include "tests/support/NullScanSink.h"
#include "volumes/RunList.h"

using namespace testbytes;

namespace {

// Builds a 512-byte volume header with the given signature, version and block size. It has 1000
// blocks, 10 of them free, and a data clump of four blocks, so only the field a case changes
// decides the verdict.
std::vector<uint8_t> Header(const char* sig, uint16_t version, uint32_t blockSize = 4096) {
  std::vector<uint8_t> h(512);
  h[0] = uint8_t(sig[0]);
  h[1] = uint8_t(sig[1]);
  PutBe16(h, hfs::kHdrVersion, version);
  PutBe32(h, hfs::kHdrBlockSize, blockSize);
  PutBe32(h, hfs::kHdrTotalBlocks, 1000);
  PutBe32(h, hfs::kHdrFreeBlocks, 10);
  PutBe32(h, hfs::kHdrDataClump, blockSize * 4);
  return h;
}

// Only "H+" with version 4 and "HX" with version 5 are accepted, and a swapped pair is refused.
// Block sizes from 512 to 65536 pass, while 256, 3072 and 131072 do not. The classic "BD"
// signature is never an HFS+ header.
TEST(HfsHeader, SignatureAndVersion) {
  struct Case {
    const char* sig;
    uint16_t version;
    uint32_t blockSize;
    bool header;
  } cases[] = {
      {"H+", 4, 4096, true},    {"HX", 5, 4096, true},  {"HX", 4, 4096, false}, {"H+", 5, 4096, false},
      {"H+", 4, 512, true},     {"H+", 4, 65536, true}, {"H+", 4, 256, false},  {"H+", 4, 3072, false},
      {"H+", 4, 131072, false}, {"BD", 4, 4096, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsHFSPlusVolumeHeader(Header(c.sig, c.version, c.blockSize)), c.header)
        << c.sig << " " << c.version << " " << c.blockSize;
  // A header whose free blocks equal its total (1000 of 1000) is refused.
  std::vector<uint8_t> full = Header("H+", 4);
  PutBe32(full, hfs::kHdrFreeBlocks, 1000);
  EXPECT_FALSE(IsHFSPlusVolumeHeader(full));
  // One byte short of the header, a fork or a node descriptor is refused,
  // never read past.
  std::vector<uint8_t> h = Header("H+", 4);
  // The catalog fork's logical size is set so that a good read can be told from the zeroed result
  // of a refused one.
  PutBe64(h, hfs::kHdrCatalogFork + hfs::kForkLogicalSize, 4096);
  EXPECT_EQ(ReadHfsVolumeHeader(h).forks[kForkCatalogFile].logicalSize, 4096u);
  // At 511 bytes the whole header is refused, and ReadHfsVolumeHeader gives back a block size of 0
  // instead of reading the missing byte.
  h.pop_back();
  EXPECT_FALSE(IsHFSPlusVolumeHeader(h));
  EXPECT_EQ(ReadHfsVolumeHeader(h).blockSize, 0u);
  const std::span<const uint8_t> fork(h.data() + hfs::kHdrCatalogFork, hfs::kForkBytes);
  EXPECT_EQ(ReadHfsFork(fork).logicalSize, 4096u);
  EXPECT_EQ(ReadHfsFork(fork.first(hfs::kForkBytes - 1)).logicalSize, 0u);
  // A classic master directory block has the "BD" signature, the bitmap start, the block size, the
  // block count and the clump size set. One byte fewer than kHeaderBytes is refused.
  std::vector<uint8_t> mdb(hfs::kHeaderBytes);
  mdb[0] = 'B';
  mdb[1] = 'D';
  PutBe16(mdb, hfs::kMdbBitmapStart, hfs::kMdbBitmapSector);
  PutBe32(mdb, hfs::kMdbBlockSize, 4096);
  PutBe16(mdb, hfs::kMdbBlockCount, 100);
  PutBe32(mdb, hfs::kMdbClumpSize, 4096);
  EXPECT_TRUE(IsHFSMasterDirBlock(mdb));
  mdb.pop_back();
  EXPECT_FALSE(IsHFSMasterDirBlock(mdb));
  // A 14-byte node descriptor with two 4-byte links, kind 0xFF, height 1 and a big-endian record
  // count of 3 in bytes 10 and 11. At 13 bytes the count reads as 0.
  const std::vector<uint8_t> node = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 3, 0, 0};
  EXPECT_EQ(ReadHfsNodeDescriptor(node).records, 3);
  EXPECT_EQ(ReadHfsNodeDescriptor(std::span(node).first(node.size() - 1)).records, 0);
}

// Copies at most eight extents into the fork and silently drops any beyond that, because the
// record has only eight slots.
HfsForkData Fork(uint64_t size, uint32_t total, std::vector<HfsExtent> extents) {
  HfsForkData f;
  f.logicalSize = size;
  f.totalBlocks = total;
  for (size_t i = 0; i < extents.size() && i < 8; ++i) f.extents[i] = extents[i];
  return f;
}

// CheckHfsFork runs with 4096-byte blocks on a 1000-block volume. It returns the number of extents
// in use, or -1. For example, 100 bytes fit one block, so claiming two blocks fails. 40960 bytes
// need 10 blocks and eight single-block extents cover 8, so the fork is kept with 8 in use. Extent
// 999 plus 2 blocks ends at 1001, past the volume.
TEST(HfsHeader, ForkParse) {
  struct Case {
    const char* what;
    HfsForkData fork;
    int used;
  } cases[] = {
      {"empty", Fork(0, 0, {}), 0},
      {"empty with blocks", Fork(0, 1, {{10, 1}}), -1},
      {"one block", Fork(100, 1, {{10, 1}}), 1},
      {"size past its blocks", Fork(5000, 1, {{10, 1}}), -1},
      {"a block more than the size needs", Fork(100, 2, {{10, 2}}), -1},
      {"two extents", Fork(8192, 2, {{10, 1}, {20, 1}}), 2},
      // Fewer blocks in eight extents than the total: the rest overflows.
      {"eight, more in the overflow",
       Fork(40960, 10, {{1, 1}, {3, 1}, {5, 1}, {7, 1}, {9, 1}, {11, 1}, {13, 1}, {15, 1}}), 8},
      // Fewer than eight extents cover fewer blocks than the total.
      {"extents short of the total", Fork(8192, 2, {{10, 1}}), -1},
      {"extents past the total", Fork(4096, 1, {{10, 2}}), -1},
      {"zero start", Fork(4096, 1, {{0, 1}}), -1},
      {"zero count", Fork(4096, 1, {{10, 0}}), -1},
      {"overlap", Fork(8192, 2, {{10, 1}, {10, 1}}), -1},
      {"past the volume", Fork(4096, 1, {{999, 2}}), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckHfsFork(c.fork, 4096, 1000, false), c.used) << c.what;
}

// A catalog leaf node of `size` bytes holding one file record per name.
std::vector<uint8_t> LeafNode(uint32_t size, const std::vector<std::u16string>& names) {
  std::vector<uint8_t> n(size);
  n[hfs::kNodeKind] = 0xFF;
  n[hfs::kNodeHeight] = 1;
  PutBe16(n, hfs::kNodeRecords, uint16_t(names.size()));
  size_t at = hfs::kNodeDescriptorBytes;
  for (size_t i = 0; i < names.size(); ++i) {
    // Record offsets are stored from the node's end backward: record i's offset sits at size − 2(i
    // + 1).
    PutBe16(n, size - 2 * (i + 1), uint16_t(at));
    const std::u16string& name = names[i];
    PutBe16(n, at, uint16_t(2 * name.size() + 6));
    PutBe32(n, at + 2, 2);
    PutBe16(n, at + 6, uint16_t(name.size()));
    for (size_t k = 0; k < name.size(); ++k) PutBe16(n, at + 8 + 2 * k, name[k]);
    const size_t rec = at + 8 + 2 * name.size();
    PutBe16(n, rec, hfs::kRecFile);
    PutBe32(n, rec + hfs::kRecId, uint32_t(100 + i));
    at = rec + hfs::kFileRecordBytes;
  }
  // The entry after the last record holds where free space starts, which the node tests read as
  // the end of the records.
  PutBe16(n, size - 2 * (names.size() + 1), uint16_t(at));
  return n;
}

TEST(HfsBTree, NodeSizeFound) {
  for (uint32_t size : {4096u, 8192u, 16384u}) {
    std::vector<uint8_t> data = LeafNode(size, {u"one", u"two", u"three"});
    // The next node follows, with an offset table of its own.
    const std::vector<uint8_t> next = LeafNode(size, {u"four", u"five"});
    data.insert(data.end(), next.begin(), next.end());
    // The two nodes are concatenated, so the finder must find the second node's own offset table
    // exactly one node size in.
    EXPECT_EQ(FindHFSBTreeNodeSize(data.data(), data.size()), size) << size;
    // The third argument is the node count that links must stay below; the links here are zero.
    EXPECT_TRUE(IsHFSCatalogLeafNode(data.data(), size, 100));
  }
  // Too few bytes for the node.
  const std::vector<uint8_t> node = LeafNode(8192, {u"x"});
  // Only 4096 bytes of an 8192-byte node are given, so no size is found.
  EXPECT_EQ(FindHFSBTreeNodeSize(node.data(), 4096), 0u);
  std::vector<uint8_t> bad = node;
  // The first record offset is moved from where LeafNode put it to 20, and the table no longer
  // fits the node.
  PutBe16(bad, 8192 - 2, 20);
  EXPECT_EQ(FindHFSBTreeNodeSize(bad.data(), bad.size()), 0u);
}

// The two bytes 8 and 9 are kind -1 and height 1; links must stay below
// the node count.
TEST(HfsBTree, CatalogLeafTest) {
  std::vector<uint8_t> n = LeafNode(4096, {u"a"});
  EXPECT_TRUE(IsHFSCatalogLeafNode(n.data(), n.size(), 0));
  // A forward link of 50 is refused with 50 nodes and accepted with 51, so a link must be strictly
  // below the count.
  PutBe32(n, hfs::kNodeForward, 50);
  EXPECT_FALSE(IsHFSCatalogLeafNode(n.data(), n.size(), 50));
  EXPECT_TRUE(IsHFSCatalogLeafNode(n.data(), n.size(), 51));
  // The kind and height bytes from the comment above are changed, so the node is no longer taken
  // as a leaf.
  n[hfs::kNodeKind] = 0x01;
  n[hfs::kNodeHeight] = 0xFF;
  EXPECT_FALSE(IsHFSCatalogLeafNode(n.data(), n.size(), 0));
}

// Builds a header node (kind 1, 3 records) whose header record follows the descriptor: node size
// 4096, 10 nodes in total and 5 free. IsHFSBTreeHeaderNode fills `h` when it accepts.
TEST(HfsBTree, HeaderNode) {
  std::vector<uint8_t> n(4096);
  n[hfs::kNodeKind] = 1;
  PutBe16(n, hfs::kNodeRecords, 3);
  const size_t r = hfs::kNodeDescriptorBytes;
  PutBe16(n, r + hfs::kBtNodeSize, 4096);
  PutBe32(n, r + hfs::kBtTotalNodes, 10);
  PutBe32(n, r + hfs::kBtFreeNodes, 5);
  HfsBTreeHeader h;
  EXPECT_TRUE(IsHFSBTreeHeaderNode(n.data(), n.size(), &h));
  EXPECT_EQ(h.nodeSize, 4096);
  // A node size of 3000 is refused.
  PutBe16(n, r + hfs::kBtNodeSize, 3000);
  EXPECT_FALSE(IsHFSBTreeHeaderNode(n.data(), n.size()));
  PutBe16(n, r + hfs::kBtNodeSize, 4096);
  // Free nodes equal to the total are refused. The node size is restored first, so only this field
  // decides.
  PutBe32(n, r + hfs::kBtFreeNodes, 10);
  EXPECT_FALSE(IsHFSBTreeHeaderNode(n.data(), n.size()));
}

// A name, the data fork's logical size, its total blocks and up to eight extents for FileNode to
// write into the record.
struct FileSpec {
  std::u16string name;
  uint64_t size;
  uint32_t total;
  std::vector<HfsExtent> extents;
};

// A catalog leaf node of file records with their data forks.
std::vector<uint8_t> FileNode(uint32_t size, const std::vector<FileSpec>& files) {
  std::vector<std::u16string> names;
  for (const FileSpec& f : files) names.push_back(f.name);
  std::vector<uint8_t> n = LeafNode(size, names);
  for (size_t i = 0; i < files.size(); ++i) {
    // Reads record i's offset back big-endian from the table at the node's end. Skipping the 8 key
    // bytes plus the name then reaches the record body that LeafNode wrote.
    const size_t at = size_t(n[size - 2 * (i + 1)]) << 8 | n[size - 2 * (i + 1) + 1];
    const size_t rec = at + 8 + 2 * files[i].name.size();
    const size_t fork = rec + hfs::kRecDataFork;
    PutBe64(n, fork + hfs::kForkLogicalSize, files[i].size);
    PutBe32(n, fork + hfs::kForkTotalBlocks, files[i].total);
    for (size_t k = 0; k < files[i].extents.size(); ++k) {
      PutBe32(n, fork + hfs::kForkExtentList + 8 * k, files[i].extents[k].startBlock);
      PutBe32(n, fork + hfs::kForkExtentList + 8 * k + 4, files[i].extents[k].blockCount);
    }
  }
  return n;
}

// An extents leaf node: (file id, first block, extents) records.
struct ChunkSpec {
  uint32_t fileId, startBlock;
  std::vector<HfsExtent> extents;
};
std::vector<uint8_t> ExtentsNode(uint32_t size, const std::vector<ChunkSpec>& chunks) {
  std::vector<uint8_t> n(size);
  n[hfs::kNodeKind] = 0xFF;
  n[hfs::kNodeHeight] = 1;
  PutBe16(n, hfs::kNodeRecords, uint16_t(chunks.size()));
  size_t at = hfs::kNodeDescriptorBytes;
  for (size_t i = 0; i < chunks.size(); ++i) {
    PutBe16(n, size - 2 * (i + 1), uint16_t(at));
    PutBe16(n, at + hfs::kExtKeyLength, hfs::kExtKeyLengthValue);
    PutBe32(n, at + hfs::kExtKeyFileId, chunks[i].fileId);
    PutBe32(n, at + hfs::kExtKeyStartBlock, chunks[i].startBlock);
    for (size_t k = 0; k < chunks[i].extents.size(); ++k) {
      PutBe32(n, at + hfs::kExtRecordExtents + 8 * k, chunks[i].extents[k].startBlock);
      PutBe32(n, at + hfs::kExtRecordExtents + 8 * k + 4, chunks[i].extents[k].blockCount);
    }
    // Each extents record has a fixed size, so no offset depends on the record's content.
    at += hfs::kExtRecordBytes;
  }
  PutBe16(n, size - 2 * (chunks.size() + 1), uint16_t(at));
  return n;
}

// The sink lists every file of the scan flags' default (existing ones).
class ListingSink : public NullScanSink {
 public:
  ListingSink() { options_.scanFlag = 3; }
  const AppState& Options() const override { return options_; }

 private:
  AppState options_;
};

// Eight extents covering fewer blocks than the size: completed from the
// extents records that follow on (a chunk that does not start where the
// file's blocks end waits for the one before it); extents covering more
// blocks than the size needs: not listed.
TEST(HfsScan, OverflowExtentsCompleteAFileAndTooManyBlocksDropIt) {
  // The volume's 100000 blocks keep every extent used below in range.
  CHFSPlusVol v;
  v.SetClusterSize(4096);
  v.totalBlocks = 100000;
  ListingSink sink;
  v.engine = &sink;
  std::vector<HfsExtent> eight;
  for (uint32_t k = 0; k < 8; ++k) eight.push_back({100 + 10 * k, 1});
  // "whole" claims 12 blocks, but its eight one-block extents at 100..170 cover 8. "toomany" has
  // 100 bytes in 2 blocks, one more than it needs. "plain" has 5000 bytes in exactly 2 blocks.
  const std::vector<uint8_t> node = FileNode(4096, {
                                                       {u"whole", 4096 * 12, 12, eight},
                                                       {u"toomany", 100, 2, {{500, 2}}},
                                                       {u"plain", 5000, 2, {{600, 2}}},
                                                   });
  // File ids are 100, 101, 102 (LeafNode); the chunks of "whole" come in
  // the wrong order.
  const std::vector<uint8_t> ext = ExtentsNode(4096, {{100, 10, {{300, 2}}}, {100, 8, {{200, 2}}}});
  // The extents leaf node is passed with the catalog node, so overflow extents are resolved in the
  // same pass.
  ParseCatalogLeafNode(v, sink, node.data(), 4096, ext.data(), 4096);
  std::map<std::u16string, const cnode*> listed;
  // Listed nodes are gathered by name, and slots where GetAt gives null are skipped.
  for (uint32_t i = 0; i < sink.nodes.Count(); ++i)
    if (const cnode* n = sink.nodes.GetAt(i)) listed[n->GetNameW()] = n;
  EXPECT_EQ(listed.count(u"toomany"), 0u);
  ASSERT_EQ(listed.count(u"whole"), 1u);
  ASSERT_EQ(listed.count(u"plain"), 1u);
  // All 12 blocks are present and the last run is the one at 300, which shows the block-10 chunk
  // was placed after the block-8 one.
  EXPECT_EQ(GetClusterCount(listed[u"whole"]->RunBuffer()), 12);
  EXPECT_EQ(GetLastRunLCN(listed[u"whole"]->RunBuffer()), 300);
  EXPECT_EQ(GetClusterCount(listed[u"plain"]->RunBuffer()), 2);
}

// A "/" or ":" becomes "_", as does a control character or any of the characters in "\"*<>?\\|".
// Trailing spaces are dropped, a decomposed accent is composed, and ".." is left as it is.
TEST(HfsCatalog, NamesAsListed) {
  struct Case {
    std::u16string stored, listed;
  } cases[] = {
      {u"a/b", u"a_b"},       {u"co:lon", u"co_lon"},       {u"x\u0001y", u"x_y"},
      {u"trail  ", u"trail"}, {u"q\"*<>?\\|", u"q_______"}, {u"cafe\u0301", u"caf\u00e9"},
      {u"..", u".."},
  };
  for (const Case& c : cases) {
    // Names are given as HFS+ stores them, in big-endian UTF-16.
    std::vector<uint8_t> b(2 * c.stored.size());
    for (size_t i = 0; i < c.stored.size(); ++i) PutBe16(b, 2 * i, c.stored[i]);
    EXPECT_EQ(HfsNameToWide(b), c.listed);
  }
}

// Canonical composition of the decomposed names HFS+ stores.
TEST(HfsCompose, CanonicalComposition) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u"plain.txt", u"plain.txt"},
      {u"cafe\u0301", u"caf\u00e9"},
      {u"A\u030A", u"\u00c5"},                   // not the Angstrom sign
      {u"a\u0328\u0301", u"\u0105\u0301"},       // ogonek first, acute has no composite with it
      {u"e\u0301\u0301", u"\u00e9\u0301"},       // the second mark finds no composite
      {u"o\u0308\u0304", u"\u022b"},             // o with diaeresis, then macron
      {u"\u1100\u1161", u"\uac00"},              // Hangul LV
      {u"\u1100\u1161\u11a8", u"\uac01"},        // LVT
      {u"\u1112\u1175\u11c2x", u"\ud7a3x"},      // the last syllable
      {u"\u0915\u093c", u"\u0915\u093c"},        // an exclusion stays apart
      {u"\U00011099\U000110BA", u"\U0001109A"},  // beyond the BMP
      {std::u16string(1, char16_t(0xD800)) + u"e\u0301", std::u16string(1, char16_t(0xD800)) + u"\u00e9"},
      {u"\u0301e", u"\u0301e"},  // a mark with no starter before it
  };
  // Each case is passed through WString, and its UTF-8 form is printed if it fails.
  for (const Case& c : cases) EXPECT_EQ(ComposeCanonical(WString(c.in)), WString(c.out)) << ToUtf8(c.in);
}

// The decmpfs header is the magic bytes "fpmc", then the type and the uncompressed size, each
// written low byte first, and then any inline payload.
std::vector<uint8_t> Decmpfs(uint32_t type, uint64_t size, const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> d = {'f', 'p', 'm', 'c'};
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(type >> (8 * i)));
  for (int i = 0; i < 8; ++i) d.push_back(uint8_t(size >> (8 * i)));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

TEST(HfsDecmpfs, Header) {
  DecmpfsHeader h;
  std::vector<uint8_t> d = Decmpfs(4, 272144);
  // A 16-byte header is accepted; at 15 bytes it is refused.
  ASSERT_TRUE(ParseDecmpfsHeader(d.data(), d.size(), &h));
  EXPECT_EQ(h.type, 4u);
  EXPECT_EQ(h.size, 272144u);
  EXPECT_FALSE(ParseDecmpfsHeader(d.data(), 15, &h));
  d[0] = 'x';
  EXPECT_FALSE(ParseDecmpfsHeader(d.data(), d.size(), &h));
  // An uncompressed size of 2^62 is refused even though the header is otherwise well formed.
  d = Decmpfs(3, uint64_t(1) << 62);
  EXPECT_FALSE(ParseDecmpfsHeader(d.data(), d.size(), &h));
}

// An inline attribute record: key (file id, name), type 0x10, size, data.
std::vector<uint8_t> AttributeRecord(uint32_t fileId, const std::u16string& name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r(14 + 2 * name.size());
  PutBe16(r, 0, uint16_t(12 + 2 * name.size()));
  PutBe32(r, 4, fileId);
  PutBe16(r, 12, uint16_t(name.size()));
  for (size_t i = 0; i < name.size(); ++i) PutBe16(r, 14 + 2 * i, name[i]);
  const size_t at = r.size();
  r.resize(at + 16);
  PutBe32(r, at, 0x10);
  PutBe32(r, at + 12, uint32_t(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// An attribute holding a type-3 decmpfs header of 10 bytes for file 42. Its dataBytes must equal
// the header's 16 bytes.
TEST(HfsDecmpfs, AttributeRecords) {
  const std::vector<uint8_t> header = Decmpfs(3, 10);
  std::vector<uint8_t> r = AttributeRecord(42, u"com.apple.decmpfs", header);
  HfsAttributeRecord a;
  ASSERT_TRUE(ParseHfsAttributeRecord(r.data(), r.size(), &a));
  EXPECT_EQ(a.fileId, 42u);
  EXPECT_TRUE(IsDecmpfsName(a));
  EXPECT_EQ(a.dataBytes, header.size());
  // Every cut short of the whole record is refused.
  for (size_t n = 0; n < r.size(); ++n) EXPECT_FALSE(ParseHfsAttributeRecord(r.data(), n, &a)) << n;
  // A name differing from "com.apple.decmpfs" only in its last letter parses but is not taken as
  // decmpfs.
  std::vector<uint8_t> other = AttributeRecord(42, u"com.apple.decmpfx", header);
  ASSERT_TRUE(ParseHfsAttributeRecord(other.data(), other.size(), &a));
  EXPECT_FALSE(IsDecmpfsName(a));
  PutBe16(r, 0, 13);  // key length not 12 + 2 x name length
  EXPECT_FALSE(ParseHfsAttributeRecord(r.data(), r.size(), &a));
}

// A type 4 resource fork's table: header, data length, count, pairs.
std::vector<uint8_t> ChunkTable(const std::vector<std::pair<uint32_t, uint32_t>>& chunks, size_t forkBytes) {
  std::vector<uint8_t> f(forkBytes);
  PutBe32(f, 0, 0x100);
  const size_t base = 0x104;
  Put32(f, base, uint32_t(chunks.size()));
  for (size_t i = 0; i < chunks.size(); ++i) {
    Put32(f, base + 4 + 8 * i, chunks[i].first);
    Put32(f, base + 8 + 8 * i, chunks[i].second);
  }
  return f;
}

// Each case's `want` is the number of chunks the uncompressed size needs. In the first case the
// second chunk's offset of 120 becomes 0x104 + 120 once the table base is added.
TEST(HfsDecmpfs, ChunkTable) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    uint64_t want;
    bool ok;
  } cases[] = {
      {{{20, 100}, {120, 50}}, 2, true},
      {{{20, 100}, {120, 50}}, 3, false},    // fewer chunks than the size needs
      {{{20, 100}, {120, 5000}}, 2, false},  // past the fork's end
      {{{20, 0}}, 1, false},                 // an empty chunk
      {{{20, 0x30000}}, 1, false},           // larger than any chunk can be
      {{{0xFFFFFF00u, 0x100}}, 1, false},    // an offset past the fork
      {{{20, 100}, {20, 100}}, 2, false},    // one chunk twice
      {{{4, 100}}, 1, false},                // inside the table
  };
  // The fork is 1024 bytes, all of them available, so "past the fork's end" means 120 + 5000 >
  // 1024.
  for (const Case& c : cases) {
    const std::vector<uint8_t> f = ChunkTable(c.chunks, 1024);
    std::vector<DecmpfsChunk> out;
    EXPECT_EQ(ParseDecmpfsChunkTable(f.data(), f.size(), f.size(), c.want, &out), c.ok);
    if (c.ok) { EXPECT_EQ(out[1].offset, 0x104u + 120); }
  }
  const std::vector<uint8_t> f = ChunkTable({{20, 100}}, 1024);
  std::vector<DecmpfsChunk> out;
  // Any cut shorter than the count plus one full pair (0x104 + 12 bytes) is refused.
  for (size_t n = 0; n < 0x104 + 12; ++n) EXPECT_FALSE(ParseDecmpfsChunkTable(f.data(), n, 1024, 1, &out)) << n;
}

// A 3000-byte repeating pattern is compressed with zlib at level 9, so inflating it must give back
// exactly 3000 bytes.
TEST(HfsDecmpfs, Chunks) {
  std::vector<uint8_t> plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i / 7);
  uLongf bound = compressBound(uLong(plain.size()));
  std::vector<uint8_t> z(bound);
  ASSERT_EQ(compress2(z.data(), &bound, plain.data(), uLong(plain.size()), 9), Z_OK);
  z.resize(bound);
  std::vector<uint8_t> out(4000);
  EXPECT_EQ(InflateDecmpfsChunk(z.data(), z.size(), out.data(), out.size()), int64_t(plain.size()));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
  // Too little room, a cut stream, and bytes stored raw after 0xFF.
  EXPECT_EQ(InflateDecmpfsChunk(z.data(), z.size(), out.data(), 100), -1);
  EXPECT_EQ(InflateDecmpfsChunk(z.data(), z.size() / 2, out.data(), out.size()), -1);
  std::vector<uint8_t> raw = {0xFF, 1, 2, 3};
  // After 0xFF the remaining 3 bytes are copied as they are, so 3 is returned and out[2] is 3.
  EXPECT_EQ(InflateDecmpfsChunk(raw.data(), raw.size(), out.data(), out.size()), 3);
  EXPECT_EQ(out[2], 3);
  // An empty input fails, not even reading the flag byte.
  EXPECT_EQ(InflateDecmpfsChunk(raw.data(), 0, out.data(), out.size()), -1);
}

TEST(HfsNode, MacTime) {
  // 1970-01-01 is 2,082,844,800 s after 1904-01-01.
  EXPECT_EQ(MacTimeToFileTime(2082844800u), 116444736000000000ull);
  // Mac time 0 is 1904-01-01, which is 9,561,628,800 s after FILETIME's 1601 epoch. At 10^7 ticks
  // per second that gives the expected value.
  EXPECT_EQ(MacTimeToFileTime(0), 9561628800ull * 10000000ull);
}

// Two well-formed records are counted with status 0.
TEST(HfsTrace, LeafRecords) {
  int status = -1;
  std::vector<uint8_t> n = LeafNode(4096, {u"a", u"bb"});
  EXPECT_EQ(TraceHFSLeafRecords(n.data(), 4096, &status), 2);
  EXPECT_EQ(status, 0);
  // The first record, at 14, has its name length set to 300 while its key length still covers one
  // character. Tracing then counts no records and reports this nonzero status.
  PutBe16(n, 14 + 6, 300);
  EXPECT_EQ(TraceHFSLeafRecords(n.data(), 4096, &status), 0);
  EXPECT_EQ(status, 1000001);
}

}  // namespace
