#include "control/PacketQueue.h"

#include <cstring>

#include "platform/Trace.h"

CPacketQueue::CPacketQueue() : slots_(static_cast<std::size_t>(kSlots) * kSlotSize) {}

bool CPacketQueue::enqEntry(const void* data, std::uint32_t size) {
  if (size > kSlotSize) {
    trace("ENQENTRY DATA_SIZE_OVER:size=%d\n", static_cast<int>(size));
    return false;
  }
  CMutexLock lock(mutex_);
  if (count_ >= kSlots) return false;
  if (size > 0) std::memcpy(slots_.data() + static_cast<std::size_t>(writeIndex_) * kSlotSize, data, size);
  sizes_[writeIndex_] = size;
  ++count_;
  if (count_ > deepest_) deepest_ = count_;
  if (++writeIndex_ == kSlots) writeIndex_ = 0;
  return true;
}

bool CPacketQueue::deqEntry(std::uint8_t* destination, std::uint32_t* size) {
  CMutexLock lock(mutex_);
  if (count_ <= 0) return false;
  std::uint32_t length = sizes_[readIndex_];
  std::memcpy(destination, slots_.data() + static_cast<std::size_t>(readIndex_) * kSlotSize, length);
  if (size) *size = length;
  --count_;
  if (++readIndex_ == kSlots) readIndex_ = 0;
  if (count_ == 0) {
    // An empty ring starts again at slot 0, so an idle connection keeps touching the same page
    // instead of walking all 200 slots into memory; after a deep burst the pages behind slot 0 go back.
    readIndex_ = writeIndex_ = 0;
    if (deepest_ >= kTrimDepth) slots_.release(kSlotSize, slots_.size() - kSlotSize);
    deepest_ = 0;
  }
  return true;
}
