#pragma once
// Unnamed platform mutex. The center runs on one thread, so it is never contended; it keeps the
// queues safe should a caller ever use them from another thread.
#include <mutex>

class CMutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

/// Holds a CMutex for one scope.
using CMutexLock = std::lock_guard<CMutex>;
