/*
 * Asks whether to write a session file, a CSV list, or both, and where. The public fields
 * saveSession, createCsv, sessionName and csvName hold the dialog's state: WriteControls copies
 * them into the widgets and ReadControls copies the widgets back, so each handler reads first,
 * acts on the fields, then writes or re-enables. OK checks each chosen name in turn and closes
 * only when all pass. OnSessionSave then reads the fields from the accepted dialog.
 */
#include "ui/SaveSessionDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "storage/Drive.h"
#include "ui/PromptDialogs.h"
#include "ui/QtPrompt.h"
#include "ui/SourceDialogs.h"
#include "ui/core/SessionRules.h"

CSaveSessionDlg::CSaveSessionDlg(QWidget* parent, bool folderDisplay, Drive* drive)
    : CDvDialog(parent, "CSaveSessionDlg", u"html\\afxc0zmt.htm"), folderDisplay_(folderDisplay), drive_(drive) {
  setWindowTitle(QStringLiteral("Saving the Current Session"));
  auto* grid = new QGridLayout(this);
  auto* intro = Reg(new QLabel(QStringLiteral("This command creates a session file that can be reloaded later.\n\n"
                                              "Warning: The file must not be created on the drive containing the "
                                              "lost data."),
                               this),
                    kIntro);
  intro->setWordWrap(true);
  grid->addWidget(intro, 0, 0, 1, 3);
  saveBox_ = Reg(new QCheckBox(QStringLiteral("&Save session."), this), kSaveSession);
  grid->addWidget(saveBox_, 1, 0, 1, 3);
  auto* sessionLabel = Reg(new QLabel(QStringLiteral("&Filename:"), this), kSessionLabel);
  sessionEdit_ = Reg(new QLineEdit(this), kSessionName);
  sessionEdit_->setMinimumWidth(320);
  sessionLabel->setBuddy(sessionEdit_);
  auto* sessionBrowse = Reg(new QPushButton(QStringLiteral("&Browse..."), this), kSessionBrowse);
  grid->addWidget(sessionLabel, 2, 0);
  grid->addWidget(sessionEdit_, 2, 1);
  grid->addWidget(sessionBrowse, 2, 2);
  csvBox_ = Reg(new QCheckBox(QStringLiteral("Create a CS&V file for spreadsheet manipulation."), this), kCreateCsv);
  grid->addWidget(csvBox_, 3, 0, 1, 3);
  auto* csvLabel = Reg(new QLabel(QStringLiteral("File&name:"), this), kCsvLabel);
  csvEdit_ = Reg(new QLineEdit(this), kCsvName);
  csvLabel->setBuddy(csvEdit_);
  auto* csvBrowse = Reg(new QPushButton(QStringLiteral("Bro&wse..."), this), kCsvBrowse);
  grid->addWidget(csvLabel, 4, 0);
  grid->addWidget(csvEdit_, 4, 1);
  grid->addWidget(csvBrowse, 4, 2);
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok_ = Reg(new QPushButton(OkText(), this), 1);
  ok_->setDefault(true);
  auto* cancel = Reg(new QPushButton(CancelText(), this), 2);
  row->addWidget(ok_);
  row->addWidget(cancel);
  grid->addLayout(row, 5, 0, 1, 3);
  ApplyTexts({{156, 0}, {439, kIntro}, {438, kSaveSession}, {13, kSessionLabel}, {3, kSessionBrowse},
              {441, kCreateCsv}, {442, kCsvLabel}, {443, kCsvBrowse}, {14, 1}, {4, 2}});
  connect(saveBox_, &QCheckBox::clicked, this, &CSaveSessionDlg::OnSaveSessionClicked);
  connect(csvBox_, &QCheckBox::clicked, this, &CSaveSessionDlg::OnCreateCsvClicked);
  connect(sessionBrowse, &QPushButton::clicked, this, [this] { Browse(true); });
  connect(csvBrowse, &QPushButton::clicked, this, [this] { Browse(false); });
  connect(ok_, &QPushButton::clicked, this, &CSaveSessionDlg::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The fields' values at construction become the controls' starting state, including which
  // filename rows are enabled.
  WriteControls();
}

void CSaveSessionDlg::WriteControls() {
  saveBox_->setChecked(saveSession != 0);
  csvBox_->setChecked(createCsv != 0);
  sessionEdit_->setText(ToQ(sessionName));
  csvEdit_->setText(ToQ(csvName));
  EnableControls();
}

void CSaveSessionDlg::ReadControls() {
  saveSession = saveBox_->isChecked() ? 1 : 0;
  createCsv = csvBox_->isChecked() ? 1 : 0;
  sessionName = FromQ(sessionEdit_->text());
  csvName = FromQ(csvEdit_->text());
}

// Works from the fields, not the checkboxes, so a ReadControls must come first. Each filename row
// follows its checkbox, and OK's state is left to SessionDialogOkEnabled.
void CSaveSessionDlg::EnableControls() {
  for (int id : {kSessionLabel, kSessionName, kSessionBrowse}) Control(id)->setEnabled(saveSession != 0);
  for (int id : {kCsvLabel, kCsvName, kCsvBrowse}) Control(id)->setEnabled(createCsv != 0);
  ok_->setEnabled(SessionDialogOkEnabled(saveSession != 0, createCsv != 0));
}

void CSaveSessionDlg::OnSaveSessionClicked() {
  ReadControls();
  EnableControls();
}

void CSaveSessionDlg::OnCreateCsvClicked() {
  // Tree View too: the file holds the rows the list shows.
  ReadControls();
  EnableControls();
}

void CSaveSessionDlg::Browse(bool session) {
  // Reads both rows first: WriteControls below rewrites every control from the fields, which would
  // otherwise drop text typed into the other edit.
  ReadControls();
  WString& name = session ? sessionName : csvName;
  const WString fallback = g_appState ? g_appState->defaultFolder : WString();
  const WString folder = GetInitialBrowseFolder(name, fallback, true);
  const QString chosen = QFileDialog::getSaveFileName(this, QString(), ToQ(folder),
                                                      QtFilter(Msg(session ? 430 : 17)));
  // A cancelled file dialog returns an empty string and leaves name and the controls unchanged.
  if (chosen.isEmpty()) return;
  QString path = chosen;
  // Only the CSV name gets .csv, and only when the last '/' segment has no dot: "/data/list"
  // becomes "/data/list.csv", while "/data/list.txt" and "/x/list.old.csv" stay as chosen.
  if (session) path = ToQ(WithSessionExtension(FromQ(path)));
  else if (!path.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'))) path += QStringLiteral(".csv");
  name = FromQ(path);
  WriteControls();
}

// Three checks in order: form, same drive, kind. Any failure leaves the dialog open, and a
// declined same-drive warning puts the focus back on that name's edit.
bool CSaveSessionDlg::CheckName(const WString& name, int editId, bool first) {
  DialogVerdict v = CheckSessionNameForm(name, editId);
  if (!v.close) {
    ShowVerdict(v);
    return false;
  }
  // The same-drive warning is asked of the first file only: OK accepts the
  // risk for both.
  if (first && drive_ && !drive_->IsSafeVolume(name)) {
    CSameDrv dlg(this);
    if (RunDialog(dlg) != QDialog::Accepted) {
      if (QWidget* w = Control(editId)) w->setFocus();
      return false;
    }
  }
  v = CheckSessionNameKind(name, editId);
  if (!v.close) {
    ShowVerdict(v);
    return false;
  }
  return true;
}

void CSaveSessionDlg::OnOk() {
  ReadControls();
  // A name refused as it was typed (a folder, a device) is named as typed.
  if (saveSession && CheckSessionNameForm(sessionName, kSessionName).close &&
      CheckSessionNameKind(sessionName, kSessionName).close) {
    // Only a name that passes both checks gains the session extension; the controls then show it,
    // and CheckName below checks the extended name.
    sessionName = WithSessionExtension(sessionName);
    WriteControls();
  }
  if (saveSession && !CheckName(sessionName, kSessionName, true)) return;
  // With both files chosen, first is false here, so the CSV name skips the same-drive question
  // already answered for the session file; with only a CSV chosen, it is asked.
  if (createCsv && !CheckName(csvName, kCsvName, saveSession == 0)) return;
  accept();
}
