#include "platform/ZeroedBuffer.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdlib>

// Anonymous mappings rather than calloc: the allocator may serve a big block from memory it already
// touched and must then clear it by hand, which would make every idle connection resident.
CZeroedBuffer::CZeroedBuffer(std::size_t size) : size_(size) {
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) std::abort();  // out of address space: nothing sensible is left to do
  data_ = static_cast<std::uint8_t*>(mapping);
}

CZeroedBuffer::~CZeroedBuffer() { munmap(data_, size_); }
