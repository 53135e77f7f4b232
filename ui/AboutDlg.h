#pragma once
// The About box: program icon, version line, a notice line and the link to the maker's home page.
#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent);
  ~CAboutDlg() override;

  /// Caption "VelloranCenter" and the version line "VelloranCenter <version text> ".
  void OnInitDialog();
  int exec() override;

  /// "Ver.:" and the program's product version; empty when the version is not known.
  static QString versionText();

  QLabel* versionStatic() const { return version_.get(); }

 private:
  QString versionLine_;
  std::unique_ptr<QLabel> icon_;
  std::unique_ptr<QLabel> version_;
  std::unique_ptr<QLabel> notice_;
  std::unique_ptr<QPushButton> ok_;
  std::unique_ptr<QLabel> link_;
};
