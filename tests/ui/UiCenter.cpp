/*
 * Runs the center's main window inside UI tests on one shared QApplication and hands tests the
 * panels and lists they check. The harness member is built first from the SYSTEM keys; the window
 * is then created over it, initialised with OnInitDialog and shown, and it is torn down with
 * DestroyWindow before the harness goes. runSettingsCommand drives the modal port dialog from a
 * zero timer queued before the click. The free helpers read one row of a list and a node socket's
 * port.
 */
#include "tests/ui/UiCenter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "support/TestNode.h"
#include "ui/ConDlg.h"
#include "ui/ControlDlg.h"
#include "ui/MFCListCtrlEx.h"
#include "ui/PropatyDlg.h"
#include "ui/ServiceDlg.h"
#include "ui/SessionDlg.h"
#include "ui/VelloranServerDlg.h"

namespace {
// The application lives from the first test that needs it to the end of the program, and is then
// destroyed in order so that the font system releases what it holds.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  // Destroys the QApplication after the last test, while the program is still running.
  void TearDown() override { app.reset(); }

  // QApplication keeps references to argc and argv, so both live in the environment beside it for
  // its whole life.
  int argc = 1;
  char name[8] = "test_ui";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
};

// Registered during static initialisation; gtest takes ownership of the environment and calls
// TearDown after all tests have run.
ApplicationEnvironment* environment =
    static_cast<ApplicationEnvironment*>(::testing::AddGlobalTestEnvironment(new ApplicationEnvironment));
}  // namespace

void ensureApplication() {
  if (environment->app) return;
  // The overwrite flag is 0, so a platform already set in the environment is kept.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  environment->app = std::make_unique<QApplication>(environment->argc, environment->argv);
}

// The comma operator creates the QApplication before the harness is built from the SYSTEM section.
UiCenter::UiCenter(const std::string& systemKeys)
    : center((ensureApplication(), "[SYSTEM]\nLISTENPORT=0\n" + systemKeys), false) {
  window = std::make_unique<CVelloranServerDlg>();
  window->OnInitDialog();
  window->show();
}

UiCenter::~UiCenter() {
  // DestroyWindow runs while the window is still alive, so the panel detaches from the manager and
  // writes ONLINE before destruction.
  window->DestroyWindow();
  window.reset();
}

CConDlg& UiCenter::nodePanel() const { return *window->controlDlg()->conDlg(); }
CMFCListCtrlEx& UiCenter::nodeList() const { return *nodePanel().nodeList(); }
CMFCListCtrlEx& UiCenter::serviceList() const { return *window->controlDlg()->serviceDlg()->serviceList(); }
CMFCListCtrlEx& UiCenter::sessionList() const { return *window->controlDlg()->sessionDlg()->sessionList(); }

std::uint16_t UiCenter::port() const { return getClientNodeManager()->boundPort(); }

bool UiCenter::listening() const { return getClientNodeManager()->status == CClientNodeManager::kOnline; }

bool UiCenter::tickUntil(const std::function<bool()>& done, int maxTicks) {
  return center.tickUntil(done, maxTicks);
}

// Each status tick moves the manual clock by 100 ms and then pumps the center once.
void UiCenter::statusTicks(int n) {
  for (int i = 0; i < n; ++i) {
    center.clock.advance(100);
    center.pump(1);
  }
}

bool UiCenter::runSettingsCommand(const std::function<void(CPropatyDlg&)>& act) {
  bool opened = false;
  // Runs inside the dialog's own event loop, once it is showing.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<CPropatyDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
    opened = true;
    act(*dialog);
    // Rejecting ends exec, so that the click, and with it this function, can return.
    if (dialog->isVisible()) dialog->reject();
  });
  // When the dialog opens, this click blocks in the dialog's exec loop, and the queued timer fires
  // there.
  nodePanel().settingsButton()->click();
  // If OnSettings refused, no modal loop ran. This call flushes the timer, which finds no dialog
  // and leaves opened false.
  QApplication::processEvents();  // the timer, should no dialog have opened
  return opened;
}

QStringList rowTexts(const CMFCListCtrlEx& list, int row) {
  QStringList texts;
  for (int column = 0; column < list.columnCount(); ++column) texts.append(list.GetItemText(row, column));
  return texts;
}

int localPort(const TestNode& node) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // The center sees the node through its peer address, which is this socket's own local address.
  getsockname(node.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}
