#pragma once
// Relays short operator messages to the one listener (the main window) while one is attached.
#include <string>

class CMsgLogManagerListener {
 public:
  virtual ~CMsgLogManagerListener() = default;
  virtual void notifyLogMessage(std::u16string /*text*/) {}
};

class CMsgLogManager {
 public:
  void setListener(CMsgLogManagerListener* listener) { listener_ = listener; }
  /// Hands the text to the listener at once; dropped when none is attached.
  void postLogMessage(const std::u16string& text) {
    if (listener_) listener_->notifyLogMessage(text);
  }

 private:
  CMsgLogManagerListener* listener_ = nullptr;
};
