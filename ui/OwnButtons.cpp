/*
 * Paints the program's own buttons by hand: glass and tab push buttons, image tool buttons, and
 * check boxes and radio buttons. Each paintEvent reads the widget's state, asks helper functions
 * for the skin state, text colour, image choice or layout, draws with them, and keeps what it
 * chose in the last* members. One file-wide flag decides whether frames, bevels and indicators
 * come from the widget's own style or from a single shared Fusion style. Sizes that scale read the
 * display scale from the application state.
 */
#include "ui/OwnButtons.h"

#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <memory>
#include <type_traits>

#include "foundation/AppState.h"
#include "resources/Skins.h"

namespace {

// Starts themed; SetOwnControlsThemed changes it for every button drawn after that.
bool g_themed = true;
// 1.0 while there is no application state.
double Scale() { return g_appState ? g_appState->displayScale : 1.0; }

// Goes through OwnStyle, so the focus frame follows the same style choice as the rest of the
// button.
void FocusRect(QPainter& p, const QWidget* w, const QRect& r) {
  QStyleOptionFocusRect o;
  o.initFrom(w);
  o.rect = r;
  OwnStyle(w)->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, w);
}

}  // namespace

bool OwnControlsThemed() { return g_themed; }
void SetOwnControlsThemed(bool themed) { g_themed = themed; }

// The Fusion style is made on the first unthemed call and then kept for the rest of the run. If it
// cannot be made, the widget's own style is used.
QStyle* OwnStyle(const QWidget* w) {
  if (g_themed) return w->style();
  static std::unique_ptr<QStyle> classic(QStyleFactory::create(QStringLiteral("Fusion")));
  return classic ? classic.get() : w->style();
}

// Always fully opaque.
QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// ---- glass ----

CGlassBtnCtrl::CGlassBtnCtrl(QWidget* parent) : CMBBaseBtnCtrl<QPushButton>(parent) {
  SetHandCursor(true);
  // Transparent background, so the skin's corners show whatever lies behind the button.
  setAttribute(Qt::WA_TranslucentBackground);
}

// Returns true when at least one of the three icons is not null.
bool CGlassBtnCtrl::SetIcons(const QIcon& normal, const QIcon& disabled, const QIcon& hover, int w, int h) {
  normal_ = normal;
  disabled_ = disabled;
  hover_ = hover;
  iconW_ = w;
  iconH_ = h;
  update();
  return !normal.isNull() || !disabled.isNull() || !hover.isNull();
}

// The skin is painted only when skin_ is set. Pressing shifts the icon and text one pixel right
// and down. The icon sits 10 pixels from the left, centred in height: with a height of 30 and
// iconH_ 16 it is drawn at y 7, or 8 while pressed.
void CGlassBtnCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool pressed = isDown();
  const bool disabled = !isEnabled();
  lastThemed_ = OwnControlsThemed();
  lastState_ = GlassStateIndex(pressed, disabled, hovering_);
  if (skin_) dvres::PaintGlassSkin(p, rect(), lastState_);
  lastText_ = GlassTextColour(disabled, hovering_);
  lastIcon_ = GlassIcon(disabled, hovering_, !disabled_.isNull(), !hover_.isNull());
  const QIcon& icon = lastIcon_ == IconChoice::kDisabled ? disabled_ : lastIcon_ == IconChoice::kHover ? hover_ : normal_;
  const int off = pressed ? 1 : 0;
  if (!icon.isNull())
    p.drawPixmap(10 + off, (height() - iconH_) / 2 + off, icon.pixmap(iconW_, iconH_));
  // fontTenths_ is in tenths of a point, so 90 gives 9 points; DejaVu Sans is used when face_ is
  // not available.
  QFont f;
  f.setFamilies({face_, QStringLiteral("DejaVu Sans")});
  f.setPointSizeF(fontTenths_ / 10.0);
  p.setFont(f);
  p.setPen(ToQColor(lastText_));
  // The text area starts 12 pixels in, so the centred text leans right, away from the icon.
  const QRect tr = rect().adjusted(12, 0, 0, 0).translated(off, off);
  p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
  if (!disabled && hasFocus()) FocusRect(p, this, rect().adjusted(2, 2, -2, -2));
}

// ---- tab ----

CTabBtnCtrl::CTabBtnCtrl(QWidget* parent) : CGlassBtnCtrl(parent) {
  setCheckable(true);
  // The checked state is what paintEvent reads as selected.
  fontTenths_ = 80;
}

void CTabBtnCtrl::SetSelected(bool selected) {
  // A disabled tab is enabled again before it is selected or deselected.
  if (!isEnabled()) setEnabled(true);
  selected_ = selected;
  setChecked(selected);
  update();
}

void CTabBtnCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool disabled = !isEnabled();
  lastThemed_ = OwnControlsThemed();
  // Taken again from the checked state, since a click can toggle a checkable button without
  // SetSelected.
  selected_ = isChecked();
  lastState_ = TabStateIndex(selected_, hovering_);
  dvres::PaintTabSkin(p, rect(), lastState_);
  lastText_ = TabTextColour(selected_, hovering_, disabled);
  const TabInsets in = TabTextInsets(selected_);
  QFont f;
  f.setFamilies({face_, QStringLiteral("DejaVu Sans")});
  f.setPointSizeF(8);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(ToQColor(lastText_));
  QRect tr = rect().adjusted(0, in.textTop, 0, -in.textBottom);
  if (!normal_.isNull()) {
    // The '&' is removed because it is not drawn. With a width of 100, a text width of 40 and
    // iconW_ 16, the icon goes at x = 30 - 16 - 4 = 10, but never less than 4.
    const int textW = p.fontMetrics().horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
    const int x = (width() - textW) / 2 - iconW_ - 4;
    // The icon looks disabled only on a disabled tab that is not selected.
    p.drawPixmap(std::max(4, x), tr.top() + (tr.height() - iconH_) / 2, normal_.pixmap(iconW_, iconH_, disabled && !selected_ ? QIcon::Disabled : QIcon::Normal));
    // Both sides move by the same amount, so the centred text shifts right by iconW_/2 + 2, making
    // room for the icon on its left.
    tr.adjust(iconW_ / 2 + 2, 0, iconW_ / 2 + 2, 0);
  }
  p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
  if (!disabled && hasFocus()) {
    p.setPen(Qt::black);
    FocusRect(p, this, rect().adjusted(2, in.focusTop, -2, -2));
  }
}

// ---- image button ----

CImgButton::CImgButton(QWidget* parent) : CMBBaseBtnCtrl<QToolButton>(parent) {
  // Flat until the pointer is over it.
  setAutoRaise(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

void CImgButton::SetImages(const QPixmap& normal, const QPixmap& disabled, const QPixmap& hover) {
  image_ = normal;
  disabledImage_ = disabled;
  hoverImage_ = hover;
  update();
}

// Image sizes are divided by the device pixel ratio to get layout pixels, and the icon's size
// stands in when there is no image. For a 32x32 image, text 60 wide and a font height of 16, the
// hint is 80x60 with the image above the text and 116x42 with it beside the text.
QSize CImgButton::sizeHint() const {
  QFont f = const_cast<CImgButton*>(this)->OwnFont(false);
  const QFontMetrics fm(f);
  const QString t = QString(text()).remove(QLatin1Char('&'));
  int w = image_.isNull() ? 0 : int(image_.width() / image_.devicePixelRatio());
  int h = image_.isNull() ? 0 : int(image_.height() / image_.devicePixelRatio());
  if (image_.isNull() && !icon().isNull()) w = iconSize().width(), h = iconSize().height();
  if (imageAbove_) return QSize(std::max(w, fm.horizontalAdvance(t)) + 20, h + fm.height() + 12);
  return QSize(w + fm.horizontalAdvance(t) + 24, std::max(h, fm.height()) + 10);
}

// Repaints so the focus frame drawn in paintEvent goes away.
void CImgButton::focusOutEvent(QFocusEvent* e) {
  QToolButton::focusOutEvent(e);
  update();
}

void CImgButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool pressed = isDown();
  const bool disabled = !isEnabled();
  const bool focused = hasFocus();
  const bool themed = OwnControlsThemed();
  lastThemed_ = themed;
  QRect r = rect();
  // A default button's frame takes one pixel on each side.
  if (defaultFrame_) r.adjust(1, 1, -1, -1);
  lastThemeState_ = ImgButtonThemeState(disabled, pressed, hovering_, focused);
  if (drawBackground_) {
    QStyleOptionButton o;
    o.initFrom(this);
    o.rect = r;
    // The state is built from the button itself, replacing what initFrom set, so pressed, hover
    // and focus look the same under either style.
    o.state = QStyle::State_None;
    if (!disabled) o.state |= QStyle::State_Enabled;
    if (pressed) o.state |= QStyle::State_Sunken;
    else o.state |= QStyle::State_Raised;
    if (hovering_) o.state |= QStyle::State_MouseOver;
    if (focused) o.state |= QStyle::State_HasFocus;
    OwnStyle(this)->drawControl(QStyle::CE_PushButtonBevel, &o, &p, this);
  }
  const bool underline = hovering_ && hand_;
  const QFont f = OwnFont(false, underline);
  p.setFont(f);
  const QFontMetrics fm(f);
  const QString t = text();
  // Without images of its own the button's icon gives all three looks.
  QPixmap normal = image_, disabledImg = disabledImage_, hoverImg = hoverImage_;
  // Without images of its own the button's icon gives all three looks.
  if (normal.isNull() && !icon().isNull()) {
    normal = icon().pixmap(iconSize());
    disabledImg = icon().pixmap(iconSize(), QIcon::Disabled);
    hoverImg = icon().pixmap(iconSize(), QIcon::Active);
  }
  const int w = normal.isNull() ? 0 : int(normal.width() / normal.devicePixelRatio());
  const int h = normal.isNull() ? 0 : int(normal.height() / normal.devicePixelRatio());
  const ImgButtonLayout l = LayOutImgButton(width(), height(), w, h, fm.height(), imageAbove_, !t.isEmpty(),
                                            g_appState ? g_appState->displayScale : 1.0);
  lastImage_ = ImgButtonImage(disabled, hovering_, !disabledImg.isNull(), !hoverImg.isNull());
  const int off = pressed ? 1 : 0;
  // A choice other than the three named ones gives a null pixmap, and no image is drawn.
  const QPixmap img = lastImage_ == IconChoice::kDisabled ? disabledImg
                      : lastImage_ == IconChoice::kHover  ? hoverImg
                      : lastImage_ == IconChoice::kNormal ? normal
                                                          : QPixmap();
  if (!img.isNull()) p.drawPixmap(l.imageX + off, l.imageY + off, img);
  if (!t.isEmpty()) {
    QRect tr = imageAbove_ ? QRect(0, l.textTop, width(), fm.height()) : QRect(l.textLeft, l.textTop, width() - l.textLeft, fm.height());
    tr.translate(off, off);
    // Black colour_ means the button has no colour of its own, so the palette's button text colour
    // is used.
    if (!disabled && !(colour_ == Rgb{0, 0, 0})) {
      p.setPen(ToQColor(ImgButtonTextColour(colour_, pressed, hand_)));
      p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, t);
    } else if (!disabled) {
      p.setPen(palette().color(QPalette::ButtonText));
      p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, t);
    } else {
      // Embossed: the light copy one pixel down and right, the shadow on top.
      p.setPen(palette().color(QPalette::Light));
      p.drawText(tr.translated(1, 1), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, t);
      p.setPen(palette().color(QPalette::Dark));
      p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, t);
    }
  }
  if (!disabled && focused) {
    if (colour_ == Rgb{0, 0, 0}) {
      FocusRect(p, this, r.adjusted(2, 2, -2, -2));
    } else {
      // A label in its own colour stands on a dark panel, where the style's
      // focus frame hardly shows: a dotted frame in the label's colour.
      QPen pen(ToQColor(colour_), 1, Qt::DotLine);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(r.adjusted(2, 2, -3, -3));
    }
  }
}

// ---- check box and radio ----

namespace {

template <class B>
void PaintCheck(B* b, QPainter& p, QStyle::PrimitiveElement element, bool hovering, Rgb colour, const QFont& font,
                int* lastState) {
  // The indicator is vertically centred at the left. The text starts at max(18 * scale, indicator
  // + 4): at scale 1.5 with a 13-pixel indicator it starts at 27.
  const double s = Scale();
  const bool checked = b->isChecked();
  const bool pressed = b->isDown();
  const bool disabled = !b->isEnabled();
  *lastState = CheckBoxThemeState(checked, pressed, hovering, disabled);
  QStyleOptionButton o;
  o.initFrom(b);
  QStyle* st = OwnStyle(b);
  const int ind = st->pixelMetric(element == QStyle::PE_IndicatorRadioButton ? QStyle::PM_ExclusiveIndicatorWidth
                                                                               : QStyle::PM_IndicatorWidth,
                                  &o, b);
  const int boxW = std::max(int(14 * s), ind);
  o.rect = QRect(0, (b->height() - ind) / 2, std::min(ind, boxW), ind);
  o.state = QStyle::State_None;
  if (!disabled) o.state |= QStyle::State_Enabled;
  o.state |= checked ? QStyle::State_On : QStyle::State_Off;
  if (pressed) o.state |= QStyle::State_Sunken;
  if (hovering) o.state |= QStyle::State_MouseOver;
  // The mark is drawn in the palette's text colour on the white box.
  o.palette.setColor(QPalette::Text, Qt::black);
  o.palette.setColor(QPalette::Base, Qt::white);
  st->drawPrimitive(element, &o, &p, b);
  const QString t = b->text();
  if (t.isEmpty()) return;
  p.setFont(font);
  p.setPen(ToQColor(CheckTextColour(colour, !disabled)));
  const int left = std::max(int(18 * s), ind + 4);
  const QRect tr(left, 0, b->width() - left, b->height());
  p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, t);
  if (!disabled && b->hasFocus()) {
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(QString(t).remove(QLatin1Char('&')));
    QStyleOptionFocusRect fo;
    fo.initFrom(b);
    // The focus frame surrounds only the text, 2 pixels wider on each side and 1 pixel taller
    // above and below.
    fo.rect = QRect(left - 2, (b->height() - fm.height()) / 2 - 1, tw + 4, fm.height() + 2);
    st->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, b);
  }
}

// The width is the text's start, plus the text without '&', plus 4. The height is the font height
// plus 4, and at least 16.
QSize CheckHint(const QWidget* w, const QFont& f, const QString& text) {
  const QFontMetrics fm(f);
  const int left = std::max(int(18 * Scale()), 17);
  return QSize(left + fm.horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + 4, std::max(fm.height() + 4, 16));
  (void)w;
}

}  // namespace

template <class Button>
CMyCheckCtrl<Button>::CMyCheckCtrl(QWidget* parent) : CMBBaseBtnCtrl<Button>(parent) {
  // Check boxes and radio buttons are set bold from the start.
  this->bold_ = true;
}

template <class Button>
QSize CMyCheckCtrl<Button>::sizeHint() const {
  return CheckHint(this, const_cast<CMyCheckCtrl*>(this)->OwnFont(true), this->text());
}

template <class Button>
void CMyCheckCtrl<Button>::paintEvent(QPaintEvent*) {
  QPainter p(this);
  this->lastThemed_ = OwnControlsThemed();
  // Chosen at compile time from the button type, so a radio button gets the round indicator and
  // its own width metric.
  constexpr QStyle::PrimitiveElement indicator =
      std::is_same_v<Button, QRadioButton> ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox;
  PaintCheck(this, p, indicator, this->hovering_, this->colour_, this->OwnFont(true), &lastState_);
}

// The template's members are defined only in this file, so these two instantiations are the only
// button types that other files can use.
template class CMyCheckCtrl<QCheckBox>;
template class CMyCheckCtrl<QRadioButton>;
