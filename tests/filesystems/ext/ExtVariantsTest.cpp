// ext volumes of rarer layouts (revision 0, inodes of 128 to 1024 bytes,
// bigalloc, no file types in the entries, an unreplayed journal) and ones
// with one damaged inode (tests/fixtures/make_ext_variants.sh): the Quick
// and the Long Scan recover every file as debugfs dumps it, and fls's count
// is shown beside ours. A live inode or extent-tree block that fails its
// checksum makes its file Corrupt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

struct VariantCase {
  const char* name;
  bool quickRefused;  // the root inode cannot start a walk: only the Long Scan lists
};

const VariantCase kCases[] = {
    {"rev0", false},    {"i128", false},     {"i256", false},       {"i512", false},
    {"i1024", false},   {"bigalloc", false}, {"nofiletype", false}, {"faddr13", false},
    {"faddr12", false}, {"rootbad", true},   {"journal", false},
};

size_t Lines(const std::string& text, const std::string& with = "") {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty() && line.find(with) != std::string::npos;
  return n;
}

}  // namespace

TEST(ExtVariants, EveryFileRecoveredAsDebugfsDumpsIt) {
  DV_NEED_FIXTURE("make_ext_variants.sh");
  const std::string folder = FixtureCache();
  for (const VariantCase& c : kCases) {
    const std::string base = folder + "/extv-" + c.name;
    const std::string md5s = ReadFileText(base + ".md5.txt");
    const size_t files = Lines(md5s);
    ASSERT_EQ(files, 10u) << c.name;
    const std::string poor = ReadFileText(base + ".poor.txt");
    const size_t fls = Lines(ReadFileText(base + ".fls.txt"), "/r ");
    for (const bool longScan : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (longScan ? " long" : " quick"));
      const TempFolder temp("extv");
      const std::string dest = temp.Path() + "/out";
      const DvscanRun r =
          Dvscan(std::string(longScan ? "--long " : "") + "--recover '" + dest + "' '" + base + ".img'");
      size_t listed = 0;
      for (const Listed& l : r.items) listed += l.kind == "file";
      std::cout << "ext variant " << c.name << (longScan ? " long" : " quick") << ": delvora " << listed << " fls "
                << fls << " debugfs " << files << "\n";
      // The journal's copies of the superblock make no volume of their own.
      EXPECT_EQ(r.err.find("shorter than volume"), std::string::npos) << r.err;
      if (std::string(c.name) == "journal") {
        EXPECT_NE(r.err.find("journal (inode 8)"), std::string::npos) << r.err;
      }
      if (c.quickRefused && !longScan) {
        EXPECT_EQ(r.rc, 2) << r.err;
        continue;
      }
      ASSERT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(listed, files);
      // Every file bit-exact under its own path, nothing more.
      EXPECT_EQ(Lines(RunCommand("cd '" + dest + "' && md5sum -c '" + base + ".md5.txt' 2>&1"), ": OK"), files);
      EXPECT_EQ(Lines(RunCommand("cd '" + dest + "' && find . -type f ! -name Recovery.log")), files);
      // The damaged inode's file is graded; no other one is.
      const std::string log = ReadFileText(dest + "/Recovery.log");
      EXPECT_EQ(Lines(log, "Poor: "), poor.empty() ? 0u : 1u) << log;
      if (!poor.empty()) {
        EXPECT_NE(log.find("Poor: " + dest + "/" + poor), std::string::npos) << log;
      }
    }
  }
}

namespace {

// e2fsck finds the stray write (`e2fsckSays`), and the recovery into
// `dest` counts the file `name` Corrupt, the log giving `reason`; so does
// the recovery from the scan's saved session (into `dest`-session). The
// first log.
std::string ExpectCorrupt(const std::string& img, const std::string& dest, const std::string& name,
                          const std::string& e2fsckSays, const std::string& reason) {
  EXPECT_NE(RunCommand("e2fsck -fn '" + img + "' 2>&1").find(e2fsckSays), std::string::npos);
  const std::string session = dest + ".dvs", loaded = dest + "-session";
  std::string first;
  for (const std::string& args : {"--save-session '" + session + "' --recover '" + dest + "' '" + img + "'",
                                  "--load-session '" + session + "' --recover '" + loaded + "'"}) {
    SCOPED_TRACE(args);
    const DvscanRun r = Dvscan(args);
    EXPECT_EQ(r.rc, 1) << r.err;
    const std::string to = first.empty() ? dest : loaded;
    const std::string log = ReadFileText(to + "/Recovery.log");
    EXPECT_NE(log.find("Corrupt: " + to + "/" + name + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    if (first.empty()) first = log;
  }
  return first;
}

}  // namespace

// A live file whose inode fails its metadata_csum checksum (its size made
// smaller on the disk, as a stray write would): Corrupt with the reason,
// never Saved; e2fsck finds the same inode. Inodes of 256 bytes (a 32-bit
// checksum) and of 128 (its low half only), and a volume that keeps its
// seed in the superblock (its uuid changed since); the files beside it stay
// Saved.
TEST(ExtVariants, AnInodeThatFailsItsChecksumMakesItsFileCorrupt) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs") || !HaveTool("e2fsck") || !HaveTool("tune2fs"))
    GTEST_SKIP() << "e2fsprogs missing";
  const struct {
    int inodeSize;
    const char* features;
    bool newUuid;
  } kCases[] = {
      {256, "metadata_csum", false}, {128, "metadata_csum", false}, {256, "metadata_csum,metadata_csum_seed", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.features) + ", inode size " + std::to_string(c.inodeSize));
    const TempFolder temp("ext_inode_csum");
    const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img", dest = temp.Path() + "/out";
    RunCommand("mkdir -p '" + src + "'");
    for (int i = 1; i <= 3; ++i)
      WriteFileText(src + "/f" + std::to_string(i) + ".bin", std::string(i * 20000, 'a' + i));
    RunCommand("mke2fs -q -F -t ext4 -O " + std::string(c.features) + " -I " + std::to_string(c.inodeSize) + " -d '" +
               src + "' '" + img + "' 8M");
    if (c.newUuid) RunCommand("tune2fs -U random '" + img + "' >/dev/null");
    // "located at block B, offset 0xO" of the second file's inode.
    std::smatch m;
    const std::string where = RunCommand("debugfs -R 'imap /f2.bin' '" + img + "' 2>/dev/null");
    ASSERT_TRUE(std::regex_search(where, m, std::regex(R"(block (\d+), offset (0x[0-9a-f]+))"))) << where;
    const uint64_t at = std::stoull(m[1]) * 1024 + std::stoull(m[2], nullptr, 16) + 4;  // its size's low word
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(at));
      const char size[4] = {0x10, 0x27, 0, 0};  // 10,000 bytes
      f.write(size, 4);
    }
    const std::string log =
        ExpectCorrupt(img, dest, "f2.bin", "checksum does not match inode",
                      "Its inode fails its checksum: its size and blocks may not be the ones written.");
    EXPECT_EQ(Lines(log, "Saved: "), 2u) << log;
  }
}

// A live file's inode zeroed (a stray write; an ext3 volume has no
// checksum to tell), or the second block of a folder of 300 files zeroed
// (ext4: a zeroed block has no checksum tail to fail): the names are not
// listed, and the scan says what it could not read, never nothing. fls and
// e2fsck see the same damage. The intact images say nothing of the kind.
TEST(ExtVariants, NamesOfZeroedInodesAndBlocksAreCountedInTheScansLog) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "e2fsprogs missing";
  const struct {
    const char* type;
    int files;
    const char* says;
  } kCases[] = {
      {"ext3", 3,
       "1 name(s) in folders of the ext volume at sector 0 point to an inode that holds no file (zeroed, "
       "overwritten, damaged or unreadable): their files are not listed."},
      {"ext4", 300,
       "1 block(s) of folders of the ext volume at sector 0 hold no folder records (zeroed, overwritten or "
       "unreadable): the files they named are not listed."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    const TempFolder temp("ext_zeroed");
    const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img";
    RunCommand("mkdir -p '" + src + "/d'");
    for (int i = 1; i <= c.files; ++i)
      WriteFileText(src + "/d/a_name_of_some_length_" + std::to_string(i) + ".bin", std::string(7000, 'a' + i % 26));
    RunCommand("mke2fs -q -F -t " + std::string(c.type) + " -b 1024 -d '" + src + "' '" + img + "' 16M");
    const std::string intact = temp.Path() + "/intact.img";
    RunCommand("cp '" + img + "' '" + intact + "'");
    uint64_t at = 0, bytes = 1024;
    std::smatch m;
    if (c.files == 3) {
      const std::string where =
          RunCommand("debugfs -R 'imap /d/a_name_of_some_length_2.bin' '" + img + "' 2>/dev/null");
      ASSERT_TRUE(std::regex_search(where, m, std::regex(R"(block (\d+), offset (0x[0-9a-f]+))"))) << where;
      at = std::stoull(m[1]) * 1024 + std::stoull(m[2], nullptr, 16);
      bytes = 128;
    } else {
      const std::string blocks = RunCommand("debugfs -R 'blocks /d' '" + img + "' 2>/dev/null");
      ASSERT_TRUE(std::regex_search(blocks, m, std::regex(R"(^\d+ (\d+) )"))) << blocks;
      at = std::stoull(m[1]) * 1024;
    }
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      const std::string zeros(bytes, '\0');
      f.seekp(std::streamoff(at)).write(zeros.data(), std::streamsize(bytes));
    }
    ExpectLossCounted(img, intact, c.says, c.says);
  }
}

// A block of a live file's extent tree that fails its checksum (one
// extent's start moved by one, as a stray write would): Corrupt with the
// reason; e2fsck finds the same block. The intact image's file is Saved.
TEST(ExtVariants, AnExtentBlockThatFailsItsChecksumMakesItsFileCorrupt) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs") || !HaveTool("e2fsck")) GTEST_SKIP() << "e2fsprogs missing";
  const TempFolder temp("ext_extent_csum");
  const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img";
  RunCommand("mkdir -p '" + src + "'");
  // Data in every other 4 KiB: an extent for each, more than the inode holds.
  std::string data(250 * 8192, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    if (i % 8192 < 4096) data[i] = char('a' + (i * 7 + i / 8192) % 26);
  WriteFileText(src + "/f.bin", data);
  RunCommand("truncate -s 8M '" + img + "' && mke2fs -q -F -t ext4 -O metadata_csum -b 1024 -d '" + src + "' '" + img +
             "'");
  const DvscanRun whole = Dvscan("--recover '" + temp.Path() + "/whole' '" + img + "'");
  EXPECT_EQ(whole.rc, 0) << whole.err;
  // The first leaf: debugfs's index row "0/ 1 ... Physical".
  std::smatch m;
  const std::string ex = RunCommand("debugfs -R 'ex /f.bin' '" + img + "' 2>/dev/null");
  ASSERT_TRUE(std::regex_search(ex, m, std::regex(R"(\n\s*0/\s*1\s+1/\s*\d+\s+\d+\s+-\s+\d+\s+(\d+))"))) << ex;
  {
    // The sixth entry's start, low word.
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff at = std::streamoff(std::stoull(m[1]) * 1024 + 12 + 12 * 5 + 8);
    char word[4];
    f.seekg(at).read(word, 4);
    ++word[0];
    f.seekp(at).write(word, 4);
  }
  ExpectCorrupt(img, temp.Path() + "/out", "f.bin", "checksum does not match extent",
                "1 block(s) of its extent tree fail their checksum: its blocks may not be the ones written.");
}

// An ext3 file whose double-indirect block was zeroed: the 3.7 MB it
// mapped are lost, counted, and left as a hole on the destination, not
// megabytes of zeros (a damaged map may claim more than the volume holds).
TEST(ExtVariants, WhatALostMapBlockHeldIsAHoleOnTheDestination) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "e2fsprogs missing";
  const TempFolder temp("ext_lost_dind");
  const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img", dest = temp.Path() + "/out";
  RunCommand("mkdir -p '" + src + "'");
  WriteFileText(src + "/f.bin", std::string(4000000, 'q'));
  RunCommand("truncate -s 8M '" + img + "' && mke2fs -q -F -t ext3 -b 1024 -d '" + src + "' '" + img + "'");
  std::smatch m;
  const std::string stat = RunCommand("debugfs -R 'stat /f.bin' '" + img + "' 2>/dev/null");
  ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(\(DIND\):(\d+))"))) << stat;
  RunCommand("dd if=/dev/zero of='" + img + "' bs=1024 count=1 conv=notrunc status=none seek=" + m[1].str());
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  EXPECT_EQ(r.rc, 1) << r.err;
  // 12 direct blocks and 256 through the indirect one are the file's.
  const uint64_t kept = (12 + 256) * 1024, lost = (4000000 + 1023) / 1024 - 12 - 256;
  const std::string got = ReadFileText(dest + "/f.bin");
  ASSERT_EQ(got.size(), 4000000u);
  EXPECT_EQ(got.find_first_not_of('q'), kept);
  EXPECT_EQ(got.find_first_not_of('\0', kept), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((dest + "/f.bin").c_str(), &st), 0);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 2000000u);  // the whole megabytes lost are holes
  EXPECT_NE(ReadFileText(dest + "/Recovery.log")
                .find(std::to_string(lost) + " cluster(s) are mapped by a part of its map that could not be read"),
            std::string::npos);
}

// A folder block that fails its checksum (one record's inode number moved
// by one, as a stray write would: it then names its neighbour's inode) makes
// the files it names Corrupt with the reason, never the neighbour's data
// saved under the name and called Saved. e2fsck finds the same block.
TEST(ExtVariants, AFolderBlockThatFailsItsChecksumMakesItsFilesCorrupt) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs") || !HaveTool("e2fsck")) GTEST_SKIP() << "e2fsprogs missing";
  const TempFolder temp("ext_folder_csum");
  const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img";
  RunCommand("mkdir -p '" + src + "/dd'");
  for (int i = 1; i <= 3; ++i)
    WriteFileText(src + "/dd/g" + std::to_string(i) + ".bin", std::string(i * 20000, 'a' + i));
  RunCommand("mke2fs -q -F -t ext4 -O metadata_csum -b 1024 -d '" + src + "' '" + img + "' 8M");
  const uint64_t block = std::stoull(RunCommand("debugfs -R 'blocks /dd' '" + img + "' 2>/dev/null"));
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    std::string data(1024, '\0');
    f.seekg(std::streamoff(block * 1024)).read(data.data(), 1024);
    const size_t name = data.find("g2.bin");
    ASSERT_NE(name, std::string::npos);
    ++data[name - 8];  // the record's inode number, low byte
    f.seekp(std::streamoff(block * 1024)).write(data.data(), 1024);
  }
  const std::string log = ExpectCorrupt(img, temp.Path() + "/out", "dd/g2.bin", "fails checksum",
                                        "The folder block that names it fails its checksum");
  EXPECT_EQ(Lines(log, "Saved: "), 0u) << log;
}
