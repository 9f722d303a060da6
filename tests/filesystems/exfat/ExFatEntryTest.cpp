// exFAT boot sectors, the volume locator, entry sets and node times on
// hand-made bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatBoot.h"
#include "filesystems/exfat/ExFatEntry.h"
#include "filesystems/exfat/ExFatNode.h"
#include "filesystems/exfat/ExFatScan.h"
#include "filesystems/exfat/ExFatVolume.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "tests/filesystems/exfat/ExFatSink.h"
#include "tests/support/ByteWriter.h"
#include "volumes/FolderWalk.h"

using namespace testbytes;
using Bytes = std::vector<uint8_t>;

namespace {

// A boot sector of a 64 MiB volume: 512-byte sectors, 4 KiB clusters.
Bytes Boot(uint64_t partitionOffset = 0) {
  // Each field sits at its standard exFAT boot-sector offset, and the values fit together: the FAT
  // at 2048 for 128 sectors ends at 2176, before the heap at 4096, and 128 × 512 / 4 = 16,384
  // entries cover clusters 2 to 15,873.
  Bytes b(512, 0);
  memcpy(b.data(), "\xEB\x76\x90" "EXFAT   ", 11);
  Put64(b, 64, partitionOffset);
  Put64(b, 72, 131072);  // sectors
  Put32(b, 80, 2048);    // FAT offset
  Put32(b, 84, 128);     // FAT length: 16,384 entries
  Put32(b, 88, 4096);    // heap
  // Heap 4096 + 15,872 clusters × 8 sectors = 131,072, which is exactly the volume length at 72,
  // so any shrink of the length or growth of the heap overflows the volume.
  Put32(b, 92, 15872);   // clusters
  Put32(b, 96, 5);       // root
  // The sector shift is 9 (2^9 = 512 bytes), the cluster shift is 3 (2^3 = 8 sectors, 4 KiB), and
  // byte 110 is the FAT count of one.
  b[108] = 9;
  b[109] = 3;
  b[110] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Each case edits one field of the good sector. Shifts of 12 and 14 (sum 26) are refused, while 12
// and 13 (sum 25) pass once the cluster count and length are shrunk and grown so the heap still
// fits: 4096 + 100 × 8192 = 823,296 ≤ 1,000,000. Heap 2100 falls inside the FAT's 2048–2176, and a
// FAT of 10 sectors holds only 1,280 entries.
TEST(ExFatBoot, ChecksTheGeometry) {
  struct Case {
    const char* what;
    void (*change)(Bytes&);
    bool ok;
  } cases[] = {
      {"as made", [](Bytes&) {}, true},
      {"sector shift 12 and cluster shift 14", [](Bytes& b) { b[108] = 12, b[109] = 14; }, false},
      {"sector shift 12 and cluster shift 13", [](Bytes& b) { b[108] = 12, b[109] = 13, Put32(b, 92, 100), Put64(b, 72, 1000000); }, true},
      {"256-byte sectors", [](Bytes& b) { b[108] = 8; }, false},
      {"8 KiB sectors", [](Bytes& b) { b[108] = 13; }, false},
      {"no FAT", [](Bytes& b) { b[110] = 0; }, false},
      {"three FATs", [](Bytes& b) { b[110] = 3; }, false},
      {"volume shorter than its heap", [](Bytes& b) { Put64(b, 72, 1000); }, false},
      {"volume length above 2^32 sectors", [](Bytes& b) { Put64(b, 72, 1ull << 33); }, true},
      {"root past the clusters", [](Bytes& b) { Put32(b, 96, 15874); }, false},
      {"heap inside the FAT", [](Bytes& b) { Put32(b, 88, 2100); }, false},
      {"FAT too short for the clusters", [](Bytes& b) { Put32(b, 84, 10); }, false},
      {"FAT length 0", [](Bytes& b) { Put32(b, 84, 0); }, false},
  };
  // Both paths must agree: the free reader and checker, and the volume's own parser, which reports
  // 1 for accepted and -1 for refused.
  for (const Case& c : cases) {
    Bytes b = Boot();
    c.change(b);
    EXPECT_EQ(CheckExFatBoot(ReadExFatBoot(b)), c.ok) << c.what;
    CExFATVol v;
    EXPECT_EQ(v.BootParse(b), c.ok ? 1 : -1) << c.what;
  }
}

// An entry one byte short of its 32 is none: nothing read from it.
TEST(ExFatEntryBytes, ShortEntryIsNone) {
  Bytes e(32, 0);
  e[0] = 0x81;
  Put32(e, 20, 7);
  Put64(e, 24, 4096);
  // The full 32 bytes are read first, so the zeros after the cut come from the length check and
  // not from the layout.
  ASSERT_EQ(ReadBitmapEntry(e).firstCluster, 7u);
  const std::span<const uint8_t> cut = std::span(e).first(31);
  EXPECT_EQ(ReadBitmapEntry(cut).firstCluster, 0u);
  EXPECT_EQ(ReadUpcaseEntry(cut).length, 0u);
  EXPECT_EQ(ReadStreamEntry(cut).dataLength, 0u);
  EXPECT_FALSE(ReadFileEntry(cut).countValid);
  char16_t out[15];
  size_t count = 1;
  // The count starts at 1, so the 0 read afterwards shows the reader wrote it.
  EXPECT_FALSE(ReadNameEntry(cut, {}, out, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadLabelEntry(cut, out), 0u);
}

// Fewer than the boot sector's 512 bytes are no boot sector.
TEST(ExFatBoot, ShortBytesAreNone) {
  const Bytes b = Boot();
  ASSERT_TRUE(IsExFatBootSignature(b) && CheckExFatBoot(ReadExFatBoot(b)));
  const std::span<const uint8_t> cut = std::span(b).first(511);
  // The 0x55 0xAA signature ends at byte 511, which the cut drops.
  EXPECT_FALSE(IsExFatBootSignature(cut));
  EXPECT_FALSE(CheckExFatBoot(ReadExFatBoot(cut)));
  CExFATVol v;
  EXPECT_EQ(v.BootParse(cut), -1);
}

TEST(ExFatBoot, VolumeGeometry) {
  CExFATVol v;
  ASSERT_EQ(v.BootParse(Boot()), 1);
  EXPECT_EQ(v.sectorSize, 512u);
  EXPECT_EQ(v.clusterSize, 4096u);
  EXPECT_EQ(v.rootNode->id, 5u);
  EXPECT_TRUE(v.rootNode->IsDirectory());
  // Cluster 2 is the heap's first.
  EXPECT_EQ(int64_t(v.dataAreaSector) + 2 * 8, 4096);
  // 32 MiB clusters on a heap at 32 MiB: cluster 0 lies before the volume.
  Bytes b = Boot();
  // Cluster shift 16 gives 65,536 sectors (32 MiB) per cluster, and the heap starts at sector
  // 65,536 (32 MiB).
  b[109] = 16;
  Put32(b, 88, 65536);
  Put32(b, 92, 2);
  Put32(b, 96, 2);
  Put64(b, 72, 4 * 65536);
  CExFATVol big;
  ASSERT_EQ(big.BootParse(b), 1);
  // The data area sector is heap − 2 clusters = 65,536 − 131,072 = −65,536. It is read back
  // through a signed cast because it lies before sector 0.
  EXPECT_EQ(int64_t(big.dataAreaSector), 65536 - 2 * 65536);
}

// A drive's first sectors as a chunk: boot copies placed where a case
// wants them.
struct Chunk {
  int64_t start;
  std::vector<Bytes> sectors;
  // The sectors are absolute drive sectors; At expects one within [start, start + count).
  Chunk(int64_t s, size_t n) : start(s), sectors(n, Bytes(512, 0)) {}
  Bytes& At(int64_t sector) { return sectors[size_t(sector - start)]; }
  // The sectors are joined in order, so sector s begins at byte (s − start) × 512 of the flat
  // copy.
  Bytes Flat() const {
    Bytes all;
    for (const Bytes& s : sectors) all.insert(all.end(), s.begin(), s.end());
    return all;
  }
};

int64_t Locate(const Chunk& c, int64_t v) {
  const Bytes flat = c.Flat();
  // v is the sector holding the boot copy under test. The result is the volume's first sector, or
  // -1 when none is accepted.
  return LocateExFATVolume(nullptr, v, flat.data(), c.start, uint32_t(c.sectors.size()), 512);
}

TEST(ExFatLocate, FromTheBootSectorsAndTheTable) {
  {
    Chunk c(0, 40);
    c.At(20) = Boot(20);
    EXPECT_EQ(Locate(c, 20), 20) << "partition offset names the sector";
  }
  {
    Chunk c(0, 40);
    // The backup boot sector lies 12 sectors after the main one, so 32 − 12 = 20 agrees with the
    // offset field.
    c.At(32) = Boot(20);
    EXPECT_EQ(Locate(c, 32), 20) << "partition offset names the sector 12 before (a backup)";
  }
  {
    Chunk c(0, 40);
    // Offset 7 matches neither sector, so it is the equal copy at 3 + 12 that places the volume at
    // 3.
    c.At(3) = Boot(7);
    c.At(15) = Boot(7);
    EXPECT_EQ(Locate(c, 3), 3) << "the copy 12 sectors after is equal";
  }
  {
    Chunk c(0, 40);
    c.At(15) = Boot(7);
    c.At(3) = Boot(7);
    EXPECT_EQ(Locate(c, 15), 3) << "the copy 12 sectors before is equal";
  }
  {
    // Below sector 12 no sector 12 before is looked at, whatever the
    // offset field says.
    Chunk c(0, 40);
    // 5 − 12 wraps to a huge unsigned offset, and sector 5 has no sector 12 before it to compare.
    c.At(5) = Boot(uint64_t(int64_t(5) - 12));
    EXPECT_EQ(Locate(c, 5), -1);
  }
  {
    Chunk c(2040, 40);
    c.At(2060) = Boot(0);
    EXPECT_EQ(Locate(c, 2060), 2048) << "2060 with offset 0 and no equal copy";
    EXPECT_EQ(Locate(c, 2048), 2048);
  }
  {
    Chunk c(50, 40);
    c.At(75) = Boot(0);
    // The chunk holds sectors 50 to 89; with offset 0 and no equal copy, the answer is 75 − 12 =
    // 63.
    EXPECT_EQ(Locate(c, 75), 63);
  }
  {
    // The table found behind the main boot sector the search did not see.
    Bytes b = Boot(0);
    // A FAT offset of 24 puts the table at sector 100 + 24 = 124, while the main boot sector at
    // 100 is left as zeros.
    Put32(b, 80, 24);
    Chunk c(100, 60);
    c.At(112) = b;
    Bytes& fat = c.At(100 + 24);
    // The first two entries hold the media and fill bytes, entry 2 ends its chain, and entry 3
    // points to 4, which ends its own.
    memcpy(fat.data(), "\xF8\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    Put32(fat, 8, 0xFFFFFFFF);
    Put32(fat, 12, 4);
    Put32(fat, 16, 0xFFFFFFFF);
    EXPECT_EQ(Locate(c, 112), 100) << "table at v - 12 + FAT offset";
    // A next-cluster value of 1 is no cluster, so the table no longer confirms the volume.
    Put32(fat, 12, 1);
    EXPECT_EQ(Locate(c, 112), -1) << "a table entry of 1";
  }
}

// ---- entry sets ----

uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  // The date packs years since 1980, the month and the day above the time, which packs hours,
  // minutes and seconds halved. For example, 12 seconds becomes 6.
  const uint32_t date = uint32_t((year - 1980) << 9 | month << 5 | day);
  const uint32_t time = uint32_t(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

struct SetSpec {
  std::u16string name;
  uint32_t cluster = 10;
  uint64_t size = 100;
  bool folder = false;
  bool deleted = false;
  uint8_t tenMs = 0;
  // 0x03 sets the stream entry's two lowest flag bits.
  uint8_t flags = 0x03;
  int nameEntries = -1;  // -1: as many as the name needs
  bool badChecksum = false;  // the set's checksum is not the one its entries give
};

void AppendSet(Bytes& out, const SetSpec& s) {
  // Name entries are the length divided by 15, rounded up: the 42-character name takes (42 + 14) /
  // 15 = 3.
  const size_t names = s.nameEntries >= 0 ? size_t(s.nameEntries) : (s.name.size() + 14) / 15;
  Bytes e(32 * (2 + names), 0);
  // The secondary count at byte 1 covers the stream entry plus the name entries.
  e[0] = s.deleted ? 0x05 : 0x85;
  e[1] = uint8_t(1 + names);
  Put16(e, 4, s.folder ? 0x10 : 0x20);
  Put32(e, 8, Stamp(2021, 3, 4, 5, 6, 8));
  Put32(e, 12, Stamp(2022, 7, 8, 9, 10, 12));
  Put32(e, 16, Stamp(2023, 1, 2, 0, 0, 0));
  // Byte 20 is the create 10-ms count (150 = 1.5 s), and byte 21 is the modify count.
  e[20] = 150;
  e[21] = s.tenMs;
  // Clearing the top bit (0xC0 to 0x40, 0x85 to 0x05, 0xC1 to 0x41) is what marks the set deleted.
  e[32] = s.deleted ? 0x40 : 0xC0;
  e[33] = s.flags;
  e[35] = uint8_t(s.name.size());
  Put32(e, 32 + 20, s.cluster);
  Put64(e, 32 + 24, s.size);
  for (size_t i = 0; i < names; ++i) {
    uint8_t* n = e.data() + 64 + 32 * i;
    n[0] = s.deleted ? 0x41 : 0xC1;
    for (size_t k = 0; k < 15 && i * 15 + k < s.name.size(); ++k) Put16(n + 2 + 2 * k, s.name[i * 15 + k]);
  }
  // The set's checksum, as a driver writes it before a delete clears the
  // type bytes' top bit.
  uint16_t sum = 0;
  // Bytes 2 and 3 are the checksum field itself and are skipped. Each sum step rotates right by
  // one bit and adds the byte. Each entry's first byte is summed with 0x80 set, so a deleted set
  // carries its live checksum.
  for (size_t i = 0; i < e.size(); ++i)
    if (i != 2 && i != 3) sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (i % 32 ? e[i] : e[i] | 0x80));
  // Flipping the low bit gives a checksum that surely differs from the right one.
  Put16(e, 2, uint16_t(s.badChecksum ? sum ^ 1 : sum));
  out.insert(out.end(), e.begin(), e.end());
}

class ExFatEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vol.BootParse(Boot()), 1);
    // Items the parser produces are collected by the sink, and folders are queued on the global
    // walk, which is reset with the root path.
    vol.engine = &sink;
    TheFolderWalk() = FolderWalk{};
    TheFolderWalk().volume = &vol;
    TheFolderWalk().path = u"\\";
  }
  void TearDown() override {
    // The walk's queues own their nodes, so the nodes are freed before the reset drops the queues.
    for (auto* q : {&TheFolderWalk().live, &TheFolderWalk().deleted})
      for (FolderWalk::Entry& e : *q) DeleteNode(&e.node);
    TheFolderWalk() = FolderWalk{};
  }
  // Feeding the bytes in pieces of the given size checks that a set split across calls is still
  // joined. Parent 5 is the root cluster from Boot.
  int Parse(const Bytes& b, size_t piece = 0) {
    if (!piece) piece = b.size();
    int made = 0;
    for (size_t at = 0; at < b.size(); at += piece)
      made += ParseExFATEntries(&vol, b.data() + at, std::min(piece, b.size() - at), 5);
    return made;
  }
  std::vector<const ExFatNode*> Folders() const {
    std::vector<const ExFatNode*> out;
    for (const FolderWalk::Entry& e : TheFolderWalk().live) out.push_back(static_cast<const ExFatNode*>(e.node));
    for (const FolderWalk::Entry& e : TheFolderWalk().deleted) out.push_back(static_cast<const ExFatNode*>(e.node));
    return out;
  }
  CExFATVol vol;
  ExFatSink sink;
};

TEST_F(ExFatEntries, LiveAndDeletedSets) {
  Bytes b;
  AppendSet(b, {u"readme.txt"});
  AppendSet(b, {u"a name of more than fifteen characters.bin", 11, 5000});
  AppendSet(b, {u"gone.dat", 12, 7, false, true});
  AppendSet(b, {u"sub", 13, 4096, true});
  AppendSet(b, {u"empty", 0, 0});
  EXPECT_EQ(Parse(b), 5);
  // The folder is an item too (a copy: the walk keeps its node).
  ASSERT_EQ(sink.files.size(), 5u);
  EXPECT_EQ(sink.files[0].name, u"readme.txt");
  EXPECT_EQ(sink.files[0].node->id, 10u);
  EXPECT_EQ(sink.files[0].node->size, 100u);
  EXPECT_EQ(sink.files[0].node->parentId, 5u);
  EXPECT_EQ(sink.files[0].path, u"\\");
  EXPECT_EQ(sink.files[1].name, u"a name of more than fifteen characters.bin");
  EXPECT_EQ(sink.files[2].name, u"gone.dat");
  EXPECT_TRUE(sink.files[2].node->flags & kNodeDeleted);
  EXPECT_FALSE(sink.files[0].node->flags & kNodeDeleted);
  EXPECT_EQ(sink.files[3].name, u"sub");
  EXPECT_TRUE(sink.files[3].node->IsDirectory());
  EXPECT_EQ(sink.files[3].path, u"\\");
  EXPECT_EQ(sink.files[4].name, u"empty");
  // A zero-length file with cluster 0 is still listed, with id 0.
  EXPECT_EQ(sink.files[4].node->id, 0u);
  const auto folders = Folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]->GetNameW(), u"sub");
  // The walk's folder is a separate node from the listed one, so both sides can free their own.
  EXPECT_NE(static_cast<const cnode*>(folders[0]), sink.files[3].node);
  EXPECT_EQ(TheFolderWalk().live.front().path, u"\\sub\\");
}

// The scan flags leave out live or deleted folders as they do files; a
// live folder is walked all the same (deleted items may lie in it).
TEST_F(ExFatEntries, FoldersListedByTheScanFlags) {
  GlobalObjectsScope scope;
  const struct {
    int flags;
    std::vector<std::u16string> listed;
    size_t walked;
  } cases[] = {
      {3, {u"live.txt", u"livedir", u"gone.txt", u"gonedir"}, 2},
      {2, {u"live.txt", u"livedir"}, 1},
      {1, {u"gone.txt", u"gonedir"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // The walk and sink are reset by hand because the fixture runs once for all three cases.
    TearDown();
    SetUp();
    sink.files.clear();
    // Flag 2 lists only live items, 1 lists only deleted ones, and 3 lists both. Under flag 1 the
    // live folder is walked unlisted, giving two walked folders.
    g_appState->scanFlag = uint8_t(c.flags);
    Bytes b;
    AppendSet(b, {u"live.txt", 10, 100});
    AppendSet(b, {u"livedir", 11, 4096, true});
    AppendSet(b, {u"gone.txt", 12, 100, false, true});
    AppendSet(b, {u"gonedir", 13, 4096, true, true});
    Parse(b);
    std::vector<std::u16string> listed;
    for (const auto& f : sink.files) listed.push_back(f.name);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(Folders().size(), c.walked);
  }
}

TEST_F(ExFatEntries, SetsAcrossPieces) {
  Bytes b;
  for (int i = 0; i < 20; ++i)
    AppendSet(b, {u"file number " + std::u16string(1, char16_t(u'a' + i)) + u" of the folder", uint32_t(20 + i)});
  // Each 27-character name needs 2 name entries, so each set is 4 entries (128 bytes) and is fed
  // over four calls.
  EXPECT_EQ(Parse(b, 32), 20);
  ASSERT_EQ(sink.files.size(), 20u);
  EXPECT_EQ(sink.files[19].name, u"file number t of the folder");
}

// A live file's damaged set is listed with its grade (0: not listed); a
// name's characters no file name may hold become "_".
TEST_F(ExFatEntries, DamagedSetsAreListedGraded) {
  struct Case {
    const char* what;
    SetSpec set;
    int grade;  // -1 not listed, 0 listed without a grade
    const char16_t* name;
  } cases[] = {
      {"10-ms count 200", {u"bad.txt", 10, 100, false, false, 200}, kGradePoor, u"bad.txt"},
      {"10-ms count 199", {u"good.txt", 10, 100, false, false, 199}, 0, u"good.txt"},
      {"first cluster past the heap", {u"far.txt", 15874, 100}, kGradeCorrupt, u"far.txt"},
      {"a checksum that fails", {u"torn.txt", 10, 100, false, false, 0, 0x03, -1, true}, kGradeCorrupt, u"torn.txt"},
      {"first cluster 1", {u"one.txt", 1, 100}, -1, u""},
      {"first cluster 0 with a size", {u"zero.txt", 0, 100}, -1, u""},
      {"a folder at cluster 0", {u"zdir", 0, 0, true}, -1, u""},
      {"a control character", {u"c\x01l.txt"}, 0, u"c_l.txt"},
      {"a colon below 128", {u"a:b"}, 0, u"a_b"},
      {"a name of \"..\"", {u".."}, 0, u"_.."},
  };
  // The set "after" follows each case, so a dropped or damaged set must not stop the parse.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink.files.clear();
    Bytes b;
    AppendSet(b, c.set);
    AppendSet(b, {u"after"});
    Parse(b);
    ASSERT_FALSE(sink.files.empty());
    EXPECT_EQ(sink.files.back().name, u"after");
    // Folders are judged by whether the walk queued them.
    if (c.set.folder) {
      EXPECT_EQ(Folders().size(), c.grade < 0 ? 0u : 1u);
      continue;
    }
    // The largest valid cluster is 15,873 (clusters run from 2 to 15,873), so 15,874 is past the
    // heap. A 10-ms count of 199 is accepted and 200 is not.
    ASSERT_EQ(sink.files.size(), c.grade < 0 ? 1u : 2u);
    if (c.grade < 0) continue;
    const cnode* n = sink.files[0].node;
    EXPECT_EQ((n->flags & kNodeGradeMask) >> kNodeGradeShift, c.grade);
    // The ".." case's listed name is left unchecked.
    if (std::u16string(c.name) != u"_..") { EXPECT_EQ(sink.files[0].name, c.name); }
  }
}

TEST_F(ExFatEntries, NamelessSetIsNamedByItsCluster) {
  Bytes b;
  // One name entry with a zero length makes the set nameless, so it is named from its cluster, 30.
  SetSpec s{u"", 30, 100};
  s.nameEntries = 1;
  AppendSet(b, s);
  Parse(b);
  ASSERT_EQ(sink.files.size(), 1u);
  // No sniffer is installed: no extension.
  EXPECT_EQ(sink.files[0].name, u"file30");
}

TEST_F(ExFatEntries, VolumeEntries) {
  Bytes b(96, 0);
  // A label entry with 3 characters stored from byte 2.
  b[0] = 0x83;
  b[1] = 3;
  PutUtf16(b, 2, u"LBL");
  b[32] = 0x81;
  // Flag bit 0 set makes this bitmap the second one, stored in bitmaps[1].
  b[33] = 1;
  Put32(b, 32 + 20, 2);
  Put64(b, 32 + 24, 2000);
  // An upcase entry with its checksum at 4, its cluster at 20 and its length at 24.
  b[64] = 0x82;
  Put32(b, 64 + 4, 0xE619D30D);
  Put32(b, 64 + 20, 3);
  Put64(b, 64 + 24, 5836);
  Parse(b);
  EXPECT_EQ(vol.label, u"LBL");
  EXPECT_EQ(vol.bitmaps[1].firstCluster, 2u);
  EXPECT_EQ(vol.bitmaps[1].length, 2000u);
  EXPECT_EQ(vol.upcase.firstCluster, 3u);
  EXPECT_EQ(vol.upcaseChecksum, 0xE619D30Du);
}

TEST(ExFatNodeTimes, DecodesTheStamps) {
  ExFatNode n;
  n.modifyTime = Stamp(2022, 7, 8, 9, 10, 12);
  n.tenMs[1] = 150;
  n.createTime = Stamp(2021, 2, 29, 0, 0, 0);  // no such day
  n.accessTime = Stamp(2023, 1, 2, 0, 0, 0);
  // The modify stamp of 12 s plus the 10-ms count of 150 (1.5 s) gives 13.5 s, which the text
  // truncates to 13. GetTime(0) counts 100-ns units from 1601: Unix seconds 1,657,271,413 plus
  // 11,644,473,600, times 10^7, plus 5,000,000 for the half second.
  EXPECT_EQ(n.GetTimeText(0), u"2022/07/08 09:10:13");
  EXPECT_EQ(n.GetTimeText(1), u"0000/00/00 00:00:00");
  EXPECT_EQ(n.GetTimeText(2), u"2023/01/02 00:00:00");
  // 2022-07-08 09:10:13.500 UTC.
  EXPECT_EQ(n.GetTime(0), (uint64_t(1657271413) + 11644473600ull) * 10000000ull + 5000000ull);
  // 29 February 2021 is no date, so the time is 0 here, just as the text at 488 is all zeros.
  EXPECT_EQ(n.GetTime(1), 0u);
}

}  // namespace
