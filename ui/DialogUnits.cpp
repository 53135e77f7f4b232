#include "ui/DialogUnits.h"

#include <QStringList>

QFont CDialogUnits::font() const {
  QFont font;
  // Japanese text must render on any desktop; the bootstrap installs this face.
  font.setFamilies(QStringList{QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK")});
  font.setPixelSize(fontPixels_);
  return font;
}

void CDialogUnits::growToFit(QWidget* control) {
  control->ensurePolished();
  QSize needed = control->sizeHint().expandedTo(control->size());
  control->resize(needed);
}
