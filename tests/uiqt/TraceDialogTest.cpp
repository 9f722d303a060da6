// Options > Trace and the support branch of Disk Image Create, from the
// window, offscreen, with scripted prompts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "diagnostics/IoTraceFormat.h"
#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "storage/IoTrace.h"
#include "storage/RaidSettings.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/RaidMembers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"
#include "tests/uiqt/WindowTest.h"
#include "ui/SupportDialog.h"
#include "ui/TraceDialog.h"
#include "ui/core/Activity.h"

namespace {

class TraceDialogTest : public WindowTest {
 protected:
  void TearDown() override {
    theIoTrace().Close();
    theTrace().SetOptions(u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    sectorTraceMode = 1;
    if (g_appState) g_appState->supportOption = 0;
    WindowTest::TearDown();
  }
  // An empty 8 MiB image in `temp`, picked in Look in.
  void PickEmptyImage(const TempFolder& temp) {
    const std::string image = temp.Path() + "/disk.img";
    ASSERT_EQ(RunCommandStatus("truncate -s 8M '" + image + "'").rc, 0);
    Pick(image);
  }
};

}  // namespace

// The dialog as a user fills it: the warning box opens the folder, a name
// is asked for, OK applies the boxes and opens the binary trace in the
// folder.
TEST_F(TraceDialogTest, TraceCommandOpensTheBinaryTrace) {
  const TempFolder temp("tracedlg");
  bool defaultsChecked = false;
  handlers["CTraceDialog"] = [&](QDialog& d) {
    auto& t = static_cast<CTraceDialog&>(d);
    EXPECT_FALSE(t.Ctl<QLineEdit>(1027)->isEnabled());
    // The defaults with no trace set: I/O, MFT, RAID, Unix, HFS, buffering
    // and sequential on; execution path, content and compression off.
    const std::pair<int, bool> boxes[] = {{1014, false}, {1088, true}, {1087, true}, {1085, true}, {1098, false},
                                          {1134, false}, {1352, true}, {1353, true}, {1232, true}, {1251, true}};
    for (const auto& [id, on] : boxes) EXPECT_EQ(t.Ctl<QCheckBox>(id)->isChecked(), on) << id;
    defaultsChecked = true;
    t.Ctl<QCheckBox>(1128)->click();
    EXPECT_TRUE(t.Ctl<QLineEdit>(1027)->isEnabled());
    t.Ctl<QLineEdit>(1027)->setText(QString::fromStdString(temp.Path()));
    t.Ctl<QCheckBox>(1014)->setChecked(true);  // the fixed name turns it off
    t.asks.traceFileName = [](WString* name) {
      *name = u"wubgrain.txt";
      return true;
    };
    t.accept();
    return t.result();
  };
  View()->OnCommand(cmd::kTrace);
  EXPECT_TRUE(defaultsChecked);
  EXPECT_EQ(theTrace().TraceFilePath(), FromUtf8(temp.Path() + "/wubgrain.txt"));
  EXPECT_EQ(traceExecutionPath.load(), 0);
  EXPECT_EQ(traceIo.load(), 1);
  EXPECT_TRUE(theIoTrace().IsOpen());
  theIoTrace().Close();
  EXPECT_EQ(RunCommand("ls '" + temp.Path() + "' | grep -c '^Marbrix_.*_0[01].bin$' | tr -d '\\n'"), "2");
  // The pair passes dviotrace's check.
  const std::string log = RunCommand("ls '" + temp.Path() + "'/Marbrix_*_01.bin | head -1 | tr -d '\\n'");
  EXPECT_EQ(iotrace::CheckFiles(log).problem, "") << log;
}

// OK leaves the scan mode as the user chose it; on a RAID set it says that
// the RAID diagnostics will run there. Stop Tracing, enabled while tracing
// is on, switches it all off.
TEST_F(TraceDialogTest, OkKeepsTheScanModeAndStopTracingEndsTheTrace) {
  const TempFolder temp("tracedlg");
  PickEmptyImage(temp);
  ASSERT_FALSE(HasFatalFailure());
  const std::string image = temp.Path() + "/disk.img";
  bool stopEnabled = true;
  handlers["CTraceDialog"] = [&](QDialog& d) {
    auto& t = static_cast<CTraceDialog&>(d);
    stopEnabled = t.Control(CTraceDialog::kStopTracing)->isEnabled();
    t.Ctl<QCheckBox>(1128)->setChecked(true);
    t.Ctl<QLineEdit>(1027)->setText(QString::fromStdString(temp.Path()));
    EXPECT_TRUE(t.Ctl<QCheckBox>(1085)->isChecked());
    EXPECT_TRUE(t.Ctl<QCheckBox>(1088)->isChecked());
    t.asks.traceFileName = [](WString* name) {
      *name = u"wubgrain.txt";
      return true;
    };
    t.asks.replaceOrAppend = [](WStringView) { return 1; };
    t.accept();
    return t.result();
  };
  const size_t asked = prompt.asked().size();
  View()->OnCommand(cmd::kTrace);
  EXPECT_FALSE(stopEnabled);
  EXPECT_TRUE(theIoTrace().IsOpen());
  EXPECT_EQ(g_scanMode.load(), 0);
  EXPECT_EQ(prompt.asked().size(), asked);  // nothing to say on a plain disk
  // A RAID 0 set of two members as the source: the note, the mode kept.
  const std::string prefix = temp.Path() + "/m";
  ASSERT_EQ(RunCommandStatus("python3 '" DV_SOURCE_DIR "/tests/tools/mkraid.py' --level 0 --members 2 '" + image +
                             "' '" + prefix + "'")
                .rc,
            0);
  const std::string def = "RAID0(" + prefix + "0<0:8191>," + prefix + "1<0:8191>)";
  const std::unique_ptr<Drive> set = raid_test::OpenSetWith(def, u"64:1:1:0:0");
  ASSERT_TRUE(set);
  Drive* before = g_currentDrive;
  g_currentDrive = set.get();
  View()->OnCommand(cmd::kTrace);
  g_currentDrive = before;
  EXPECT_TRUE(stopEnabled);
  EXPECT_EQ(LastText(), WString(kRaidDiagnosticsNote));
  EXPECT_EQ(g_scanMode.load(), 0);
  // Stop Tracing.
  handlers["CTraceDialog"] = [&](QDialog& d) {
    auto& t = static_cast<CTraceDialog&>(d);
    stopEnabled = t.Control(CTraceDialog::kStopTracing)->isEnabled();
    if (stopEnabled) qobject_cast<QPushButton*>(t.Control(CTraceDialog::kStopTracing))->click();
    return t.result();
  };
  View()->OnCommand(cmd::kTrace);
  EXPECT_TRUE(stopEnabled);
  EXPECT_EQ(LastText(), u"Tracing is off: the trace files are closed and every trace switch is off.");
  EXPECT_FALSE(theIoTrace().IsOpen());
  EXPECT_TRUE(theTrace().TraceFilePath().empty());
  EXPECT_EQ(traceIo.load(), 0);
  EXPECT_EQ(traceRaid.load(), 0);
  View()->OnCommand(cmd::kTrace);
  EXPECT_FALSE(stopEnabled);
}

// The name prompt says where the name comes from, shows no literal "&"
// and its whole title; an ordinary name is refused saying what a trace
// file name is; a missing trace folder is named in words.
TEST_F(TraceDialogTest, TheNamePromptAndItsRefusalsExplainThemselves) {
  const TempFolder temp("tracedlg");
  std::string folder = temp.Path();
  handlers["CTraceDialog"] = [&](QDialog& d) {
    auto& t = static_cast<CTraceDialog&>(d);
    t.Ctl<QCheckBox>(1128)->setChecked(true);
    t.Ctl<QLineEdit>(1027)->setText(QString::fromStdString(folder));
    t.accept();
    return t.result();
  };
  int prompts = 0;
  handlers["QDialog"] = [&](QDialog& d) {
    EXPECT_EQ(d.objectName(), QStringLiteral("CDebugFn"));
    prompts++;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Trace Filename"));
    d.adjustSize();
    EXPECT_GE(d.width(), d.fontMetrics().horizontalAdvance(d.windowTitle()) + 160);
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("hint"))->text(), QString::fromUtf16(kTraceNameHint));
    auto* edit = d.findChild<QLineEdit*>(QStringLiteral("ctl1158"));
    // The "&" of every label is a mnemonic (a buddy), never shown.
    for (QLabel* l : d.findChildren<QLabel*>()) {
      if (l->text().contains(QLatin1Char('&'))) {
        EXPECT_EQ(l->buddy(), edit) << l->text().toStdString();
      }
    }
    edit->setText(QStringLiteral("mytrace.txt"));
    return int(QDialog::Accepted);
  };
  View()->OnCommand(cmd::kTrace);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(LastText(), FormatW(kBadTraceNameMessage, u"mytrace.txt"));
  EXPECT_TRUE(theTrace().TraceFilePath().empty());
  folder = temp.Path() + "/none";
  View()->OnCommand(cmd::kTrace);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(ToUtf8(LastText()),
            "The trace folder " + folder + " does not exist. Make it first, or choose a folder that exists.");
  // The refusals speak of this system's folders.
  for (const auto& [typed, said] : std::vector<std::pair<std::string, std::string>>{
           {"", "Please read and check the WARNING above and specify the full path of the trace folder "
                "(e.g. /tmp/trace)."},
           {"/usr/share", "Data cannot be saved to a system folder."}}) {
    folder = typed;
    View()->OnCommand(cmd::kTrace);
    EXPECT_EQ(ToUtf8(LastText()), said) << typed;
  }
  EXPECT_EQ(prompts, 1);
}

// With the options file's "Support Command" set, Disk Image Create opens
// the support command.
TEST_F(TraceDialogTest, SupportOptionOpensTheSupportCommand) {
  const TempFolder temp("tracedlg");
  PickEmptyImage(temp);
  ASSERT_FALSE(HasFatalFailure());
  std::string text;
  handlers["CMacroDialog"] = [&](QDialog& d) {
    auto& m = static_cast<CMacroDialog&>(d);
    m.findChild<QLineEdit*>(QStringLiteral("ctl1466"))->setText(QStringLiteral("dumpzdva"));
    m.accept();
    text = ToUtf8(m.macro.message);
    return int(QDialog::Rejected);
  };
  g_appState->supportOption = 1;
  View()->OnCommand(cmd::kDiskImageCreate);
  EXPECT_EQ(text, "Wrong usage.");
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back(), "CMacroDialog");
}

// A Look-in source that holds the trace folder is refused with message
// 125, and the dialog refuses a folder on the open source.
TEST_F(TraceDialogTest, TraceFolderOnTheSourceIsRefused) {
  if (geteuid() != 0 || RunCommand("command -v mkfs.ext4").empty()) GTEST_SKIP() << "root and mkfs.ext4 needed";
  const TempFolder temp("tracedlg");
  const std::string fs = temp.Path() + "/fs.img", mnt = temp.Path() + "/mnt";
  ASSERT_EQ(RunCommandStatus("truncate -s 16M '" + fs + "' && mkdir '" + mnt + "'").rc, 0);
  LoopDevice dev(fs);
  if (dev.path().empty()) GTEST_SKIP() << "no loop device";
  ASSERT_EQ(RunCommandStatus("mkfs.ext4 -q -F '" + dev.path() + "' && mount '" + dev.path() + "' '" + mnt + "'").rc, 0);
  struct Unmount {
    std::string m;
    ~Unmount() { RunCommand("umount '" + m + "' 2>/dev/null"); }
  } unmount{mnt};
  // The dialog with the image open (mounted through the loop device):
  // "cannot reside".
  Pick(fs);
  ASSERT_FALSE(HasFatalFailure());
  handlers["CTraceDialog"] = [&](QDialog& d) {
    auto& t = static_cast<CTraceDialog&>(d);
    t.Ctl<QCheckBox>(1128)->click();
    t.Ctl<QLineEdit>(1027)->setText(QString::fromStdString(mnt));
    t.accept();
    return int(QDialog::Rejected);
  };
  View()->OnCommand(cmd::kTrace);
  EXPECT_EQ(LastText(), u"The trace folder cannot reside on the drive holding the lost data.");
  // The trace set in that mount: picking the image again gives 125.
  theTrace().SetOptions(FromUtf8(mnt + "/wubgrain.txt"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
  const int row = View()->LookIn()->FindRow(FromUtf8(fs));
  ASSERT_GE(row, 0);
  View()->LookIn()->setCurrentIndex(row);
  View()->OnLookInSelChange();
  EXPECT_EQ(LastText(), Msg(125));
}
