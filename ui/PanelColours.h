#pragma once
// The colours of the windows, and how a widget gets its background brush.
#include <QColor>
#include <QPalette>
#include <QWidget>

inline const QColor kStatusLineGrey(230, 230, 230);  ///< status line of the main window
inline const QColor kControlPanelGrey(100, 100, 100);
inline const QColor kNodePanelGrey(200, 200, 200);
inline const QColor kButtonFace(240, 240, 240);  ///< panels that keep the default dialog colour
inline const QColor kWhite(255, 255, 255);
inline const QColor kGreen(0, 255, 0);

/// Paints widget's background with colour (the brush a control colour request would return).
inline void fillBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}
