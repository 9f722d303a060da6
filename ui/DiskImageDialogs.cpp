/*
 * Runs Disk Image Create, the copy of a sector range of the current drive (g_currentDrive) to a
 * file or device. CDISaveDlg keeps its controls mirrored into DiskImageRules, which checks the
 * typed command, the destination and the range. It then asks for an output name and opens the
 * targets through theTrace(), and finally runs CDumpingPrgrsDlg. That dialog starts
 * CopyDiskImageThread on a worker thread when first shown; the worker's byte counts and final
 * status come back to the user-interface thread as queued calls. Trace's sectorTargetIsDevice flag
 * and sector files are shared by the create step and the copy, and are reset afterwards.
 */
#include "ui/DiskImageDialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "diagnostics/DebugFn.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "storage/DiskList.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "storage/VolumeDefinition.h"
#include "ui/DelvoraView.h"
#include "ui/PromptDialogs.h"
#include "ui/QtPrompt.h"
#include "ui/core/RunsListCopy.h"

namespace {

// The one-line name prompt of the copy's output file.
class CDumpNameDlg : public QDialog {
 public:
  // The field starts with the proposed name and is the only control besides OK and Cancel.
  CDumpNameDlg(WStringView proposed, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CDebugFn"));
    setWindowTitle(QStringLiteral("File name"));
    edit_ = BuildLinePrompt(this, QStringLiteral("fileName"), 320, ToQ(proposed));
  }
  // The typed text goes through CDebugFn's OnOk and the result is whatever GetFileName returns;
  // the caller treats an empty result as no name.
  WString Name() const {
    CDebugFn fn;
    fn.OnOk(FromQ(edit_->text()));
    return fn.GetFileName();
  }

 private:
  QLineEdit* edit_ = nullptr;
};

// Any stat failure counts as absent, whatever its cause, and anything that exists at the path
// counts, not only a regular file.
bool PathExists(const WString& path) {
  struct stat st;
  return ::stat(ToUtf8(path).c_str(), &st) == 0;
}

// Never a file that is, or lies on, what is being read.
bool WritesOnSource(Drive* drive, const WString& path) {
  // The trace's protected-source check is applied first; with no drive only that check applies.
  if (theTrace().IsProtectedSource(ToUtf8(path))) return true;
  return drive && !drive->IsSafeVolume(path);
}

}  // namespace

// ---- progress ----

CDumpingPrgrsDlg::CDumpingPrgrsDlg(int64_t first, int64_t last, int regenerate, int binary, FILE* text,
                                   QWidget* parent)
    : CDvDialog(parent, "CDumpingPrgrsDlg", u"") {
  // The job holds a pointer to cancel_, so a Yes to the abort question reaches the running copy
  // through the dialog's own flag.
  job_.first = first;
  job_.last = last;
  job_.regenerate = regenerate;
  job_.binary = binary;
  job_.text = text;
  job_.cancel = &cancel_;
  auto* grid = new QGridLayout(this);
  // Caption labels get the ids in rows and their value labels the ids in values, matched by index:
  // row 0 pairs label 1208 with value 1295.
  const std::pair<int, const char16_t*> rows[] = {{1208, u"Drive:"},
                                                   {1294, u"Sectors copied:"},
                                                   {1302, u"Elapsed time:"},
                                                   {1297, u"Estimated time left:"},
                                                   {1298, u"Average transfer rate:"},
                                                   {1301, u"Immediate transfer rate:"}};
  const int values[] = {1295, 1296, 1303, 1299, 1300, 1304};
  for (int i = 0; i < 6; ++i) {
    grid->addWidget(Reg(Label(rows[i].second, this), rows[i].first), i, 0);
    auto* value = Reg(new QLabel(this), values[i]);
    value->setMinimumWidth(260);
    grid->addWidget(value, i, 1);
  }
  // drive_ is the value label of row 0, which SetDriveName fills.
  drive_ = qobject_cast<QLabel*>(Control(1295));
  bar_ = Reg(new QProgressBar(this), 1197);
  bar_->setRange(0, 100);
  grid->addWidget(bar_, 6, 0, 1, 2);
  auto* cancel = Reg(new QPushButton(CancelText(), this), 2);
  connect(cancel, &QPushButton::clicked, this, &CDumpingPrgrsDlg::reject);
  grid->addWidget(cancel, 7, 1, Qt::AlignRight);
  setWindowTitle(QStringLiteral("Progress"));
  // The {0, 0} pair sets the caption; the others set each label and the Cancel button from the
  // message table.
  ApplyTexts({{0, 0}, {399, 1208}, {214, 1294}, {222, 1302}, {227, 1297}, {232, 1298}, {234, 1301}, {4, 2}});
  // The one-second timer only starts at the first byte report (OnBytes), so an idle dialog never
  // ticks.
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &CDumpingPrgrsDlg::OnTimer);
}

// Asks the worker to stop and joins it before closing the text listing, so the file the dialog
// took over is not closed under a running copy.
CDumpingPrgrsDlg::~CDumpingPrgrsDlg() {
  cancel_ = 1;
  if (thread_.joinable()) thread_.join();
  if (job_.text) std::fclose(job_.text);
}

void CDumpingPrgrsDlg::SetDriveName(WStringView name) { drive_->setText(ToQ(name)); }

// started_ makes the copy begin on the first showing only.
void CDumpingPrgrsDlg::showEvent(QShowEvent* event) {
  CDvDialog::showEvent(event);
  if (!started_) StartCopy();
}

// With no drive, or an empty range (first > last), no thread starts; OnStatus is queued so the
// dialog ends once exec's loop runs: status 1 (rejected) with no drive, 0 (accepted) for the empty
// range.
void CDumpingPrgrsDlg::StartCopy() {
  started_ = true;
  Drive* drive = g_currentDrive;
  if (!drive || job_.first > job_.last) {
    if (!drive) ErrorMsg(Msg(181).c_str());
    failed_ = !drive;
    QMetaObject::invokeMethod(this, [this] { OnStatus(failed_ ? 1 : 0); }, Qt::QueuedConnection);
    return;
  }
  cancel_ = 0;
  // The range is inclusive: first 0 and last 99 give 100 sectors.
  progress_.Start(uint64_t(job_.last - job_.first) + 1, drive->SectorSize());
  setWindowTitle(ToQ(progress_.caption));
  bar_->setValue(0);
  // Called on the worker thread; the queued call moves each count to the user-interface thread
  // before progress_ is touched.
  job_.progress = [this](uint64_t total) {
    QMetaObject::invokeMethod(this, [this, total] { OnBytes(total); }, Qt::QueuedConnection);
  };
  // The thread captures this; the destructor and OnStatus join it, so it never outlives the
  // dialog.
  thread_ = std::thread([this, drive] {
    const int status = CopyDiskImageThread(*drive, job_);
    QMetaObject::invokeMethod(this, [this, status] { OnStatus(status); }, Qt::QueuedConnection);
  });
}

// Timing starts with the first data rather than with the showing, so setup time does not lower the
// rates.
void CDumpingPrgrsDlg::OnBytes(uint64_t total) {
  if (!timer_->isActive()) {
    timer_->start();
    clock_.start();
  }
  progress_.OnBytes(total);
  Push();
}

// Passes elapsed seconds (2500 ms gives 2.5); the labels change at the next Push from OnBytes.
void CDumpingPrgrsDlg::OnTimer() {
  progress_.OnTick(clock_.isValid() ? double(clock_.elapsed()) / 1000.0 : 0);
}

// Copies progress_'s caption, percent and texts into the value labels registered under those ids
// in the constructor.
void CDumpingPrgrsDlg::Push() {
  setWindowTitle(ToQ(progress_.caption));
  bar_->setValue(progress_.percent);
  qobject_cast<QLabel*>(Control(1296))->setText(ToQ(progress_.sectorsText));
  qobject_cast<QLabel*>(Control(1303))->setText(ToQ(progress_.elapsedText));
  qobject_cast<QLabel*>(Control(1299))->setText(ToQ(progress_.leftText));
  qobject_cast<QLabel*>(Control(1300))->setText(ToQ(progress_.averageText));
  qobject_cast<QLabel*>(Control(1304))->setText(ToQ(progress_.immediateText));
}

// Two decimals truncated, not rounded: 12345 ms gives "12.34 seconds".
WString CDumpingPrgrsDlg::ElapsedSeconds() const {
  const int64_t ms = clock_.isValid() ? clock_.elapsed() : 0;
  return FormatW(u"%d.%02d seconds", int32_t(ms / 1000), int32_t(ms % 1000 / 10));
}

// Before the start or after the end this closes at once; during the copy it only sets cancel_ on
// Yes, and the dialog closes later in OnStatus once the worker returns.
void CDumpingPrgrsDlg::reject() {
  if (finished_) {
    QDialog::reject();
    return;
  }
  if (!started_) {
    QDialog::reject();
    return;
  }
  if (Prompt().MessageBox(Msg(134), Msg(142), kMbYesNo | kMbIconQuestion) == kIdYes) cancel_ = 1;
}

void CDumpingPrgrsDlg::OnStatus(int status) {
  if (thread_.joinable()) thread_.join();
  timer_->stop();
  finished_ = true;
  if (job_.error) failed_ = true;
  if (cancel_ || status == 1) QDialog::done(QDialog::Rejected);
  else QDialog::done(QDialog::Accepted);
}

// ---- the dialog ----

CDISaveDlg::CDISaveDlg(QWidget* parent, bool sessionDrive)
    : CDvDialog(parent, "CDISaveDlg", u"html\\afxc8o51.htm"), session_(sessionDrive) {
  // Top to bottom: the warning box, source and destination, the Format and Range groups, then
  // Create and Cancel.
  auto* v = new QVBoxLayout(this);
  auto* warning = Reg(new QGroupBox(QStringLiteral("Warning"), this), 1304);
  auto* wl = new QGridLayout(warning);
  auto* icon = new QLabel(warning);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  wl->addWidget(icon, 0, 0, Qt::AlignTop);
  auto* text = Reg(Label(u"The destination folder must not reside on the drive containing the lost data. Writing "
                         u"to that drive may cause the lost data to be permanently overwritten and unrecoverable.",
                         warning),
                   1307);
  text->setWordWrap(true);
  wl->addWidget(text, 0, 1);
  // This check (DiskImageRules::kWarningCheck) gates the guarded controls.
  auto* check = Reg(new QCheckBox(QStringLiteral("&I have read the WARNING above."), warning), 1014);
  wl->addWidget(check, 1, 1);
  wl->setColumnStretch(1, 1);
  v->addWidget(warning);
  // clicked, not toggled: only a user click runs OnWarningRead.
  connect(check, &QCheckBox::clicked, this, [this] { OnWarningRead(); });

  auto* grid = new QGridLayout;
  grid->addWidget(Reg(Label(u"Source drive:", this), 1308), 0, 0);
  auto* source = Reg(new QLineEdit(this), 1158);
  source->setReadOnly(true);
  grid->addWidget(source, 0, 1, 1, 2);
  auto* folderLabel = Reg(Label(u"&Destination folder:", this), 1302);
  grid->addWidget(folderLabel, 1, 0);
  folder_ = Reg(new QLineEdit(this), 1097);
  folderLabel->setBuddy(folder_);
  grid->addWidget(folder_, 1, 1);
  auto* browse = Reg(new QPushButton(QStringLiteral("&Browse..."), this), 1011);
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  grid->addWidget(browse, 1, 2);
  v->addLayout(grid);

  auto* groups = new QHBoxLayout;
  auto* format = Reg(new QGroupBox(QStringLiteral("Format"), this), 1309);
  auto* fl = new QVBoxLayout(format);
  binary_ = Reg(new QRadioButton(QStringLiteral("Binar&y"), format), 1044);
  text_ = Reg(new QRadioButton(QStringLiteral("&Text (suitable for human viewing only)"), format), 1310);
  fl->addWidget(binary_);
  fl->addWidget(text_);
  groups->addWidget(format);
  // A format change recomputes the space shown, since the binary and text outputs need different
  // room.
  connect(binary_, &QRadioButton::clicked, this, [this] {
    rules_.binary = 1;
    ShowSpace();
  });
  connect(text_, &QRadioButton::clicked, this, [this] {
    rules_.binary = 0;
    ShowSpace();
  });
  auto* range = Reg(new QGroupBox(QStringLiteral("Range"), this), 1303);
  auto* rl = new QGridLayout(range);
  auto* firstLabel = Reg(Label(u"&First sector:", range), 1107);
  first_ = Reg(new QLineEdit(range), DiskImageRules::kFirstEdit);
  firstLabel->setBuddy(first_);
  auto* lastLabel = Reg(Label(u"&Last sector:", range), 1069);
  last_ = Reg(new QLineEdit(range), DiskImageRules::kLastEdit);
  lastLabel->setBuddy(last_);
  rl->addWidget(firstLabel, 0, 0);
  rl->addWidget(first_, 0, 1, 1, 2);
  rl->addWidget(lastLabel, 1, 0);
  rl->addWidget(last_, 1, 1, 1, 2);
  rl->addWidget(Reg(Label(u"Disk space required:", range), 1133), 2, 0);
  space_ = Reg(new QLabel(range), 1305);
  space_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  rl->addWidget(space_, 2, 1);
  rl->addWidget(Reg(Label(u"MB", range), 1282), 2, 2);
  groups->addWidget(range);
  v->addLayout(groups);
  // textEdited fires only on user edits, so the setText calls here and in MemberCommand do not
  // recompute the space.
  connect(first_, &QLineEdit::textEdited, this, [this] { ShowSpace(); });
  connect(last_, &QLineEdit::textEdited, this, [this] { ShowSpace(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* create = Reg(new QPushButton(QStringLiteral("&Create"), this), 1106);
  create->setDefault(true);
  create->setAutoDefault(true);
  connect(create, &QPushButton::clicked, this, [this] { OnCreate(); });
  auto* cancel = Reg(new QPushButton(CancelText(), this), 2);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(create);
  buttons->addWidget(cancel);
  v->addLayout(buttons);
  setWindowTitle(QStringLiteral("Creating a disk image file"));
  // The first pair sets the caption from message 256; the rest replace the built-in English texts.
  ApplyTexts({{256, 0},     {106, 1304},  {282, 1307},  {309, 1014}, {295, 1308}, {73, 1302},
              {3, 1011},    {327, 1309},  {318, 1044},  {323, 1310}, {107, 1303}, {10, 1107},
              {321, 1069},  {315, 1133},  {450, 1282},  {108, 1106}, {4, 2}});

  // Opening: the current drive's name and its whole range.
  Drive* drive = g_currentDrive;
  // The name is the drive attribute's name when one is found, else the drive's own name; with no
  // drive, 0 sectors of 512 bytes.
  DrvInfo* info = drive ? theDrvAttr().FindDrvInfo(drive->Name()) : nullptr;
  const WString name = info ? info->name : drive ? drive->Name() : WString();
  rules_.Init(name, session_, drive ? int64_t(drive->SectorCount()) : 0, drive ? drive->SectorSize() : 512);
  source->setText(ToQ(rules_.driveName));
  first_->setText(ToQ(rules_.firstText));
  last_->setText(ToQ(rules_.lastText));
  space_->setText(ToQ(rules_.spaceText));
  binary_->setChecked(true);
  // Stays disabled until the warning box is checked.
  for (int id : DiskImageRules::GuardedControls())
    if (QWidget* w = Control(id)) w->setEnabled(false);
}

// Each handler calls this first, so rules_ always works from what the controls show now.
void CDISaveDlg::ReadControls() {
  rules_.folder = FromQ(folder_->text());
  rules_.firstText = FromQ(first_->text());
  rules_.lastText = FromQ(last_->text());
  rules_.binary = binary_->isChecked() ? 1 : 0;
  rules_.warningRead = Ctl<QCheckBox>(DiskImageRules::kWarningCheck)->isChecked() ? 1 : 0;
}

void CDISaveDlg::ShowSpace() {
  ReadControls();
  rules_.UpdateSpace();
  space_->setText(ToQ(rules_.spaceText));
}

// Create also needs rules_.createEnabled, so checking the box alone does not enable it.
void CDISaveDlg::OnWarningRead() {
  ReadControls();
  for (int id : DiskImageRules::GuardedControls())
    if (QWidget* w = Control(id)) w->setEnabled(rules_.warningRead != 0);
  // A drive of a loaded session cannot be copied.
  if (QWidget* create = Control(DiskImageRules::kCreate)) create->setEnabled(rules_.warningRead && rules_.createEnabled);
}

// The chooser starts in the typed folder only if it exists; its caption is the first line of
// message 236.
void CDISaveDlg::OnBrowse() {
  ReadControls();
  const QString start = FolderExists(rules_.folder) ? ToQ(rules_.folder) : QString();
  const QString dir = QFileDialog::getExistingDirectory(this, ToQ(Msg(236)).section(QLatin1Char('\n'), 0, 0), start);
  if (dir.isEmpty()) return;
  folder_->setText(dir);
}

void CDISaveDlg::Refuse(int message, int focus, WString text) {
  ShowVerdict(DialogVerdict::Refuse(message, focus, std::move(text)));
}

// Acts only on a RAID set that is custom or has a schema path; otherwise it does nothing. It
// returns true on every path and shows its result in the Last sector field.
bool CDISaveDlg::MemberCommand(const DiskImageRules::Typed& typed) {
  auto* set = dynamic_cast<RDrive*>(g_currentDrive);
  if (!set || (set->RaidType() != kRaidCustom && set->Settings().schemaPath.empty())) return true;
  if (typed.command == DiskImageRules::Command::ShowMembers) {
    // The member starts are shown only when the read at the typed sector succeeds.
    if (typed.number >= 0 && set->ReadSectors(typed.number, 0x10000, Drive::kRetryPiece, nullptr, true))
      last_->setText(ToQ(set->FormatMemberStarts()));
  } else if (typed.member >= 0 && typed.number >= 0) {
    const WString text = set->FormatMemberSectors(typed.member, typed.number);
    if (!text.empty()) last_->setText(ToQ(text));
  }
  return true;
}

// One piece: the typed command's checks, the prompt and the copy share the dialog's state in the order asked.
void CDISaveDlg::OnCreate() {
  // The checks run in order (typed command, presence, destination, range), and the first refusal
  // ends the press with the focus on its field.
  ReadControls();
  Drive* drive = g_currentDrive;
  const DiskImageRules::Typed typed = rules_.ReadCommand(session_);
  if (typed.command == DiskImageRules::Command::ShowMembers ||
      typed.command == DiskImageRules::Command::MapMemberSector) {
    MemberCommand(typed);
    return;
  }
  // The runs-list copy needs only a valid destination; it reports success or the last error text
  // and never opens the progress dialog.
  if (typed.command == DiskImageRules::Command::CopyRunsList) {
    if (!drive) return;
    const WString folder = TrimPathEnd(rules_.folder);
    if (DialogVerdict dv = DiskImageRules::CheckDestination(folder, drive); !dv.close) return ShowVerdict(dv);
    if (RunsListCopy::Run(*drive, folder, typed.fileName, RunsListCopy::ListPath()) != 0)
      return Refuse(0, 0, LastErrorText());
    ShowMessage(kMbIconInformation, u"The listed runs have been copied to %s/%s.", folder, typed.fileName);
    return;
  }
  const WString last = TrimBlanks(rules_.lastText);
  DialogVerdict v = DiskImageRules::CheckPresent(typed.first, last);
  if (!v.close) return ShowVerdict(v);
  v = DiskImageRules::CheckDestination(TrimPathEnd(rules_.folder), drive);
  if (!v.close) return ShowVerdict(v);
  int64_t first = 0, end = 0;
  // CheckRange turns the two texts into first and end, which the regenerate step below may shrink.
  v = DiskImageRules::CheckRange(typed.first, last, &first, &end);
  if (!v.close) return ShowVerdict(v);
  if (!drive) return;
  const bool binary = rules_.binary != 0;

  CDumpNameDlg prompt(DiskImageRules::ProposedName(first, end, binary), this);
  if (RunDialog(prompt) != QDialog::Accepted) return;
  const WString typedName = prompt.Name();
  if (typedName.empty()) return;
  // A diskNumber of 0 or more means the target is a disk device rather than a file.
  DiskImageRules::Output out = DiskImageRules::ResolveOutput(rules_.folder, typedName);
  Trace& trace = theTrace();
  if (out.diskNumber >= 0) {
    if (!drive->IsSafeDrive(out.diskNumber)) return Refuse(316, 0);
    trace.sectorTargetIsDevice = 1;
    // A name not starting with "/" is looked up in the disk list and replaced by that disk's
    // device path.
    if (!out.path.starts_with(u"/")) {
      const CPhysDisk* disk = theDiskList().FindDisk(WStringView(out.path));
      if (!disk) return Refuse(0, 0, FormatW(u"%s: %s", out.path, Msg(181)));
      out.path = FromUtf8(disk->devicePath);
    }
  } else {
    trace.sectorTargetIsDevice = 0;
    if (WritesOnSource(drive, out.path)) return Refuse(316, 0);
    // The output file: new, appended at a start sector, or asked.
    const char* mode = "w";
    // An existing file with no start sector asks: result 2 cancels, 6 overwrites ("w"), anything
    // else appends. An existing file with a start sector appends, and a new file uses "w".
    if (PathExists(out.path) && out.startSector <= 0) {
      CExist exist(this);
      exist.SetText(FormatW(Msg(140), out.path));
      RunDialog(exist);
      if (exist.result == 2) return;
      mode = exist.result == 6 ? "w" : "a";
    } else if (PathExists(out.path)) {
      mode = "a";
    }
    // Opening and closing at once creates the file, or truncates it in mode "w", and proves it
    // writable before the copy.
    FILE* f = std::fopen(ToUtf8(out.path).c_str(), mode);
    if (!f) {
      ErrorMsg(nullptr, out.path.c_str());
      return Refuse(0, 0, LastErrorText());
    }
    std::fclose(f);
  }

  // A lost member of a RAID set, rebuilt.
  int regenerate = 0;
  // Only a binary copy of a set with missing members, when the output asks for it, rebuilds a
  // member.
  auto* set = dynamic_cast<RDrive*>(drive);
  if (set && binary && set->MissingCount() > 0 && out.regenerate) {
    regenerate = out.regenerate;
    ShowMessage(kMbIconInformation, u"%s",
                regenerate == 2 ? u"Dumping missing RAID 6 drive" : u"Dumping missing RAID 5 drive");
    // The range is clamped to one member's sectors: 1000 sectors over 4 data members caps end at
    // 249; max(1, …) keeps a zero count from dividing.
    const int64_t members = std::max(1, set->DataMembers());
    end = std::min<int64_t>(end, int64_t(set->SectorCount()) / members - 1);
  }

  FILE* listing = nullptr;
  bool opened = true;
  // RAID 6 writes two member files (indexes 0 and 1), each checked against the source; the loop
  // stops at the first failure.
  if (binary && regenerate == 2) {
    for (int i = 0; i < 2 && opened; ++i) {
      const WString member = RebuildMemberPath(out.path, i);
      opened = !WritesOnSource(drive, member) && trace.OpenSectorFile(ToUtf8(member), i, nullptr) >= 0;
    }
  } else if (binary) {
    int64_t at = out.startSector;
    opened = trace.OpenSectorFile(ToUtf8(out.path), 0, &at) >= 0;
  } else {
    // The text listing passes to the progress dialog, whose destructor closes it.
    listing = std::fopen(ToUtf8(out.path).c_str(), "a");
    if (!listing) ErrorMsg(nullptr, out.path.c_str());
    opened = listing != nullptr;
  }
  // Any failed open closes whatever sector files were opened and clears the device flag before
  // refusing.
  if (!opened) {
    trace.CloseHandles();
    trace.sectorTargetIsDevice = 0;
    return Refuse(0, 0, LastErrorText());
  }

  drive->HookExclusiveRanges(theDrvAttr());
  WString pending;
  unsigned style = kMbIconError;
  {
    // Scoped so the progress dialog, with its joined thread and closed listing, is gone before the
    // message and the device close.
    CDumpingPrgrsDlg progress(first, end, regenerate, binary ? 1 : 0, listing, this);
    progress.SetDriveName(rules_.driveName);
    const int result = RunDialog(progress);
    if (progress.Failed()) {
      pending = LastErrorText();
    } else if (result == QDialog::Accepted) {
      if (typed.command == DiskImageRules::Command::Notepad) {
        // A Notepad copy opens the output only when end − first is at most 2048, and shows no
        // message.
        if (end - first <= 2048) QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(out.path)));
      } else {
        pending = FormatW(Msg(322), progress.ElapsedSeconds());
        style = kMbIconInformation;
      }
    } else {
      pending = Msg(179);
      style = kMbIconWarning;
    }
  }
  if (!pending.empty()) ShowMessage(style, u"%s", pending);
  // Reached on every path that ran the copy, so the next copy starts with the device flag clear.
  trace.sectorTargetIsDevice = 0;
  drive->CloseDevice();
  drive->ReleaseBuffers();
}

// Registers the dialog as what Disk Image Create opens; each run builds a fresh dialog.
void InstallDiskImageDialog() {
  SetDiskImageDialog([](QWidget* parent) {
    CDISaveDlg dlg(parent);
    RunDialog(dlg);
  });
}
