/*
 * Builds the dialogs that describe a source made of several parts: the RAID or spanned volume type
 * page, the RAID schema file page, the RAID disk and spanned extent member pages, the RAID 6
 * generator page and the chained disk image dialog. Each dialog registers its widgets under
 * numeric ids and keeps a rules_ object that holds the state and makes the decisions.
 * WriteControls copies rules_ into the widgets, handlers feed what was typed or chosen back into
 * rules_ and then rewrite, and accept closes only when the rules' DialogVerdict says close. Pages
 * with a Back button close as accepted with back set to 1, so a caller tells Back from Next or
 * Finish by that field. Init on all but the member pages runs once per dialog object, guarded by
 * inited_.
 */
#include "ui/SourceDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <functional>

#include "foundation/AppState.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "storage/ImageFiles.h"
#include "storage/RDrive.h"
#include "ui/QtPrompt.h"

// "Name (*.a;*.b)|*.a;*.b|..." as the file dialog's filter.
QString QtFilter(WStringView pairs) {
  // Example: "Text (*.txt;*.log)|*.txt;*.log|All (*.*)|*.*" splits into four parts and becomes
  // "Text (*.txt *.log);;All (*.*)". The text before each name's first '(' is kept, and its
  // pattern part, with ';' turned into spaces, is put in parentheses. SkipEmptyParts drops the
  // empty piece after a trailing '|', and the i + 1 bound ignores a last name with no pattern
  // after it.
  const QStringList parts = ToQ(pairs).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << parts[i].section(QLatin1Char('('), 0, 0).trimmed() + QStringLiteral(" (") +
                   QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + QStringLiteral(")");
  return filters.join(QStringLiteral(";;"));
}

namespace {

void FillList(QListWidget* list, size_t count, const std::function<WString(size_t)>& text, int selection) {
  // Blocking signals keeps the clear, the additions and the new current row from reaching
  // currentRowChanged handlers, which would hand the rules' Select the rows seen while refilling.
  const QSignalBlocker block(list);
  list->clear();
  for (size_t i = 0; i < count; i++) list->addItem(ToQ(text(i)));
  list->setCurrentRow(selection);
}

}  // namespace

// ---- volume type page ----

CAdvancedVolume::CAdvancedVolume(QWidget* parent) : CDvDialog(parent, "CAdvancedVolume", u"html\\afxc7gkk.htm") {
  using R = AdvancedVolumeRules;
  setWindowTitle(QStringLiteral(" RAID and spanned volumes"));
  auto* g = new QGridLayout(this);
  g->addWidget(Reg(Label(u"Volume &type:", this), 1439), 0, 0);
  g->addWidget(Reg(new QComboBox(this), R::kTypeCombo), 0, 1, 1, 2);
  g->addWidget(Reg(Label(u"&Number of drives:", this), R::kDisksLabel), 1, 0);
  g->addWidget(Reg(new QLineEdit(this), R::kDisksEdit), 1, 1);
  g->addWidget(Reg(Label(u"(including any missing drives)", this), R::kDisksNote), 1, 2);
  g->addWidget(Reg(Label(u"Parity &Rotation:", this), R::kRotationLabel), 2, 0);
  g->addWidget(Reg(new QComboBox(this), R::kRotationCombo), 2, 1, 1, 2);
  g->addWidget(Reg(Label(u"&Block size:", this), R::kBlockLabel), 3, 0);
  auto* block = Reg(new QComboBox(this), R::kBlockCombo);
  // The block size and parity delay combos are editable, so a value outside their lists can be
  // typed; accept passes their current text, typed or chosen.
  block->setEditable(true);
  g->addWidget(block, 3, 1);
  g->addWidget(Reg(Label(u"KB", this), R::kBlockUnit), 3, 2);
  g->addWidget(Reg(Label(u"Parity &delay:", this), R::kDelayLabel), 4, 0);
  auto* delay = Reg(new QComboBox(this), R::kDelayCombo);
  delay->setEditable(true);
  delay->addItems({QStringLiteral("1"), QStringLiteral("16")});
  g->addWidget(delay, 4, 1);
  g->addWidget(Reg(Note(u"(16 for most HP RAIDs. 1 for other brands.)", this), R::kDelayNote), 4, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* next = Reg(new QPushButton(ToQ(u"&Next >>"), this), 1);
  next->setDefault(true);
  auto* cancel = Reg(new QPushButton(CancelText(), this), 2);
  buttons->addWidget(next);
  buttons->addWidget(cancel);
  g->addLayout(buttons, 5, 0, 1, 3);
  connect(next, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // activated fires only on a user's choice, so the setCurrentIndex in Init does not reach
  // OnTypeChanged; Init calls it itself.
  connect(Ctl<QComboBox>(R::kTypeCombo), qOverload<int>(&QComboBox::activated), this, [this] { OnTypeChanged(); });
  // Pairs each label with its field for the label's mnemonic: 1439 with the type combo, then
  // disks, rotation and block size with their own fields, and the remaining delay label with the
  // delay combo.
  for (int id : {1439, int(R::kDisksLabel), int(R::kRotationLabel), int(R::kBlockLabel), int(R::kDelayLabel)})
    Ctl<QLabel>(id)->setBuddy(Control(id == 1439 ? R::kTypeCombo : id == R::kDisksLabel ? R::kDisksEdit
                                      : id == R::kRotationLabel ? R::kRotationCombo
                                      : id == R::kBlockLabel ? R::kBlockCombo : R::kDelayCombo));
  ApplyTexts({{49, 0}, {666, 1439}, {103, R::kDisksLabel}, {105, R::kDisksNote}, {384, R::kRotationLabel},
              {21, R::kBlockLabel}, {449, R::kBlockUnit}, {25, R::kDelayLabel}, {28, R::kDelayNote}, {530, 1}, {4, 2}});
}

void CAdvancedVolume::Init() {
  // Runs once per dialog object, so a second show keeps the choices already made on the page.
  if (inited_) return;
  inited_ = true;
  using R = AdvancedVolumeRules;
  auto* type = Ctl<QComboBox>(R::kTypeCombo);
  type->clear();
  for (const WString& n : rules_.TypeNames()) type->addItem(ToQ(n));
  // findText gives -1 when typeText_ is not among the names, which leaves no type selected.
  type->setCurrentIndex(type->findText(ToQ(typeText_)));
  auto* block = Ctl<QComboBox>(R::kBlockCombo);
  block->clear();
  for (const WString& b : AdvancedVolumeRules::BlockSizeTexts()) block->addItem(ToQ(b));
  // On the first show the block size starts empty and the drive count blank; only the type and the
  // rotation carry over, in typeText_ and rotation_.
  block->setCurrentIndex(-1);
  block->setEditText(QString());
  Ctl<QLineEdit>(R::kDisksEdit)->clear();
  OnTypeChanged();
}

void CAdvancedVolume::OnTypeChanged() {
  using R = AdvancedVolumeRules;
  typeText_ = FromQ(Ctl<QComboBox>(R::kTypeCombo)->currentText());
  rules_.SelectType(typeText_);
  auto* rotation = Ctl<QComboBox>(R::kRotationCombo);
  rotation->clear();
  for (const WString& n : AdvancedVolumeRules::RotationNames(rules_.TypeCode())) rotation->addItem(ToQ(n));
  // The rotation list depends on the type code. The previous rotation_ stays selected when the new
  // list has it; otherwise nothing is selected.
  rotation->setCurrentIndex(rotation->findText(ToQ(AdvancedVolumeRules::RotationName(rotation_))));
  Enable();
}

void CAdvancedVolume::Enable() {
  using R = AdvancedVolumeRules;
  // Enablement comes only from rules_.Enabled, so which fields apply to a type is decided there.
  for (int id : {R::kRotationCombo, R::kRotationLabel, R::kBlockCombo, R::kBlockLabel, R::kBlockUnit, R::kDelayCombo,
                 R::kDelayLabel, R::kDelayNote, R::kDisksEdit, R::kDisksLabel, R::kDisksNote})
    Control(id)->setEnabled(rules_.Enabled(id));
}

void CAdvancedVolume::accept() {
  using R = AdvancedVolumeRules;
  // The type is read again because accept can be reached without any activated signal, for example
  // right after Init.
  typeText_ = FromQ(Ctl<QComboBox>(R::kTypeCombo)->currentText());
  rules_.SelectType(typeText_);
  const DialogVerdict v =
      rules_.Next(FromQ(Ctl<QLineEdit>(R::kDisksEdit)->text()), FromQ(Ctl<QComboBox>(R::kBlockCombo)->currentText()),
                  FromQ(Ctl<QComboBox>(R::kDelayCombo)->currentText()),
                  FromQ(Ctl<QComboBox>(R::kRotationCombo)->currentText()), available_);
  // A verdict that does not close shows its message and leaves the page open with everything as
  // typed.
  if (!v.close) return ShowVerdict(v);
  // Kept so that OnTypeChanged on a later show preselects the rotation the rules settled on.
  rotation_ = rules_.rotation;
  QDialog::accept();
}

// ---- schema file page ----

COpenSchemaFile::COpenSchemaFile(QWidget* parent) : CDvDialog(parent, "COpenSchemaFile", u"html\\schmfile.htm") {
  setWindowTitle(QStringLiteral("Open RAID schema file"));
  auto* g = new QGridLayout(this);
  g->addWidget(Reg(Note(u"This function is currently available only under special arrangement.", this), 1462), 0, 0, 1, 3);
  auto* label = Reg(Label(u"RAID &schema file:", this), 1463);
  auto* edit = Reg(new QLineEdit(this), SchemaPageRules::kPathEdit);
  label->setBuddy(edit);
  g->addWidget(label, 1, 0);
  g->addWidget(edit, 1, 1);
  auto* browse = Reg(new QPushButton(ToQ(u"&Browse..."), this), 1129);
  g->addWidget(browse, 1, 2);
  // The Back button's callback is OnBack, which closes the page as accepted rather than rejected.
  g->addLayout(MakePageButtons(ToQ(u"&Next >"), 1452, 1, [this] { OnBack(); }), 2, 0, 1, 3);
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  ApplyTexts({{669, 0}, {670, 1462}, {671, 1463}, {443, 1129}, {667, 1452}, {530, 1}, {4, 2}});
}

void COpenSchemaFile::SetPath(WStringView path) { rules_.path = WString(path); }

void COpenSchemaFile::Init() {
  if (inited_) return;
  inited_ = true;
  // An empty stored path leaves the edit as it is.
  if (!rules_.path.empty()) Ctl<QLineEdit>(SchemaPageRules::kPathEdit)->setText(ToQ(rules_.path));
  // back and rules_.disks are reset only on the first show, because the inited_ guard skips this
  // on later ones.
  back = 0;
  rules_.disks = 0;
}

void COpenSchemaFile::OnBrowse() {
  auto* edit = Ctl<QLineEdit>(SchemaPageRules::kPathEdit);
  QString start = edit->text();
  // The file dialog starts at the typed path, or at the default folder when the edit is empty.
  if (start.isEmpty() && g_appState) start = ToQ(g_appState->defaultFolder);
  const QString filter = ToQ(FormatW(u"%s (*.txt);;%s (*)", EntryName(205, u"RAID schema file"), EntryName(54, u"All Files")));
  const QString path = QFileDialog::getOpenFileName(this, windowTitle(), start, filter);
  if (!path.isEmpty()) edit->setText(path);
}

void COpenSchemaFile::OnBack() {
  // Back closes with Accepted, not Rejected; back = 1 is what tells the caller to go to the
  // previous page.
  back = 1;
  QDialog::accept();
}

void COpenSchemaFile::accept() {
  // Cleared first, so a Back on an earlier show does not make this Next read as Back.
  back = 0;
  // The rules check the path and count its members through the RDrive::CountSchemaMembers
  // callback, with available_ passed along.
  const DialogVerdict v = rules_.Next(
      FromQ(Ctl<QLineEdit>(SchemaPageRules::kPathEdit)->text()),
      [](WStringView p) { return RDrive::CountSchemaMembers(p); }, available_);
  if (!v.close) return ShowVerdict(v);
  QDialog::accept();
}

// ---- member pages ----

template <class Page>
CMemberPage<Page>::CMemberPage(QWidget* parent, const char* objectName, WStringView helpTopic)
    : CDvDialog(parent, objectName, helpTopic) {}

// Unlike the other pages' Init, this one has no inited_ guard: each call runs rules_.Init and
// rewrites every control.
template <class Page>
void CMemberPage<Page>::Init() {
  rules_.Init();
  back = 0;
  WriteControls();
}

template <class Page>
typename CMemberPage<Page>::ListButtons CMemberPage<Page>::MakeAddRemove() {
  ListButtons b{};
  b.add = Reg(new QPushButton(ToQ(u"&Add"), this), Page::kAdd);
  b.remove = Reg(new QPushButton(ToQ(u"&Remove"), this), Page::kRemove);
  return b;
}

template <class Page>
void CMemberPage<Page>::MakeMoves(ListButtons* buttons) {
  buttons->up = Reg(new QPushButton(ToQ(u"Move &Up"), this), Page::kMoveUp);
  buttons->down = Reg(new QPushButton(ToQ(u"Move Do&wn"), this), Page::kMoveDown);
}

template <class Page>
typename CMemberPage<Page>::ListButtons CMemberPage<Page>::PlaceMemberList(QGridLayout* grid, const char16_t* caption,
                                                                           int captionId, int columns) {
  // Places the list block from grid row 3 down and leaves rows 0 to 2 to the page. Add and Remove
  // go in row 3, the caption spans all columns in row 4, and the list covers rows 5 and 6 in all
  // but the last column, with Move Up and Move Down in that column. With columns = 3 (CRAID) the
  // list takes columns 0 to 1; with 4 (CSpanned) it takes 0 to 2.
  ListButtons list = MakeAddRemove();
  grid->addWidget(list.add, 3, 1);
  grid->addWidget(list.remove, 3, 2);
  grid->addWidget(Reg(Label(caption, this), captionId), 4, 0, 1, columns);
  grid->addWidget(Reg(new QListWidget(this), Page::kList), 5, 0, 2, columns - 1);
  MakeMoves(&list);
  grid->addWidget(list.up, 5, columns - 1);
  grid->addWidget(list.down, 6, columns - 1);
  return list;
}

template <class Page>
QHBoxLayout* CMemberPage<Page>::MakeEndButtons() {
  return MakePageButtons(ToQ(u"&Finish"), Page::kBack, Page::kFinish, [this] { OnBack(); });
}

template <class Page>
void CMemberPage<Page>::ConnectMembers(const ListButtons& buttons) {
  connect(Ctl<QComboBox>(Page::kDiskCombo), qOverload<int>(&QComboBox::activated), this,
          [this](int i) { OnDiskChanged(i); });
  connect(Ctl<QListWidget>(Page::kList), &QListWidget::currentRowChanged, this, [this](int row) {
    // A row change only selects and updates the three buttons that depend on it; a full
    // WriteControls here would refill the list from inside its own signal.
    rules_.Select(row);
    for (int id : {Page::kRemove, Page::kMoveUp, Page::kMoveDown}) Control(id)->setEnabled(rules_.Enabled(id));
  });
  connect(buttons.add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(buttons.remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(buttons.up, &QPushButton::clicked, this, [this] { OnMoveUp(); });
  connect(buttons.down, &QPushButton::clicked, this, [this] { OnMoveDown(); });
}

template <class Page>
void CMemberPage<Page>::WriteDisks() {
  auto* disks = Ctl<QComboBox>(Page::kDiskCombo);
  const QSignalBlocker block(disks);
  disks->clear();
  for (const MemberSource& s : rules_.Disks()) disks->addItem(ToQ(s.text));
  disks->setCurrentIndex(rules_.diskIndex);
}

template <class Page>
void CMemberPage<Page>::WriteList() {
  FillList(Ctl<QListWidget>(Page::kList), rules_.Lines().size(), [this](size_t i) { return rules_.LineText(i); },
           rules_.selection);
}

template <class Page>
void CMemberPage<Page>::OnDiskChanged(int index) {
  rules_.SelectDisk(index);
  WriteControls();
}

template <class Page>
void CMemberPage<Page>::OnAdd() {
  // ReadBeforeAdd lets a page pass on field text that the rules read at Add but that no typing
  // signal reported.
  ReadBeforeAdd();
  const DialogVerdict v = rules_.Add();
  // The controls are rewritten before the message, so the list already shows the outcome while the
  // message is up. The message appears whenever the verdict carries one.
  WriteControls();
  if (v.message) ShowVerdict(v);
}

// change is a member of the rules type Page, applied to rules_. Remove, MoveUp and MoveDown go
// through here, so each is followed by a full rewrite.
template <class Page>
void CMemberPage<Page>::Change(void (Page::*change)()) {
  (rules_.*change)();
  WriteControls();
}

template <class Page>
void CMemberPage<Page>::OnRemove() { Change(&Page::Remove); }

template <class Page>
void CMemberPage<Page>::OnMoveUp() { Change(&Page::MoveUp); }

template <class Page>
void CMemberPage<Page>::OnMoveDown() { Change(&Page::MoveDown); }

template <class Page>
void CMemberPage<Page>::OnBack() {
  // rules_.Back runs before the page closes as accepted with back = 1.
  rules_.Back();
  back = 1;
  QDialog::accept();
}

template <class Page>
void CMemberPage<Page>::accept() {
  back = 0;
  // Finish's verdict decides; a verdict that does not close leaves the page open with its message.
  const DialogVerdict v = rules_.Finish();
  if (!v.close) return ShowVerdict(v);
  QDialog::accept();
}

// Explicit instantiations emit the template's members for the two rule types that the RAID and
// spanned pages use.
template class CMemberPage<RaidPageRules>;
template class CMemberPage<SpanPageRules>;

// ---- RAID disks page ----

CRAID::CRAID(QWidget* parent) : CMemberPage(parent, "CRAID", u"html\\afxc6fms.htm") {
  using R = RaidPageRules;
  setWindowTitle(QStringLiteral("RAID disks"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(Reg(Note(u"For software-based RAID specify the disk extents in the original order. For hardware RAID "
                        u"specify the component disks in the correct order.",
                        this),
                   1005));
  auto* g = new QGridLayout;
  g->addWidget(Reg(Label(u"Physical &disk:", this), R::kDiskLabel), 0, 0);
  g->addWidget(Reg(new QComboBox(this), R::kDiskCombo), 0, 1, 1, 2);
  g->addWidget(Reg(Label(u"&Partition:", this), R::kPartitionLabel), 1, 0);
  g->addWidget(Reg(new QComboBox(this), R::kPartitionCombo), 1, 1, 1, 2);
  g->addWidget(Reg(Label(u"&First sector:", this), R::kFirstLabel), 2, 0);
  g->addWidget(Reg(new QLineEdit(this), R::kFirstEdit), 2, 1);
  // Three columns: the list block sits under the disk, partition and first sector rows.
  ListButtons list = PlaceMemberList(g, u"Disk extents or co&mponent disks (1st sector:last sector):", 1091, 3);
  v->addLayout(g);
  auto* size = Reg(new QGroupBox(ToQ(u"Size"), this), 1146);
  auto* sg = new QGridLayout(size);
  sg->addWidget(Reg(Label(u"For &each disk:", size), 1135), 0, 0);
  sg->addWidget(Reg(new QLineEdit(size), R::kPerDiskEdit), 0, 1);
  sg->addWidget(Reg(Label(u"MB", size), 1127), 0, 2);
  sg->addWidget(Reg(Label(u"Maximum:", size), 1126), 1, 0);
  sg->addWidget(Reg(ReadOnlyEdit(size), R::kMaximumEdit), 1, 1);
  sg->addWidget(Reg(Label(u"MB", size), 1283), 1, 2);
  sg->addWidget(Reg(Label(u"Total volume size:", size), 1136), 2, 0);
  sg->addWidget(Reg(ReadOnlyEdit(size), R::kTotalEdit), 2, 1);
  sg->addWidget(Reg(Label(u"MB", size), 1284), 2, 2);
  v->addWidget(size);
  v->addWidget(Reg(Note(u"Important notice: Incorrect disk order or first sector value will result in unusable "
                        u"recovered files.",
                        this),
                   1168));
  v->addLayout(MakeEndButtons());
  ConnectMembers(list);
  connect(Ctl<QComboBox>(R::kPartitionCombo), qOverload<int>(&QComboBox::activated), this,
          [this](int i) { OnPartitionChanged(i); });
  // Each keystroke in the first sector goes to the rules and refreshes only Add's enablement, so
  // the field being typed in is never rewritten.
  connect(Ctl<QLineEdit>(R::kFirstEdit), &QLineEdit::textEdited, this, [this](const QString& t) {
    rules_.FirstTyped(FromQ(t));
    Control(RaidPageRules::kAdd)->setEnabled(rules_.Enabled(RaidPageRules::kAdd));
  });
  connect(Ctl<QLineEdit>(R::kPerDiskEdit), &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t.trimmed().isEmpty()) return;  // typing goes on; an empty field comes back on leaving it
    // A text the rules refuse shows an error, and the field goes back to the rules' per-disk text.
    // Either way, WriteControls then refreshes the sizes and the enablement.
    if (!rules_.PerDiskTyped(FromQ(t))) {
      ShowMessage(kMbIconError, u"%s", Msg(376));
      Ctl<QLineEdit>(RaidPageRules::kPerDiskEdit)->setText(ToQ(rules_.PerDiskText()));
    }
    WriteControls();
  });
  // Leaving the field rewrites the page, which restores the rules' value if the field was left
  // blank.
  connect(Ctl<QLineEdit>(R::kPerDiskEdit), &QLineEdit::editingFinished, this, [this] { WriteControls(); });
  ApplyTexts({{61, 0}, {94, 1005}, {79, R::kDiskLabel}, {12, 1091}, {616, R::kPartitionLabel}, {447, R::kFirstLabel},
              {2, R::kAdd}, {27, R::kRemove}, {211, R::kMoveUp}, {166, R::kMoveDown}, {4, 2}, {93, 1146},
              {126, 1135}, {136, 1136}, {247, 1168}, {114, 1126}, {450, 1127}, {450, 1283}, {450, 1284},
              {515, R::kFinish}, {667, R::kBack}});
}

void CRAID::SetParams(int type, int memberCount, std::vector<MemberSource> sources, MemberSourceInfo* info,
                      int kept1, int kept2) {
  rules_.SetParams(type, memberCount, std::move(sources), info, kept1, kept2);
}

void CRAID::WriteControls() {
  using R = RaidPageRules;
  WriteDisks();
  auto* parts = Ctl<QComboBox>(R::kPartitionCombo);
  {
    const QSignalBlocker block(parts);
    parts->clear();
    for (const WString& t : rules_.PartitionTexts()) parts->addItem(ToQ(t));
    parts->setCurrentIndex(rules_.partitionIndex);
  }
  Ctl<QLineEdit>(R::kFirstEdit)->setText(ToQ(rules_.firstText));
  WriteList();
  auto* perDisk = Ctl<QLineEdit>(R::kPerDiskEdit);
  // While the field has focus and holds text, it stays as typed, so the rewrite on each keystroke
  // does not replace it. Otherwise it shows the rules' value.
  if (!perDisk->hasFocus() || perDisk->text().trimmed().isEmpty()) perDisk->setText(ToQ(rules_.PerDiskText()));
  Ctl<QLineEdit>(R::kMaximumEdit)->setText(ToQ(rules_.MaximumText()));
  Ctl<QLineEdit>(R::kTotalEdit)->setText(ToQ(rules_.TotalText()));
  // The Finish button's caption is set from the rules on every rewrite.
  Ctl<QPushButton>(R::kFinish)->setText(ToQ(rules_.FinishText()));
  for (int id : {R::kFinish, R::kRemove, R::kAdd, R::kDiskCombo, R::kDiskLabel, R::kFirstEdit, R::kFirstLabel,
                 R::kPartitionCombo, R::kPartitionLabel, R::kMoveUp, R::kMoveDown, R::kPerDiskEdit})
    Control(id)->setEnabled(rules_.Enabled(id));
  // When the disk combo is disabled, focus moves to the list.
  if (!rules_.Enabled(R::kDiskCombo)) Control(R::kList)->setFocus();
}

void CRAID::OnPartitionChanged(int index) {
  rules_.SelectPartition(index);
  WriteControls();
}

// Add takes the first sector edit's current text, including text set by WriteControls, which no
// textEdited signal reports.
void CRAID::ReadBeforeAdd() { rules_.FirstTyped(FromQ(Ctl<QLineEdit>(RaidPageRules::kFirstEdit)->text())); }

// ---- RAID 6 generators ----

CRAID6Settings::CRAID6Settings(QWidget* parent) : CDvDialog(parent, "CRAID6Settings", u"html\\afxc6fms.htm") {
  using R = Raid6SettingsRules;
  setWindowTitle(QStringLiteral("RAID 6 generators"));
  auto* v = new QVBoxLayout(this);
  auto* formula = Reg(new QGroupBox(ToQ(u"Generator &formula"), this), 1454);
  auto* fl = new QVBoxLayout(formula);
  fl->addWidget(Reg(new QRadioButton(ToQ(u"Se&quential (1, 2, 3, 4,...)"), formula), R::kSequential));
  fl->addWidget(Reg(new QRadioButton(ToQ(u"E&xponential (1, 2, 4, 8,...)"), formula), R::kExponential));
  v->addWidget(formula);
  auto* rotation = Reg(new QGroupBox(ToQ(u"Generator &rotation"), this), 1456);
  auto* rl = new QVBoxLayout(rotation);
  rl->addWidget(Reg(new QRadioButton(ToQ(u"Rotate with &parity blocks."), rotation), R::kRotate));
  rl->addWidget(Reg(new QRadioButton(ToQ(u"&Static."), rotation), R::kStatic));
  rl->addWidget(Reg(new QCheckBox(ToQ(u"S&kip parity blocks."), rotation), R::kSkip));
  v->addWidget(rotation);
  v->addLayout(MakePageButtons(ToQ(u"&Finish"), 1452, 1, [this] { OnBack(); }));
  // Choosing a formula triggers no rewrite. The rotation choices do, because WriteControls
  // refreshes Skip and Rotate enablement from the rules.
  connect(Ctl<QRadioButton>(R::kSequential), &QRadioButton::clicked, this, [this] { rules_.SetFormula(0); });
  connect(Ctl<QRadioButton>(R::kExponential), &QRadioButton::clicked, this, [this] { rules_.SetFormula(1); });
  connect(Ctl<QRadioButton>(R::kRotate), &QRadioButton::clicked, this, [this] {
    rules_.SetStatic(false);
    WriteControls();
  });
  connect(Ctl<QRadioButton>(R::kStatic), &QRadioButton::clicked, this, [this] {
    rules_.SetStatic(true);
    WriteControls();
  });
  connect(Ctl<QCheckBox>(R::kSkip), &QCheckBox::clicked, this, [this](bool on) { rules_.SetSkip(on); });
  ApplyTexts({{101, 0}, {385, 1454}, {388, R::kSequential}, {264, R::kExponential}, {387, 1456}, {230, R::kRotate},
              {74, R::kStatic}, {77, R::kSkip}, {667, 1452}, {515, 1}, {4, 2}});
}

void CRAID6Settings::Init() {
  if (inited_) return;
  inited_ = true;
  rules_.Init();
  back = 0;
  WriteControls();
}

void CRAID6Settings::WriteControls() {
  using R = Raid6SettingsRules;
  // Radio buttons in one group box are exclusive, so checking the chosen one clears the other.
  Ctl<QRadioButton>(rules_.formula ? R::kExponential : R::kSequential)->setChecked(true);
  Ctl<QRadioButton>(rules_.staticOrder ? R::kStatic : R::kRotate)->setChecked(true);
  Ctl<QCheckBox>(R::kSkip)->setChecked(rules_.skip);
  for (int id : {R::kSkip, R::kRotate}) Control(id)->setEnabled(rules_.Enabled(id));
}

void CRAID6Settings::OnBack() {
  back = 1;
  QDialog::accept();
}

void CRAID6Settings::accept() {
  // accept only clears back; the choices are already in rules_ from the click handlers.
  back = 0;
  QDialog::accept();
}

// ---- spanned extents ----

CSpanned::CSpanned(QWidget* parent) : CMemberPage(parent, "CSpanned", u"html\\afxc4a3o.htm") {
  using R = SpanPageRules;
  setWindowTitle(QStringLiteral("Reconstructing a Spanned Volume"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(Reg(Note(u"Specify the disk extents in the correct order. ", this), 1145));
  auto* g = new QGridLayout;
  g->addWidget(Reg(Label(u"Physical &disk:", this), 1144), 0, 0);
  g->addWidget(Reg(new QComboBox(this), R::kDiskCombo), 0, 1, 1, 3);
  g->addWidget(Reg(Label(u"First &sector:", this), 1195), 1, 0);
  auto* first = Reg(new QLineEdit(this), R::kFirstEdit);
  g->addWidget(first, 1, 1);
  g->addWidget(Reg(Label(u"&Last sector:", this), 1069), 1, 2);
  auto* last = Reg(new QLineEdit(this), R::kLastEdit);
  g->addWidget(last, 1, 3);
  g->addWidget(Reg(Label(u"Maximum:", this), 1126), 2, 2);
  g->addWidget(Reg(ReadOnlyEdit(this), R::kMaximumEdit), 2, 3);
  g->addWidget(Reg(Label(u"Extent size:", this), 1125), 2, 0);
  auto* extent = new QHBoxLayout;
  extent->addWidget(Reg(ReadOnlyEdit(this), R::kExtentEdit));
  extent->addWidget(Reg(Label(u"MB", this), 1127));
  g->addLayout(extent, 2, 1);
  // Four columns: the list block sits under the disk, sector and size rows, and row 7 below it
  // holds the total.
  ListButtons list = PlaceMemberList(g, u"Disk &extents (First sector:Last sector):", 1141, 4);
  g->addWidget(Reg(Label(u"Total volume size:", this), 1136), 7, 0);
  auto* total = new QHBoxLayout;
  total->addWidget(Reg(ReadOnlyEdit(this), R::kTotalEdit));
  total->addWidget(Reg(Label(u"MB", this), 1283));
  g->addLayout(total, 7, 1);
  v->addLayout(g);
  v->addLayout(MakeEndButtons());
  // Each sector field's validator passes the text to rules_.AcceptSectorText to decide whether the
  // field takes it.
  for (QLineEdit* e : {first, last})
    e->setValidator(new AcceptValidator([this](WStringView t) { return rules_.AcceptSectorText(t); }, e));
  ConnectMembers(list);
  // Each keystroke in either sector field goes to the rules and rewrites the whole page, which
  // updates the maximum, extent size, total and enablement as the user types.
  connect(first, &QLineEdit::textEdited, this, [this](const QString& t) {
    rules_.FirstTyped(FromQ(t));
    WriteControls();
  });
  connect(last, &QLineEdit::textEdited, this, [this](const QString& t) {
    rules_.LastTyped(FromQ(t));
    WriteControls();
  });
  ApplyTexts({{23, 0}, {79, 1144}, {213, 1141}, {447, 1195}, {321, 1069}, {114, 1126}, {2, R::kAdd}, {27, R::kRemove},
              {211, R::kMoveUp}, {166, R::kMoveDown}, {515, R::kFinish}, {4, 2}, {212, 1125}, {136, 1136},
              {226, 1145}, {450, 1127}, {450, 1283}, {667, R::kBack}});
}

void CSpanned::SetSources(std::vector<MemberSource> sources, MemberSourceInfo* info) {
  rules_.SetSources(std::move(sources), info);
}

void CSpanned::WriteControls() {
  using R = SpanPageRules;
  WriteDisks();
  auto* first = Ctl<QLineEdit>(R::kFirstEdit);
  auto* last = Ctl<QLineEdit>(R::kLastEdit);
  // setText runs only when the text differs. The page is rewritten on every keystroke, and
  // resetting the field being typed in would move its cursor to the end.
  if (first->text() != ToQ(rules_.firstText)) first->setText(ToQ(rules_.firstText));
  if (last->text() != ToQ(rules_.lastText)) last->setText(ToQ(rules_.lastText));
  Ctl<QLineEdit>(R::kMaximumEdit)->setText(ToQ(rules_.MaximumText()));
  Ctl<QLineEdit>(R::kExtentEdit)->setText(ToQ(rules_.ExtentText()));
  Ctl<QLineEdit>(R::kTotalEdit)->setText(ToQ(rules_.TotalText()));
  WriteList();
  for (int id : {R::kFinish, R::kRemove, R::kFirstEdit, R::kLastEdit, R::kAdd, R::kMoveUp, R::kMoveDown})
    Control(id)->setEnabled(rules_.Enabled(id));
}

// ---- chained images ----

CChainDskImgsDlg::CChainDskImgsDlg(QWidget* parent) : CDvDialog(parent, "CChainDskImgsDlg", u"html\\afxc3ky7.htm") {
  using R = ChainRules;
  // Captions, labels and button texts stay empty here; Init fills them from rules_.
  auto* g = new QGridLayout(this);
  auto* baseLabel = Reg(new QLabel(this), R::kBaseLabel);
  auto* base = Reg(new QLineEdit(this), R::kBaseEdit);
  baseLabel->setBuddy(base);
  g->addWidget(baseLabel, 0, 0, 1, 2);
  g->addWidget(base, 1, 0);
  auto* browse = Reg(new QPushButton(this), R::kBrowse);
  g->addWidget(browse, 1, 1);
  auto* listLabel = Reg(new QLabel(this), R::kListLabel);
  auto* list = Reg(new QListWidget(this), R::kList);
  listLabel->setBuddy(list);
  g->addWidget(listLabel, 2, 0, 1, 2);
  g->addWidget(list, 3, 0, 4, 1);
  auto* add = Reg(new QPushButton(this), R::kAddLink);
  auto* up = Reg(new QPushButton(ToQ(u"Move &Up"), this), R::kMoveUp);
  auto* down = Reg(new QPushButton(ToQ(u"Move &Down"), this), R::kMoveDown);
  auto* remove = Reg(new QPushButton(ToQ(u"Re&move"), this), R::kRemove);
  g->addWidget(add, 3, 1);
  g->addWidget(up, 4, 1);
  g->addWidget(down, 5, 1);
  g->addWidget(remove, 6, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = Reg(new QPushButton(OkText(), this), 1);
  ok->setDefault(true);
  auto* cancel = Reg(new QPushButton(CancelText(), this), 2);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  g->addLayout(buttons, 7, 0, 1, 2);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString p = ChooseFile();
    // Browse only sets the edit; the base path reaches the rules in accept.
    if (!p.isEmpty()) SetBasePath(p);
  });
  connect(add, &QPushButton::clicked, this, [this] {
    const QString p = ChooseFile();
    // A chosen link goes straight into the rules' list; a cancelled choice adds nothing.
    if (!p.isEmpty()) AddLink(p);
  });
  connect(up, &QPushButton::clicked, this, [this] { OnMoveUp(); });
  connect(down, &QPushButton::clicked, this, [this] { OnMoveDown(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
    rules_.Select(row);
    for (int id : {ChainRules::kRemove, ChainRules::kMoveUp, ChainRules::kMoveDown})
      Control(id)->setEnabled(rules_.Enabled(id));
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CChainDskImgsDlg::Init() {
  if (inited_) return;
  inited_ = true;
  using R = ChainRules;
  setWindowTitle(ToQ(rules_.Caption()));
  Ctl<QLabel>(R::kBaseLabel)->setText(ToQ(rules_.BaseLabel()));
  Ctl<QLabel>(R::kListLabel)->setText(ToQ(rules_.ListLabel()));
  Ctl<QPushButton>(R::kBrowse)->setText(ToQ(rules_.BrowseText()));
  Ctl<QPushButton>(R::kAddLink)->setText(ToQ(rules_.AddText()));
  // Which window text entry is applied depends on rules_.Vhd().
  ApplyTexts({{rules_.Vhd() ? 624 : 623, 0}, {211, R::kMoveUp}, {166, R::kMoveDown}, {27, R::kRemove}, {14, 1}, {4, 2}});
  WriteControls();
}

// The file dialog has no start folder, and its filter comes from the rules.
QString CChainDskImgsDlg::ChooseFile() { return QFileDialog::getOpenFileName(this, QString(), QString(), QtFilter(rules_.FileFilter())); }

void CChainDskImgsDlg::SetBasePath(const QString& path) { Ctl<QLineEdit>(ChainRules::kBaseEdit)->setText(path); }

void CChainDskImgsDlg::AddLink(const QString& path) {
  rules_.AddLink(FromQ(path));
  WriteControls();
}

void CChainDskImgsDlg::WriteControls() {
  using R = ChainRules;
  FillList(Ctl<QListWidget>(R::kList), rules_.links.size(), [this](size_t i) { return rules_.links[i]; },
           rules_.selection);
  for (int id : {R::kAddLink, R::kRemove, R::kMoveUp, R::kMoveDown}) Control(id)->setEnabled(rules_.Enabled(id));
}

void CChainDskImgsDlg::OnRemove() {
  rules_.Remove();
  WriteControls();
}

void CChainDskImgsDlg::OnMoveUp() {
  rules_.MoveUp();
  WriteControls();
}

void CChainDskImgsDlg::OnMoveDown() {
  rules_.MoveDown();
  WriteControls();
}

void CChainDskImgsDlg::accept() {
  WString caption;
  const DialogVerdict v = rules_.Ok(FromQ(Ctl<QLineEdit>(ChainRules::kBaseEdit)->text()), &caption);
  // On refusal, the verdict is shown with the caption the rules filled in, and the dialog stays
  // open.
  if (!v.close) return ShowVerdict(v, caption);
  // The definition's images are added to the image file list, each through theImageFiles().AddW,
  // only after the rules accept.
  ChainRules::RegisterImages(rules_.definition, [](WStringView p) { theImageFiles().AddW(p); });
  QDialog::accept();
}
