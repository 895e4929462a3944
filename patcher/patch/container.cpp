/*
 * Splits a container's bytes into header fields and body at fixed offsets, and supplies the shared
 * damage error and the hexadecimal form of a digest.
 */
#include "patcher/patch/container.h"

#include <algorithm>

namespace quillmere {

uint64_t readBigEndian64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

const Error& errPatchDamaged() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Error error("este parche está dañado");
  return error;
}

Result<PatchHeader> parseHeader(std::span<const uint8_t> container) {
  // Must come first: it covers the magic comparison and each fixed offset read below.
  if (container.size() < containerHeaderSize) return errPatchDamaged();
  PatchHeader header;
  if (std::equal(containerMagic.begin(), containerMagic.end(), container.begin())) {
    header.version = FormatVersion::one;
  } else if (std::equal(containerMagic2.begin(), containerMagic2.end(), container.begin())) {
    header.version = FormatVersion::two;
  } else {
    return errPatchDamaged();
  }
  std::copy_n(container.begin() + 8, 32, header.fromHash.begin());
  header.fromSize = readBigEndian64(container.subspan(40, 8));
  std::copy_n(container.begin() + 48, 32, header.toHash.begin());
  header.toSize = readBigEndian64(container.subspan(80, 8));
  header.body = container.subspan(containerHeaderSize);
  return header;
}

std::string hexDigest(const Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    // 0xA3 gives "a" and then "3".
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

}  // namespace quillmere
