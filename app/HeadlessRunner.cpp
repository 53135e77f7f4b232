/*
 * Drives the center without windows: it points the node manager at this message window, starts
 * listening, and runs the event loop until a signal quits it.
 */
#include "app/HeadlessRunner.h"

#include <cstdio>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "platform/SignalWatcher.h"
#include "platform/SocketErrors.h"

int CHeadlessRunner::runMainWindow(bool) {
  // The watcher lives for the whole call, so a signal quits the loop and run() returns, which
  // makes the result 0.
  CSignalWatcher signals([this](int) { loop_.quit(); });
  CClientNodeManager* nodes = getClientNodeManager();
  nodes->setNotifyWindow(handle());
  if (!nodes->startListening()) {
    std::fprintf(stderr, "velloran-center: cannot listen for nodes on port %u: %s\n",
                 static_cast<unsigned>(nodes->listenPort), socketErrorText(nodes->lastListenError()));
    return 1;
  }
  loop_.run();
  return 0;
}

LRESULT CHeadlessRunner::WindowProc(UINT message, WPARAM wParam, LPARAM) {
  // wParam is passed on as an int.
  if (message == WM_STREAM_PACKET) getClientNodeManager()->dispatchPackets(static_cast<int>(wParam));
  return 0;
}
