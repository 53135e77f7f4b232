/*
 * Saves PNG pictures of the main window and of a port settings dialog filled from the node
 * manager's listen port and the port range, built without being shown.
 */
#include "ui/Screenshots.h"

#include <QPixmap>
#include <QString>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "relay/PortRange.h"
#include "ui/PropatyDlg.h"
#include "ui/VelloranServerDlg.h"

bool writeScreenshots(CVelloranServerDlg& mainWindow, const std::string& dir) {
  const QString folder = QString::fromStdString(dir) + QLatin1Char('/');
  bool written = mainWindow.grab().save(folder + QStringLiteral("main-window.png"));

  CPropatyDlg ports(&mainWindow);
  ports.nodePort = getClientNodeManager()->listenPort;
  ports.rangeEnabled = getPortRange()->enabled;
  ports.minPort = getPortRange()->minPort;
  ports.maxPort = getPortRange()->maxPort;
  ports.OnInitDialog();
  // The save runs before && so the second picture is written even after a failed first one.
  written = ports.grab().save(folder + QStringLiteral("port-settings.png")) && written;
  return written;
}
