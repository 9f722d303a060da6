// NTFS volumes damaged the way disks damage them (images ntfs-3g wrote, one
// structure changed in each): a compression unit that will not decompress,
// an extension record lost or taken by another file, a record written in
// part, records that cannot be read, a size past a file's clusters. Each
// file comes back as far as the disk holds it, counted Corrupt or graded
// with the reason, never called whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// A figure of the run's summary line ("corrupt=1"); -1 when it has none.
long Count(const DvscanRun& r, const std::string& key) {
  const size_t at = r.out.rfind(key + "=");
  return at == std::string::npos ? -1 : std::stol(r.out.substr(at + key.size() + 1));
}

// The byte where record `record` of the image's $MFT starts (1 KiB records,
// the $MFT's first run).
uint64_t MftRecordByte(std::fstream& f, uint64_t record) {
  uint8_t boot[512] = {};
  f.seekg(0).read(reinterpret_cast<char*>(boot), sizeof boot);
  const uint64_t cluster = uint64_t(boot[11] | boot[12] << 8) * boot[13];
  uint64_t mft = 0;
  for (int i = 7; i >= 0; --i) mft = mft << 8 | boot[48 + i];
  return mft * cluster + record * 1024;
}

// ntfs-3g's image of 900 small files (the RAID layout set) copied to
// `copy`; its folder, or empty when this machine cannot make it.
std::string CopyLayoutNtfs(const std::string& copy) {
  const std::string folder = FixtureFolder("make_raid_layout_images.sh");
  if (folder.empty() || !std::filesystem::exists(folder + "/layout-ntfs.img")) return "";
  RunCommand("cp '" + folder + "/layout-ntfs.img' '" + copy + "'");
  return folder;
}

// The path and status the listing gave the file of record `record`; empty
// when it is not listed.
std::pair<std::string, std::string> ListedRecord(const std::vector<Listed>& items, uint64_t record) {
  for (const Listed& l : items)
    if (l.node == long(record)) return {l.path, l.status};
  return {};
}

}  // namespace

// A compressed NTFS file (mkntfs -C, written through ntfs-3g) with one
// compression unit damaged on the disk (its first chunk a back-reference
// before the chunk's start): that unit is written as zeros and counted,
// the file's other units come back as they were, and the file is Corrupt
// with the reason. The whole file had failed and nothing was written.
TEST(RecoveryNtfsDamage, ADamagedCompressionUnitIsZerosAndTheRestIsKept) {
  const std::string folder = FixtureCache();
  const int made = RunFixtureScript("make_ntfs_runs.sh", folder, ">/dev/null 2>&1");
  if (made == 77) GTEST_SKIP() << "ntfs-3g, sleuthkit, root or FUSE missing";
  ASSERT_EQ(made, 0);
  // The second unit's first data cluster, from istat's cluster list.
  std::istringstream istat(ReadFileText(folder + "/ntfs-runs.packed.istat.txt"));
  std::vector<uint64_t> clusters;
  bool data = false;
  for (std::string line; std::getline(istat, line);) {
    if (line.rfind("Type: $DATA", 0) == 0) data = true;
    else if (data) {
      std::istringstream words(line);
      for (uint64_t c; words >> c;) clusters.push_back(c);
    }
  }
  ASSERT_GE(clusters.size(), 48u);
  const uint64_t damaged = clusters[16];
  ASSERT_NE(damaged, 0u);
  const TempFolder temp("comp_damaged");
  const std::string img = temp.Path() + "/comp.img", dest = temp.Path() + "/out";
  RunCommand("cp '" + folder + "/ntfs-comp.img' '" + img + "'");
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(damaged * 4096));
    const char chunk[] = {0x03, char(0xB0), 0x01, 0x00, 0x10, 0x00};
    f.write(chunk, sizeof chunk);
  }
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_EQ(Count(r, "corrupt"), 1) << r.out;
  EXPECT_EQ(Count(r, "failed"), 0) << r.out;
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "line %06d of a compressible text\n", i);
    text += line;
  }
  const std::string got = ReadFileText(dest + "/comp/packed.txt");
  ASSERT_EQ(got.size(), text.size());
  constexpr size_t kUnit = 65536;
  EXPECT_EQ(got.substr(kUnit, kUnit), std::string(kUnit, '\0'));
  EXPECT_TRUE(got.substr(0, kUnit) == text.substr(0, kUnit));
  EXPECT_TRUE(got.substr(2 * kUnit) == text.substr(2 * kUnit));
  const std::string log = ReadFileText(dest + "/Recovery.log");
  EXPECT_NE(log.find("Corrupt: " + dest + "/comp/packed.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("16 corrupt cluster(s) were filled with zeroes. 1 compression unit(s) among them would not "
                     "decompress"),
            std::string::npos)
      << log;
}

// A file so fragmented that its data attribute is split over an extension
// record its attribute list names (ntfs-3g wrote it), with that record
// zeroed or taken by another file: the clusters it mapped are written as
// zeros and counted, the
// file Corrupt with the reason; what the base record maps comes back as
// icat gives it. Those clusters had been taken for a hole and the file
// called Saved.
TEST(RecoveryNtfsDamage, ALostExtensionRecordMakesItsClustersCorrupt) {
  const std::string folder = FixtureCache();
  const int made = RunFixtureScript("make_ntfs_runs.sh", folder, ">/dev/null 2>&1");
  if (made == 77) GTEST_SKIP() << "ntfs-3g, sleuthkit, root or FUSE missing";
  ASSERT_EQ(made, 0);
  uint64_t record = 0, vcn = 0;
  std::istringstream istat(ReadFileText(folder + "/ntfs-runs.attrlist.istat.txt"));
  for (std::string line; std::getline(istat, line);) {
    unsigned long long r = 0, v = 0;
    if (line.rfind("Type: 128-", 0) == 0 &&
        std::sscanf(line.c_str(), "Type: 128-%*d MFT Entry: %llu VCN: %llu", &r, &v) == 2 && v > vcn)
      record = r, vcn = v;
  }
  ASSERT_GT(vcn, 0u);
  std::string inode;
  std::istringstream files(ReadFileText(folder + "/ntfs-runs.files.txt"));
  for (std::string name, image, number; files >> name >> image >> number;)
    if (name == "attrlist") inode = number;
  ASSERT_FALSE(inode.empty());
  const std::string whole = RunCommand("icat '" + folder + "/ntfs-runs.img' " + inode);
  // The extension record zeroed, or taken by another file since (its base
  // reference names a record of its own): either way its runs are lost.
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "reused" : "zeroed");
    const TempFolder temp("lost_extension");
    const std::string img = temp.Path() + "/runs.img", dest = temp.Path() + "/out";
    RunCommand("cp '" + folder + "/ntfs-runs.img' '" + img + "'");
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      const uint64_t at = MftRecordByte(f, record);
      if (reused) f.seekp(std::streamoff(at + 32)).write("\0\0\0\0\0\0\0\0", 8);
      else f.seekp(std::streamoff(at)).write(std::string(1024, '\0').data(), 1024);
    }
    const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_EQ(Count(r, "corrupt"), 1) << r.out;
    const std::string got = ReadFileText(dest + "/attrlist.bin");
    ASSERT_EQ(got.size(), whole.size());
    const size_t kept = size_t(vcn) * 4096;
    EXPECT_TRUE(got.substr(0, kept) == whole.substr(0, kept));
    EXPECT_TRUE(got.substr(kept) == std::string(got.size() - kept, '\0'));
    const std::string log = ReadFileText(dest + "/Recovery.log");
    EXPECT_NE(log.find("Corrupt: " + dest + "/attrlist.bin\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::to_string(got.size() / 4096 - vcn) +
                       " of them are mapped by a part of its record that could not be read"),
              std::string::npos)
        << log;
  }
}

// A file record written in part (a torn write: its second sector fails the
// update sequence check) vouches for nothing it holds past its first
// sector: the file, here a small one resident in the record, is Corrupt
// with the reason, never Saved with the zeros of the sector that was not
// written (ntfs-3g's image, as `icat` refuses it).
TEST(RecoveryNtfsDamage, ATornFileRecordMakesItsFileCorrupt) {
  const TempFolder temp("torn_record");
  const std::string img = temp.Path() + "/torn.img", dest = temp.Path() + "/out";
  if (CopyLayoutNtfs(img).empty()) GTEST_SKIP() << "mkntfs, ntfs-3g, root or FUSE missing";
  uint64_t torn = 0;
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    // The first file in use past the system records whose bytes in use
    // reach into its second sector.
    std::vector<uint8_t> rec(1024);
    for (uint64_t r = 64; r < 1000 && !torn; ++r) {
      f.seekg(std::streamoff(MftRecordByte(f, r)));
      f.read(reinterpret_cast<char*>(rec.data()), 1024);
      const uint32_t used = rec[24] | rec[25] << 8 | rec[26] << 16 | uint32_t(rec[27]) << 24;
      if (std::memcmp(rec.data(), "FILE", 4) == 0 && rec[22] == 1 && used > 600) torn = r;
    }
    ASSERT_NE(torn, 0u);
    f.seekp(std::streamoff(MftRecordByte(f, torn) + 512));
    f.write(std::string(512, '\0').data(), 512);
  }
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_EQ(Count(r, "corrupt"), 1) << r.out;
  const auto [path, status] = ListedRecord(r.items, torn);
  ASSERT_FALSE(path.empty()) << "record " << torn << " not listed";
  EXPECT_EQ(status, "Corrupt");
  const std::string log = ReadFileText(dest + "/Recovery.log");
  EXPECT_NE(log.find("Corrupt: " + dest + "/" + path + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Its file record was written in part: a sector of it fails the record's update sequence check"),
            std::string::npos)
      << log;
}

// An in-use file record whose attributes cannot be read (the first one's
// length runs past the record), or a slot the $MFT's bitmap marks in use
// that holds no record at all (zeroed, or written over with other data),
// leaves its file unlisted: the scan says how many of each there were,
// never nothing.
TEST(RecoveryNtfsDamage, UnreadableFileRecordsAreCountedInTheScansLog) {
  const TempFolder temp("unreadable_record");
  const std::string img = temp.Path() + "/bad.img";
  const std::string folder = CopyLayoutNtfs(img);
  if (folder.empty()) GTEST_SKIP() << "mkntfs, ntfs-3g, root or FUSE missing";
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    for (const uint64_t r : {70, 71}) {
      const uint64_t at = MftRecordByte(f, r);
      uint8_t first[2];
      f.seekg(std::streamoff(at + 20)).read(reinterpret_cast<char*>(first), 2);
      const char length[4] = {char(0xA0), 0x0F, 0, 0};  // 4,000 bytes
      f.seekp(std::streamoff(at + (first[0] | first[1] << 8) + 4)).write(length, 4);
    }
    const std::string zeros(1024, '\0'), text(1024, 'x');
    f.seekp(std::streamoff(MftRecordByte(f, 72))).write(zeros.data(), 1024);
    f.seekp(std::streamoff(MftRecordByte(f, 73))).write(text.data(), 1024);
  }
  const DvscanRun r = Dvscan("'" + img + "'"), whole = Dvscan("'" + folder + "/layout-ntfs.img'");
  EXPECT_NE(r.err.find("2 file record(s) in use in the $MFT of the NTFS volume at sector 0 could not be read (their "
                       "attributes are damaged): the files they held are not listed."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 record(s) that the $MFT's bitmap marks in use in the NTFS volume at sector 0 hold no file "
                       "record (zeroed, overwritten or unreadable): what they held is not listed."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.items.size(), whole.items.size() - 4);
  EXPECT_EQ(whole.err.find("could not be read"), std::string::npos);
  EXPECT_EQ(whole.err.find("hold no file record"), std::string::npos);
}

// A file in use whose record gives a size past its clusters (a damaged
// field) is cut to what it holds and graded Poor, the log saying why in
// words that fit a file in use (not those of a deleted file's clusters).
TEST(RecoveryNtfsDamage, ASizePastItsClustersIsPoorWithItsReason) {
  const TempFolder temp("size_past");
  const std::string img = temp.Path() + "/s.img", dest = temp.Path() + "/out";
  const std::string folder = CopyLayoutNtfs(img);
  if (folder.empty()) GTEST_SKIP() << "mkntfs, ntfs-3g, root or FUSE missing";
  uint64_t record = 0;
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> rec(1024);
    for (uint64_t r = 65; r < 1000 && !record; ++r) {
      f.seekg(std::streamoff(MftRecordByte(f, r))).read(reinterpret_cast<char*>(rec.data()), 1024);
      if (std::memcmp(rec.data(), "FILE", 4) != 0 || rec[22] != 1) continue;
      // The $DATA attribute, when it is not resident: its size at 48.
      for (uint32_t at = rec[20] | rec[21] << 8; at + 64 <= 1024;) {
        const uint32_t type = rec[at] | rec[at + 1] << 8, length = rec[at + 4] | rec[at + 5] << 8;
        if (type == 0xFFFF || length == 0) break;
        if (type == 0x80 && rec[at + 8]) {
          const char size[8] = {char(0x80), char(0xF0), char(0xFA), 0x02, 0, 0, 0, 0};  // 50,000,000
          f.seekp(std::streamoff(MftRecordByte(f, r) + at + 48)).write(size, 8);
          record = r;
          break;
        }
        at += length;
      }
    }
  }
  ASSERT_NE(record, 0u);
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  EXPECT_EQ(r.rc, 0) << r.out;
  const auto [path, status] = ListedRecord(r.items, record);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(status, "Poor");
  EXPECT_EQ(ReadFileText(dest + "/" + path),
            RunCommand("icat '" + folder + "/layout-ntfs.img' " + std::to_string(record)));
  EXPECT_NE(
      ReadFileText(dest + "/Recovery.log")
          .find("Poor: " + dest + "/" + path + ": its metadata does not all agree (a damaged field of its record"),
      std::string::npos);
}
