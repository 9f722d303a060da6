/*
 * Builds the Trace options dialog and the one-line prompt it opens for a trace file name or a
 * content code. The dialog mirrors a CDebugDlg rules object: Load copies the rules into the
 * controls and Store copies the controls back. A click on the content, Ext3/UFS/XFS or HFS box
 * stores, lets the rules react, then reloads, so the rules decide what every control shows. OK
 * hands the rules the asks callbacks, which may open the prompt or a replace/append question, and
 * the rules' answer picks accept, reject or stay.
 */
#include "ui/TraceDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "diagnostics/DebugFn.h"
#include "foundation/Messages.h"
#include "platform/Format.h"
#include "ui/PromptDialogs.h"
#include "ui/QtPrompt.h"

namespace {

// Pairs a control id with its check box label; kBoxes is matched by index with the bool arrays in
// Load and Store, so adding or reordering an entry means changing both arrays the same way.
struct Box {
  int id;
  const char16_t* label;
};
constexpr Box kBoxes[] = {{1014, u"&Execution path"},
                          {1088, u"&I/O"},
                          {1087, u"&MFT"},
                          {1085, u"R&AID (RAID sets only)"},
                          {1098, u"&Content"},
                          {1134, u"Com&pression"},
                          {1352, u"Ext&3/UFS/XFS"},
                          {1353, u"&HFS/HFS+"},
                          {1232, u"Use I&/O buffering for speed."},
                          {1251, u"Se&quential search."}};

}  // namespace

// Mode 1 picks the content-code wording and any other mode the trace filename wording. Cancel
// returns false and leaves *text untouched. On OK the typed text goes through CDebugFn::OnOk and
// the caller gets GetFileName's result, not the raw text.
bool AskDebugFn(QWidget* parent, int mode, WString* text) {
  QDialog d(parent);
  d.setObjectName(QStringLiteral("CDebugFn"));
  d.setWindowTitle(mode == 1 ? QStringLiteral("Content Code") : QStringLiteral("Trace Filename"));
  auto* v = new QVBoxLayout(&d);
  auto* hint = new QLabel(ToQ(mode == 1 ? kContentCodeHint : kTraceNameHint), &d);
  hint->setObjectName(QStringLiteral("hint"));
  hint->setWordWrap(true);
  v->addWidget(hint);
  auto* label = new QLabel(mode == 1 ? QStringLiteral("&Content code:") : QStringLiteral("&Trace filename:"), &d);
  auto* edit = new QLineEdit(&d);
  edit->setObjectName(QStringLiteral("ctl1158"));
  label->setBuddy(edit);
  v->addWidget(label);
  v->addWidget(edit);
  // Wide enough for the whole title beside the frame's buttons.
  d.setMinimumWidth(std::max(380, d.fontMetrics().horizontalAdvance(d.windowTitle()) + 160));
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* ok = new QPushButton(OkText(), &d);
  ok->setDefault(true);
  auto* cancel = new QPushButton(CancelText(), &d);
  row->addWidget(ok);
  row->addWidget(cancel);
  v->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  // Only an accepted dialog goes on to fill *text.
  if (RunDialog(d) != QDialog::Accepted) return false;
  CDebugFn fn;
  fn.mode = mode;
  fn.OnOk(FromQ(edit->text()));
  *text = fn.GetFileName();
  return true;
}

// Each control is registered by id through Reg, so Load, Store, box and the handlers below find it
// later by id rather than by pointer.
CTraceDialog::CTraceDialog(QWidget* parent) : CDvDialog(parent, "CDebugDlg", kTraceHelpTopic) {
  setWindowTitle(QStringLiteral("Trace"));
  auto* v = new QVBoxLayout(this);
  auto* warning = new QLabel(
      QStringLiteral("WARNING\nThe trace folder must not be created on the drive containing lost data. Writing to that "
                     "drive may cause lost data to be permanently overwritten and unrecoverable."),
      this);
  warning->setWordWrap(true);
  v->addWidget(warning);
  // This box gates the folder edit and Browse: Load disables both while rules_.warningRead is
  // false, and the toggled handler below follows later clicks.
  v->addWidget(Reg(new QCheckBox(QStringLiteral("I have read the &WARNING above."), this), 1128));
  auto* folderRow = new QHBoxLayout;
  auto* folderLabel = new QLabel(QStringLiteral("Trace &folder:"), this);
  auto* folder = Reg(new QLineEdit(this), 1027);
  folderLabel->setBuddy(folder);
  auto* browse = Reg(new QPushButton(QStringLiteral("&Browse..."), this), 1129);
  folderRow->addWidget(folderLabel);
  folderRow->addWidget(folder, 1);
  folderRow->addWidget(browse);
  v->addLayout(folderRow);
  auto* grid = new QGridLayout;
  int i = 0;
  for (const Box& b : kBoxes) {
    // Two boxes to a row: i / 2 is the row and i % 2 the column, so entry 0 lands at (0,0), entry
    // 1 at (0,1) and entry 2 at (1,0), and the ten boxes fill five rows.
    grid->addWidget(Reg(new QCheckBox(ToQ(b.label), this), b.id), i / 2, i % 2);
    ++i;
  }
  v->addLayout(grid);
  auto* intervalRow = new QHBoxLayout;
  auto* intervalLabel = new QLabel(QStringLiteral("Inter&val:"), this);
  auto* interval = Reg(new QLineEdit(this), 1158);
  // Only up to nine ASCII digits pass, and an empty field passes too. Nine digits stay below
  // 1,000,000,000, which fits an int, so Store's toInt cannot overflow; an empty field reads as 0.
  interval->setValidator(new AcceptValidator(
      [](WStringView t) {
        return t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
      },
      interval));
  intervalLabel->setBuddy(interval);
  intervalRow->addWidget(intervalLabel);
  intervalRow->addWidget(interval);
  intervalRow->addStretch();
  v->addLayout(intervalRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = Reg(new QPushButton(OkText(), this), 1028);
  ok->setDefault(true);
  auto* cancel = Reg(new QPushButton(CancelText(), this), 1104);
  // Stop is usable only while tracing is on. It is inserted at index 0, before the stretch, so it
  // sits at the left, apart from OK and Cancel.
  auto* stop = Reg(new QPushButton(QStringLiteral("&Stop Tracing"), this), kStopTracing);
  stop->setEnabled(CDebugDlg::TracingOn());
  buttons->insertWidget(0, stop);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  v->addLayout(buttons);

  // replaceOrAppend maps the question's result to the rules' code: 6 gives 0, 7 gives 1 and
  // anything else gives 2.
  asks.traceFileName = [this](WString* name) { return AskDebugFn(this, 0, name); };
  asks.contentCode = [this](WString* code) { return AskDebugFn(this, 1, code); };
  asks.replaceOrAppend = [this](WStringView path) {
    CExist exist(this);
    exist.SetText(FormatW(Msg(140), WString(path)));
    RunDialog(exist);
    return exist.result == 6 ? 0 : exist.result == 7 ? 1 : 2;
  };

  // The rules are started before the first Load, so the controls open on the started state. The
  // handlers are connected only after that Load.
  rules_.Start();
  Load();
  auto* warn = Ctl<QCheckBox>(1128);
  // toggled also fires on setChecked, which is why Load blocks this box's signals and sets the
  // enabled state itself.
  connect(warn, &QCheckBox::toggled, this, [folder, browse](bool on) {
    folder->setEnabled(on);
    browse->setEnabled(on);
  });
  // The chooser starts at the folder already typed; a cancelled chooser returns an empty string,
  // which leaves the field as it was.
  connect(browse, &QPushButton::clicked, this, [this, folder] {
    const QString start = folder->text();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Browse for the trace folder"), start);
    if (!chosen.isEmpty()) folder->setText(chosen);
  });
  // These handlers use clicked, not toggled, so Load's setChecked calls do not run them again.
  // Store comes first so the rules see every control's current value, and Load then shows whatever
  // the rules changed.
  connect(box(1098), &QCheckBox::clicked, this, [this](bool on) {
    Store();
    rules_.OnContentBox(on, asks);
    Load();
  });
  connect(box(1352), &QCheckBox::clicked, this, [this](bool on) {
    Store();
    rules_.OnUnixFsBox(on);
    Load();
  });
  connect(box(1353), &QCheckBox::clicked, this, [this](bool on) {
    Store();
    rules_.OnHfsBox(on);
    Load();
  });
  connect(ok, &QPushButton::clicked, this, &CTraceDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Stop closes through reject, so edits made in the dialog are not stored into the rules.
  connect(stop, &QPushButton::clicked, this, [this] {
    CDebugDlg::StopTracing();
    ShowMessage(kMbIconInformation, u"Tracing is off: the trace files are closed and every trace switch is off.");
    QDialog::reject();
  });
}

QCheckBox* CTraceDialog::box(int id) const { return Ctl<QCheckBox>(id); }

// Only box 1128 needs a signal blocker here, because setChecked on the other boxes emits toggled
// but not the clicked signal the rule handlers listen to.
void CTraceDialog::Load() {
  const QSignalBlocker b1(box(1128));
  box(1128)->setChecked(rules_.warningRead);
  Ctl<QLineEdit>(1027)->setText(ToQ(rules_.folder));
  Ctl<QLineEdit>(1027)->setEnabled(rules_.warningRead);
  Control(1129)->setEnabled(rules_.warningRead);
  const bool values[] = {rules_.executionPath, rules_.io,     rules_.mft, rules_.raid,      rules_.content,
                         rules_.compression,   rules_.unixFs, rules_.hfs, rules_.buffering, rules_.sequential};
  for (size_t i = 0; i < std::size(kBoxes); ++i) box(kBoxes[i].id)->setChecked(values[i]);
  Ctl<QLineEdit>(1158)->setText(QString::number(rules_.interval));
}

void CTraceDialog::Store() {
  rules_.warningRead = box(1128)->isChecked();
  rules_.folder = FromQ(Ctl<QLineEdit>(1027)->text());
  bool* values[] = {&rules_.executionPath, &rules_.io,     &rules_.mft, &rules_.raid,      &rules_.content,
                    &rules_.compression,   &rules_.unixFs, &rules_.hfs, &rules_.buffering, &rules_.sequential};
  for (size_t i = 0; i < std::size(kBoxes); ++i) *values[i] = box(kBoxes[i].id)->isChecked();
  // Text the validator passed converts to an int, and an empty field converts to 0.
  rules_.interval = Ctl<QLineEdit>(1158)->text().toInt();
}

// On kOk the controls are reloaded before closing, so they match the rules that Rules() exposes.
// kStay keeps the dialog open with the folder field focused, and kCancel closes it as a reject.
void CTraceDialog::accept() {
  Store();
  switch (rules_.OnOk(asks)) {
    case CDebugDlg::Result::kOk:
      Load();
      QDialog::accept();
      break;
    case CDebugDlg::Result::kCancel: QDialog::reject(); break;
    case CDebugDlg::Result::kStay:
      Load();
      Ctl<QLineEdit>(1027)->setFocus();
      break;
  }
}
