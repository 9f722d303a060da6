/*
 * Tests the debug dialog's OK step, its option boxes and how they set the global trace switches,
 * the trace file path and the sector trace mode. Each test builds a CDebugDlg, fills its public
 * fields, and calls OnOk or a box handler with an Asks set whose lambdas stand in for the name,
 * code and Replace-or-Append questions. A ScriptedPrompt installed as the prompt service records
 * every message shown, so a test can check the last one. Tests that change global trace state hold
 * a TraceState, so the state is put back when the test ends.
 */
#include "diagnostics/DebugDlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// The trace state as it was, back after each test.
struct TraceState {
  WString path = theTrace().TraceFilePath();
  // The order here matches SetOptions' parameters, so the destructor can pass values[0] to
  // values[10] straight back.
  int32_t values[11] = {traceExecutionPath,   traceRaid,    traceMft,     traceIo,  traceContent,
                        traceCompression,     traceUnixFsA, traceUnixFsB, traceHfs, traceKeepFileOpen,
                        traceSequentialSearch};
  int32_t mode = sectorTraceMode;
  ~TraceState() {
    theTrace().SetOptions(path, values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
                          values[8], values[9], values[10]);
    sectorTraceMode = mode;
  }
};

// Installs a scripted prompt for its lifetime and removes it again, so a later test never sees
// stale answers.
struct Prompts {
  ScriptedPrompt prompt;
  explicit Prompts(std::vector<int> answers = {}) : prompt(std::move(answers)) { SetPromptService(&prompt); }
  ~Prompts() { SetPromptService(nullptr); }
  WString Last() const {
    const auto a = prompt.asked();
    // Gives an empty string when nothing was asked, which the accepted cases rely on.
    return a.empty() ? WString() : a.back().text;
  }
};

// Answers every question at once: the name question always succeeds, the code question succeeds
// only for a non-empty code, and Replace or Append always returns `replace`.
CDebugDlg::Asks Answers(WString name = u"wubgrain.txt", int replace = 0, WString code = u"") {
  CDebugDlg::Asks a;
  a.traceFileName = [name](WString* out) {
    *out = name;
    return true;
  };
  a.contentCode = [code](WString* out) {
    *out = code;
    // With the default empty code this reports the question as declined.
    return !code.empty();
  };
  a.replaceOrAppend = [replace](WStringView) { return replace; };
  return a;
}

}  // namespace

// OK's folder checks, as a table: each refusal keeps the dialog open.
TEST(DebugDlg, FolderChecks) {
  const TraceState keep;
  const TempFolder temp("debugdlg");
  const WString missing = FromUtf8(temp.Path() + "/none");
  struct Case {
    WString folder;
    WString message;  // empty: accepted
  } cases[] = {
      {u"", u"Please read and check the WARNING above and specify the full path of the trace folder (e.g. /tmp/trace)."},
      {u"/a",
       u"Please read and check the WARNING above and specify the full path of the trace folder (e.g. /tmp/trace)."},
      {u"trace/here",
       u"Please read and check the WARNING above and specify the full path of the trace folder (e.g. /tmp/trace)."},
      {u"/proc/trace", u"Data cannot be saved to a system folder."},
      {u"/usr/share", u"Data cannot be saved to a system folder."},
      {missing, u"The trace folder " + missing + u" does not exist. Make it first, or choose a folder that exists."},
      {FromUtf8(temp.Path()), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.folder));
    // A fresh prompt and dialog for each case, so a message left by an earlier case cannot pass
    // for this one.
    Prompts p;
    CDebugDlg d;
    // Marks the warning as read, so each case is judged on its folder alone.
    d.warningRead = true;
    d.folder = c.folder;
    const auto r = d.OnOk(Answers());
    if (!c.message.empty()) {
      EXPECT_EQ(r, CDebugDlg::Result::kStay);
      EXPECT_EQ(p.Last(), c.message);
    } else {
      EXPECT_EQ(r, CDebugDlg::Result::kOk);
    }
  }
}

// After OK the switches are the boxes, in SetOptions' order (the Unix box
// twice); the fixed name turns the function trace off.
TEST(DebugDlg, OkAppliesTheBoxes) {
  const TraceState keep;
  const TempFolder temp("debugdlg");
  Prompts p;
  CDebugDlg d;
  d.folder = FromUtf8(temp.Path());
  d.executionPath = true;
  d.io = true;
  d.mft = false;
  d.raid = true;
  d.compression = true;
  d.unixFs = true;
  d.hfs = false;
  d.buffering = false;
  d.sequential = true;
  d.interval = 7;
  ASSERT_EQ(d.OnOk(Answers()), CDebugDlg::Result::kOk);
  EXPECT_EQ(theTrace().TraceFilePath(), FromUtf8(temp.Path() + "/wubgrain.txt"));
  const int32_t got[] = {traceExecutionPath,   traceRaid,    traceMft,     traceIo,  traceContent,
                         traceCompression,     traceUnixFsA, traceUnixFsB, traceHfs, traceKeepFileOpen,
                         traceSequentialSearch};
  // Trace: executionPath is on but gives 0 because of the fixed name, unixFs sets both Unix
  // switches (1, 1), and buffering off gives traceKeepFileOpen 0.
  const int32_t want[] = {0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(sectorTraceMode, 7);
  struct stat st;
  // OK creates the trace file in the folder, not just the path.
  EXPECT_EQ(stat((temp.Path() + "/wubgrain.txt").c_str(), &st), 0);
  // Opened again: the boxes show the switches.
  CDebugDlg again;
  again.Start();
  EXPECT_TRUE(again.warningRead);
  // The folder reads back with a trailing separator.
  EXPECT_EQ(again.folder, FromUtf8(temp.Path() + "/"));
  EXPECT_FALSE(again.mft);
  EXPECT_TRUE(again.compression);
  EXPECT_EQ(again.interval, 7);
}

// The file name: a bad one is refused and clears the path; an existing
// file asks Replace or Append.
TEST(DebugDlg, TraceFileNameAndExistingFile) {
  const TraceState keep;
  const TempFolder temp("debugdlg");
  const std::string file = temp.Path() + "/wubgrain.txt";
  {
    Prompts p;
    CDebugDlg d;
    d.folder = FromUtf8(temp.Path());
    EXPECT_EQ(d.OnOk(Answers(u"notes.txt")), CDebugDlg::Result::kStay);
    EXPECT_EQ(p.Last(), FormatW(kBadTraceNameMessage, u"notes.txt"));
    EXPECT_TRUE(d.tracePath.empty());
  }
  struct Case {
    int answer;
    CDebugDlg::Result result;
    std::string content;
  } cases[] = {
      {0, CDebugDlg::Result::kOk, ""}, {1, CDebugDlg::Result::kOk, "old\n"}, {2, CDebugDlg::Result::kStay, "old\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Sets an empty trace path so no trace file is named while the test writes "old\n" and reads
    // the file back.
    theTrace().SetOptions(u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    { std::ofstream(file) << "old\n"; }
    Prompts p;
    CDebugDlg d;
    d.folder = FromUtf8(temp.Path());
    int asked = 0;
    CDebugDlg::Asks a = Answers();
    // The comma operator counts the question, then returns the case's answer: 0 empties the file,
    // 1 keeps "old\n", 2 keeps the dialog open.
    a.replaceOrAppend = [&](WStringView) { return ++asked, c.answer; };
    EXPECT_EQ(d.OnOk(a), c.result);
    // Each case asks exactly once, since the file always exists beforehand.
    EXPECT_EQ(asked, 1);
    theTrace().SetOptions(u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(ReadFileText(file), c.content);
  }
}

// The Content box and the Unix and HFS boxes.
TEST(DebugDlg, ContentAndFileSystemBoxes) {
  struct Code {
    WString code;
    bool box;
    int32_t count;
  } codes[] = {{u"DVC 10", false, 0}, {u"DVC 11", true, 11}, {u"XYZ 50", false, 0}, {u"DVC 5x", false, 0}};
  for (const Code& c : codes) {
    SCOPED_TRACE(ToUtf8(c.code));
    CDebugDlg d;
    d.OnContentBox(true, Answers(u"", 0, c.code));
    EXPECT_EQ(d.content, c.box);
    EXPECT_EQ(d.contentCount, c.count);
  }
  CDebugDlg d;
  d.contentCount = 20;
  d.OnContentBox(false, Answers());
  // Unchecking the box resets the count to zero.
  EXPECT_EQ(d.contentCount, 0);
  struct Interval {
    int32_t before, after;
  } intervals[] = {{0, 1}, {5, 5}};
  for (const Interval& i : intervals) {
    CDebugDlg u;
    u.interval = i.before;
    u.OnUnixFsBox(true);
    EXPECT_EQ(u.interval, i.after);
    CDebugDlg h;
    h.interval = i.before;
    h.OnHfsBox(true);
    EXPECT_EQ(h.interval, i.after);
  }
}

// Intervals 9997 to 9999 say what they do.
TEST(DebugDlg, SectorModesShowTheirNotices) {
  const TraceState keep;
  const TempFolder temp("debugdlg");
  struct Case {
    int32_t interval;
    const char16_t* notice;
  } cases[] = {{9997, u"Save XFS files to trace folder"},
               {9998, u"Reading sectors from trace folder"},
               {9999, u"Writing sectors to trace folder"}};
  for (const Case& c : cases) {
    // Two OK answers are scripted, one for each prompt OK may show; the last message shown must be
    // the mode's notice.
    Prompts p({kIdOk, kIdOk});
    CDebugDlg d;
    d.folder = FromUtf8(temp.Path());
    d.interval = c.interval;
    EXPECT_EQ(d.OnOk(Answers(u"wubgrain.txt", 0)), CDebugDlg::Result::kOk);
    EXPECT_EQ(p.Last(), c.notice);
  }
}
