/*
 * Reads the home page address afresh from the settings file on each call and opens it only when it
 * is not empty.
 */
#include "ui/HomePage.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "core/ProgramDirectory.h"
#include "platform/Profile.h"

std::string homePageAddress() { return GetPrivateProfileStringW("SYSTEM", "HOMEPAGE", "", settingsFilePath()); }

void openHomePage() {
  std::string address = homePageAddress();
  if (address.empty()) return;
  // fromUserInput also accepts a bare host name without a scheme.
  QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(address)));
}
