/*
 * Keeps a process-wide registry of message windows by handle and delivers posted messages and
 * timer ticks to their WindowProc through the current event loop. The constructor registers a
 * window under a fresh handle, and the destructor removes it and stops that window's timers.
 * Posted messages and timer callbacks capture only the handle and look it up again when they run,
 * so anything aimed at a destroyed window is dropped.
 */
#include "platform/MessageWindow.h"

#include <map>
#include <unordered_map>

namespace {
// Handles start at 1 because 0 means no window, and each constructor takes the next value, so
// handles are not reused until the counter wraps.
HWND nextHandle = 1;
std::unordered_map<HWND, CMessageWindow*> windows;
// Keyed by window and timer id, so the same id on two windows names two separate timers; the value
// is the event loop's own timer.
std::map<std::pair<HWND, WPARAM>, TimerId> windowTimers;

CMessageWindow* findWindow(HWND window) {
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second;
}
}  // namespace

CMessageWindow::CMessageWindow() : handle_(nextHandle++) { windows[handle_] = this; }

CMessageWindow::~CMessageWindow() {
  windows.erase(handle_);
  // erase returns the next iterator, which keeps this loop valid while it removes entries.
  for (auto it = windowTimers.begin(); it != windowTimers.end();) {
    if (it->first.first == handle_) {
      // With no current loop, only the bookkeeping entry is dropped.
      if (CEventLoop* loop = CEventLoop::current()) loop->stopTimer(it->second);
      it = windowTimers.erase(it);
    } else {
      ++it;
    }
  }
}

bool IsWindow(HWND window) { return window != 0 && findWindow(window) != nullptr; }

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CEventLoop* loop = CEventLoop::current();
  if (!loop || !IsWindow(window)) return false;
  loop->post([window, message, wParam, lParam] {
    // The window may have been destroyed since the message was posted.
    if (CMessageWindow* target = findWindow(window)) target->WindowProc(message, wParam, lParam);
  });
  return true;
}

bool SetTimer(HWND window, WPARAM timerId, int periodMs) {
  CEventLoop* loop = CEventLoop::current();
  if (!loop || !IsWindow(window)) return false;
  // Stops any timer already under this id first, so setting it again restarts the period instead
  // of running two timers.
  KillTimer(window, timerId);
  windowTimers[{window, timerId}] = loop->startTimer(periodMs, [window, timerId] {
    if (CMessageWindow* target = findWindow(window)) target->WindowProc(WM_TIMER, timerId, 0);
  });
  return true;
}

bool KillTimer(HWND window, WPARAM timerId) {
  auto it = windowTimers.find({window, timerId});
  if (it == windowTimers.end()) return false;
  if (CEventLoop* loop = CEventLoop::current()) loop->stopTimer(it->second);
  windowTimers.erase(it);
  return true;
}

TimerId SetThreadTimer(int periodMs, std::function<void()> callback) {
  CEventLoop* loop = CEventLoop::current();
  // Gives 0 when no loop is current.
  return loop ? loop->startTimer(periodMs, std::move(callback)) : 0;
}

void KillThreadTimer(TimerId timer) {
  if (CEventLoop* loop = CEventLoop::current()) loop->stopTimer(timer);
}
