/*
 * Builds a fixed-size About box laid out in nine-point dialog units, holding the icon, a version
 * label, a notice, an OK button and a link that opens the home page. exec() rewrites the caption
 * and the version label through OnInitDialog every time it runs. The texts set in the constructor
 * are therefore seen only if the dialog is shown without exec.
 */
#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "core/VelloranServerApp.h"
#include "ui/DialogUnits.h"
#include "ui/HomePage.h"
#include "ui/ProgramIcon.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  const CDialogUnits du = CDialogUnits::ninePoint();
  setWindowTitle(QStringLiteral("バージョン情報 VelloranServer"));
  setFont(du.font());
  setFixedSize(du.size(186, 69));

  icon_ = std::make_unique<QLabel>(this);
  // The same rect sizes both the label and the pixmap taken from the program icon.
  QRect iconRect = du.rect(14, 14, 20, 20);
  icon_->setGeometry(iconRect);
  icon_->setPixmap(programIcon().pixmap(iconRect.size()));
  version_ = std::make_unique<QLabel>(QStringLiteral("VelloranServer, Version 1.0"), this);
  version_->setGeometry(du.rect(42, 14, 138, 8));
  version_->setTextFormat(Qt::PlainText);
  CDialogUnits::growToFit(version_.get());
  notice_ = std::make_unique<QLabel>(QStringLiteral("Copyright (C) Kemwald"), this);
  notice_->setGeometry(du.rect(42, 26, 114, 8));
  CDialogUnits::growToFit(notice_.get());
  ok_ = std::make_unique<QPushButton>(QStringLiteral("OK"), this);
  ok_->setGeometry(du.rect(120, 48, 50, 14));
  ok_->setDefault(true);
  connect(ok_.get(), &QPushButton::clicked, this, [this] { accept(); });
  // Whatever the href holds, any activation of the link calls openHomePage, which ignores the link
  // target.
  link_ = std::make_unique<QLabel>(QStringLiteral("<a href=\"home\">Kemwaldホームページ</a>"), this);
  link_->setGeometry(du.rect(42, 36, 78, 12));
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  CDialogUnits::growToFit(link_.get());
  connect(link_.get(), &QLabel::linkActivated, this, [] { openHomePage(); });
}

CAboutDlg::~CAboutDlg() = default;

QString CAboutDlg::versionText() {
  return QStringLiteral("Ver.:") + QString::fromLatin1(CVelloranServerApp::kVersion);
}

void CAboutDlg::OnInitDialog() {
  setWindowTitle(QStringLiteral("VelloranCenter"));
  QString version = versionText();
  // Separators are normalised: a version of "1,0;2" gives "Ver.:1-0.2".
  version.replace(QLatin1Char(','), QLatin1Char('-'));
  version.replace(QLatin1Char(';'), QLatin1Char('.'));
  // %2 is filled with an empty string, so the line ends with a space after the version.
  versionLine_ = QStringLiteral("VelloranCenter %1 %2").arg(version, QString());
  version_->setText(versionLine_);
  CDialogUnits::growToFit(version_.get());
}

int CAboutDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}
