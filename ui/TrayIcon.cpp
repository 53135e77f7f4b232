#include "ui/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/Trace.h"
#include "ui/ProgramIcon.h"

CTrayIcon::CTrayIcon() : icon_(programIcon()) {}

CTrayIcon::~CTrayIcon() = default;  // deleting the icon removes it from the tray

void CTrayIcon::prepare(const QString& tip, std::function<void(int)> onCommand) {
  trayIcon_.reset();
  menu_ = std::make_unique<QMenu>();
  menu_->setTitle(QStringLiteral("TRAY"));
  QObject::connect(menu_->addAction(QStringLiteral("MAINPANEL")), &QAction::triggered,
                   [onCommand] { onCommand(ID_MAINPANEL); });
  menu_->addSeparator();
  QObject::connect(menu_->addAction(QStringLiteral("終了")), &QAction::triggered,
                   [onCommand] { onCommand(ID_EXIT); });

  trayIcon_ = std::make_unique<QSystemTrayIcon>(icon_);
  trayIcon_->setToolTip(tip.left(kMaxTipUnits));
  trayIcon_->setContextMenu(menu_.get());
  // A single click does nothing; the menu comes with the right button; a double click shows the window.
  QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated,
                   [onCommand](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick) onCommand(ID_MAINPANEL);
                   });
}

bool CTrayIcon::add() {
  if (!trayIcon_) return false;
  if (!isAvailable()) {
    // Said once per loss, not on every retry of the one-second timer.
    if (!failureTraced_) trace("通知領域にアイコンを登録できませんでした。 err=%d\n", 0);
    failureTraced_ = true;
    return false;
  }
  trayIcon_->show();
  failureTraced_ = false;
  return true;
}

bool CTrayIcon::refresh() const { return trayIcon_ && isAvailable() && trayIcon_->isVisible(); }

bool CTrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString CTrayIcon::tip() const { return trayIcon_ ? trayIcon_->toolTip() : QString(); }
