// Options > Trace: the Trace dialog (template 141) over the rules of
// diagnostics/DebugDlg.h, and the name prompt it opens (template 300).
#pragma once
#include <functional>

#include "diagnostics/DebugDlg.h"
#include "ui/DialogBase.h"

class QCheckBox;
class QLineEdit;

class CTraceDialog : public CDvDialog {
  Q_OBJECT
 public:
  enum { IDD = 141, kStopTracing = 1105 };
  explicit CTraceDialog(QWidget* parent = nullptr);
  void accept() override;
  const CDebugDlg& Rules() const { return rules_; }
  // The prompts the dialog opens (the tests script them).
  CDebugDlg::Asks asks;

 private:
  void Load();
  void Store();
  CDebugDlg rules_;
  QCheckBox* box(int id) const;
};

// Said after OK on a RAID source with the RAID and I/O boxes on.
inline constexpr char16_t kRaidDiagnosticsNote[] =
    u"The RAID box is on: when this RAID set is scanned, the RAID diagnostics read its members side by side into "
    u"the I/O trace for support. The scan mode stays as you chose it.";

// What the name prompt says of the name it asks for.
inline constexpr char16_t kTraceNameHint[] =
    u"Type the trace file name that support gave you: eight letters and .txt (.mbd with the execution path), made "
    u"for the day it is given.";
inline constexpr char16_t kContentCodeHint[] = u"Type the content code that support gave you: DVC and a number.";

// The one-line prompt: mode 0 a trace file name, 1 a content code.
bool AskDebugFn(QWidget* parent, int mode, WString* text);
