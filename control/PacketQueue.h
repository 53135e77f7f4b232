#pragma once
// A fixed ring of 200 packet slots of 33024 bytes, guarded by a mutex. Never grows, never blocks:
// a packet that does not fit is refused and the caller is told so.
#include <cstdint>

#include "platform/Mutex.h"
#include "platform/ZeroedBuffer.h"

class CPacketQueue {
 public:
  static constexpr int kSlots = 200;
  static constexpr std::uint32_t kSlotSize = 33024;
  static constexpr int kTrimDepth = 8;  ///< bursts at least this deep give their pages back

  CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  /// Appends a copy of size bytes. False without a trace when full; false with
  /// "ENQENTRY DATA_SIZE_OVER:size=%d" when size exceeds one slot.
  bool enqEntry(const void* data, std::uint32_t size);
  /// Takes the oldest packet into destination (at least one slot long); false when empty, and the
  /// destination is then untouched. Only the packet's own bytes are copied: what follows it in the
  /// destination carries no meaning.
  bool deqEntry(std::uint8_t* destination, std::uint32_t* size = nullptr);

  int count() const { return count_; }
  int readIndex() const { return readIndex_; }
  int writeIndex() const { return writeIndex_; }

 private:
  int count_ = 0;
  int writeIndex_ = 0;
  int readIndex_ = 0;
  int deepest_ = 0;  ///< the most slots held since the ring last emptied
  std::uint32_t sizes_[kSlots] = {};
  CZeroedBuffer slots_;
  CMutex mutex_;
};
