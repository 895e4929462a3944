// The C++ runtime linked into the program names arc4random (for std::random_device,
// which nothing here uses), a function of the C library only since glibc 2.36. Given
// here over getrandom (glibc 2.25), it keeps the programs starting on the older C
// libraries still common, such as 2.35.
#include <sys/random.h>

#include <cstddef>
#include <cstdint>

extern "C" uint32_t arc4random() noexcept {
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);  // else interrupted: asked again
  }
  return value;
}
