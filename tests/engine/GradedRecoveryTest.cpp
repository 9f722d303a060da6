// Grades and statuses a recovery gives on small volumes made by the real
// tools (tests/fixtures/make_grade_images.sh): a grade line only where the
// clusters were guessed, "Unknown" where they could not be judged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// The set's folder, or empty with the test skipped.
std::string Fixture() {
  const int rc = MakeFixture("make_grade_images.sh");
  if (rc == 77) return "";
  EXPECT_EQ(rc, 0);
  return rc == 0 ? FixtureCache() : "";
}

// The recovery log's words of each destination path below root: its
// status ("Saved", "Skipped", ...) and the grade line after it, if any
// ("Good", "Poor", "Unknown").
struct LogWords {
  std::map<std::string, std::string> status, grade;
  // The path's status or grade word; "" when the log gives none.
  std::string Status(const std::string& path) const { return Word(status, path); }
  std::string Grade(const std::string& path) const { return Word(grade, path); }
  static std::string Word(const std::map<std::string, std::string>& words, const std::string& path) {
    const auto it = words.find(path);
    return it == words.end() ? "" : it->second;
  }
};
LogWords ReadLog(const std::string& root) {
  LogWords out;
  std::istringstream in(ReadFileText(root + "/Recovery.log"));
  std::string line;
  while (std::getline(in, line)) {
    for (const char* word : {"Saved", "Corrupt", "Failed", "Skipped", "Good", "Poor", "Unknown"}) {
      const std::string key = std::string("  ") + word + ": " + root + "/";
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      std::string path = line.substr(at + key.size());
      const size_t colon = path.find(": ");
      if (colon != std::string::npos) path.erase(colon);
      const bool isGrade = word[0] == 'G' || word[0] == 'P' || word[0] == 'U';
      (isGrade ? out.grade : out.status)[path] = word;
    }
  }
  return out;
}

}  // namespace

// $Bitmap's record cannot be read, or its data was zeroed (it then calls
// the boot sector free, and every deleted file's clusters with it): the
// deleted files' clusters cannot be judged, which the list and the log
// say; they are still saved whole. A zeroed bitmap is named in the log.
TEST(GradedRecovery, NtfsWithoutItsBitmapSaysUnknown) {
  const std::string folder = Fixture();
  if (folder.empty()) GTEST_SKIP() << "mkntfs, ntfs-3g, sleuthkit, root or FUSE missing";
  const TempFolder dest("gradeunknown");
  const std::string zeroed = dest.Path() + "/zeroed.img";
  RunCommand("cp '" + folder + "/gr_ntfs.img' '" + zeroed + "'");
  std::istringstream clusters(RunCommand("istat '" + zeroed + "' 6 | sed -n '/^Type: $DATA/{n;p}'"));
  for (uint64_t c; clusters >> c;)
    RunCommand("dd if=/dev/zero of='" + zeroed +
               "' bs=4096 count=1 conv=notrunc status=none seek=" + std::to_string(c));
  for (const std::string& img : {folder + "/gr_ntfs_nobm.img", zeroed}) {
    SCOPED_TRACE(img);
    const std::string out = dest.Path() + (img == zeroed ? "/out2" : "/out");
    const DvscanRun r = Dvscan("--deleted-only --recover '" + out + "' '" + img + "'");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("marks the volume's own boot sector or $MFT free") != std::string::npos, img == zeroed)
        << r.err;
    const LogWords log = ReadLog(out);
    size_t deleted = 0;
    for (const Listed& l : r.items) {
      if (!l.deleted || l.kind != "file") continue;
      ++deleted;
      EXPECT_EQ(l.status, "Unknown") << l.path;
      EXPECT_EQ(log.Status(l.path), "Saved") << l.path;
      EXPECT_EQ(log.Grade(l.path), "Unknown") << l.path;
    }
    EXPECT_EQ(deleted, 10u);
  }
  // With its bitmap the same files are judged.
  const DvscanRun whole = Dvscan("'" + folder + "/gr_ntfs.img'");
  ASSERT_EQ(whole.rc, 0) << whole.err;
  for (const Listed& l : whole.items) {
    if (l.deleted && l.kind == "file") {
      EXPECT_EQ(l.status, "Good") << l.path;
    }
  }
}

// The kernel's delete leaves an ext4 inode of size 0 with an empty map:
// the names fls gives as deleted are listed, and recovering them is a
// skip with the reason, never an empty file counted Saved.
TEST(GradedRecovery, ExtNameWithoutItsInodeDataIsASkip) {
  const std::string folder = Fixture();
  if (folder.empty()) GTEST_SKIP() << "mke2fs, debugfs, sleuthkit, root or FUSE missing";
  std::set<std::string> fls;
  std::istringstream in(ReadFileText(folder + "/gr_ext4.fls"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("r/r * ", 0) == 0) fls.insert(line.substr(line.find('\t') + 1));
  ASSERT_EQ(fls.size(), 5u);
  const TempFolder dest("nameonly");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--deleted-only --recover '" + out + "' '" + folder + "/gr_ext4.img'");
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("saved=0 skipped=5 failed=0 corrupt=0"), std::string::npos) << r.out;
  const LogWords log = ReadLog(out);
  const std::string text = ReadFileText(out + "/Recovery.log");
  std::set<std::string> ours;
  for (const Listed& l : r.items) {
    if (!l.deleted) continue;
    ours.insert(l.path);
    EXPECT_EQ(l.size, 0u) << l.path;
    EXPECT_EQ(l.status, "") << l.path;
    EXPECT_EQ(log.Status(l.path), "Skipped") << l.path;
    EXPECT_FALSE(std::filesystem::exists(out + "/" + l.path)) << l.path;
  }
  EXPECT_EQ(ours, fls);
  EXPECT_NE(text.find("Only the name of this deleted file is left"), std::string::npos) << text;
}

// A live NTFS file (in runs or resident) is read through its own record:
// it carries no grade and no grade line; the deleted ones rebuilt from
// free clusters keep theirs.
TEST(GradedRecovery, LiveNtfsFilesCarryNoGuessedGrade) {
  const std::string folder = Fixture();
  if (folder.empty()) GTEST_SKIP() << "mkntfs, ntfs-3g, sleuthkit, root or FUSE missing";
  const TempFolder dest("livegrade");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + out + "' '" + folder + "/gr_ntfs.img'");
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  const LogWords log = ReadLog(out);
  size_t live = 0, deleted = 0;
  for (const Listed& l : r.items) {
    if (l.kind != "file" || l.path.find('$') != std::string::npos) continue;
    EXPECT_EQ(log.Status(l.path), "Saved") << l.path;
    const std::string grade = log.Grade(l.path);
    if (l.deleted) {
      ++deleted;
      EXPECT_EQ(grade, "Good") << l.path;
    } else {
      ++live;
      EXPECT_EQ(l.status, "") << l.path;
      EXPECT_EQ(grade, "") << l.path;
    }
  }
  EXPECT_EQ(live, 11u);
  EXPECT_EQ(deleted, 10u);
}

// A live FAT32 file of size 0 that keeps a first cluster has nothing to
// read: it is saved whole, without a grade.
TEST(GradedRecovery, LiveEmptyFatFileIsSavedWhole) {
  const std::string folder = Fixture();
  if (folder.empty()) GTEST_SKIP() << "mkfs.fat, mtools, root or FUSE missing";
  const TempFolder dest("emptyfat");
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + out + "' '" + folder + "/gr_fat32.img'");
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  const LogWords log = ReadLog(out);
  bool seen = false;
  for (const Listed& l : r.items) {
    if (l.path != "empty.txt") continue;
    seen = true;
    EXPECT_FALSE(l.deleted);
    EXPECT_EQ(l.size, 0u);
    EXPECT_EQ(l.status, "");
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(log.Status("empty.txt"), "Saved");
  EXPECT_EQ(log.grade.count("empty.txt"), 0u);
  EXPECT_EQ(ReadFileText(out + "/empty.txt"), "");
}
