#pragma once
// Message windows: a handle is a number registered with the process; messages posted to it run its
// WindowProc on a later step of the event loop, and are dropped if the window is gone by then.
#include <functional>

#include "platform/EventLoop.h"
#include "platform/Types.h"

class CMessageWindow {
 public:
  CMessageWindow();
  virtual ~CMessageWindow();
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;

  HWND handle() const { return handle_; }
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 private:
  HWND handle_;
};

/// Queues the message for the window on the current event loop; false when no such window exists.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool IsWindow(HWND window);

/// Window timer: WM_TIMER with wParam timerId reaches the window every periodMs. Setting an id again
/// restarts it.
bool SetTimer(HWND window, WPARAM timerId, int periodMs);
bool KillTimer(HWND window, WPARAM timerId);

/// Thread timer without a window: callback runs on the event thread every periodMs.
TimerId SetThreadTimer(int periodMs, std::function<void()> callback);
void KillThreadTimer(TimerId timer);
