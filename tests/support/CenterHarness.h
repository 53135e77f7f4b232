#pragma once
// The whole center running inside the test: its own event loop on a manual clock, a settings file in
// a temporary folder, the node port on a free loopback port. The test drives time tick by tick.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/MessageWindow.h"
#include "support/TempDir.h"

class CenterHarness : public CMessageWindow {
 public:
  /// settings: the INI file's text before start (empty: no file). listen: start listening at once.
  explicit CenterHarness(const std::string& settings = "", bool listen = true);
  ~CenterHarness() override;

  std::uint16_t port() const;
  /// Runs loop steps without letting time pass.
  void pump(int steps = 1);
  /// Lets one 20 ms timer tick pass and runs what it triggers, n times.
  void tick(int n = 1);
  /// Ticks until done() holds, at most maxTicks; returns done().
  bool tickUntil(const std::function<bool()>& done, int maxTicks = 500);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  TempDir dir;
  std::string settingsPath;
  std::string traceLines;  ///< every trace line written while the harness lives
  CManualClock clock;
  std::unique_ptr<CEventLoop> loop;
};
