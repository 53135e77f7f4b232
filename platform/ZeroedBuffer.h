#pragma once
// A large fixed buffer whose pages come zero-filled from the kernel on first touch, so the parts that
// are never written cost no memory. Allocated once, never resized, never cleared by hand.
#include <cstddef>
#include <cstdint>

class CZeroedBuffer {
 public:
  explicit CZeroedBuffer(std::size_t size);
  ~CZeroedBuffer();
  CZeroedBuffer(const CZeroedBuffer&) = delete;
  CZeroedBuffer& operator=(const CZeroedBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  /// Gives the whole pages inside [offset, offset + length) back to the system; they read as zero
  /// when touched again.
  void release(std::size_t offset, std::size_t length);

 private:
  std::uint8_t* data_;
  std::size_t size_;
};
