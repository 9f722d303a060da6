/*
 * Tests for the trace facility, driven through the shared theTrace() object and free functions.
 * They cover last-error recording and threads whose errors are kept apart, function entry and exit
 * lines, the trace file's buffered and unbuffered modes, hex dumps, and sector files written to
 * and read back from the trace folder. Each test gets a fresh temporary folder, global objects
 * scoped to it, and a prompt service that answers message boxes from a script and records every
 * question. Dumped and written bytes are compared against what od and dd report for the same data.
 */
#include "foundation/Trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/TestUtil.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "platform/Platform.h"

namespace {

class TraceTest : public testing::Test {
 protected:
  TempFolder temp_{"trace"};
  void SetUp() override {
    // Installed before any test body runs, so every message box goes to the scripted prompt and
    // its text lands in prompt.asked().
    SetPromptService(&prompt);
    dir = temp_.Path();
    tracePath = dir + "/wubgrain.txt";
  }
  void TearDown() override {
    // An empty path stops tracing, so nothing from the next test reaches this test's folder after
    // the folder is removed.
    theTrace().SetOptions(u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    SetPromptService(nullptr);
  }
  // keepOpen 0 puts each line on disk at once and 1 buffers until TraceFileClose; a non-zero
  // executionPath turns on the TRACE_FN entry and exit lines.
  void TraceTo(int keepOpen, int executionPath = 0) {
    theTrace().SetOptions(FromUtf8(tracePath), executionPath, 0, 0, 0, 0, 0, 0, 0, 0, keepOpen, 1);
  }
  GlobalObjectsScope scope;
  ScriptedPrompt prompt;
  std::string dir, tracePath;
};

// With text given, the code is -1. With null text, the code comes from errno and the text is the
// prefix, ": ", then the system message. With both null, the text is the system message alone.
TEST_F(TraceTest, ErrorMsgWithTextOrSystemError) {
  ErrorMsg(u"Disk full");
  EXPECT_EQ(theTrace().LastErrorText(), u"Disk full");
  EXPECT_EQ(theTrace().LastErrorCode(), -1);

  // Cleared first so that open's failure is the only thing that sets errno.
  errno = 0;
  ASSERT_LT(open("/nonexistent/dir/file", O_RDONLY), 0);
  ErrorMsg(nullptr, u"Opening");
  EXPECT_EQ(theTrace().LastErrorCode(), ENOENT);
  EXPECT_EQ(theTrace().LastErrorText(), u"Opening: No such file or directory");

  errno = EACCES;
  ErrorMsg(nullptr, nullptr);
  EXPECT_EQ(theTrace().LastErrorText(), u"Permission denied");

  // %I64d takes an int64_t, so -5 is printed whole.
  VErrorMsg(u"Cannot read negative sector %I64d.", int64_t(-5));
  EXPECT_EQ(theTrace().LastErrorText(), u"Cannot read negative sector -5.");
  EXPECT_EQ(theTrace().LastErrorCode(), -1);
}

// The "all went well" text a recovery says a few times a file: taken as
// any last error, and an error set after it (on any thread, or apart) is
// never hidden by the next clear's shortcut.
TEST_F(TraceTest, ClearLastErrorIsALastErrorLikeAnyOther) {
  // ClearLastError stores its text as the last error with code -1, just like ErrorMsg with text.
  const WString ok = u"The operation completed successfully.";
  ErrorMsg(u"Disk full");
  theTrace().ClearLastError(ok);
  EXPECT_EQ(theTrace().LastErrorText(), ok);
  EXPECT_EQ(theTrace().LastErrorCode(), -1);
  theTrace().ClearLastError(ok);  // the shortcut: still the same
  EXPECT_EQ(theTrace().LastErrorText(), ok);

  errno = EACCES;
  ErrorMsg(nullptr, nullptr);
  EXPECT_EQ(theTrace().LastErrorCode(), EACCES);
  theTrace().ClearLastError(ok);
  EXPECT_EQ(theTrace().LastErrorText(), ok);
  EXPECT_EQ(theTrace().LastErrorCode(), -1);

  // Without ErrorsApart, another thread's error replaces the program's last error, and the next
  // clear must still overwrite it.
  std::thread([] { ErrorMsg(u"another thread's"); }).join();
  theTrace().ClearLastError(ok);
  EXPECT_EQ(theTrace().LastErrorText(), ok);

  // A thread apart clears its own last error only.
  ErrorMsg(u"the program's");
  // Inside this thread the apart error is replaced by the clear text, while the program's last
  // error set at the line above stays as it was.
  std::thread([&ok] {
    const ErrorsApart apart;
    ErrorMsg(u"apart");
    theTrace().ClearLastError(ok);
    EXPECT_EQ(theTrace().LastErrorText(), ok);
  }).join();
  EXPECT_EQ(theTrace().LastErrorText(), u"the program's");
  theTrace().ClearLastError(ok);
  EXPECT_EQ(theTrace().LastErrorText(), ok);
}

TEST_F(TraceTest, LastErrorKeepsItsWholeText) {
  // A message naming a long path is never cut mid-sentence.
  const WString text = WString(2000, u'x') + u" is not a disk or an image file.";
  ErrorMsg(text);
  EXPECT_EQ(theTrace().LastErrorText(), text);
}

// With no message set first, ShowErrorAndThrow asks exactly one question, "Out of memory.",
// records that as the last error and throws DvCodeError.
TEST_F(TraceTest, ShowErrorAndThrowShowsOutOfMemory) {
  EXPECT_THROW(ShowErrorAndThrow(), DvCodeError);
  ASSERT_EQ(prompt.asked().size(), 1u);
  EXPECT_EQ(prompt.asked()[0].text, u"Out of memory.");
  EXPECT_EQ(theTrace().LastErrorText(), u"Out of memory.");
}

// A thread whose errors are apart sees its own last error; the program's
// stays as it was and no message box is shown, on that thread alone.
TEST_F(TraceTest, ErrorsApartStayTheThreadsOwn) {
  ErrorMsg(u"the program's");
  std::thread([] {
    const ErrorsApart apart;
    EXPECT_TRUE(ErrorsAreApart());
    VErrorMsg(u"Length of length in runs is too large: %d.", 11);
    EXPECT_EQ(theTrace().LastErrorText(), u"Length of length in runs is too large: 11.");
    EXPECT_THROW(ShowErrorAndThrow(), DvCodeError);
    EXPECT_EQ(theTrace().LastErrorText(), u"Out of memory.");
  }).join();
  EXPECT_FALSE(ErrorsAreApart());
  EXPECT_EQ(theTrace().LastErrorText(), u"the program's");
  EXPECT_EQ(theTrace().LastErrorCode(), -1);
  EXPECT_TRUE(prompt.asked().empty());
  {
    // The apart scope's error does not leak into the program's last error, even on the main
    // thread.
    const ErrorsApart apart;
    ErrorMsg(u"apart");
  }
  EXPECT_EQ(theTrace().LastErrorText(), u"the program's");
}

TEST_F(TraceTest, FunctionLinesAreIndentedByDepthAndStamped) {
  // Two TRACE_FN objects in one block end in reverse order, giving the sequence E outer, E inner,
  // e inner, e outer. The inner name is indented two spaces both on entry and on exit.
  TraceTo(0, 1);
  {
    TRACE_FN("Drive::ReadSectors");
    TRACE_FN("Drive::IoThread");
  }
  std::string text = ReadFileText(tracePath);
  // Groups: indent, E or e, function name, then yy/mm/dd hh:mm:ss.
  std::regex line(R"(^( *)([Ee]) (\S+) (\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)$)");
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << text;
  const char* expect[][3] = {{"", "E", "Drive::ReadSectors"},
                             {"  ", "E", "Drive::IoThread"},
                             {"  ", "e", "Drive::IoThread"},
                             {"", "e", "Drive::ReadSectors"}};
  plat::LocalTime now = plat::Now();
  for (size_t i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    EXPECT_EQ(m[1].str(), expect[i][0]);
    EXPECT_EQ(m[2].str(), expect[i][1]);
    EXPECT_EQ(m[3].str(), expect[i][2]);
    // Only the two-digit year is compared with the clock; the other date and time fields are
    // checked for shape alone.
    EXPECT_EQ(std::stoi(m[4].str()), now.year - 2000);
  }
}

TEST_F(TraceTest, NothingIsWrittenWhileTheSwitchIsOff) {
  // With executionPath 0, TRACE_FN writes no line.
  TraceTo(0, 0);
  { TRACE_FN("Quiet::Function"); }
  EXPECT_EQ(ReadFileText(tracePath), "");
}

TEST_F(TraceTest, WithoutKeepOpenEveryLineIsOnDiskAtOnce) {
  TraceTo(0);
  TracePrintfA("first %d\n", 1);
  EXPECT_EQ(ReadFileText(tracePath), "first 1\n");
  // The UTF-16 argument is written as UTF-8: U+00E9 becomes the bytes C3 A9.
  TracePrintfW(u"second %s\n", u"\u00e9");
  EXPECT_EQ(ReadFileText(tracePath), "first 1\nsecond \xC3\xA9\n");
}

TEST_F(TraceTest, KeepOpenBuffersUntilClosedAndAppends) {
  // The old line must survive, so the kept-open file is opened for appending, not truncated.
  WriteFileText(tracePath, "old\n");
  TraceTo(1);
  TracePrintfA("new\n");
  TraceFileClose();
  EXPECT_EQ(ReadFileText(tracePath), "old\nnew\n");
}

TEST_F(TraceTest, UnopenableTraceFileIsASilentNoOp) {
  // The folder does not exist. TracePrintfA reports 0 bytes written, and TRACE_FN with entry lines
  // on must return quietly.
  theTrace().SetOptions(u"/nonexistent/dir/t.txt", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(TracePrintfA("x"), 0);
  { TRACE_FN("A::B"); }
}

TEST_F(TraceTest, PrintHexWritesCountedBytes) {
  TraceTo(0);
  // The first four bytes hold the count, 3, followed by those three bytes, so only 00 ab 7f are
  // printed. A null block prints nothing.
  uint8_t block[4 + 3] = {3, 0, 0, 0, 0x00, 0xAB, 0x7f};
  theTrace().PrintHex(block);
  theTrace().PrintHex(nullptr);
  EXPECT_EQ(ReadFileText(tracePath), "00ab7f\n");
}

// The hex dump's bytes, read back, equal what od reports for the same data.
TEST_F(TraceTest, HexDumpParsesBackLikeOd) {
  std::vector<uint8_t> data(1060);
  std::mt19937 rng(7);
  for (auto& b : data) b = uint8_t(rng());
  // Bytes 20..31 sit on the dump line that starts at offset 16, so that line's text column ends in
  // the first twelve letters of this text.
  std::memcpy(data.data() + 20, "Printable text", 14);
  std::string bin = dir + "/data.bin";
  WriteFileText(bin, std::string(data.begin(), data.end()));

  std::string dump = dir + "/dump.txt";
  FILE* f = fopen(dump.c_str(), "w");
  // 1060 bytes in 512-byte sectors from sector 100 span three sectors (512 + 512 + 36), giving the
  // headers Sector 100, 101 and 102.
  ASSERT_EQ(HexDumpSector(data.data(), 100, data.size(), 512, f), 0);
  fclose(f);
  std::string text = ReadFileText(dump);

  std::vector<uint8_t> parsed;
  std::stringstream ss(text);
  int headers = 0;
  for (std::string l; std::getline(ss, l);) {
    if (l.rfind("Sector ", 0) == 0) {
      EXPECT_EQ(l, "Sector " + std::to_string(100 + headers));
      ++headers;
      continue;
    }
    if (l.empty()) continue;
    // Each data line is a four-digit offset and a space (5 characters), sixteen bytes at 3
    // characters each (48), then at least the gap before the text column.
    ASSERT_GE(l.size(), 5u + 48 + 4);
    std::string hex = l.substr(5, 48);
    std::stringstream hs(hex);
    for (std::string h; hs >> h;) parsed.push_back(uint8_t(std::stoi(h, nullptr, 16)));
  }
  EXPECT_EQ(headers, 3);
  // -An drops addresses, -tx1 prints one hex pair per byte, and -v keeps repeated lines from being
  // folded into a *.
  std::string od = RunCommand("od -An -tx1 -v '" + bin + "'");
  std::vector<uint8_t> fromOd;
  std::stringstream os(od);
  for (std::string h; os >> h;) fromOd.push_back(uint8_t(std::stoi(h, nullptr, 16)));
  ASSERT_EQ(fromOd.size(), data.size());
  EXPECT_EQ(parsed, fromOd);
  // Five spaces are the last hex byte's trailing space plus the four-space gap before the text
  // column.
  EXPECT_NE(text.find("     ....Printable te\n"), std::string::npos) << text.substr(0, 300);
}

TEST_F(TraceTest, HexDumpShortLineIsPaddedAndMinusOneHasNoHeaders) {
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = uint8_t('A' + i);
  std::string dump = dir + "/short.txt";
  FILE* f = fopen(dump.c_str(), "w");
  // Sector -1 writes no header. The 20 bytes make one full line and one line of 4, whose 12 absent
  // bytes become 36 spaces so the text column stays aligned.
  ASSERT_EQ(HexDumpSector(data, -1, sizeof data, 512, f), 0);
  fclose(f);
  std::string expected =
      "0000 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50     ABCDEFGHIJKLMNOP\n"
      "0010 51 52 53 54 " + std::string(36, ' ') + "    QRST\n";
  EXPECT_EQ(ReadFileText(dump), expected);
}

// Sectors written to the trace folder are the bytes dd copies from the source.
TEST_F(TraceTest, TraceSectorsMatchDd) {
  TraceTo(0);
  std::string image = dir + "/image.bin";
  std::vector<uint8_t> data(64 * 512);
  std::mt19937 rng(11);
  for (auto& b : data) b = uint8_t(rng());
  WriteFileText(image, std::string(data.begin(), data.end()));

  const int64_t first = 17;
  const size_t count = 9;
  // The file name is first_count: with 255, 0 it has no prefix (17_9.dsk), and with 1, 2 it is
  // prefixed 1_2_.
  ASSERT_EQ(WriteTraceSectors(first, count * 512, 512, data.data() + first * 512, "dsk", 255, 0), 1);
  ASSERT_EQ(WriteTraceSectors(first, count * 512, 512, data.data() + first * 512, "dsk", 1, 2), 1);
  std::string plain = dir + "/17_9.dsk", numbered = dir + "/1_2_17_9.dsk";
  std::string ddOut = dir + "/dd.bin";
  // skip=17 count=9 with bs=512 copies the same sectors 17..25 from the image.
  std::string cmd = "dd if='" + image + "' of='" + ddOut + "' bs=512 skip=17 count=9 status=none";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFileText(plain), ReadFileText(ddOut));
  EXPECT_EQ(ReadFileText(numbered), ReadFileText(ddOut));

  // Filled with 0xEE so that any byte the read leaves untouched would fail the comparison.
  std::vector<uint8_t> back(count * 512, 0xEE);
  EXPECT_EQ(ReadTraceSectors(first, back.size(), 512, back.data(), 255, 0), 1);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + first * 512));
  EXPECT_TRUE(prompt.asked().empty());
  EXPECT_EQ(WriteTraceSectors(first, 512, 0, data.data(), "dsk", 255, 0), 0);  // sector size 0 refused
}

TEST_F(TraceTest, MissingOrShortSectorFileAsksThenZeroes) {
  TraceTo(0);
  std::vector<uint8_t> buf(1024, 0xEE);
  prompt.Push(kIdCancel);
  // Sector 5 with 1024 bytes of 512 names the file 5_2.dsk. Cancel after the first question
  // returns 0 and leaves the buffer all zero.
  EXPECT_EQ(ReadTraceSectors(5, buf.size(), 512, buf.data(), 255, 0), 0);
  ASSERT_EQ(prompt.asked().size(), 1u);  // Cancel ends the attempts
  EXPECT_EQ(prompt.asked()[0].text, FromUtf8("Missing " + dir + "/5_2.dsk"));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));

  WriteFileText(dir + "/5_2.dsk", std::string(700, 'x'));  // shorter than asked
  std::fill(buf.begin(), buf.end(), 0xEE);
  prompt.Push(kIdOk);
  prompt.Push(kIdOk);
  EXPECT_EQ(ReadTraceSectors(5, buf.size(), 512, buf.data(), 255, 0), 0);
  // The first question came from the Cancel run above, so two more questions make three.
  EXPECT_EQ(prompt.asked().size(), 3u);  // two attempts, two questions
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(TraceTest, SimulatedReadFolderTakesPrecedence) {
  TraceTo(0);
  const TempFolder otherTemp("simulated");
  std::string other = otherTemp.Path();
  WriteFileText(other + "/3_1.dsk", std::string(512, 'z'));
  // The simulated folder is searched in place of the trace folder, which has no 3_1.dsk, so the
  // read succeeds with its bytes.
  g_appState->simulatedReadFolder = FromUtf8(other);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(ReadTraceSectors(3, 512, 512, buf.data(), 255, 0), 1);
  EXPECT_EQ(buf[0], 'z');
}

TEST_F(TraceTest, SectorFileNeverOpensASourceForWriting) {
  std::string source = dir + "/source.img";
  WriteFileText(source, std::string(4096, 's'));
  // A path registered as a protected source is refused by OpenSectorFile: it returns -1, slot 0
  // stays empty, and the file's bytes are unchanged.
  theTrace().AddProtectedSource(source);
  int64_t pos = 0;
  EXPECT_EQ(theTrace().OpenSectorFile(source, 0, &pos), -1);
  EXPECT_EQ(theTrace().sectorFiles[0], -1);
  EXPECT_EQ(ReadFileText(source), std::string(4096, 's'));
  theTrace().RemoveProtectedSource(source);

  std::string out = dir + "/out.img";
  WriteFileText(out, "abc");
  int fd = theTrace().OpenSectorFile(out, 1, nullptr);  // a file is appended to
  ASSERT_GE(fd, 0);
  EXPECT_EQ(theTrace().WriteHandle("def", 3, 1), 3);
  // CloseHandles empties each slot back to -1.
  theTrace().CloseHandles();
  EXPECT_EQ(theTrace().sectorFiles[1], -1);
  EXPECT_EQ(ReadFileText(out), "abcdef");
}

TEST_F(TraceTest, TraceFileNames) {
  plat::LocalTime t = plat::Now();
  std::string today = DateTraceName(t.year, t.month, t.day);
  ASSERT_EQ(today.size(), 8u);
  EXPECT_NE(DateTraceName(t.year, t.month, t.day == 1 ? 2 : 1), today);
  struct Case {
    std::string name;
    int kind;
  } cases[] = {
      {"wubgrain.txt", 1},          {"WUBGRAIN.TXT", 1},         {today + ".txt", 1},
      {today + ".mbd", 2},          {"/var/log/" + today + ".MBD", 2}, {"C:\\x\\" + today + ".txt", 1},
      {"x/wubgrain.txt", 0},        {"disk.img", 0},             {today + ".dat", 0},
      {"", 0},
  };
  // Kind 1 is the fixed name in any case or today's date with .txt; kind 2 is the date with .mbd
  // in any case. Dated names count after either slash kind, while x/wubgrain.txt and other
  // extensions give 0.
  for (const auto& c : cases) EXPECT_EQ(IsTraceFileName(FromUtf8(c.name)), c.kind) << c.name;
}

TEST_F(TraceTest, ConcurrentErrorsNeverTear) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([k] {
      // Each thread writes 100 copies of its own letter and reads back the shared last error: any
      // thread's text may be seen, but never a mix of two.
      WString text(100, char16_t(u'a' + k));
      for (int i = 0; i < 2000; ++i) {
        ErrorMsg(text);
        WString seen = theTrace().LastErrorText();
        EXPECT_EQ(seen.size(), 100u);
        EXPECT_EQ(seen.find_first_not_of(seen[0]), WString::npos);
      }
    });
  for (auto& t : threads) t.join();
}

}  // namespace

// The trace file and the sector files never write through a planted link
// (the folder is often /tmp, the program may run as root), and new ones
// are the owner's only.
TEST_F(TraceTest, TraceAndSectorFilesDoNotFollowLinks) {
  const std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep"; }
  // Both the trace path and the sector file 7_1.dsk are links to victim before anything is opened.
  ASSERT_EQ(symlink(victim.c_str(), tracePath.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/7_1.dsk").c_str()), 0);
  TraceTo(0);
  // Neither write may go through a link: both report 0, and victim still reads keep.
  EXPECT_EQ(TracePrintfA("line\n"), 0);
  const uint8_t sector[512] = {1};
  EXPECT_EQ(WriteTraceSectors(7, 512, 512, sector, "dsk", 255, 0), 0);
  EXPECT_EQ(ReadFileText(victim), "keep");
  unlink(tracePath.c_str());
  EXPECT_GT(TracePrintfA("line\n"), 0);
  struct stat st;
  ASSERT_EQ(stat(tracePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A path that differs only in case is another file on Linux.
TEST_F(TraceTest, PathDifferingOnlyInCaseSwitchesFiles) {
  TraceTo(1);
  TracePrintfA("first\n");
  const std::string upper = dir + "/WUBGRAIN.TXT";
  // Changing to this path closes the kept-open lowercase file, so each file holds only the line
  // written while it was current.
  theTrace().SetOptions(FromUtf8(upper), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
  TracePrintfA("second\n");
  TraceFileClose();
  EXPECT_EQ(ReadFileText(tracePath), "first\n");
  EXPECT_EQ(ReadFileText(upper), "second\n");
}
