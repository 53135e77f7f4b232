#pragma once
// Takes the place of the desktop's URL handler for one scheme and remembers what it was asked to open.
#include <QObject>
#include <QStringList>
#include <QUrl>

class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  explicit UrlCatcher(const QString& scheme);
  ~UrlCatcher() override;

  QStringList opened;

 public slots:
  void open(const QUrl& url);

 private:
  QString scheme_;
};
