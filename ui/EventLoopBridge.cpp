#include "ui/EventLoopBridge.h"

namespace {
// Due timers arm the loop's descriptor; this only bounds the delay should a wake-up ever be missed.
constexpr int kGuardPeriodMs = 1000;
}  // namespace

CEventLoopBridge::CEventLoopBridge(CEventLoop& loop)
    : loop_(loop), notifier_(loop.fd(), QSocketNotifier::Read) {
  QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { runStep(); });
  QObject::connect(&guard_, &QTimer::timeout, [this] { runStep(); });
  guard_.start(kGuardPeriodMs);
  notifier_.setEnabled(true);
}

void CEventLoopBridge::runStep() {
  if (inStep_) return;
  inStep_ = true;
  notifier_.setEnabled(false);  // a nested Qt loop must not spin on the still readable descriptor
  loop_.runOnce(0);
  notifier_.setEnabled(true);
  inStep_ = false;
}
