/*
 * Builds the viewing tips dialog: two word-wrapped tips, a copy of the file list's header with its
 * filter icons that cannot be clicked, a separator, the elapsed-time label and OK. The constructor
 * creates the widgets and calls LayOut. LayOut gets vertical positions from LayOutViewingTips,
 * fixes the dialog's size and places it over the main view. paintEvent draws the Tree View picture
 * and its label at the spot LayOut stored. Texts come from the message table, with built-in
 * English text when a message is empty.
 */
#include "ui/Viewing.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "resources/Icons.h"
#include "ui/ListHeader.h"
#include "ui/QtPrompt.h"
#include "ui/core/ControlLook.h"

namespace {

// Falls back to scale 1.0 and language 0 when there is no app state.
double Scale() { return g_appState ? g_appState->displayScale : 1.0; }
int Language() { return g_appState ? g_appState->language : 0; }

const char16_t kTip1Text[] =
    u"To display files in a folder tree, as a file manager does, click on the Tree View button on the toolbar.";
const char16_t kTip2Text[] =
    u"To arrange file items by a certain column, click on the column heading. To display only certain files, click "
    u"on the Filter icon on the right of the column heading.";

// Uses the built-in text only when the message is empty.
QString TextOr(int message, const char16_t* own) {
  return Msg(message).empty() ? QString::fromUtf16(own) : ToQ(Msg(message));
}

}  // namespace

CViewing::CViewing(QWidget* view, QWidget* list, QWidget* parent, const QString& elapsed)
    : QDialog(parent), view_(view), list_(list) {
  setObjectName(QStringLiteral("CViewing"));
  setWindowTitle(TextOr(341, u"Viewing Tips"));
  tip1_ = new QLabel(TextOr(235, kTip1Text), this);
  tip2_ = new QLabel(TextOr(253, kTip2Text), this);
  for (QLabel* t : {tip1_, tip2_}) t->setWordWrap(true);
  // Object names follow "ctl" plus the control id from the header's enum.
  tip1_->setObjectName(QStringLiteral("ctl%1").arg(kTip1));
  tip2_->setObjectName(QStringLiteral("ctl%1").arg(kTip2));
  line_ = new QFrame(this);
  line_->setFrameShape(QFrame::HLine);
  line_->setFrameShadow(QFrame::Sunken);
  line_->setObjectName(QStringLiteral("ctl%1").arg(kLine));
  elapsed_ = new QLabel(elapsed, this);
  elapsed_->setObjectName(QStringLiteral("ctl%1").arg(kElapsed));
  ok_ = new QPushButton(ToQ(Msg(14)), this);
  ok_->setObjectName(QStringLiteral("ctl1"));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  // The file list's own header, in its illustration mode.
  header_ = new CMBLstHdrCtrl(this);
  header_->setObjectName(QStringLiteral("ctl%1").arg(kHeader));
  // Seven columns, matching the seven message ids and widths used below. The model is owned by the
  // header.
  auto* model = new QStandardItemModel(0, 7, header_);
  for (int c = 0; c < 7; c++) model->setHeaderData(c, Qt::Horizontal, ToQ(Msg(kViewingHeaderMessages[c])));
  header_->setModel(model);
  // Fixed sections with widths chosen by language and scale. With illustration mode and mouse
  // input off, the header can be neither resized nor clicked.
  header_->setSectionResizeMode(QHeaderView::Fixed);
  const std::array<int, 7> widths = ViewingHeaderWidths(Language(), Scale());
  for (int c = 0; c < 7; c++) header_->resizeSection(c, widths[size_t(c)]);
  header_->SetIllustration(true);
  header_->SetMouseDisabled(true);
  header_->LoadFilterIcons();
  header_->setFont(font());
  // The starting height is only provisional: LayOut grows it to fit the content.
  resize(int(460 * Scale()), 120);
  LayOut();
}

void CViewing::LayOut() {
  // Leaves a 20-pixel margin on each side.
  const int cw = width() - 40;
  const QFontMetrics fm(font());
  // Each tip's height comes from the line height and the text's single-line width set against the
  // content width.
  const ViewingLayout l = LayOutViewingTips(fm.height(), fm.horizontalAdvance(tip1_->text()), fm.height(),
                                            fm.horizontalAdvance(tip2_->text()), cw, Scale());
  tip1_->setGeometry(20, l.tip1Y, cw, l.tip1H);
  imagePos_ = QPoint(20, l.image1Y);
  tip2_->setGeometry(20, l.tip2Y, cw, l.tip2H);
  header_->setGeometry(20, l.headerY, cw, l.headerH);
  line_->setGeometry(20, l.lineY, cw, 2);
  const int okH = ok_->sizeHint().height();
  // OK is at least 75 scaled pixels wide.
  const int okW = std::max(ok_->sizeHint().width(), int(75 * Scale()));
  const int rowY = l.lineY + 12;
  elapsed_->setGeometry(20, rowY, cw - okW - 10, okH);
  ok_->setGeometry(width() - 20 - okW, rowY, okW, okH);
  // For example, with lineY 200 and okH 24: rowY is 212 and need is 246, so a 120-high dialog
  // becomes 252. The width is kept.
  const int need = rowY + okH + 10;
  // Its size is what it holds: fixed, so the window manager offers no
  // resize handle (a dialog with a layout gets this from DialogSizing).
  setFixedSize(width(), height() < need ? need + 6 : height());
  // Centred over the view, its top below the list's top edge.
  if (view_ && list_) {
    const QPoint viewTopLeft = view_->mapToGlobal(QPoint(0, 0));
    // x centres the frame over the view; y is 30 scaled pixels below the list's top.
    const int x = viewTopLeft.x() + (view_->width() - frameGeometry().width()) / 2;
    const int y = list_->mapToGlobal(QPoint(0, 0)).y() + int(30 * Scale());
    requested_ = QPoint(x, y);
    move(requested_);
  }
}

void CViewing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The 24-pixel picture is drawn one pixel below the stored position.
  p.drawPixmap(imagePos_.x(), imagePos_.y() + 1, dvres::Draw(dvres::Image::TreeView, 24));
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(10);
  p.setFont(f);
  // Message 262 is used when present; otherwise message 261 with its accelerator removed.
  const WString label = Msg(262).empty() ? StripAccelerator(Msg(261)) : Msg(262);
  // The text starts 28 scaled pixels right of the picture, in a 32-high box starting 3 pixels
  // above it, vertically centred.
  const int x = imagePos_.x() + int(28 * Scale());
  p.drawText(QRect(x, imagePos_.y() - 3, width() - x - 20, 32), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             ToQ(label));
}

void CViewing::keyPressEvent(QKeyEvent* e) {
  // No help of its own.
  if (e->key() == Qt::Key_F1) return;
  QDialog::keyPressEvent(e);
}
