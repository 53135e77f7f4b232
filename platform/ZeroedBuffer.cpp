#include "platform/ZeroedBuffer.h"

#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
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

void CZeroedBuffer::release(std::size_t offset, std::size_t length) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t first = (offset + page - 1) / page * page;
  std::size_t end = std::min(offset + length, size_) / page * page;
  if (end > first) madvise(data_ + first, end - first, MADV_DONTNEED);
}
