/*
 * Sends message boxes to a seam a test installed or, when none is installed, to a Qt
 * implementation that turns Qt's answers into the platform's numeric codes.
 */
#include "ui/MessageBoxSeam.h"

#include <QMessageBox>

namespace {
class CQtMessageBox : public CMessageBoxSeam {
 public:
  int show(QWidget* parent, const QString& text, Buttons buttons) override {
    const QString caption = QStringLiteral("VelloranCenter");
    if (buttons == kOk) {
      QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
      return IDOK;
    }
    // Yes is the default button, so Enter answers IDYES.
    QMessageBox::StandardButton answer =
        QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return answer == QMessageBox::Yes ? IDYES : IDNO;
  }
};

CQtMessageBox realMessageBox;
CMessageBoxSeam* installed = nullptr;
}  // namespace

CMessageBoxSeam& CMessageBoxSeam::current() { return installed ? *installed : realMessageBox; }

void CMessageBoxSeam::install(CMessageBoxSeam* seam) { installed = seam; }
