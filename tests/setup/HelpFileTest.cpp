// The help carried by the program: its topics and links, and where it is
// written out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/UiServices.h"
#include "setup/HelpFile.h"
#include "storage/Drive.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// Collects the name of every a name anchor in the embedded help page into a set, so topic ids and
// in-page links below are each checked against one lookup; an anchor declared twice counts once.
std::set<std::string> Anchors() {
  const std::string html(HelpFile::Content());
  std::set<std::string> names;
  const std::regex name("<a name=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), name); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(HelpContent, EveryTopicOfTheSourcesHasItsSectionAndEveryLinkResolves) {
  const std::set<std::string> names = Anchors();
  // Every topic a window names.
  std::set<std::string> topics;
  // The pattern matches topic ids anywhere in the raw source text, so an id inside a comment or an
  // unused string is collected as well; group 0 is the whole match, the id itself.
  const std::regex topic("afxc[0-9a-z]{4}");
  // DV_SOURCE_DIR is joined to "/ui" by string-literal concatenation; the walk descends into every
  // subfolder and reads only files ending in .cpp.
  for (const auto& e : std::filesystem::recursive_directory_iterator(DV_SOURCE_DIR "/ui")) {
    if (e.path().extension() != ".cpp") continue;
    const std::string text = ReadFileText(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), topic); it != std::sregex_iterator(); ++it)
      topics.insert((*it)[0]);
  }
  topics.insert("afxc7bqf");  // the trace dialog's
  // A floor on the count makes a scan that found nothing fail, for example a wrong source folder,
  // which would otherwise let the loop below pass with no checks at all.
  EXPECT_GE(topics.size(), 23u);
  for (const auto& t : topics) EXPECT_TRUE(names.count(t)) << t;
  const std::string html(HelpFile::Content());
  // Only links written as href="#name" are matched, so each in-page link must name an anchor from
  // the set; links to other pages are left out.
  const std::regex link("href=\"#([^\"]+)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(names.count((*it)[1])) << (*it)[1];
  // The same-drive section gives the word the dialog wants.
  const size_t same = html.find("<a name=\"afxc83mt\"");
  // The search below starts from this position, so a missing anchor must stop the test here rather
  // than search from npos.
  ASSERT_NE(same, std::string::npos);
  // Because the search begins at the anchor, a bold yes that appears only earlier in the page does
  // not satisfy this check.
  EXPECT_NE(html.find("<b>yes</b>", same), std::string::npos);
  // AnchorOf takes the backslash-separated topic path and gives back the bare file stem, with
  // folder and extension dropped.
  EXPECT_EQ(HelpFile::AnchorOf(u"html\\afxc0ynh.htm"), "afxc0ynh");
  // The markup check runs only where xmllint is installed; system returns 0 only when the command
  // exits with status 0, and its error output is discarded.
  if (access("/usr/bin/xmllint", X_OK) == 0) {
    EXPECT_EQ(system("xmllint --html --noout " DV_SOURCE_DIR "/setup/help/delvora-help.html 2>/dev/null"), 0);
  }
}

// A drive that answers IsSafeVolume as told.
class FakeDrive : public Drive {
 public:
  explicit FakeDrive(bool safe) : safe_(safe) {}
  bool IsSafeVolume(WStringView) override { return safe_; }

 private:
  bool safe_;
};

// Each test gets its own temporary folder holding a one-byte program file in prog/;
// XDG_RUNTIME_DIR is cleared in both SetUp and TearDown so a value left by the environment or by
// an earlier test cannot change where Extract writes.
class HelpPlaces : public testing::Test {
 protected:
  TempFolder temp_{"help"};
  std::string program, runtime;
  void SetUp() override {
    program = temp_.Path() + "/prog/delvora";
    std::filesystem::create_directories(temp_.Path() + "/prog");
    std::ofstream(program) << "x";
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
};

TEST_F(HelpPlaces, ThePlaceFollowsTheDriveStateAndTheDevices) {
  // /dev/shm is a tmpfs: another device than the test folder's disk.
  const bool shm = access("/dev/shm", W_OK) == 0;
  struct Case {
    int state;
    bool otherDevice;
    bool besideProgram;
  } cases[] = {{-1, false, true}, {1, false, true}, {0, false, true}, {-1, true, false}, {1, true, true}, {0, true, false}};
  for (const auto& c : cases) {
    // Where /dev/shm cannot be written the other-device rows are skipped, leaving only the three
    // same-device rows.
    if (c.otherDevice && !shm) continue;
    SCOPED_TRACE(std::to_string(c.state) + (c.otherDevice ? " other device" : " same device"));
    TempFolder run(c.otherDevice ? "help_run" : "help_run");
    std::string runDir = run.Path();
    std::string shmDir;
    if (c.otherDevice) {
      char pattern[] = "/dev/shm/dv_help_XXXXXX";
      // mkdtemp replaces the XXXXXX inside pattern itself, so pattern then holds the path of the
      // folder it made.
      ASSERT_NE(mkdtemp(pattern), nullptr);
      shmDir = runDir = pattern;
    }
    setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
    {
      // The HelpFile lives only in this block, so it is destroyed before the shm folder is removed
      // below.
      HelpFile help;
      help.programPath = program;
      help.driveState = c.state;
      const std::string path = help.Extract();
      EXPECT_EQ(path, c.besideProgram ? program + ".html" : runDir + "/delvora.html");
      EXPECT_EQ(ReadFileText(path), std::string(HelpFile::Content()));
      // Removing the copy beside the program keeps the next row from finding one already in place.
      std::filesystem::remove(program + ".html");
    }
    if (!shmDir.empty()) std::filesystem::remove_all(shmDir);
  }
}

TEST_F(HelpPlaces, AFileIsReusedRewrittenWhenStaleAndALinkIsReplaced) {
  setenv("XDG_RUNTIME_DIR", (temp_.Path()).c_str(), 1);
  HelpFile help;
  help.programPath = program;
  const std::string path = help.Extract();
  ASSERT_EQ(path, program + ".html");
  // Setting both access and modification time to 1000000000 seconds makes any rewrite visible as a
  // changed st_mtime.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  EXPECT_EQ(help.Extract(), path);  // the same bytes: not written again
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  // Different bytes at the place make the file stale, so the next Extract must write the full
  // content again.
  std::ofstream(path) << "stale";
  EXPECT_EQ(help.Extract(), path);
  EXPECT_EQ(ReadFileText(path), std::string(HelpFile::Content()));
  // A link planted at the place is replaced; its target stays as it was.
  const std::string target = temp_.Path() + "/target.txt";
  std::ofstream(target) << "keep";
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  EXPECT_EQ(HelpFile::CompareHelpFile(path, HelpFile::Content()), 0);
  EXPECT_EQ(help.Extract(), path);
  EXPECT_EQ(ReadFileText(target), "keep");
  // lstat does not follow links, so a regular file here shows the planted link itself was
  // replaced, and the target above still reading "keep" shows nothing was written through it.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(HelpPlaces, WithoutARuntimeFolderAPrivateFolderIsMadeAndRemoved) {
  TempFolder tmp("help_tmp");
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  std::string folder;
  {
    HelpFile help;
    help.programPath = "/nonexistent-folder/delvora";  // beside it cannot be written
    const std::string path = help.Extract();
    ASSERT_FALSE(path.empty());
    // The folder is everything before the last slash of the returned path; its mode must be
    // exactly 0700 while the HelpFile is alive, and it must be gone once the block ends.
    folder = path.substr(0, path.rfind('/'));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_NE(access(folder.c_str(), F_OK), 0);
  unsetenv("TMPDIR");
}

TEST_F(HelpPlaces, TheWarningComesWithoutResultsAndOkWithTheBoxEndsIt) {
  setenv("XDG_RUNTIME_DIR", temp_.Path().c_str(), 1);
  HelpFile help;
  help.programPath = program;
  int asked = 0, shown = 0;
  int answer = kIdCancel;
  bool tick = false;
  // The dialog callback counts calls, reports the box as ticked or not through dontShow, and
  // returns the scripted button.
  help.askLaunch = [&](bool* dontShow) {
    ++asked;
    *dontShow = tick;
    return answer;
  };
  help.show = [&](const std::string&, const std::string& anchor) {
    ++shown;
    EXPECT_EQ(anchor, "afxc0ynh");
    return true;
  };
  FakeDrive safe(true);
  help.currentDrive = [&]() -> Drive* { return &safe; };
  help.listRows = [] { return 0; };  // no scan results
  EXPECT_EQ(help.Open(u"html\\afxc0ynh.htm"), 0);  // Cancel: nothing
  EXPECT_EQ(shown, 0);
  answer = kIdOk;
  tick = true;
  // Ok with the box ticked shows the help and returns 1; the tick keeps the third call from
  // asking, so asked stays 2 while shown reaches 2.
  EXPECT_EQ(help.Open(u"html\\afxc0ynh.htm"), 1);
  EXPECT_EQ(help.Open(u"html\\afxc0ynh.htm"), 1);  // not asked again
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(shown, 2);
  // With results on a safe source there is no warning at all.
  HelpFile quiet;
  quiet.programPath = program;
  quiet.askLaunch = help.askLaunch;
  quiet.show = help.show;
  quiet.currentDrive = help.currentDrive;
  quiet.listRows = [] { return 5; };
  EXPECT_EQ(quiet.Open(u"html\\afxc0ynh.htm"), 1);
  EXPECT_EQ(asked, 2);
  // The recovery tells the drive: once unsafe, unsafe for the run.
  FakeDrive unsafe(false);
  // An unsafe drive sets driveState to 0, and a safe drive reported afterwards leaves it at 0.
  quiet.UpdateDriveInUse(&unsafe);
  EXPECT_EQ(quiet.driveState.load(), 0);
  quiet.UpdateDriveInUse(&safe);
  EXPECT_EQ(quiet.driveState.load(), 0);
}

}  // namespace
