// FAT, exFAT and ext volumes damaged the way users damage them, made at
// test time by the real tools (tests/fixtures/make_damaged_volumes.sh,
// make_exfat_damaged.sh, make_short_chains.sh), against The Sleuth Kit: a reformatted volume or
// one whose tables were zeroed gives back at least as many files md5-exact
// as `tsk_recover -e`, every file rebuilt from guessed clusters carries its
// grade, one whose size the free clusters cannot meet is corrupt and no
// saved file holds zeros in place of its clusters; deleted files are
// graded as TSK sees their clusters' allocation; a volume cut to half its
// size is read as far as the image goes; deep folders keep their paths; a
// chain ended too soon is said as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

std::vector<std::vector<std::string>> Rows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> cols = SplitFields(line, '\t');
    if (!cols.empty()) rows.push_back(cols);
  }
  return rows;
}

std::set<std::string> Md5sUnder(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().filename() != "Recovery.log") out.insert(Md5File(e.path().string()));
  return out;
}

// The recovery log's status word of each destination path.
std::map<std::string, std::string> Logged(const std::string& root) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileText(root + "/Recovery.log"));
  std::string line;
  while (std::getline(in, line)) {
    for (const char* word : {"Saved", "Corrupt", "Failed", "Skipped"}) {
      const std::string key = std::string("  ") + word + ": " + root + "/";
      const size_t at = line.find(key);
      if (at != std::string::npos) out[line.substr(at + key.size())] = word;
    }
  }
  return out;
}

// A 512-byte block of zeros (or a zero tail): bytes a file of seeded random
// bytes never holds.
bool HasZeroBlock(const std::string& path) {
  const std::string data = ReadFileText(path);
  for (size_t at = 0; at < data.size(); at += 512) {
    const size_t n = std::min<size_t>(512, data.size() - at);
    if (n >= 16 && data.find_first_not_of('\0', at) >= at + n) return true;
  }
  return false;
}

// The set's folder, or empty with the test skipped.
std::string Fixture(const std::string& script) {
  const int rc = MakeFixture(script);
  if (rc == 77) return "";
  EXPECT_EQ(rc, 0) << script;
  return rc == 0 ? FixtureCache() : "";
}

// The image a fixture script makes, "" when a tool it needs is missing.
std::string FixtureImage(const std::string& script, const std::string& image) {
  const std::string folder = Fixture(script);
  return folder.empty() ? "" : folder + "/" + image;
}

// The number a shell command prints of an image (IMG in it: the image's
// path), 0 when it prints none.
long long NumberOfImage(const std::string& image, std::string command) {
  for (size_t at; (at = command.find("IMG")) != std::string::npos;) command.replace(at, 3, "'" + image + "'");
  return std::atoll(RunCommand(command).c_str());
}

struct FatCase {
  const char* image;
  bool bigSize;  // BIGSIZE.BIN is there, with a size no free clusters meet
};

class DamagedFat : public testing::TestWithParam<FatCase> {};

}  // namespace

TEST_P(DamagedFat, AtLeastWhatTheSleuthKitGetsBack) {
  const std::string folder = Fixture("make_damaged_volumes.sh");
  if (folder.empty()) GTEST_SKIP() << "mkfs.fat, mtools or sleuthkit missing";
  const FatCase c = GetParam();
  std::set<std::string> originals, names;
  for (const auto& row : Rows(folder + "/fd_orig.txt")) {
    originals.insert(row[0]);
    names.insert(row[1]);
  }
  std::set<std::string> tsk;
  for (const auto& row : Rows(folder + "/fd_" + std::string(c.image) + ".tsk.txt")) tsk.insert(row[0]);
  const TempFolder dest("damagedfat");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--long --recover '" + out + "' '" + folder + "/fd_" + c.image + ".img'");
  ASSERT_GE(r.rc, 0) << r.err;
  ASSERT_NE(r.out.find("saved="), std::string::npos) << r.out << r.err;

  size_t ours = 0, theirs = 0;
  const std::set<std::string> got = Md5sUnder(out);
  for (const std::string& md5 : originals) {
    ours += got.count(md5);
    theirs += tsk.count(md5);
  }
  std::printf("fd_%s: md5-exact %zu (tsk_recover -e %zu) of %zu files written\n", c.image, ours, theirs,
              originals.size());
  EXPECT_GE(ours, theirs) << c.image;
  EXPECT_GT(theirs, 150u);

  // Every file was rebuilt from guessed clusters: each carries its grade;
  // a saved one holds no zeros in place of clusters the image holds.
  const auto logged = Logged(out);
  bool bigSeen = false;
  for (const Listed& l : r.items) {
    // The files (by their names, or deleted ones); folders have no grade.
    const std::string name = l.path.substr(l.path.rfind('/') + 1);
    if (!names.count(name) && !(l.deleted && l.size)) continue;
    EXPECT_FALSE(l.status.empty()) << l.path;
    auto it = logged.find(l.path);
    // The one fragmented file is read on over the free clusters after its
    // first: they may be clusters never written (zeros on the disk).
    if (it != logged.end() && it->second == "Saved" && name != "Fragmented one.bin") {
      EXPECT_FALSE(HasZeroBlock(out + "/" + l.path)) << l.path;
    }
    if (l.path.size() >= 11 && l.path.compare(l.path.size() - 11, 11, "BIGSIZE.BIN") == 0) {
      bigSeen = true;
      EXPECT_EQ(l.status, "Corrupt") << l.path;
      ASSERT_TRUE(it != logged.end()) << l.path;
      EXPECT_EQ(it->second, "Corrupt") << l.path;
    }
  }
  EXPECT_EQ(bigSeen, c.bigSize);
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedFat,
                         testing::Values(FatCase{"r32", false}, FatCase{"r16", false}, FatCase{"z32", true},
                                         FatCase{"z16", true}),
                         [](const testing::TestParamInfo<FatCase>& i) { return std::string(i.param.image); });

// Formatted again, then written: the old files the Long Scan finds in
// their lost folders whose clusters the new files took read the new files'
// bytes through the new table. They are graded Poor; every other one saved
// holds its own bytes.
TEST(DamagedFatWritten, OldFilesWhoseClustersNewOnesTookAreGradedPoor) {
  const std::string folder = Fixture("make_damaged_volumes.sh");
  if (folder.empty()) GTEST_SKIP() << "mkfs.fat, mtools or sleuthkit missing";
  std::map<std::string, std::string> byName;  // name -> md5
  for (const auto& row : Rows(folder + "/fd_orig.txt")) byName[row[1]] = row[0];
  const TempFolder dest("damagedfat");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--long --recover '" + out + "' '" + folder + "/fd_w32.img'");
  ASSERT_TRUE(r.rc == 0 || r.rc == 1) << r.err;
  const auto logged = Logged(out);
  size_t whole = 0, poor = 0;
  for (const Listed& l : r.items) {
    auto want = byName.find(l.path.substr(l.path.rfind('/') + 1));
    auto it = logged.find(l.path);
    // The fragmented file is read on over the free clusters after its
    // first: a guess its grade does not judge (the README says so).
    if (l.deleted || want == byName.end() || want->first == "Fragmented one.bin" || it == logged.end() ||
        it->second != "Saved")
      continue;
    if (l.status == "Poor") {
      poor++;
    } else {
      EXPECT_EQ(Md5File(out + "/" + l.path), want->second) << l.path << " saved, graded " << l.status;
      whole++;
    }
  }
  std::printf("fd_w32: %zu old files whole, %zu graded Poor\n", whole, poor);
  EXPECT_GT(whole, 120u);
  EXPECT_GT(poor, 0u);
}

// Thirty levels of folders, the paths fls gives: whole, not cut at 255
// characters.
TEST(DamagedFatPaths, DeepFoldersKeepTheirWholePath) {
  const std::string folder = Fixture("make_damaged_volumes.sh");
  if (folder.empty()) GTEST_SKIP() << "mkfs.fat, mtools or sleuthkit missing";
  const TempFolder dest("deepfat");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + out + "' '" + folder + "/fd_deep.img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::set<std::string> listed;
  for (const Listed& l : r.items) listed.insert(l.path);
  const auto files = Rows(folder + "/fd_deep.files.txt");
  ASSERT_EQ(files.size(), 30u);
  EXPECT_GT(files.back()[1].size(), 255u);
  for (const auto& f : files) {
    EXPECT_TRUE(listed.count(f[1])) << f[1];
    EXPECT_EQ(Md5File(out + "/" + f[1]), f[0]) << f[1];
  }
}

namespace {

struct GradeCase {
  const char* script;
  const char* image;
};

class DeletedGrades : public testing::TestWithParam<GradeCase> {};

}  // namespace

// Good when the deleted file's clusters are still free, Poor when not, as
// the Sleuth Kit's allocation of them tells (tests/fixtures/
// tsk_deleted_grades.py); no deleted file goes without one.
TEST_P(DeletedGrades, AgreeWithTheSleuthKitsAllocation) {
  const GradeCase c = GetParam();
  const std::string folder = Fixture(c.script);
  if (folder.empty()) GTEST_SKIP() << c.script << ": a tool, root or FUSE is missing";
  const DvscanRun r = Dvscan("'" + folder + "/" + c.image + ".img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::map<std::string, const Listed*> ours;
  for (const Listed& l : r.items) {
    ours[l.path] = &l;
    if (l.deleted && l.size) {
      EXPECT_FALSE(l.status.empty()) << l.path;
    }
  }
  const auto tsk = Rows(folder + "/" + c.image + ".grades.txt");
  ASSERT_GE(tsk.size(), 3u);
  std::set<std::string> grades;
  for (const auto& t : tsk) {
    auto it = ours.find(t[0]);
    if (it == ours.end()) {
      ADD_FAILURE() << "not listed: " << t[0];
      continue;
    }
    EXPECT_TRUE(it->second->deleted) << t[0];
    EXPECT_EQ(it->second->status, t[2]) << t[0];
    grades.insert(t[2]);
  }
  EXPECT_EQ(grades.size(), 2u) << "both grades among the deleted files";
}

INSTANTIATE_TEST_SUITE_P(Images, DeletedGrades,
                         testing::Values(GradeCase{"make_damaged_volumes.sh", "fd_32"},
                                         GradeCase{"make_damaged_volumes.sh", "fd_16"},
                                         GradeCase{"make_damaged_volumes.sh", "ed_g4"},
                                         GradeCase{"make_damaged_volumes.sh", "ed_g3"},
                                         GradeCase{"make_exfat_damaged.sh", "xd_frag"},
                                         GradeCase{"make_exfat_damaged.sh", "xd_nobm"}),
                         [](const testing::TestParamInfo<GradeCase>& i) { return std::string(i.param.image); });

// A block bitmap zeroed (or overwritten) would call every block free: it
// is not believed (its checksum fails on ext4; on ext3 it calls free the
// blocks its group's descriptor counts in use), so no deleted file is
// graded Good by it, one whose blocks another file took among them.
TEST(DeletedGradesZeroedBitmap, NoDeletedFileIsGoodByIt) {
  const std::string folder = Fixture("make_damaged_volumes.sh");
  if (folder.empty()) GTEST_SKIP() << "mkfs.fat, mtools or sleuthkit missing";
  if (!HaveTool("dumpe2fs")) GTEST_SKIP() << "e2fsprogs missing";
  for (const char* name : {"ed_g4", "ed_g3"}) {
    SCOPED_TRACE(name);
    const TempFolder temp("zeroedbitmap");
    const std::string img = temp.Path() + "/z.img";
    RunCommand("cp '" + folder + "/" + name + ".img' '" + img + "'");
    const std::string at =
        RunCommand("dumpe2fs '" + img + "' 2>/dev/null | sed -n 's/.*Block bitmap at \\([0-9]*\\).*/\\1/p' | head -1");
    const std::string bs = RunCommand("dumpe2fs -h '" + img + "' 2>/dev/null | sed -n 's/^Block size: *//p'");
    ASSERT_FALSE(at.empty() || bs.empty());
    RunCommand("dd if=/dev/zero of='" + img + "' bs=" + std::to_string(std::stoul(bs)) +
               " count=1 conv=notrunc status=none seek=" + std::to_string(std::stoull(at)));
    const DvscanRun r = Dvscan("'" + img + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    size_t deleted = 0;
    for (const Listed& l : r.items) {
      if (!l.deleted || l.kind != "file" || l.status.empty()) continue;
      ++deleted;
      EXPECT_EQ(l.status, "Poor") << l.path;
    }
    EXPECT_GE(deleted, 3u);
  }
}

// exfat-fuse frees a deleted file's chain: the fragmented file written into
// the holes of removed files comes back from the free clusters only, never
// from those the files between the holes own, graded Poor (a guess).
TEST(DamagedExFat, DeletedFragmentedFileTakesOnlyFreeClusters) {
  const std::string folder = Fixture("make_exfat_damaged.sh");
  if (folder.empty()) GTEST_SKIP() << "mkfs.exfat, exfat-fuse, sleuthkit, root or FUSE missing";
  std::map<std::string, std::string> originals;
  for (const auto& row : Rows(folder + "/xd_frag.orig.txt")) originals[row[1]] = row[0];
  const TempFolder dest("exfatfrag");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + out + "' '" + folder + "/xd_frag.img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  bool seen = false;
  for (const Listed& l : r.items) {
    if (l.path != "frag.bin") continue;
    seen = true;
    EXPECT_TRUE(l.deleted);
    EXPECT_EQ(l.status, "Poor");
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(Md5File(out + "/frag.bin"), originals.at("frag.bin"));
  EXPECT_EQ(Md5File(out + "/tail.bin"), originals.at("tail.bin"));
  // The live files between the holes are their own.
  for (int i = 2; i <= 40; i += 2) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    EXPECT_EQ(Md5File(out + "/" + name), originals.at(name)) << name;
  }
}

namespace {

struct CutCase {
  const char* script;
  const char* cut;   // the image cut to half its size
  const char* ends;  // tsk_file_ends.py of the whole image
};

class CutVolumes : public testing::TestWithParam<CutCase> {};

}  // namespace

// A copy cut to half its size: the volume is kept with a message naming the
// missing sectors; the files wholly before the cut come back exact, those
// that reach past it are counted corrupt, and files whose entries lay in
// folder clusters past it are said to be lost.
TEST_P(CutVolumes, KeptAndReadAsFarAsTheImageGoes) {
  const CutCase c = GetParam();
  const std::string folder = Fixture(c.script);
  if (folder.empty()) GTEST_SKIP() << c.script << ": a tool, root or FUSE is missing";
  const std::string img = folder + "/" + c.cut;
  struct stat st;
  ASSERT_EQ(::stat(img.c_str(), &st), 0);
  const TempFolder dest("cutvol");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + out + "' '" + img + "'");
  ASSERT_GE(r.rc, 0) << r.err;
  const std::string all = r.out + r.err + ReadFileText(out + "/Recovery.log");
  EXPECT_NE(all.find("The source is shorter than volume 0: its last 65536 of 131072 sectors are missing"),
            std::string::npos)
      << all.substr(0, 2000);
  std::map<std::string, const Listed*> ours;
  for (const Listed& l : r.items) ours[l.path] = &l;
  const auto logged = Logged(out);
  size_t before = 0, past = 0, unlisted = 0;
  for (const auto& f : Rows(folder + "/" + c.ends)) {
    const bool inside = std::stoull(f[2]) <= uint64_t(st.st_size);
    auto it = ours.find(f[0]);
    if (it == ours.end()) {
      // Its entry lay past the cut (a folder's chain grown after the files'
      // data, as mtools grows it).
      ++unlisted;
    } else if (inside) {
      ++before;
      EXPECT_EQ(logged.count(f[0]) ? logged.at(f[0]) : "", "Saved") << f[0];
      EXPECT_EQ(Md5File(out + "/" + f[0]), f[1]) << f[0];
    } else {
      ++past;
      EXPECT_EQ(logged.count(f[0]) ? logged.at(f[0]) : "", "Corrupt") << f[0];
    }
  }
  if (unlisted)
    EXPECT_NE(all.find("sector(s) of folders of volume 0 could not be read"), std::string::npos)
        << unlisted << " files unlisted, not said: " << all.substr(0, 2000);
  std::printf("%s: %zu files before the cut recovered exact, %zu past it counted corrupt, %zu unlisted\n", c.cut,
              before, past, unlisted);
  EXPECT_GT(before, 5u);
  EXPECT_GT(past + unlisted, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, CutVolumes,
                         testing::Values(CutCase{"make_damaged_volumes.sh", "fd_h16c.img", "fd_h16.ends.txt"},
                                         CutCase{"make_damaged_volumes.sh", "fd_h32c.img", "fd_h32.ends.txt"},
                                         CutCase{"make_damaged_volumes.sh", "ed_h4c.img", "ed_h4.ends.txt"},
                                         CutCase{"make_exfat_damaged.sh", "xd_hc.img", "xd_h.ends.txt"}),
                         [](const testing::TestParamInfo<CutCase>& i) {
                           std::string n = i.param.cut;
                           return n.substr(0, n.find('.'));
                         });

// One sector of a folder that the drive cannot give (a bad sector; here
// an excluded range): inside the exFAT root's chain (mkfs.exfat), the
// folder is read around it a cluster at a time; inside FAT16's fixed root
// (mkfs.fat + mtools), a sector at a time; in the second half of the ext4
// root's 1 KiB block (mke2fs -d), whose record at 504 has its name there:
// no record is taken with the zeros for its name. The log counts the
// sector, and the entries after it are listed, each with a name.
TEST(DamagedChains, AnUnreadableFolderSectorCostsItsOwnEntries) {
  struct Case {
    const char* script;
    const char* image;
    // Prints the sector to make unreadable (IMG: the image).
    const char* sector;
    size_t lost;  // entries the sector may hold
  };
  const Case cases[] = {
      // The first sector of the root's second run, as istat gives them.
      {"make_exfat_damaged.sh", "xd_h.img",
       R"(istat IMG 2 | sed -n '/^Sectors:/,$p' | tail -n +2 | tr ' ' '\n' | awk 'NF && p && $1 != p + 1 { print; exit } NF { p = $1 }')",
       8},
      // The fixed root's second sector, as fsstat gives its place.
      {"make_damaged_volumes.sh", "fd_h16.img",
       R"(fsstat IMG | sed -n 's/^\*\* Root Directory: \([0-9]*\) - .*/\1/p' | awk '{ print $1 + 1 }')", 8},
      // The second sector of the root's first block, as istat gives it.
      {"make_damaged_volumes.sh", "ed_h4.img",
       R"(istat IMG 2 | sed -n '/^Direct Blocks:/{n;p;q}' | awk '{ print 2 * $1 + 1 }')", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = FixtureImage(c.script, c.image);
    if (image.empty()) GTEST_SKIP() << c.script << ": a tool, root or FUSE is missing";
    const long long bad = NumberOfImage(image, c.sector);
    ASSERT_GT(bad, 0) << c.sector;
    const TempFolder temp("unread_folder");
    const std::string exclude = temp.Path() + "/exclude.txt";
    WriteFileText(exclude, std::to_string(bad) + " " + std::to_string(bad) + "\n");
    const DvscanRun r = Dvscan("--exclude '" + exclude + "' '" + image + "'"), whole = Dvscan("'" + image + "'");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(("\n" + r.err).find("\n1 sector(s) of folders of volume 0 could not be read"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("zeroed stretch"), std::string::npos) << r.err;
    // A sector holds a few files' names.
    EXPECT_LT(r.items.size(), whole.items.size());
    EXPECT_GE(r.items.size() + c.lost, whole.items.size());
    // Every item has a name its destination can take ("?": none).
    for (const Listed& l : r.items) EXPECT_NE(l.path, "?");
    EXPECT_EQ(whole.err.find("could not be read"), std::string::npos) << whole.err;
  }
}

// A bad sector (an excluded one here) in a file's last block costs the
// file only where its bytes lie: past them it is Saved whole, in them it
// is Corrupt. ext4's extents (mke2fs -d: f3.bin, 30,000 bytes, its last
// 1 KiB block holding 304) and HFS+ (hformat: many/f100.txt, 10 bytes in a
// 2 KiB block), the block as istat gives it.
TEST(DamagedChains, ABadSectorPastAFilesEndCostsItNothing) {
  struct Case {
    const char* script;
    const char* image;
    const char* file;
    const char* block;  // prints the file's last block (IMG: the image)
    uint32_t sectors;   // a block's sectors
  };
  const Case cases[] = {
      {"make_ext_variants.sh", "extv-i256.img", "f3.bin",
       "istat IMG 15 | sed -n '/^Direct Blocks:/,/^$/p' | tail -n +2 | tr ' ' '\\n' | grep . | tail -1", 2},
      {"make_hfs.sh", "hfs-bare.img", "many/f100.txt",
       "istat IMG $(fls -r -p IMG | sed -n 's|^r/r \\([0-9]*\\):\tmany/f100.txt$|\\1|p') | "
       "sed -n '/^Data Fork Blocks:/{n;p;q}' | awk '{ print $1 }'",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = FixtureImage(c.script, c.image);
    if (image.empty()) GTEST_SKIP() << c.script << ": a tool, root or FUSE is missing";
    const TempFolder temp("past_end");
    const DvscanRecovery whole = DvscanRecover(temp, "'" + image + "'");
    const long long block = NumberOfImage(image, c.block);
    ASSERT_GT(block, 0) << c.block;
    const std::string md5 = Md5File(whole.dest + "/" + c.file);
    for (const long long sector : {block * c.sectors + c.sectors - 1, block * c.sectors}) {
      const bool past = sector != block * c.sectors;
      SCOPED_TRACE(past ? "past the end" : "in the bytes");
      const TempFolder run("past_end_run");
      WriteFileText(run.Path() + "/x.txt", std::to_string(sector) + " " + std::to_string(sector) + "\n");
      const DvscanRecovery r = DvscanRecover(run, "--exclude '" + run.Path() + "/x.txt' '" + image + "'");
      const std::string line = (past ? "Saved: " : "Corrupt: ") + r.dest + "/" + c.file + "\n";
      EXPECT_NE(r.log.find(line), std::string::npos) << r.log;
      if (past) EXPECT_EQ(Md5File(r.dest + "/" + c.file), md5);
    }
  }
}

// dvscan's excluded ranges go with the session it saves, and a recovery
// from the loaded session keeps away from them: f3.bin's last block
// (mke2fs -d, istat) unreadable, the file is Corrupt.
TEST(DamagedChains, ExcludedRangesGoWithTheSession) {
  const std::string image = FixtureImage("make_ext_variants.sh", "extv-i256.img");
  if (image.empty()) GTEST_SKIP() << "make_ext_variants.sh: a tool is missing";
  const long long block = NumberOfImage(
      image, "istat IMG 15 | sed -n '/^Direct Blocks:/,/^$/p' | tail -n +2 | tr ' ' '\\n' | grep . | tail -1");
  ASSERT_GT(block, 0);
  const TempFolder temp("session_ranges");
  WriteFileText(temp.Path() + "/x.txt", std::to_string(2 * block) + " " + std::to_string(2 * block) + "\n");
  const std::string session = temp.Path() + "/s.dvs";
  const DvscanRun scan =
      Dvscan("--exclude '" + temp.Path() + "/x.txt' --save-session '" + session + "' '" + image + "'");
  ASSERT_EQ(scan.rc, 0) << scan.err;
  const DvscanRecovery r = DvscanRecover(temp, "--load-session '" + session + "'");
  EXPECT_EQ(r.run.rc, 1) << r.run.err;
  EXPECT_NE(r.log.find("Corrupt: " + r.dest + "/f3.bin\n"), std::string::npos) << r.log;
}

// A live file whose chain ends at an end mark before its size: the rest is
// read from the clusters that follow it (FAT: they are its own, its copy
// being contiguous; exFAT: another file's), the file is Corrupt, and the
// log says where its clusters came from, not that zeros were written. So
// with an exFAT file without a chain whose last clusters the bitmap frees.
TEST(DamagedChains, AChainEndingBeforeTheSizeIsSaidAsItIs) {
  const std::string folder = Fixture("make_short_chains.sh");
  if (folder.empty()) GTEST_SKIP() << "mkfs.fat, mtools, mkfs.exfat, exfat-fuse, sleuthkit, root or FUSE missing";
  const auto cases = Rows(folder + "/sc.txt");
  ASSERT_EQ(cases.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const std::string& name = c[1];
    const uint64_t own = std::stoull(c[2]), needed = std::stoull(c[3]);
    const TempFolder dest("shortchain");
    const std::string out = dest.Path() + "/out";
    const DvscanRun r = Dvscan("--recover '" + out + "' '" + folder + "/" + c[0] + "'");
    EXPECT_EQ(r.rc, 1) << r.err;
    const auto logged = Logged(out);
    ASSERT_TRUE(logged.count(name));
    EXPECT_EQ(logged.at(name), "Corrupt");
    const std::string log = ReadFileText(out + "/Recovery.log");
    const std::string said = c[0] == "sc_exfat_bm.img"
                                 ? "The last " + std::to_string(needed - own) + " of its " + std::to_string(needed) +
                                       " clusters are free in the allocation bitmap: they were read as they lie"
                                 : "Its chain in the allocation table ends after " + std::to_string(own) + " of the " +
                                       std::to_string(needed) + " clusters its size needs: the other " +
                                       std::to_string(needed - own) + " were taken from the clusters that follow it";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find("filled with zeroes"), std::string::npos) << log;
    // Read whole from the clusters that follow (the chained exFAT file's
    // hold another file's bytes and never-written zeros).
    if (c[0] == "sc_exfat.img") {
      EXPECT_EQ(std::filesystem::file_size(out + "/" + name), 300000u);
    } else {
      EXPECT_EQ(Md5File(out + "/" + name), c[4]);
    }
  }
}

// A FAT entry whose first cluster lies past the volume is refused, as an
// entry no file has, and its file is not listed; when its long name names
// it (the name's checksum is the short name's), it is a damaged entry of a
// real file, and the scan's log counts it rather than say nothing.
TEST(DamagedFatEntries, ARefusedEntryALongNameNamesIsCounted) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const TempFolder temp("fatrefused");
  const std::string img = temp.Path() + "/f.img";
  WriteFileText(temp.Path() + "/long.bin", std::string(30000, 'l'));
  WriteFileText(temp.Path() + "/s.bin", std::string(3000, 's'));
  RunCommand("mkfs.fat -C -F 32 '" + img + "' 65536 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" +
             temp.Path() + "/long.bin' '::A long named file.bin' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" +
             temp.Path() + "/s.bin' ::s.bin");
  std::string data = ReadFileText(img);
  const size_t entry = data.find("ALONGN~1BIN");
  ASSERT_NE(entry, std::string::npos);
  data[entry + 20] = char(0xFF);  // the first cluster's high word: past the volume
  data[entry + 21] = 0x0F;
  WriteFileText(img, data);
  const DvscanRun r = Dvscan("'" + img + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("1 entry(ies) of files in folders of the FAT32 volume at sector 0, named by their long names"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].path, "s.bin");
}
