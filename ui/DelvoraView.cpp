/*
 * The main window's view: it builds the step tabs, the scan-side controls (Look for, Look in, the
 * mode radios, Scan), the save-side controls (Save to, the folder-names box, Browse, Save) and the
 * result list with its folder tree and splitter bar, places them from a computed geometry and
 * paints the top band. The constructor builds the controls and starts the progress timer;
 * OnInitialUpdate fills texts, columns and the Look for list and enters step 0. ApplyStepState
 * turns step_ (0 scan, 1 save), the shared activity code and the view's flags into visibility and
 * enabled states through ComputeStepButtons. State is shared through globals: g_appState,
 * g_engine, g_currentDrive, g_activityCode and the global texts. OnDestroy stops a running worker
 * and releases the engine and drive, once only.
 */
#include "ui/DelvoraView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <chrono>

#include "engine/Engine.h"
#include "engine/ProgressStats.h"
#include "engine/RecoverDriver.h"
#include "engine/RecoveryLog.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "foundation/Wildcard.h"
#include "platform/Events.h"
#include "resources/Icons.h"
#include "storage/DiskList.h"
#include "storage/Drive.h"
#include "storage/ImageFiles.h"
#include "ui/ChkCbBox.h"
#include "ui/Commands.h"
#include "ui/FolderTree.h"
#include "ui/ListDialogs.h"
#include "ui/ListHeader.h"
#include "ui/LookInCb.h"
#include "ui/MainFrame.h"
#include "ui/MyListCtrl.h"
#include "ui/OwnButtons.h"
#include "ui/OwnControls.h"
#include "ui/PromptDialogs.h"
#include "ui/PropertyDlg.h"
#include "ui/QtPrompt.h"
#include "ui/StatusDlg.h"
#include "ui/Viewing.h"
#include "ui/core/Activity.h"
#include "ui/core/CheckComboRules.h"
#include "ui/core/CommandIds.h"
#include "ui/core/ListText.h"
#include "ui/core/Properties.h"
#include "volumes/NodeTable.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

namespace {

// Without an application state the scale falls back to 1.0 and the language to 0, so these helpers
// work before settings exist.
double Scale() { return g_appState ? g_appState->displayScale : 1.0; }
int Language() { return g_appState ? g_appState->language : 0; }

// Tahoma is asked for first, with DejaVu Sans as the fallback family where Tahoma is not
// installed.
QFont Tahoma(int points, bool bold) {
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// All three roles are set so captions, button labels and text fields all draw white on the dark
// band.
void WhiteText(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Text, Qt::white);
  w->setPalette(p);
}

// A caption beside a white indicator: white and bold, while the indicator's
// mark, drawn in the Text colour, stays dark on it.
void IndicatorCaption(QWidget* w) {
  w->setFont(Tahoma(8, true));
  WhiteText(w);
  // This must follow WhiteText, which had just made Text white; in the other order the indicator's
  // mark would be white on white.
  QPalette p = w->palette();
  p.setColor(QPalette::Text, Qt::black);
  w->setPalette(p);
}

}  // namespace

// The shared activity code, busy counter and the Look for and destination texts are reset, so a
// new view starts idle with empty entries.
CDelvoraView::CDelvoraView(CMainFrame* frame) : QWidget(frame), frame_(frame) {
  setObjectName(QStringLiteral("CDelvoraView"));
  g_activityCode = kActivityIdle;
  g_busyCounter = 0;
  GlobalTextRef(kLookForText).clear();
  GlobalTextRef(kDestinationFolder).clear();
  layout_ = ScaledLayout(Language(), Scale());
  BuildControls();
  // The worker's counters move between its batches too: the panel reads
  // them on its own clock, this publishes them.
  progressTimer_ = new QTimer(this);
  // Every 500 ms the search's own percent, when a search is running, is copied into the shared
  // stats first, so the published counters and the frame's progress bar show the same value.
  progressTimer_->setInterval(500);
  connect(progressTimer_, &QTimer::timeout, this, [this] {
    if (searchProgress_) theProgressAndStats().percent = searchProgress_->Percent();
    PublishCounters(false);
    frame_->SetProgressShown(true, theProgressAndStats().percent.load());
  });
  // The view registers itself in the application state; OnDestroy clears that entry only while it
  // still points here.
  if (g_appState) g_appState->view = this;
  qApp->installEventFilter(this);
}

// OnDestroy returns at once if it already ran; the application-wide event filter is removed only
// while qApp still exists.
CDelvoraView::~CDelvoraView() {
  OnDestroy();
  if (qApp) qApp->removeEventFilter(this);
}

// The source panel makes saveToLabel_, which BuildSaveToPanel later uses as a buddy, so the source
// panel has to be built first.
void CDelvoraView::BuildControls() {
  BuildStepTabs();
  BuildSourcePanel();
  BuildModePanel();
  BuildActionButtons();
  BuildSaveToPanel();
  BuildResultPanel();
}

// The object name "ctl<id>" makes a control findable by id; a second control with the same id
// replaces the first in the map.
void CDelvoraView::RegisterControl(QWidget* w, int id) {
  w->setObjectName(QStringLiteral("ctl%1").arg(id));
  controls_[id] = w;
}

void CDelvoraView::BuildStepTabs() {
  tab1_ = new CTabBtnCtrl(this);
  tab2_ = new CTabBtnCtrl(this);
  tab1_->setText(MessageOr(143, u"Step &1: Scan"));
  tab2_->setText(MessageOr(444, u"Step &2: Save"));
  for (CTabBtnCtrl* t : {tab1_, tab2_}) {
    t->setFont(Tahoma(9, true));
    t->SetIcons(dvres::Icon(t == tab1_ ? dvres::Image::Scan : dvres::Image::Save), QIcon(), QIcon(), 16, 16);
  }
  RegisterControl(tab1_, kTab1);
  RegisterControl(tab2_, kTab2);
  // Tab 1 only switches back from step 1; the checked state is then set from step_ again, whatever
  // the click itself did to it.
  connect(tab1_, &QPushButton::clicked, this, [this] {
    if (step_ == 1) SetStep(0);
    tab1_->setChecked(step_ == 0);
  });
  // Tab 2 moves to the save step only from step 0 and only when the list has rows; otherwise its
  // checked look is restored.
  connect(tab2_, &QPushButton::clicked, this, [this] {
    if (step_ == 0 && ListRows() > 0) SetStep(1);
    tab2_->setChecked(step_ == 1);
  });
}

// The three captions are made first, Save to's too: the children keep the
// order they were made in.
void CDelvoraView::BuildSourcePanel() {
  lookForLabel_ = new CMyStatic(MessageOr(87, u"Loo&k for:"), this);
  lookInLabel_ = new CMyStatic(MessageOr(123, u"&Look in:"), this);
  saveToLabel_ = new CMyStatic(MessageOr(73, u"Save &to"), this);
  for (CMyStatic* l : {lookForLabel_, lookInLabel_, saveToLabel_})
    l->SetFontInfo(80, Rgb{255, 255, 255}, QStringLiteral("Tahoma"));
  RegisterControl(lookForLabel_, kLookForLabel);
  RegisterControl(lookInLabel_, kLookInLabel);
  RegisterControl(saveToLabel_, kSaveToLabel);
  lookFor_ = new CMBChkCbBox(this);
  // Queued, so OnLookForChanged runs from the event loop after the box has finished emitting, and
  // reads its text then.
  connect(
      lookFor_, &CMBChkCbBox::lookForChanged, this, [this] { OnLookForChanged(); }, Qt::QueuedConnection);
  lookIn_ = new CLookInCb(this);
  RegisterControl(lookFor_, kLookFor);
  RegisterControl(lookIn_, kLookIn);
  lookForLabel_->setBuddy(lookFor_);
  lookInLabel_->setBuddy(lookIn_);
  connect(lookIn_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnLookInSelChange(); });
  // The Qt font and white palette are applied on top of SetFontInfo, so the labels look the same
  // whichever of the two the drawing uses.
  for (QWidget* w : std::initializer_list<QWidget*>{lookForLabel_, lookInLabel_, saveToLabel_}) {
    w->setFont(Tahoma(8, false));
    WhiteText(w);
  }
}

void CDelvoraView::BuildModePanel() {
  modeGroup_ = new CMyGroupBoxCtrl(MessageOr(89, u"Mode"), this);
  modeGroup_->SetFontInfo(80, Rgb{0xFF, 0xAE, 0x29}, QStringLiteral("Tahoma"));  // 0x29AEFF as a COLORREF
  quick_ = new CMyRadioBtnCtrl(this);
  long_ = new CMyRadioBtnCtrl(this);
  quick_->setText(MessageOr(71, u"&Quick"));
  long_->setText(MessageOr(42, u"Lon&g"));
  RegisterControl(modeGroup_, kModeGroup);
  RegisterControl(quick_, kQuick);
  RegisterControl(long_, kLong);
  connect(quick_, &QRadioButton::clicked, this, [this] { OnScanModeChange(0); });
  connect(long_, &QRadioButton::clicked, this, [this] { OnScanModeChange(1); });
  for (auto* r : {quick_, long_}) {
    r->SetFontInfo(80, Rgb{255, 255, 255}, QStringLiteral("Tahoma"), true);
    IndicatorCaption(r);
  }
  modeGroup_->setFont(Tahoma(8, false));
  {
    QPalette p = modeGroup_->palette();
    p.setColor(QPalette::WindowText, QColor(0xFF, 0xAE, 0x29));  // 0x29AEFF as a COLORREF
    modeGroup_->setPalette(p);
  }
}

void CDelvoraView::BuildActionButtons() {
  scanButton_ = new CImgButton(this);
  saveButton_ = new CImgButton(this);
  for (CImgButton* b : {scanButton_, saveButton_}) {
    b->SetLayout(true, false);
    b->SetFontInfo(110, Rgb{255, 255, 255}, QStringLiteral("Tahoma"), true);
    b->SetHandCursor(true);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The icon is 32 pixels times the display scale, e.g. 48×48 at scale 1.5.
    b->setIconSize(QSize(int(32 * Scale()), int(32 * Scale())));
    b->setFont(Tahoma(11, true));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    WhiteText(b);
  }
  scanButton_->setIcon(dvres::Icon(dvres::Image::Scan));
  saveButton_->setIcon(dvres::Icon(dvres::Image::Save));
  RegisterControl(scanButton_, kScanButton);
  RegisterControl(saveButton_, kSaveButton);
  connect(scanButton_, &QToolButton::clicked, this, [this] { OnCommand(cmd::kScan); });
  connect(saveButton_, &QToolButton::clicked, this, [this] { OnCommand(cmd::kSave); });
}

void CDelvoraView::BuildSaveToPanel() {
  saveTo_ = new QComboBox(this);
  saveTo_->setEditable(true);
  useFolderNamesBox_ = new CMyCheckboxCtrl(this);
  useFolderNamesBox_->setText(ToQ(Msg(86)));
  browse_ = new CGlassBtnCtrl(this);
  browse_->SetIcons(dvres::Icon(dvres::Image::Browse), QIcon(), QIcon(), 16, 16);
  useFolderNamesBox_->SetFontInfo(80, Rgb{255, 255, 255}, QStringLiteral("Tahoma"), true);
  RegisterControl(saveTo_, kSaveTo);
  RegisterControl(useFolderNamesBox_, kUseFolderNames);
  RegisterControl(browse_, kBrowse);
  connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
  saveToLabel_->setBuddy(saveTo_);
  connect(useFolderNamesBox_, &QCheckBox::toggled, this, [this](bool on) {
    useFolderNames_ = on;
    RefreshCommands();
  });
  IndicatorCaption(useFolderNamesBox_);
}

void CDelvoraView::BuildResultPanel() {
  list_ = new CMyListCtrl(this);
  list_->SetNodeSource(&nodes_);
  // An empty label is returned when no drive is open or the index is past the drive's volume
  // table.
  list_->SetVolumeLabels([](uint16_t volumeIndex) {
    // A volume index from a node is checked against the drive's table.
    if (!g_currentDrive || volumeIndex >= VolumeCount(*g_currentDrive)) return WString();
    CVol* v = VolumeAt(*g_currentDrive, volumeIndex);
    return v ? v->label : WString();
  });
  RegisterControl(list_, kList);
  // The folder tree is shown with the folder display.
  tree_ = new CMyTreeCtrl(list_, this);
  tree_->hide();
  RegisterControl(tree_, kTree);
  splitterBar_ = new CDlgSplitterCtrl(false, QRect(), this, kSplitter);
  connect(splitterBar_, &CDlgSplitterCtrl::splitterMoved, this, [this](int x) { OnSplitterMove(x); });
  splitterBar_->hide();
  RegisterControl(splitterBar_, kSplitter);
  // The list is raised above the tree and splitter bar in the stacking order.
  list_->raise();
  connect(list_, &CMyListCtrl::singleRowSelected, this, [this](int row) {
    // The properties state changes only while idle: 1 for a single selected row that can be
    // previewed, 0 otherwise; during an activity it keeps its value.
    if (g_activityCode.load() == kActivityIdle) propertiesState_ = row >= 0 && list_->CanPreview(row) ? 1 : 0;
    RefreshCommands();
  });
  // The panel's counts follow a check at once, not at its next tick.
  connect(list_, &CMyListCtrl::checkedTotalsChanged, this, [this](qint64, qint64) {
    RefreshCommands();
    if (statusDlg_) statusDlg_->UpdateCounters();
  });
  connect(list_, &CMyListCtrl::sortFinished, this, [this](int code) { OnSortFinished(code); });
  connect(list_, &CMyListCtrl::folderRowsReady, this, [this](bool any) { OnFolderRowsReady(any); });
  connect(list_, &CMyListCtrl::filterFinished, this, [this] { OnFilterFinished(); });
  // A failed list worker resets the step controls and commands before the two error messages, so
  // the view is usable once they are dismissed.
  connect(list_, &CMyListCtrl::workerFailed, this, [this](int) {
    ApplyStepState();
    RefreshCommands();
    ShowMessage(kMbIconError, u"%s", u"Out of memory.");
    ShowMessage(kMbIconError, u"%s", Msg(11));
  });
  // Only the current display's sort state is forgotten; the other display keeps its column and
  // direction.
  connect(list_, &CMyListCtrl::sortForgotten, this, [this] {
    (folderDisplay_ ? sortColumnFolder_ : sortColumnFlat_) = -1;
    (folderDisplay_ ? sortAscendingFolder_ : sortAscendingFlat_) = true;
    list_->Header()->ClearSortArrow();
  });
  connect(list_, &CMyListCtrl::folderActivated, this, [this](quint32 row) {
    // Backspace: the current folder closes and its parent is shown.
    const uint32_t current = tree_->CurrentFolder();
    // The folder is collapsed only when the current folder index is valid and the activated row is
    // its parent; in every case the activated row is then selected.
    if (list_->Folders() && current < list_->Folders()->Count() && list_->Folders()->Parent(current) == row)
      tree_->collapse(tree_->FolderModel()->IndexOfFolderRow(current));
    tree_->SelectFolder(row);
  });
  connect(tree_, &CMyTreeCtrl::folderChosen, this, [this](quint32 row) { OnFolderChosen(row); });
  connect(list_->Header(), &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
  list_->installEventFilter(this);
  tree_->installEventFilter(this);
}

// Needs the frame's status dialog to exist, since it keeps that pointer for counter updates and
// log clearing.
void CDelvoraView::OnInitialUpdate() {
  // Dialog texts from the table where it has them.
  scanButton_->setText(ToQ(Msg(91)));
  saveButton_->setText(ToQ(Msg(84)));
  browse_->setText(ToQ(Msg(3)));
  InitDriveList();
  // Columns, widths times the scale.
  std::array<QString, kListColumnCount> texts;
  std::array<int, kListColumnCount> widths{};
  // Widths at scale 1; at scale 1.25 the first column becomes 287 (230 × 1.25 truncated).
  const int baseWidths[kListColumnCount] = {230, 50, 90, 65, 48, 65, 80};
  // Sample texts the Size and Modified columns must show whole at the
  // list's font (the fixed widths assume a narrower face than DejaVu).
  const QFontMetrics fm(list_->font());
  const QString fits[kListColumnCount] = {
      {}, {}, {}, QStringLiteral("999.99 MB"), {}, QStringLiteral("2022/06/14 10:20:30"), {}};
  for (int c = 0; c < kListColumnCount; c++) {
    // Column 0's title gets six leading spaces before its message text.
    texts[size_t(c)] = ToQ((c == 0 ? WString(u"      ") : WString()) + Msg(kListColumnMessageIds[c]));
    widths[size_t(c)] = int(baseWidths[c] * Scale());
    // Size and Modified are widened to their sample text plus 16 pixels when that is wider, never
    // narrowed below the scaled width.
    if (!fits[c].isEmpty()) widths[size_t(c)] = std::max(widths[size_t(c)], fm.horizontalAdvance(fits[c]) + 16);
  }
  list_->SetColumns(texts, widths);
  statusDlg_ = frame_->StatusDialog();
  // Look for: "*" and the All Files row at the top, then the file types.
  lookFor_->ClearLines();
  lookFor_->AddLine(ToQ(Msg(127)), u"*");
  BuildLookForList();
  // Every row starts checked, matching the "*" Look for text set below.
  lookFor_->SetAll(true);
  list_->Header()->LoadFilterIcons();
  if (!findDlg_) {
    findDlg_ = new CFindDlg(this);
    findDlg_->SetView([this] { OnFindNext(); });
  }
  GlobalTextRef(kLookForText) = WString(u"*");
  scanModeRadio_ = 0;
  g_scanMode = 0;
  // The radios are separate children of the view, not of the group box:
  // they need their own exclusive group to show the one checked.
  quick_->setAutoExclusive(false);
  long_->setAutoExclusive(false);
  quick_->setChecked(true);
  long_->setChecked(false);
  useFolderNamesBox_->setChecked(true);
  lookIn_->setFocus();
  // SetStep runs before DoLayout, so the layout sees the final visibility of both groups.
  SetStep(0);
  DoLayout();
  RefreshCommands();
}

void CDelvoraView::SetSaveTo(const QString& text) { saveTo_->setEditText(text); }

// An id that was never registered gives null.
QWidget* CDelvoraView::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

int64_t CDelvoraView::ListRows() const { return list_ ? list_->GetItemCount() : 0; }

// The top band's height at the current scale plus the list's own minimum; zero for the list before
// it exists.
int CDelvoraView::UsableMinimumHeight() const {
  return TopBandHeight(Scale()) + (list_ ? list_->UsableMinimumHeight() : 0);
}

// ---- layout ----

void CDelvoraView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  DoLayout();
}

// Both button widths take the wider of their caption and message 97's caption, both measured with
// the Scan button's font.
void CDelvoraView::DoLayout() {
  ViewMetrics m;
  const QFontMetrics scanFm(scanButton_->font());
  const int captionW = std::max(scanFm.horizontalAdvance(ToQ(StripAccelerator(Msg(91)))),
                                scanFm.horizontalAdvance(ToQ(StripAccelerator(Msg(97)))));
  const int saveW = std::max(scanFm.horizontalAdvance(ToQ(StripAccelerator(Msg(84)))),
                             scanFm.horizontalAdvance(ToQ(StripAccelerator(Msg(97)))));
  // Never below 64 pixels times the scale, else caption plus 20; e.g. captions of 50 and 70 pixels
  // at scale 1 give max(64, 90) = 90.
  m.scanButtonWidth = std::max(int(64 * Scale()), captionW + 20);
  m.saveButtonWidth = std::max(int(64 * Scale()), saveW + 20);
  // Both buttons share one height: the scaled 32-pixel icon, one text line and 12 pixels.
  m.scanButtonHeight = m.saveButtonHeight = int(32 * Scale()) + scanFm.height() + 12;
  m.browseButtonWidth = browse_->sizeHint().width();
  m.browseButtonHeight = browse_->sizeHint().height();
  m.comboHeight = lookIn_->sizeHint().height();
  m.radioHeight = quick_->sizeHint().height();
  m.splitter = splitter_;
  m.folderDisplay = folderDisplay_;
  const ViewGeometry g = ComputeViewGeometry(width(), height(), layout_, Scale(), m);
  auto place = [](QWidget* w, const Box& b) { w->setGeometry(b.x, b.y, b.w, b.h); };
  place(tab1_, g.tab1);
  place(tab2_, g.tab2);
  place(lookForLabel_, g.lookForLabel);
  place(lookFor_, g.lookForBox);
  place(lookInLabel_, g.lookInLabel);
  place(lookIn_, g.lookInBox);
  place(modeGroup_, g.modeGroup);
  place(quick_, g.quickRadio);
  place(long_, g.longRadio);
  place(scanButton_, g.scanButton);
  place(saveToLabel_, g.saveToLabel);
  place(saveTo_, g.saveToCombo);
  place(useFolderNamesBox_, g.useFolderNames);
  place(browse_, g.browseButton);
  place(saveButton_, g.saveButton);
  place(list_, g.list);
  // The tree and splitter bar are placed only in the folder display; otherwise they stay hidden at
  // their last geometry.
  if (folderDisplay_) {
    place(tree_, g.tree);
    place(splitterBar_, g.splitterBar);
    splitterBar_->SetRange(g.splitterMin, g.splitterMax);
  }
  // The group box is a sibling of the radios, so it is lowered to keep them drawn above it.
  modeGroup_->lower();
  update();
}

// The band's height follows the scale, but the faint white line stays at y 35 at any scale.
void CDelvoraView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int band = TopBandHeight(Scale());
  QLinearGradient grad(0, 0, 0, band);
  grad.setColorAt(0, dvres::BandTop());
  grad.setColorAt(1, dvres::BandBottom());
  p.fillRect(QRect(0, 0, width(), band), grad);
  p.setPen(dvres::Accent());
  p.drawLine(0, band - 1, width(), band - 1);
  p.setPen(QColor(255, 255, 255, 60));
  p.drawLine(0, 35, width(), 35);
}

// ---- step mode ----

void CDelvoraView::SetStep(int step) {
  step_ = step;
  ApplyStepState();
}

// ComputeStepButtons receives the current enabled flags and returns the new ones; visibility
// follows the step, enabling follows each group's flag, and the two main buttons get their own
// flags after their groups.
void CDelvoraView::ApplyStepState() {
  const int activity = g_activityCode.load();
  const StepButtons b = ComputeStepButtons(step_, activity, scanEnabled_, saveEnabled_);
  scanEnabled_ = b.scanEnabled;
  saveEnabled_ = b.saveEnabled;
  const bool scanShown = step_ == 0;
  for (QWidget* w : std::initializer_list<QWidget*>{lookForLabel_, lookInLabel_, lookFor_, lookIn_, modeGroup_, quick_,
                                                    long_, scanButton_}) {
    w->setVisible(scanShown);
    w->setEnabled(b.scanGroupEnabled);
  }
  scanButton_->setEnabled(b.scanEnabled);
  for (QWidget* w : std::initializer_list<QWidget*>{saveToLabel_, saveTo_, useFolderNamesBox_, browse_, saveButton_}) {
    w->setVisible(!scanShown);
    w->setEnabled(b.saveGroupEnabled);
  }
  saveButton_->setEnabled(b.saveEnabled);
  // A failed source with activity code -1 disables Scan regardless of what ComputeStepButtons
  // returned.
  if (sourceFailed_ && activity == -1) {
    scanEnabled_ = false;
    scanButton_->setEnabled(false);
  }
  tab1_->setChecked(step_ == 0);
  tab2_->setChecked(step_ == 1);
  // Tab 2 stays enabled while on step 1 even without step2Enabled_, so the current tab is never
  // greyed.
  tab2_->setEnabled(step2Enabled_ || step_ == 1);
  const StepCaptions c = ComputeStepCaptions(b.saveGroupEnabled, Language());
  browse_->setText(ToQ(c.browse));
  // The Save caption is left unchanged while the activity code is 1 and the Scan caption while it
  // is 0, so a caption set elsewhere for that activity stays.
  if (activity != 1) saveButton_->setText(ToQ(c.save));
  if (activity != 0) scanButton_->setText(ToQ(c.scan));
  RefreshCommands();
}

// Both displays' sort states are reset; keepLog keeps the status log and its date.
void CDelvoraView::ClearResults(bool keepLog) {
  list_->DeleteFileItems();
  list_->Header()->ClearSortArrow();
  nodes_.Clear();
  folderDisplay_ = false;
  tree_->hide();
  splitterBar_->hide();
  propertiesState_ = 0;
  frame_->SetFolderViewButton(false);
  sortColumnFlat_ = sortColumnFolder_ = -1;
  flatSortBeforeFolders_ = -1;
  sortAscendingFlat_ = sortAscendingFolder_ = true;
  // The step goes back to 0 before step 2 is disabled.
  if (step_ == 1) SetStep(0);
  step2Enabled_ = false;
  theProgressAndStats().Reset();
  if (statusDlg_ && !keepLog) statusDlg_->ClearLog();
  if (!keepLog) CStatusDlg::ForgetLogDate();
  DoLayout();
  ApplyStepState();
}

void CDelvoraView::OnScanModeChange(int index) {
  const int old = scanModeRadio_;
  scanModeRadio_ = index;
  quick_->setChecked(index == 0);
  long_->setChecked(index == 1);
  // Re-clicking the current mode only resets the radios; volumes and engine are kept.
  if (index == old) return;
  if (ListRows() > 0 && sessionLoadState_ != 2) {
    // Yes only clears: the question says so, and how the scan starts.
    const WString question =
        sessionLoadState_ != 0
            ? WString(Msg(335))
            : FormatW(u"%s\n\nYes clears the list; press Scan to start the %s.", Msg(335),
                      index == 1 ? u"Long Scan" : u"Quick Scan");
    // The question is asked only with rows in the list and sessionLoadState_ other than 2.
    if (ShowMessage(kMbYesNo | kMbIconQuestion, u"%s", question) != kIdYes) {
      // No while sessionLoadState_ is 1 keeps the list, sets the state to 2 so later changes are
      // not asked again, and still switches the mode.
      if (sessionLoadState_ == 1) {
        sessionLoadState_ = 2;
      } else {
        // No otherwise puts the radios and scanModeRadio_ back and changes nothing else.
        scanModeRadio_ = old;
        quick_->setChecked(old == 0);
        long_->setChecked(old == 1);
        return;
      }
    } else {
      ClearResults();
    }
  }
  g_scanMode = scanModeRadio_;
  // The drive's volumes and the engine are dropped, so the next scan builds them again for the new
  // mode.
  if (g_currentDrive) DeleteVolumes(*g_currentDrive);
  delete g_engine;
  g_engine = nullptr;
}

// ---- shut-down ----

void CDelvoraView::OnDestroy() {
  // destroyed_ makes a second call, from the destructor after an explicit one, do nothing.
  if (destroyed_) return;
  destroyed_ = true;
  if (g_trace && !theTrace().TraceFilePath().empty()) TracePrintfA("OnDestroy\n");
  // A worker still running is told to stop and waited for, with the event
  // loop turning so that its hand-overs and questions are answered.
  if (g_appState) g_appState->stopRequested = 1;
  if (g_engine) g_engine->abort = 1;
  if (g_eventPause) g_eventPause->Set();
  // Each pass sets the hand-over event so a worker waiting there wakes, turns the event loop for
  // up to 20 ms, then sleeps 5 ms.
  while (workerRunning_.load()) {
    if (g_eventHandover) g_eventHandover->Set();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The thread is joined only after it has cleared workerRunning_, so this join does not wait on a
  // worker stuck on the UI.
  if (worker_.joinable()) worker_.join();
  statusDlg_ = nullptr;
  if (list_) list_->DeleteFileItems();
  nodes_.Clear();
  if (g_appState && g_appState->view == this) g_appState->view = nullptr;
  delete g_engine;
  g_engine = nullptr;
  DeleteDrive(&g_currentDrive);
  // The stop request is cleared so code running after this view does not see a stale stop.
  if (g_appState) g_appState->stopRequested = 0;
}

// ---- own controls ----

void CDelvoraView::OnSplitterMove(int x) {
  // The position is kept in splitter_, which DoLayout hands to the geometry through the metrics.
  splitter_ = x;
  DoLayout();
  splitterBar_->update();
}

void CDelvoraView::OnLookForChanged() { GlobalTextRef(kLookForText) = lookFor_->Text(); }

void CDelvoraView::ShowViewingTips() {
  // The tips dialog is given the elapsed-time text of the last run.
  CViewing dlg(this, list_, this, ToQ(lastRun_.elapsed));
  RunDialog(dlg);
}

void CDelvoraView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (viewingTipsPending_) {
    // Cleared before the dialog runs: focus returns to the view when it closes, and the tips would
    // otherwise show again.
    viewingTipsPending_ = false;
    ShowViewingTips();
  }
}
