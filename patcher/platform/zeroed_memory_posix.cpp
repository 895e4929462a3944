#include <sys/mman.h>

#include <cstdint>

#include "patcher/platform/zeroed_memory.h"

namespace quillmere {
namespace {

// The kernel backs only whole, aligned 2 MiB stretches of a mapping with huge pages.
constexpr size_t hugePage = size_t{2} << 20;

}  // namespace

ZeroedMemory::ZeroedMemory(size_t bytes) {
  if (bytes == 0) bytes = 1;
  // Anonymous pages start as zeros; a huge page more than asked for leaves room to
  // start the table on a huge page boundary.
  const size_t mapped = bytes >= hugePage ? bytes + hugePage : bytes;
  void* const mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  mappedBytes_ = mapped;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  const size_t skip = bytes >= hugePage ? (hugePage - start % hugePage) % hugePage : 0;
  data_ = static_cast<char*>(mapping) + skip;
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the table works the same, more slowly.
  if (bytes >= hugePage) ::madvise(data_, bytes, MADV_HUGEPAGE);
#endif
}

ZeroedMemory::~ZeroedMemory() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
}

}  // namespace quillmere
