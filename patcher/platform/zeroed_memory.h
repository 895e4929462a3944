// Zero-filled memory for a large table that is written and read at random places
// (the translators' tool's index of a whole game executable). Where the system
// offers huge pages for it (Linux), it asks for them: a table of hundreds of MiB
// then costs hundreds of page faults instead of tens of thousands, and its random
// accesses miss far less in the address translation caches.
#pragma once

#include <cstddef>

namespace quillmere {

class ZeroedMemory {
 public:
  // `bytes` of zeros; data() is null when the system has no memory for them.
  explicit ZeroedMemory(size_t bytes);
  ~ZeroedMemory();
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  void* mapping_ = nullptr;
  size_t mappedBytes_ = 0;
};

}  // namespace quillmere
