#include "ui/DialogBase.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "foundation/UiServices.h"
#include "ui/QtPrompt.h"
#include "ui/WindowHelp.h"

QLabel* Label(const char16_t* text, QWidget* parent) { return new QLabel(ToQ(text), parent); }

QLabel* Note(const char16_t* text, QWidget* parent) {
  auto* l = Label(text, parent);
  l->setWordWrap(true);
  return l;
}

QLineEdit* ReadOnlyEdit(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  return e;
}

CDvDialog::CDvDialog(QWidget* parent, const char* objectName, WStringView helpTopic)
    : QDialog(parent), helpTopic_(helpTopic) {
  setObjectName(QString::fromLatin1(objectName));
}

int CDvDialog::exec() {
  Init();
  return QDialog::exec();
}

void CDvDialog::SetCaption(WStringView text) { setWindowTitle(ToQ(StripAccelerator(text))); }

bool CDvDialog::SetControlText(int controlId, WStringView text) {
  QWidget* w = Control(controlId);
  if (!w) return false;
  const QString t = ToQ(text);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(t);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(t);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(t);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(t);
  } else {
    return false;
  }
  return true;
}

QWidget* CDvDialog::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CDvDialog::ApplyTexts(std::initializer_list<std::pair<int, int>> pairs) {
  std::vector<int> messages, controls;
  for (const auto& p : pairs) {
    messages.push_back(p.first);
    controls.push_back(p.second);
  }
  SetDialogTexts(messages.data(), controls.data(), int(messages.size()), *this);
}

void CDvDialog::ShowVerdict(const DialogVerdict& verdict, WStringView caption) {
  const WString text = verdict.MessageText();
  if (!text.empty()) {
    if (caption.empty())
      ShowMessage(kMbIconError, u"%s", text);
    else
      Prompt().MessageBox(text, caption, kMbIconError);
  }
  if (QWidget* w = Control(verdict.focus)) {
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  }
}

void CDvDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    RequestHelpTopic(helpTopic_);
    return;
  }
  QDialog::keyPressEvent(event);
}

QValidator::State AcceptValidator::validate(QString& input, int&) const {
  return accept_ && accept_(FromQ(input)) ? Acceptable : Invalid;
}

QString OkText() { return MessageOr(14, u"OK"); }
QString CancelText() { return MessageOr(4, u"Cancel"); }

QHBoxLayout* CDvDialog::MakePageButtons(const QString& forward, int backId, int forwardId, std::function<void()> back) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* backButton = Reg(new QPushButton(QStringLiteral("< &Back"), this), backId);
  auto* forwardButton = Reg(new QPushButton(forward, this), forwardId);
  forwardButton->setDefault(true);
  auto* cancel = Reg(new QPushButton(CancelText(), this), 2);
  for (QPushButton* b : {backButton, forwardButton, cancel}) buttons->addWidget(b);
  connect(backButton, &QPushButton::clicked, this, std::move(back));
  connect(forwardButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  return buttons;
}

QLineEdit* BuildLinePrompt(QDialog* dialog, const QString& fieldName, int minWidth, const QString& text) {
  auto* v = new QVBoxLayout(dialog);
  auto* edit = new QLineEdit(text, dialog);
  edit->setObjectName(fieldName);
  edit->setMinimumWidth(minWidth);
  v->addWidget(edit);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* ok = new QPushButton(OkText(), dialog);
  ok->setDefault(true);
  auto* cancel = new QPushButton(CancelText(), dialog);
  row->addWidget(ok);
  row->addWidget(cancel);
  v->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return edit;
}

void CDvDialog::showEvent(QShowEvent* event) {
  for (QLabel* l : findChildren<QLabel*>()) {
    if (l->buddy() || !l->text().contains(QLatin1Char('&'))) continue;
    QString t = l->text();
    QString out;
    for (int i = 0; i < t.size(); i++) {
      if (t[i] == QLatin1Char('&') && i + 1 < t.size()) i++;
      out += t[i];
    }
    l->setText(out);
  }
  QDialog::showEvent(event);
}

namespace {

// A list, table or text area the dialog shows in itself, made to take
// what room there is (a combo box's list is a window of its own; a header
// is no content: one drawn as an illustration has nothing more to show).
bool ShowsScrollingContent(const QWidget& dialog) {
  for (const QAbstractScrollArea* a : dialog.findChildren<QAbstractScrollArea*>()) {
    if (a->window() != &dialog || qobject_cast<const QHeaderView*>(a)) continue;
    const QSizePolicy p = a->sizePolicy();
    if ((p.horizontalPolicy() | p.verticalPolicy()) & QSizePolicy::ExpandFlag) return true;
  }
  return false;
}

bool KeepsItsSize(const QObject* watched) {
  const auto* d = qobject_cast<const QDialog*>(watched);
  // A message box sizes itself.
  return d && d->isWindow() && !qobject_cast<const QMessageBox*>(d) && !ShowsScrollingContent(*d);
}

class DialogSizing : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Show comes before the window is mapped, with its size made. A
    // dialog left to its layout's size keeps following it; one given a
    // size of its own (a width its wrapped texts are laid out in) keeps
    // that, as tall as its layout needs at that width. (A dialog that
    // places its controls itself fixes its own size as it places them.)
    if (event->type() == QEvent::Show && KeepsItsSize(watched)) {
      auto* d = static_cast<QDialog*>(watched);
      if (QLayout* l = d->layout()) {
        if (!d->testAttribute(Qt::WA_Resized)) {
          // At once, not when the layout next runs: a window manager
          // decides on the handle as the window is mapped.
          l->setSizeConstraint(QLayout::SetFixedSize);
          l->activate();
        } else {
          const int w = std::max(d->width(), l->minimumSize().width());
          const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(w) : l->totalSizeHint().height();
          d->setFixedSize(w, std::max(d->height(), h));
        }
      }
    }
    return false;
  }
};

}  // namespace

void InstallDialogSizing() {
  // One filter for each application object (tests make theirs once).
  static QPointer<DialogSizing> sizing;
  if (sizing || !qApp) return;
  sizing = new DialogSizing(qApp);
  qApp->installEventFilter(sizing);
}
