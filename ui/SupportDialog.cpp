#include "ui/SupportDialog.h"

#include <QLineEdit>

#include "storage/Drive.h"
#include "ui/DialogBase.h"
#include "ui/QtPrompt.h"

CMacroDialog::CMacroDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CMacro"));
  setWindowTitle(QStringLiteral("Support command"));
  edit_ = BuildLinePrompt(this, QStringLiteral("ctl1466"), 420);
}

void CMacroDialog::accept() {
  lastResult = macro.RunCommand(FromQ(edit_->text()), g_currentDrive);
  // A command that did nothing leaves the dialog as it was.
  if (lastResult != CMacro::kFailed) QDialog::accept();
}
