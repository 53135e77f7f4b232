/*
 * Builds the whole center in-process for one test: trace capture, the settings file and its
 * override path, an event loop on the manual clock, and then the singletons. The harness window
 * receives stream-packet notifications for the node manager. Tests move time with tick, which
 * advances the clock 20 ms and runs the loop twice. The destructor undoes the setup in reverse.
 */
#include "support/CenterHarness.h"

#include "control/ClientNodeManager.h"
#include "control/TcpControlStream.h"
#include "core/ProgramDirectory.h"
#include "core/Singletons.h"
#include "platform/Trace.h"
#include "relay/SessionManager.h"

CenterHarness::CenterHarness(const std::string& settings, bool listen) {
  setTraceCapture(&traceLines);
  settingsPath = dir.file("VelloranCenter.ini");
  if (!settings.empty()) writeFile(settingsPath, settings);
  settingsPathOverride = settingsPath;
  loop = std::make_unique<CEventLoop>(&clock);
  CSessionManager::lastSessionId = 0;  // process-wide: each harness is a fresh process to its test
  createSingletons();
  CClientNodeManager* nodes = getClientNodeManager();
  // Stream notifications arrive as WM_STREAM_PACKET messages to WindowProc below, which hands
  // their wParam to dispatchPackets.
  nodes->setNotifyWindow(handle());
  if (listen) {
    nodes->listenPort = 0;  // any free port, so tests can run side by side
    nodes->startListening();
  }
}

CenterHarness::~CenterHarness() {
  destroySingletons();
  // One more loop step runs after the singletons are gone and before the loop itself is released.
  loop->runOnce(0);
  loop.reset();
  settingsPathOverride.clear();
  setTraceCapture(nullptr);
}

std::uint16_t CenterHarness::port() const { return getClientNodeManager()->boundPort(); }

void CenterHarness::pump(int steps) {
  for (int i = 0; i < steps; ++i) loop->runOnce(0);
}

void CenterHarness::tick(int n) {
  for (int i = 0; i < n; ++i) {
    clock.advance(20);
    pump(2);
  }
}

bool CenterHarness::tickUntil(const std::function<bool()>& done, int maxTicks) {
  // done() is checked before each tick, so a condition that already holds costs no tick. The
  // default 500 ticks allow 500 × 20 = 10000 ms of manual time.
  for (int i = 0; i < maxTicks && !done(); ++i) tick();
  return done();
}

LRESULT CenterHarness::WindowProc(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_STREAM_PACKET) getClientNodeManager()->dispatchPackets(static_cast<int>(wParam));
  return 0;
}
