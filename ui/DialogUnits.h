#pragma once
// Places controls at the positions their dialog templates give in dialog units. A horizontal unit is
// 1.5 px; a vertical unit is 1.625 px in the 8-point dialogs and 1.5 px in the 9-point ones.
#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cmath>

class CDialogUnits {
 public:
  static constexpr double kHorizontal = 1.5;
  static constexpr double kVertical8pt = 1.625;
  static constexpr double kVertical9pt = 1.5;

  /// Units of an 8-point dialog ("MS Shell Dlg" templates) and of a 9-point one.
  static CDialogUnits eightPoint() { return CDialogUnits(kVertical8pt, 11); }
  static CDialogUnits ninePoint() { return CDialogUnits(kVertical9pt, 12); }

  int x(int units) const { return static_cast<int>(std::lround(units * kHorizontal)); }
  int y(int units) const { return static_cast<int>(std::lround(units * vertical_)); }
  QRect rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
  }
  QSize size(int width, int height) const { return QSize(x(width), y(height)); }

  /// The dialog's font: the CJK face the desktop offers, at the template's point size in pixels.
  QFont font() const;

  /// Keeps a text control at its template place but grows it where this font needs more room than the
  /// template's font did, so no text is cut off. Never shrinks it.
  static void growToFit(QWidget* control);

 private:
  CDialogUnits(double vertical, int fontPixels) : vertical_(vertical), fontPixels_(fontPixels) {}

  double vertical_;
  int fontPixels_;
};
