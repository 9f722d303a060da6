/*
 * Shows one found item's properties in an eight-row, two-column table, with a picture preview to
 * its left when the item is a picture. The << and >> buttons step through items fetched from the
 * source callback. Init sizes the dialog and loads the first item. LoadItem takes a record and
 * starts the picture's decode on a worker through StartPreview, and Fill sizes the window around
 * the preview box and fills the rows. The worker's completion is posted to the GUI thread, where
 * TakeJob keeps the result only if it belongs to the item still shown. StartWanted starts the
 * newest waiting picture only once no job is running, so at most one decode runs per dialog.
 */
#include "ui/PropertyDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "resources/Skins.h"
#include "ui/PromptDialogs.h"
#include "ui/QtPrompt.h"
#include "ui/WindowHelp.h"

namespace {

// 1.0 when there is no app state.
double Scale() { return g_appState ? g_appState->displayScale : 1.0; }
// Trace-only rows appear only when tracing is on and writes to a file.
bool TraceMessagesOn() { return g_trace && !theTrace().TraceFilePath().empty(); }

QFont MessageFont() {
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(10);
  return f;
}

}  // namespace

CPropertyDlg::CPropertyDlg(PropertyRecordSource source, QWidget* parent) : QDialog(parent), source_(std::move(source)) {
  setObjectName(QStringLiteral("CPropertyDlg"));
  setSizeGripEnabled(true);
  table_ = new QTableWidget(kPropertyRowCount, 2, this);
  table_->setObjectName(QStringLiteral("ctl%1").arg(kList));
  table_->verticalHeader()->hide();
  table_->setShowGrid(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Every cell gets an item here, so later item(r, c)->setText calls always find one.
  for (int r = 0; r < kPropertyRowCount; r++)
    for (int c = 0; c < 2; c++) table_->setItem(r, c, new QTableWidgetItem);
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
    const QModelIndex index = table_->indexAt(pt);
    // Copy is offered only on a non-empty value cell; the row is selected first so the user sees
    // what is copied.
    if (!index.isValid() || !OffersCopy(index.row(), index.column())) return;
    table_->selectRow(index.row());
    QMenu menu(this);
    // Falls back to "&Copy" when message 133 is empty.
    const WString copy = Msg(133).empty() ? WString(u"&Copy") : Msg(133);
    QAction* a = menu.addAction(ToQ(copy));
    const int row = index.row();
    connect(a, &QAction::triggered, this, [this, row] { OnCopy(row); });
    menu.exec(table_->viewport()->mapToGlobal(pt));
  });
  ok_ = new QPushButton(ToQ(Msg(14)), this);
  ok_->setObjectName(QStringLiteral("ctl2"));
  ok_->setDefault(true);
  prev_ = new QPushButton(QStringLiteral("&<<"), this);
  prev_->setObjectName(QStringLiteral("ctl%1").arg(kPrevious));
  next_ = new QPushButton(QStringLiteral("&>>"), this);
  next_->setObjectName(QStringLiteral("ctl%1").arg(kNext));
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(prev_, &QPushButton::clicked, this, [this] { OnPrevious(); });
  connect(next_, &QPushButton::clicked, this, [this] { OnNext(); });
  // F1 pressed in the table opens the same help topic as F1 on the dialog, through eventFilter.
  table_->installEventFilter(this);
}

CPropertyDlg::~CPropertyDlg() {
  // The worker's ready callback captures this, so the dialog waits for it before going away; a
  // queued call already posted to a destroyed object is dropped by Qt.
  if (job_.valid()) job_.wait();
}

// Must come before Init, which loads the item at this position.
void CPropertyDlg::SetPosition(int position, int last, bool fromTree) {
  position_ = position;
  last_ = last;
  fromTree_ = fromTree;
}

// The widths are static, so they are measured once and shared by every dialog in the run. Volumes
// and files keep separate values, each being the widest stripped label plus 16.
int CPropertyDlg::LabelWidth(bool volume) const {
  // Measured once per run in the dialog's font.
  static int fileWidth = -1, volumeWidth = -1;
  int& cached = volume ? volumeWidth : fileWidth;
  if (cached < 0) {
    const QFontMetrics fm(table_->font());
    int w = 0;
    if (volume) {
      for (int m : kVolumeLabelMessages) w = std::max(w, fm.horizontalAdvance(ToQ(StripAccelerator(Msg(m)))));
    } else {
      for (int m : kPropertyLabelMessages) w = std::max(w, fm.horizontalAdvance(ToQ(StripAccelerator(Msg(m)))));
    }
    cached = w + 8 + 8;  // the cell's own margins take the second 8
  }
  return cached;
}

void CPropertyDlg::Init() {
  const double s = Scale();
  // u_ is the unit of spacing: 8 scaled, so 12 px at scale 1.5.
  u_ = int(8 * s);
  buttonH_ = std::max(int(23 * s), ok_->sizeHint().height());
  // The table area is 160 units high, or what its header and its rows
  // take in this style and font when that is more: no row hides behind a
  // scroll bar.
  int rowsH = table_->horizontalHeader()->sizeHint().height() + 2 * table_->frameWidth();
  for (int r = 0; r < kPropertyRowCount; r++) rowsH += table_->verticalHeader()->sectionSize(r);
  // At scale 1 the width is 380 + 16 = 396, and the height is 24 + buttonH_ + max(160, rowsH).
  baseClient_ = QSize(int(380 * s) + 2 * u_, 3 * u_ + buttonH_ + std::max(int(160 * s), rowsH));
  minTrack_ = baseClient_;
  setWindowTitle(ToQ(StripAccelerator(Msg(271))));
  table_->setHorizontalHeaderLabels({ToQ(StripAccelerator(Msg(271))), ToQ(Msg(272))});
  const int w = LabelWidth(false);
  table_->setColumnWidth(0, w);
  // Column 1 takes what remains of the 380 units after a 10-unit margin and the label column.
  table_->setColumnWidth(1, int(380 * s) - int(10 * s) - w);
  // A 0 leaves row 5's label empty until Fill writes the rows.
  const int labels[kPropertyRowCount] = {45, 39, 68, 93, 273, 0, 275, 96};
  for (int r = 0; r < kPropertyRowCount; r++) table_->item(r, 0)->setText(labels[r] ? ToQ(Msg(labels[r])) : QString());
  resize(baseClient_);
  LoadItem();
}

void CPropertyDlg::LoadItem() {
  PropertyRecord rec;
  // If the source has no record, the dialog keeps showing the previous item with its buttons
  // unchanged.
  if (!source_ || !source_(position_, fromTree_, rec)) return;
  record_ = std::move(rec);
  // Volumes always use display mode 2, which never requests a picture.
  if (record_.flags & PropertyRecord::kVolume) record_.displayMode = 2;
  preview_ = DecodedPreview{};
  // The generation bump makes TakeJob discard the result of any job started for an earlier item.
  ++generation_;
  decoded_ = false;
  wantedSet_ = false;
  if (record_.displayMode != 2 && (record_.flags & PropertyRecord::kPicture)) {
    requested_ = true;
    // Decoded on a worker; meanwhile the box its header gives is kept.
    int w = 0, h = 0;
    const bool sized = PreviewSourceSize(record_.picture.data(), record_.picture.size(), &w, &h);
    // The header's size gives a provisional box, so the window takes its final size while the
    // decode runs; with no header size, provisional_ is not ok.
    provisional_ = sized ? PreviewSize(w, h, Scale()) : PreviewDims{};
    // wanted_ holds only the newest request. Stepping again while a job runs replaces it, so the
    // skipped item is never decoded.
    wanted_ = std::move(record_.picture);
    wantedSet_ = true;
    StartWanted();
  } else {
    requested_ = false;
    drawn_ = false;
  }
  Fill();
  prev_->setEnabled(position_ > 0);
  next_->setEnabled(position_ < last_);
  record_.picture.clear();
  record_.picture.shrink_to_fit();
}

// Returns while a job runs; that job's completion calls StartWanted again. Each job gets a fresh
// id so a stale posted completion can be recognised.
void CPropertyDlg::StartWanted() {
  if (!wantedSet_ || job_.valid()) return;
  wantedSet_ = false;
  jobGeneration_ = generation_;
  const uint64_t id = ++jobId_;
  job_ = StartPreview(std::move(wanted_), Scale(), [this, id] {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
          // Ignored when FinishPreview already took this job, or a newer job has replaced it.
          if (id != jobId_ || !job_.valid()) return;
          TakeJob();
          StartWanted();
        },
        Qt::QueuedConnection);
  });
  wanted_ = {};
}

void CPropertyDlg::TakeJob() {
  // get blocks until the worker ends; FinishPreview relies on this to wait.
  DecodedPreview result = job_.get();
  job_ = {};
  // A result for an earlier item, or one arriving after a preview is already kept, is dropped; its
  // job slot is still freed.
  if (jobGeneration_ != generation_ || decoded_) return;
  preview_ = std::move(result);
  decoded_ = true;
  Fill();
}

void CPropertyDlg::FinishPreview() {
  // Loops because after a stale job is taken, the waiting picture must still be started and taken;
  // stops once a preview is kept or nothing is pending.
  while (!decoded_ && (job_.valid() || wantedSet_)) {
    if (job_.valid()) TakeJob();
    StartWanted();
  }
}

void CPropertyDlg::OnPrevious() {
  if (position_ <= 0) return;
  position_--;
  // Clearing firstLoad_ lets Fill keep the << button in place on screen.
  firstLoad_ = false;
  LoadItem();
}

void CPropertyDlg::OnNext() {
  if (position_ >= last_) return;
  position_++;
  firstLoad_ = false;
  LoadItem();
}

void CPropertyDlg::Fill() {
  // A requested picture switches the icon and title, to image 4 and message 458.
  setWindowIcon(QIcon(dvres::MenuImage(requested_ ? 4 : 3)));
  setWindowTitle(ToQ(StripAccelerator(Msg(requested_ ? 458 : 271))));
  minTrack_ = baseClient_;
  drawn_ = false;
  pictureBox_ = false;
  const int clientH = baseClient_.height();
  // A zero-width box puts the table at the left margin.
  box_ = PreviewBox{0, clientH - 2 * u_, 0, 0};
  const bool volume = record_.displayMode == 2;
  if (!volume && requested_) {
    // Until the decode ends, the provisional box sizes the window; decoding_ is false when the
    // header gave no size.
    const bool decoding = !decoded_ && provisional_.ok;
    if (preview_.ok || decoding) {
      box_ = PreviewBoxFor(preview_.ok ? preview_.dims : provisional_, clientH, u_);
      // For example, a base width of 396, u_ 8 and a 240-wide box give a minimum width of 644.
      minTrack_.setWidth(baseClient_.width() + u_ + box_.width);
      minTrack_.setHeight(std::max(baseClient_.height(), box_.height + 2 * u_));
      drawn_ = preview_.ok;
      pictureBox_ = true;
    } else {
      // With no usable size, or a failed decode, a 160-wide strip is kept, where paintEvent writes
      // message 457 once decoding is over.
      box_ = PreviewBox{160, clientH - 2 * u_, 0, 0};
      minTrack_.setWidth(baseClient_.width() + 160);
    }
  }
  const PropertyRows rows = FillPropertyRows(record_, TraceMessagesOn());
  // Re-measures the label column only when switching between volume and file labels.
  if (volume != showedVolume_) {
    const int w = LabelWidth(volume);
    table_->setColumnWidth(0, w);
  }
  showedVolume_ = volume;
  for (int r = 0; r < kPropertyRowCount; r++) {
    table_->item(r, 0)->setText(ToQ(rows[size_t(r)].label));
    table_->item(r, 1)->setText(ToQ(rows[size_t(r)].value));
  }
  const QSize old = size();
  const QPoint oldPos = pos();
  setMinimumSize(minTrack_);
  resize(minTrack_);
  // Later rows keep the << button where it was on the screen.
  if (!firstLoad_ && isVisible()) move(oldPos + QPoint(0, old.height() - height()));
  LayOutControls();
  // A row scrolled out of sight on the last item would stay hidden on this one.
  table_->scrollToTop();
  update();
}

void CPropertyDlg::LayOutControls() {
  const double s = Scale();
  // Adds a gap between the picture box and the table only when a picture box is shown.
  const int extra = pictureBox_ ? u_ : 0;
  const int listX = box_.width + u_ + extra;
  const int listW = width() - box_.width - 2 * u_ - extra;
  const int listH = height() - 3 * u_ - buttonH_;
  table_->setGeometry(listX, u_, std::max(0, listW), std::max(0, listH));
  const int col1 = listW - int(10 * s) - table_->columnWidth(0);
  // Keeps the value column at least 20 px wide when the window is narrow.
  table_->setColumnWidth(1, std::max(20, col1));
  const int bw = std::max(ok_->sizeHint().width(), int(75 * s));
  const int y = height() - u_ - buttonH_;
  ok_->setGeometry(width() - u_ - bw, y, bw, buttonH_);
  const int nw = std::max(prev_->sizeHint().width(), int(40 * s));
  prev_->setGeometry(listX, y, nw, buttonH_);
  next_->setGeometry(listX + nw + u_, y, nw, buttonH_);
}

void CPropertyDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  LayOutControls();
  update();
}

void CPropertyDlg::paintEvent(QPaintEvent*) {
  // Nothing is painted when no picture was requested.
  if (!requested_) return;
  QPainter p(this);
  const double s = Scale();
  if (pictureBox_) {
    const QRect box(u_, u_, box_.width, box_.height);
    // The box is filled white even while decoding, and the image is drawn only once a preview is
    // kept.
    p.fillRect(box, Qt::white);
    if (drawn_) p.drawImage(QPoint(u_ + box_.offsetX, u_ + box_.offsetY), preview_.image);
    return;
  }
  // Still decoding a picture whose header gave no size.
  if (!decoded_) return;
  p.setFont(MessageFont());
  p.setPen(palette().color(QPalette::WindowText));
  // The message starts 75 units from the top inside the 160-wide strip.
  const int x0 = int(5 * s), y0 = int(5 * s) + int(70 * s);
  const QRect r(QPoint(x0, y0), QPoint(int(5 * s) + box_.width, int(5 * s) + box_.height));
  p.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, ToQ(Msg(457)));
}

bool CPropertyDlg::OffersCopy(int row, int column) const {
  // Only non-empty value cells can be copied.
  if (column != 1 || row < 0 || row >= kPropertyRowCount) return false;
  return !table_->item(row, 1)->text().isEmpty();
}

void CPropertyDlg::OnCopy(int row) {
  if (row < 0 || row >= kPropertyRowCount) return;
  QApplication::clipboard()->setText(table_->item(row, 1)->text());
}

void CPropertyDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    RequestHelpTopic(u"html\\afxc57sj.htm");
    return;
  }
  QDialog::keyPressEvent(e);
}

bool CPropertyDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    RequestHelpTopic(u"html\\afxc57sj.htm");
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Init needs the position set by SetPosition, and RunDialog returns once the dialog closes.
void ShowPropertiesDialog(PropertyRecordSource source, int position, int last, bool fromTree, QWidget* parent) {
  CPropertyDlg dlg(std::move(source), parent);
  dlg.SetPosition(position, last, fromTree);
  dlg.Init();
  RunDialog(dlg);
}
