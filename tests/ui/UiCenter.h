#pragma once
// The center with its main window inside the test: Qt's offscreen platform, the center's loop on a
// manual clock, the settings file in a temporary folder, the node port on a free loopback port.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/CenterHarness.h"
#include "tests/ui/ScriptedMessageBoxes.h"

class CVelloranServerDlg;
class CConDlg;
class CMFCListCtrlEx;
class CPropatyDlg;
class TestNode;

/// The one QApplication of the test program, on the offscreen platform unless told otherwise.
void ensureApplication();

class UiCenter {
 public:
  /// systemKeys: lines for section SYSTEM besides LISTENPORT=0 (any free port), e.g. "ONLINE=1\n".
  explicit UiCenter(const std::string& systemKeys = "");
  ~UiCenter();

  CConDlg& nodePanel() const;
  CMFCListCtrlEx& nodeList() const;
  CMFCListCtrlEx& serviceList() const;
  CMFCListCtrlEx& sessionList() const;
  /// The node port while listening, 0 otherwise.
  std::uint16_t port() const;
  bool listening() const;

  /// Ticks the center (20 ms each) until done holds; at most maxTicks.
  bool tickUntil(const std::function<bool()>& done, int maxTicks = 300);
  /// Lets n ticks of the 100 ms status timer pass.
  void statusTicks(int n);
  /// Clicks "設定"; while the port dialog is open, act runs on it. The dialog is cancelled after act if
  /// act left it open. Returns whether a dialog opened.
  bool runSettingsCommand(const std::function<void(CPropatyDlg&)>& act);

  ScriptedMessageBoxes boxes;
  CenterHarness center;
  std::unique_ptr<CVelloranServerDlg> window;
};

/// The texts of one row of a list.
QStringList rowTexts(const CMFCListCtrlEx& list, int row);
/// The local port of a node's connection, as the center sees its peer.
int localPort(const TestNode& node);
