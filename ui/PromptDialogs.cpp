/*
 * Builds the program's modal prompts as QDialogs: overwrite mode, replace or append, saving to the
 * same drive, and skipping deleted files. Their texts come from the message table through
 * MessageOr, with built-in English fallbacks. Each constructor lays out a column from
 * PromptColumn, and the user's answer lands in public fields read after the dialog closes. A
 * DialogRunner set with SetDialogRunner replaces exec for every dialog run through RunDialog.
 * Because that bypasses CDuplicate's exec override, RunDialog calls Prepare on a CDuplicate itself
 * first.
 */
#include "ui/PromptDialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/Messages.h"
#include "ui/QtPrompt.h"
#include "ui/WindowHelp.h"

namespace {

DialogRunner& Runner() {
  // A function-local static, empty until SetDialogRunner fills it; an empty runner means dialogs
  // run with exec.
  static DialogRunner r;
  return r;
}

QString Caption(int message, const char16_t* own) {
  QString t = MessageOr(message, own);
  // Removes every '&' because a title shows no mnemonics, so "&Overwrite Mode" becomes "Overwrite
  // Mode".
  return t.remove(QLatin1Char('&'));
}

// Wide enough for the title bar to show the whole title.
void FitTitle(QDialog* d) {
  // Adds 150 pixels to the title's advance in the dialog font, and never lowers a minimum width
  // already set.
  d->setMinimumWidth(std::max(d->minimumWidth(), d->fontMetrics().horizontalAdvance(d->windowTitle()) + 150));
}

// A prompt's name, help topic (none when null), caption, wide enough to show
// it all, and the column its contents go into.
QVBoxLayout* PromptColumn(QDialog* d, const QString& name, const char16_t* help, int caption, const char16_t* own) {
  d->setObjectName(name);
  // A null help topic adds no help key.
  if (help) AddHelpKey(d, help);
  d->setWindowTitle(Caption(caption, own));
  FitTitle(d);
  // Giving the dialog as parent installs the layout on it.
  return new QVBoxLayout(d);
}

// OK and Cancel with the message texts, wired to the dialog's accept and reject.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  // Messages 14 and 4 supply the texts, with "OK" and "Cancel" when they are empty.
  buttons->button(QDialogButtonBox::Ok)->setText(MessageOr(14, u"OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(MessageOr(4, u"Cancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

void SetDialogRunner(DialogRunner runner) { Runner() = std::move(runner); }

int RunDialog(QDialog& dialog) {
  if (Runner()) {
    // Run by a runner, CDuplicate's exec is skipped, so its radios and check box are set from mode
    // and always here.
    if (auto* d = qobject_cast<CDuplicate*>(&dialog)) d->Prepare();
    return Runner()(dialog);
  }
  // QDialog::exec is virtual, so a CDuplicate's own exec, and with it Prepare, still runs.
  return dialog.exec();
}

// ---- CDuplicate ----

CDuplicate::CDuplicate(QWidget* parent) : QDialog(parent) {
  // Radio index i is the value stored in mode: 0 more recent file, 1 new unique name, 2 overwrite,
  // 3 skip. That is why the ids array is not in numeric order.
  auto* v = PromptColumn(this, QStringLiteral("CDuplicate"), u"html\\afxc11b9.htm", 217, u"&Overwrite Mode");
  notEmpty_ = new QLabel(MessageOr(369, u"The destination folder is not empty!"), this);
  QFont bold = notEmpty_->font();
  bold.setBold(true);
  notEmpty_->setFont(bold);
  prompt_ = new QLabel(MessageOr(368, u"Please choose an Overwrite Mode when a file already exists:"), this);
  v->addWidget(notEmpty_);
  v->addWidget(prompt_);
  const int ids[4] = {364, 366, 365, 367};
  const char16_t* own[4] = {u"&Use the more recent file", u"Generate a &new unique filename", u"O&verwrite",
                            u"&Skip"};
  for (int i = 0; i < 4; i++) {
    // Message 365 is also the Replace button's text; the radio keeps its own.
    radios_[i] = new QRadioButton(i == 2 ? ToQ(WString(own[i])) : MessageOr(ids[i], own[i]), this);
    v->addWidget(radios_[i]);
  }
  alwaysBox_ = new QCheckBox(MessageOr(370, u"&Always use this response and do not ask this question again."), this);
  v->addWidget(alwaysBox_);
  v->addWidget(OkCancel(this));
}

// The caller sets mode and always before running the dialog. A mode outside 0 to 3 checks no
// radio.
void CDuplicate::Prepare() {
  notEmpty_->setVisible(!hideNotEmpty_);
  if (hideNotEmpty_) notEmpty_->clear();
  if (mode >= 0 && mode < 4) radios_[mode]->setChecked(true);
  alwaysBox_->setChecked(always != 0);
}

int CDuplicate::exec() {
  Prepare();
  return QDialog::exec();
}

// With no radio checked, mode keeps the value it had; always becomes 0 or 1.
void CDuplicate::accept() {
  for (int i = 0; i < 4; i++)
    if (radios_[i]->isChecked()) {
      mode = i;
      break;
    }
  always = alwaysBox_->isChecked() ? 1 : 0;
  QDialog::accept();
}

// ---- CExist ----

CExist::CExist(QWidget* parent) : QDialog(parent) {
  // result is 6 for Replace and 7 for Append; Cancel, Escape and the close button all go through
  // reject and give 2.
  auto* v = PromptColumn(this, QStringLiteral("CExist"), nullptr, 297, u"Replace or Append");
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  row->addWidget(icon);
  row->addWidget(text_, 1);
  v->addLayout(row);
  auto* buttons = new QHBoxLayout;
  replace_ = new QPushButton(MessageOr(365, u"&Replace"), this);
  append_ = new QPushButton(MessageOr(448, u"&Append"), this);
  auto* cancel = new QPushButton(MessageOr(4, u"Cancel"), this);
  // Enter picks Replace.
  replace_->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(replace_);
  buttons->addWidget(append_);
  buttons->addWidget(cancel);
  v->addLayout(buttons);
  connect(replace_, &QPushButton::clicked, this, [this] {
    result = 6;
    QDialog::accept();
  });
  connect(append_, &QPushButton::clicked, this, [this] {
    result = 7;
    QDialog::accept();
  });
  connect(cancel, &QPushButton::clicked, this, &CExist::reject);
}

void CExist::SetText(WStringView text) { text_->setText(ToQ(text)); }

// Sets result before closing, so every way of dismissing the dialog other than Replace or Append
// reads as 2.
void CExist::reject() {
  result = 2;
  QDialog::reject();
}

// ---- CSameDrv ----

WString CSameDrv::OverridingCode() { return Msg(472).empty() ? WString(u"yes") : Msg(472); }

// OK stays disabled until the typed code matches OverridingCode, and the code field stays disabled
// until the warning box is checked.
CSameDrv::CSameDrv(QWidget* parent) : QDialog(parent) {
  auto* v = PromptColumn(this, QStringLiteral("CSameDrv"), u"html\\afxc83mt.htm", 34, u"Saving Data to the Same Drive");
  auto* first = new QLabel(MessageOr(229, u"Files must not be saved to the drive holding the lost data. Please click "
                                          u"Cancel to close this dialog and select a folder on another drive."),
                           this);
  auto* second = new QLabel(MessageOr(218, u"If you decide to proceed and risk permanently overwriting the lost data, "
                                           u"please press F1 to read the warning and type the overriding code in the "
                                           u"box below:"),
                            this);
  first->setWordWrap(true);
  second->setWordWrap(true);
  v->addWidget(first);
  v->addWidget(second);
  warning_ = new QCheckBox(MessageOr(203, u"&I have pressed F1 and read the warning."), this);
  v->addWidget(warning_);
  auto* row = new QHBoxLayout;
  codeLabel_ = new QLabel(MessageOr(419, u"O&verriding code:"), this);
  edit_ = new QLineEdit(this);
  codeLabel_->setBuddy(edit_);
  row->addWidget(codeLabel_);
  row->addWidget(edit_, 1);
  v->addLayout(row);
  auto* buttons = OkCancel(this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  v->addWidget(buttons);
  ok_->setEnabled(false);
  codeLabel_->setEnabled(false);
  edit_->setEnabled(false);
  // warningRead mirrors the box as 0 or 1; checking it moves focus to the code field.
  connect(warning_, &QCheckBox::toggled, this, [this](bool on) {
    warningRead = on ? 1 : 0;
    codeLabel_->setEnabled(on);
    edit_->setEnabled(on);
    if (on) edit_->setFocus();
  });
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
    code = FromQ(t);
    // The comparison ignores case: when message 472 is empty the code is "yes", so "YES" also
    // enables OK. code holds whatever was typed, matching or not.
    ok_->setEnabled(t.compare(ToQ(OverridingCode()), Qt::CaseInsensitive) == 0);
  });
}

// ---- CSkip ----

CSkip::CSkip(QWidget* parent) : QDialog(parent) {
  // Display is wired to accept and Skip to reject, so Escape or closing the window also reads as
  // skip; Display is the default for Enter.
  auto* v = PromptColumn(this, QStringLiteral("CSkip"), u"html\\afxc2xio.htm", 382, u"Skip &Deleted Files and Folders");
  auto* text = new QLabel(MessageOr(410, u"Deleted files and folders, if not needed, can be skipped for cleaner, "
                                         u"uncluttered results. Do you want to skip them?"),
                          this);
  text->setWordWrap(true);
  v->addWidget(text);
  auto* row = new QHBoxLayout;
  skip_ = new QPushButton(MessageOr(411, u"&Yes. Skip deleted files."), this);
  display_ = new QPushButton(MessageOr(412, u"&No. Display deleted files."), this);
  display_->setDefault(true);
  row->addStretch();
  row->addWidget(skip_);
  row->addWidget(display_);
  v->addLayout(row);
  connect(display_, &QPushButton::clicked, this, &QDialog::accept);
  connect(skip_, &QPushButton::clicked, this, &QDialog::reject);
}
