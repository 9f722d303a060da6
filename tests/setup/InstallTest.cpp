// Install and uninstall under temporary roots: HOME, the XDG folders, TMPDIR
// and the machine's folders (DELVORA_SYSTEM_ROOT) all lie in a test folder.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "foundation/KeyStore.h"
#include "foundation/TimeUtil.h"
#include "foundation/UiServices.h"
#include "setup/Install.h"
#include "setup/Switches.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// Runs a shell command and returns what it printed, through the test support's RunCommand.
std::string Shell(const std::string& command) { return RunCommand(command); }

// Quotes a string for sh by wrapping it in single quotes and turning each ' into '\'' (close,
// escaped quote, reopen); "it's" becomes 'it'\''s', and every other byte, spaces and $ included,
// stays literal.
std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes the bytes unchanged and then sets the mode with chmod, so the mode does not depend on the
// umask; the temporary stream is closed at the end of its statement, before chmod runs.
void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Sets an environment variable for its lifetime and on destruction puts back the earlier value, or
// unsets the variable if it had none; only the name pointer is kept, so the name must outlive the
// object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? (void)setenv(name_, old_.c_str(), 1) : (void)unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The roots of one test: a user's home with its XDG folders, the machine's
// folders, and a temporary folder; the user id faked by a variable.
class SetupRoots : public testing::Test {
 protected:
  TempFolder temp_{"setup"};
  std::string home, sys, tmp;
  // UseUser fills slots 0 to 6 and slot 7 stays empty; resetting from the top down restores the
  // variables in the reverse order of setting them.
  std::unique_ptr<ScopedEnv> env_[8];
  ScriptedPrompt prompt;

  void SetUp() override {
    // Without its own folder a test would write into the machine's.
    ASSERT_FALSE(temp_.Path().empty());
    UseUser("alice", false);
  }
  void TearDown() override {
    // The prompt service points at this fixture's member, so it is cleared before the fixture and
    // its prompt are destroyed.
    SetPromptService(nullptr);
    for (int i = 7; i >= 0; --i) env_[i].reset();
  }

  void UseUser(const std::string& name, bool root) {
    for (int i = 7; i >= 0; --i) env_[i].reset();  // back to the real values first
    home = temp_.Path() + "/home/" + name;
    sys = temp_.Path() + "/system";
    tmp = temp_.Path() + "/tmp";
    // mkdir -p makes each root with its parents and does nothing when it already exists, so
    // UseUser can be called again for another user.
    for (const auto& d : {home, sys, tmp}) Shell("mkdir -p " + Q(d));
    env_[0] = std::make_unique<ScopedEnv>("HOME", home);
    env_[1] = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home + "/.local/share");
    env_[2] = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", home + "/.config");
    env_[3] = std::make_unique<ScopedEnv>("TMPDIR", tmp);
    env_[4] = std::make_unique<ScopedEnv>("DELVORA_SYSTEM_ROOT", sys);
    // The user id seen by setup is faked through this variable: 0 for the root case, 1000
    // otherwise.
    env_[5] = std::make_unique<ScopedEnv>("DELVORA_TEST_EUID", root ? "0" : "1000");
    env_[6] = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", sys + "/usr/local/share");
    SetPromptService(&prompt);
  }

  // Every entry below the roots with its type and mode.
  std::string Find() {
    // Lists every entry below the three roots as type letter, octal permission bits and path
    // relative to the test folder, sorted, so two listings can be compared as strings and joined
    // with ManifestFind's lines.
    return Shell("cd " + Q(temp_.Path()) + " && find home system tmp -printf '%y %m %p\\n' | sort");
  }

  // The stub script writes its $0 and then each argument, one per line, into the file named by
  // STUB_OUT, so a test can read exactly the argument list a launcher gave it.
  std::string Stub() {
    const std::string stub = tmp + "/stub.sh";
    WriteText(stub, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$STUB_OUT\"\n", 0755);
    return stub;
  }

  InstallInfo Info(const std::string& program, const std::string& folder = std::string()) {
    // Never the machine's own folders.
    const char* root = getenv("DELVORA_SYSTEM_ROOT");
    // The test aborts instead of failing an expectation, so nothing goes on to install against the
    // real home or system folders.
    if (sys.empty() || !root || sys != root || getenv("HOME") != home) std::abort();
    // Places depend on whether setup runs as root, so a root user gets the machine folders under
    // sys and any other user gets folders under home.
    const InstallPlaces p = PlacesFor(SetupRunsAsRoot());
    InstallInfo info;
    info.programFolder = folder.empty() ? p.programFolder : folder;
    info.startMenuFolder = p.programsRoot + "/" + kDefaultGroup;
    info.iconsRoot = p.iconsRoot;
    info.binFolder = p.binFolder;
    info.store = p.store;
    info.sourceProgram = program;
    info.icons = {{16, "png16"}, {48, "png48"}};
    return info;
  }
};

// Each manifest entry is a type letter, a space and an absolute path, so substr(2) leaves the
// path; lstat reports a link as l, and the root plus its slash is cut off: "d /t/home/u/.local"
// with root "/t" and mode 0755 gives "d 755 home/u/.local".
std::string ManifestFind(const InstallInfo& info, const std::string& root) {
  std::string out;
  for (const auto& m : info.manifest) {
    struct stat st;
    const std::string path = m.substr(2);
    lstat(path.c_str(), &st);
    const char* type = S_ISDIR(st.st_mode) ? "d" : S_ISLNK(st.st_mode) ? "l" : "f";
    char mode[8];
    snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
    out += std::string(type) + " " + mode + " " + path.substr(root.size() + 1) + "\n";
  }
  return out;
}

// Sorts the joined lines so the manifest entries fall among the earlier listing in one order and
// the result can be compared with a fresh Find.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(SetupRoots, InstallWritesExactlyItsManifestAndUninstallTakesItBack) {
  const std::string program = DV_BINARY_DIR "/bin/delvora";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  const std::string before = Find();
  InstallInfo info = Info(program);
  ASSERT_TRUE(info.Install());
  // An install into clean roots must finish without showing a single prompt.
  EXPECT_TRUE(prompt.asked().empty());
  // The program: the build's bytes, 0755, the build date (not now).
  EXPECT_EQ(system(("cmp -s " + Q(program) + " " + Q(info.ProgramFile())).c_str()), 0);
  uint64_t built = 0;
  // ParseBuildDate gives a file-time value, which FileTimeToUnixTime turns into the seconds that
  // stat prints for %Y.
  ParseBuildDate(&built);
  EXPECT_EQ(Shell("stat -c '%a %Y' " + Q(info.ProgramFile())),
            "755 " + std::to_string(FileTimeToUnixTime(built)) + "\n");
  // Exactly the manifest was added.
  EXPECT_EQ(Find(), SortedLines(before + ManifestFind(info, temp_.Path())));
  // The first manifest entry is the highest folder the install created, .local under home, which
  // did not exist before.
  EXPECT_EQ(info.manifest.front(), "d " + home + "/.local");
  // Each entry passes the validator.
  for (const auto& entry : {info.EntryFile(), info.UninstallEntryFile()}) {
    // Each validator run must exit 0 and print nothing, so warnings also fail the test.
    const CommandRun said = RunCommandStatus("desktop-file-validate " + Q(entry) + " 2>&1");
    EXPECT_EQ(said.rc, 0) << said.out;
    EXPECT_EQ(said.out, "") << entry;
  }
  // readlink shows the link points at the installed program by its full path.
  EXPECT_EQ(Shell("readlink " + Q(info.LinkFile())), info.ProgramFile() + "\n");
  // The entry's values and types.
  const std::string key = UninstallKeyPath();
  struct Row {
    const char* name;
    uint32_t type;
    std::string data;
  } rows[] = {{"DisplayName", 1, "Delvora 4.3 (en)"},
              {"DisplayVersion", 1, "4.3.1.0"},
              {"DisplayIcon", 1, info.ProgramFile()},
              {"UninstallString", 1, "\"" + info.ProgramFile() + "\" /uninstall"},
              {"InstallRootLocation", 1, home},
              {"InstallLocation", 1, info.programFolder},
              {"StartMenuGroup", 1, info.startMenuFolder},
              {"StartMenuRootGroup", 1, home},
              {"VersionMajor", 1, "4"},
              {"VersionMinor", 1, "3"}};
  for (const auto& r : rows) {
    KeyValue v;
    ASSERT_EQ(KeyStore::GetValue(KeyRoot::User, key, r.name, &v), 0) << r.name;
    EXPECT_EQ(v.type, r.type) << r.name;
    EXPECT_EQ(v.data, r.data) << r.name;
  }
  for (const char* number : {"EstimatedSize", "FileInstalled"}) {
    KeyValue v;
    ASSERT_EQ(KeyStore::GetValue(KeyRoot::User, key, number, &v), 0);
    EXPECT_EQ(v.type, 4u) << number;
  }
  KeyValue manifest;
  ASSERT_EQ(KeyStore::GetValue(KeyRoot::User, key, "Manifest", &manifest), 0);
  EXPECT_EQ(manifest.type, 7u);

  // The installed copy knows itself; uninstall takes back exactly that.
  EXPECT_TRUE(IsInstalledCopy(info.ProgramFile()));
  EXPECT_EQ(DecideStartup({"delvora"}, info.ProgramFile()), StartupAction::Run);
  EXPECT_EQ(InstalledEntryId(), "Delvora 4.3-marbrix-delvora-4.3");  // as the desktop names it
  // A help file written beside the program goes too.
  WriteText(info.HelpFilePath(), "<html></html>");
  // The remover is built empty, so Remove works from the stored record and not from the fields of
  // info.
  InstallInfo remover;
  ASSERT_TRUE(remover.Remove(false));
  EXPECT_FALSE(IsInstalledCopy(info.ProgramFile()));
  // The key store's folder and files went too: nothing else is kept there.
  EXPECT_EQ(Find(), before);
}

TEST_F(SetupRoots, AFileTheUserAddedStaysWithItsFolder) {
  const std::string before = Find();
  InstallInfo info = Info(Stub());
  ASSERT_TRUE(info.Install());
  // notes.txt is not in the manifest, so Remove must leave it and the program folder that holds
  // it.
  WriteText(info.programFolder + "/notes.txt", "mine");
  // One Ok is queued for the prompt Remove may show about what it left behind.
  prompt.Push(kIdOk);
  InstallInfo remover;
  EXPECT_TRUE(remover.Remove(false));
  EXPECT_EQ(ReadFileText(info.programFolder + "/notes.txt"), "mine");
  EXPECT_NE(access(info.ProgramFile().c_str(), F_OK), 0);
  EXPECT_NE(access(info.EntryFile().c_str(), F_OK), 0);
  EXPECT_NE(access((info.startMenuFolder).c_str(), F_OK), 0);  // empty: gone
}

// Each way an install can fail ends with the roots as they were.
TEST_F(SetupRoots, AFailedOrCancelledInstallRollsBack) {
  // Each case prepares info before install and queues its answers in order; remaining() being 0
  // afterwards shows every queued answer was used.
  struct Case {
    const char* what;
    std::function<void(InstallInfo&)> prepare;
    std::vector<int> answers;
  } cases[] = {
      {"a regular file where the group folder should be",
       [](InstallInfo& i) {
         // The group folder's parent is made and a regular file put at the group folder's path, so
         // the folder cannot be created; Retry repeats the attempt and Cancel ends the install.
         Shell("mkdir -p " + Q(i.startMenuFolder.substr(0, i.startMenuFolder.rfind('/'))));
         WriteText(i.startMenuFolder, "in the way");
       },
       {kIdRetry, kIdCancel}},
      {"a program that cannot be read", [](InstallInfo& i) { i.sourceProgram = "/nonexistent/delvora"; }, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallInfo info = Info(Stub());
    c.prepare(info);
    // The listing is taken after prepare, so the blocking file and its parent count as existing
    // state that rollback must keep.
    const std::string before = Find();
    for (int a : c.answers) prompt.Push(a);
    EXPECT_FALSE(info.Install());
    EXPECT_EQ(prompt.remaining(), 0u);
    EXPECT_EQ(Find(), before);
    // After rollback the uninstall key must not exist, which KeyExists reports as ENOENT.
    EXPECT_EQ(KeyStore::KeyExists(KeyRoot::User, UninstallKeyPath()), ENOENT);
  }
}

TEST_F(SetupRoots, AFullDestinationRollsBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string dest = tmp + "/small";
  Shell("mkdir -p " + Q(dest));
  // A 1 MiB tmpfs cannot hold the 3,000,000-byte program, so the copy fails for lack of space
  // partway through.
  ASSERT_EQ(mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=1M"), 0);
  const std::string big = tmp + "/big.bin";
  Shell("head -c 3000000 /dev/urandom > " + Q(big) + " && chmod 755 " + Q(big));
  const std::string before = Find();
  InstallInfo info = Info(big, dest + "/delvora");
  // One Cancel answers the error prompt, whose text must carry the system message for a full
  // device.
  prompt.Push(kIdCancel);
  EXPECT_FALSE(info.Install());
  ASSERT_FALSE(prompt.asked().empty());
  EXPECT_NE(prompt.asked().back().text.find(u"No space left on device"), WString::npos);
  EXPECT_EQ(Find(), before);
  umount(dest.c_str());
}

TEST_F(SetupRoots, InstallingOverAnInstallationKeepsOneRecord) {
  const std::string stub = Stub();
  const std::string before = Find();
  InstallInfo first = Info(stub);
  ASSERT_TRUE(first.Install());
  // Stub() writes the same stub file again, so both installs copy the same program.
  InstallInfo second = Info(Stub());
  ASSERT_TRUE(second.Install());
  EXPECT_EQ(second.manifest, first.manifest);  // the first record kept
  // A second destination is stopped, naming the installed copy.
  InstallInfo elsewhere = Info(Stub(), home + "/other/delvora");
  EXPECT_FALSE(elsewhere.Install());
  // The two earlier installs asked nothing, so the single prompt is the one refusing the second
  // destination.
  ASSERT_EQ(prompt.asked().size(), 1u);
  EXPECT_NE(prompt.asked()[0].text.find(FromUtf8(first.programFolder)), WString::npos);
  InstallInfo remover;
  ASSERT_TRUE(remover.Remove(false));
  EXPECT_EQ(Find(), before);
}

TEST_F(SetupRoots, ARootInstallIsSeenByEveryUser) {
  // UseUser first restores the real environment and then sets every variable again, here with user
  // id 0, so places come from sys.
  UseUser("root", true);
  InstallInfo info = Info(Stub());
  EXPECT_EQ(info.programFolder, sys + "/opt/delvora-4.3");
  ASSERT_TRUE(info.Install());
  EXPECT_EQ(info.LinkFile(), sys + "/usr/local/bin/delvora");
  // The new user keeps the same sys root, so the record written by the root install must still be
  // found.
  UseUser("bob", false);
  EXPECT_TRUE(IsInstalledCopy(info.ProgramFile()));
  EXPECT_EQ(DecideStartup({"delvora"}, info.ProgramFile()), StartupAction::Run);
  // Removing a root install is done as root again.
  UseUser("root", true);
  InstallInfo remover;
  EXPECT_TRUE(remover.Remove(false));
  EXPECT_NE(access((sys + "/opt/delvora-4.3").c_str(), F_OK), 0);
}

// The desktop starts the entry's program with exactly its path, and lists
// it with its name, icon and command line.
TEST_F(SetupRoots, TheDesktopStartsAndListsTheEntry) {
  if (access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
  // The folder name holds a space, double quotes, a literal $HOME and a backslash, each of which
  // the desktop entry's Exec line must escape.
  const std::string folder = home + "/odd \"name\" $HOME \\ x/delvora";
  InstallInfo info = Info(Stub(), folder);
  ASSERT_TRUE(info.Install());
  const std::string out = tmp + "/argv.txt";
  ScopedEnv o("STUB_OUT", out);
  const CommandRun said = RunCommandStatus("gio launch " + Q(info.EntryFile()) + " 2>&1");
  EXPECT_EQ(said.rc, 0) << said.out;
  // gio launch can return before the started program writes its file, so the test polls up to 100
  // times at 20 ms, about 2 seconds in all.
  for (int i = 0; i < 100 && access(out.c_str(), F_OK) != 0; ++i) usleep(20000);
  // The file must hold exactly one line, the program's path as $0, so the entry passed no extra
  // arguments.
  EXPECT_EQ(ReadFileText(out), info.ProgramFile() + "\n");
  // The menu check runs only where python3 can import gi.
  if (access("/usr/bin/python3", X_OK) == 0 && system("/usr/bin/python3 -c 'import gi' 2>/dev/null") == 0) {
    const std::string listed = Shell(
        "/usr/bin/python3 -c \"import gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio\n"
        "for a in Gio.AppInfo.get_all():\n"
        "  if 'marbrix' in a.get_id(): print(a.get_id(), '|', a.get_name(), '|', a.get_icon().to_string(), "
        "'|', a.get_commandline())\" 2>&1");
    // The menu's view: the entry's id, name, icon and command line.
    EXPECT_NE(listed.find("Delvora 4.3-marbrix-delvora-4.3.desktop | Delvora 4.3 | marbrix-delvora | " +
                          QuoteExecArgument(info.ProgramFile())),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("Uninstall Delvora 4.3 | marbrix-delvora"), std::string::npos) << listed;
  }
  InstallInfo remover;
  EXPECT_TRUE(remover.Remove(false));
}

TEST(SetupRules, PathsAreComparedByWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {{"/opt/Delvora 4.30/delvora", "/opt/Delvora 4.3", false},
               {"/opt/Delvora 4.3/delvora", "/opt/Delvora 4.3", true},
               {"/opt/Delvora 4.3", "/opt/Delvora 4.3/", true},
               {"/opt/delvora 4.3/delvora", "/opt/Delvora 4.3", false},
               {"/anything", "/", true}};
  // Containment is decided by whole path components and case-sensitively: "4.30" is not inside
  // "4.3", a trailing slash on the folder is ignored, and "/" contains every path.
  for (const auto& c : cases) EXPECT_EQ(PathIsInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(SetupRules, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    const char* path;
    const char* value;  // as the entry's file holds it
  } cases[] = {{"/opt/delvora", "\"/opt/delvora\""}, {"/a b/d", "\"/a b/d\""},         {"/a\"b/d", "\"/a\\\\\"b/d\""},
               {"/a$b/d", "\"/a\\\\$b/d\""},         {"/a\\b/d", "\"/a\\\\\\\\b/d\""}, {"/a`b/d", "\"/a\\\\`b/d\""}};
  for (const auto& c : cases) EXPECT_EQ(EscapeDesktopValue(QuoteExecArgument(c.path)), c.value) << c.path;
  // A path with a percent sign or a newline is refused, while one with a space can be launched.
  EXPECT_FALSE(IsLaunchablePath("/opt/100%/d"));
  EXPECT_FALSE(IsLaunchablePath("/opt/a\nb"));
  EXPECT_TRUE(IsLaunchablePath("/opt/a b"));
}

TEST(SetupRules, SwitchesAreWholeArguments) {
  struct Case {
    std::vector<std::string> args;
    bool uninstall;
  } cases[] = {{{"delvora", "/uninstall"}, true},
               {{"delvora", "--uninstall"}, true},
               {{"delvora", "/mnt/x/uninstall-notes.img"}, false},
               {{"delvora", "/uninstallx"}, false},
               {{"/uninstall"}, false}};  // the program's own name is no switch
  // Only arguments after the program's name count, and only the whole words /uninstall or
  // --uninstall; a longer word or a path that merely contains the word does not.
  for (const auto& c : cases) EXPECT_EQ(HasUninstallSwitch(c.args), c.uninstall) << c.args.back();
  // The build's copy never asks; a copy elsewhere does, Run preselected
  // for a file named like the program.
  EXPECT_EQ(DecideStartup({"delvora"}, DV_BINARY_DIR "/bin/delvora"), StartupAction::Run);
  EXPECT_EQ(DecideStartup({"delvora"}, "/usr/bin/true"), StartupAction::Run);
  TempFolder t("switches");
  ASSERT_FALSE(t.Path().empty());
  const std::string copy = t.Path() + "/Delvora";
  WriteText(copy, "x", 0755);
  // A copy named Delvora outside the build asks for the run mode, and PreselectRun is true for
  // that name despite the capital letter but false for "setup".
  EXPECT_EQ(DecideStartup({"delvora"}, copy), StartupAction::AskRunMode);
  EXPECT_TRUE(PreselectRun(copy));
  EXPECT_FALSE(PreselectRun(t.Path() + "/setup"));
}

TEST_F(SetupRoots, UninstallAnsweredNoRemovesNothing) {
  InstallInfo info = Info(Stub());
  ASSERT_TRUE(info.Install());
  const std::string before = Find();
  // No at the confirmation leaves every file in place; the second call then gets Yes to confirm
  // and Ok to close the success message, the third prompt of the test.
  prompt.Push(kIdNo);
  RunUninstall();
  EXPECT_EQ(Find(), before);
  prompt.Push(kIdYes);
  prompt.Push(kIdOk);
  RunUninstall();
  ASSERT_EQ(prompt.asked().size(), 3u);
  EXPECT_NE(prompt.asked()[2].text.find(u"was successfully removed"), WString::npos);
  EXPECT_NE(access(info.ProgramFile().c_str(), F_OK), 0);
}

}  // namespace
