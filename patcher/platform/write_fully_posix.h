// The POSIX write loop, apart from write(2) itself so that its rare answers can be
// tested; included only by *_posix.cpp files and their test.
#pragma once

#include <cerrno>
#include <cstdint>
#include <span>

#include <sys/types.h>

namespace quillmere::posix {

// Calls writeSome(data, size) until all of `data` has gone; returns 0, or the errno
// to report. EINTR is retried; a call that takes no bytes (returns 0) would be asked
// again forever, so it is reported as EIO.
template <typename WriteSome>
int writeFully(std::span<const uint8_t> data, WriteSome&& writeSome) {
  while (!data.empty()) {
    const ssize_t n = writeSome(data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data = data.subspan(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace quillmere::posix
