/*
 * Stands in as QDesktopServices' handler for one scheme, appending every URL passed to its open
 * slot until it is destroyed.
 */
#include "tests/ui/UrlCatcher.h"

#include <QDesktopServices>

UrlCatcher::UrlCatcher(const QString& scheme) : scheme_(scheme) {
  QDesktopServices::setUrlHandler(scheme_, this, "open");
}

UrlCatcher::~UrlCatcher() { QDesktopServices::unsetUrlHandler(scheme_); }

void UrlCatcher::open(const QUrl& url) { opened.append(url.toString()); }
