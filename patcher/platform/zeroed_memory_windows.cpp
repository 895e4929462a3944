#include <windows.h>

#include "patcher/platform/zeroed_memory.h"

namespace quillmere {

// Committed pages start as zeros. Large pages would need a privilege that players
// and translators do not have, so ordinary pages it is.
ZeroedMemory::ZeroedMemory(size_t bytes) {
  mapping_ = ::VirtualAlloc(nullptr, bytes == 0 ? 1 : bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  data_ = mapping_;
}

ZeroedMemory::~ZeroedMemory() {
  if (mapping_ != nullptr) ::VirtualFree(mapping_, 0, MEM_RELEASE);
}

}  // namespace quillmere
