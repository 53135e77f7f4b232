#pragma once
// Every application message box of the windows goes through this one seam, so tests answer it
// without a person.
#include <QString>

class QWidget;

class CMessageBoxSeam {
 public:
  enum Buttons { kOk, kYesNo };
  /// The answers, numbered as the platform's message box returns them.
  static constexpr int IDOK = 1;
  static constexpr int IDYES = 6;
  static constexpr int IDNO = 7;

  virtual ~CMessageBoxSeam() = default;
  /// Shows text modally over parent and returns the button pressed.
  virtual int show(QWidget* parent, const QString& text, Buttons buttons) = 0;

  /// The seam in use: the real message box unless a test installed its own (null restores it).
  static CMessageBoxSeam& current();
  static void install(CMessageBoxSeam* seam);
};

/// An application message box with the program's caption.
inline int appMessageBox(QWidget* parent, const QString& text, CMessageBoxSeam::Buttons buttons) {
  return CMessageBoxSeam::current().show(parent, text, buttons);
}
