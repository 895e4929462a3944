// The patch container: an 88-byte header naming the patch's input and output by
// SHA-256 digest and size, then the body (FORMAT.md): in version 1 ("QLPATCH1") the
// zlib-compressed operation stream, in version 2 ("QLPATCH2") six compressed
// streams, one per kind of field.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "patcher/platform/result.h"
#include "patcher/platform/sha256.h"

namespace quillmere {

inline constexpr size_t containerHeaderSize = 88;
inline constexpr std::string_view containerMagic = "QLPATCH1";
inline constexpr std::string_view containerMagic2 = "QLPATCH2";

// The container versions, told by the magic; each has its own reader and interpreter
// (format1/, format2/).
enum class FormatVersion : uint8_t { one = 1, two = 2 };

// The parsed header (the type is spelled PatchHeader, as every type here is).
// Digests first, then sizes, unlike the container's own order.
struct PatchHeader {
  Digest fromHash{};   // the game release the patch applies to
  Digest toHash{};     // the patched executable
  uint64_t fromSize = 0;  // carried along; nothing consults it
  uint64_t toSize = 0;    // checked at the end of apply()
  std::span<const uint8_t> body;  // a view of the container from offset 88 (no copy)
  FormatVersion version = FormatVersion::one;  // from the magic: how the body is read
};

// The one error for a container or an operation stream that cannot be right:
// "este parche está dañado".
const Error& errPatchDamaged();

// Fails with errPatchDamaged() when `container` is shorter than 88 bytes or does not
// begin with exactly "QLPATCH1" or "QLPATCH2". Nothing else is checked: a bad body
// shows when it is applied.
Result<PatchHeader> parseHeader(std::span<const uint8_t> container);

// The unsigned big-endian number in the first 8 bytes of `bytes` (at least 8 long).
uint64_t readBigEndian64(std::span<const uint8_t> bytes);

// 64 lowercase hexadecimal digits, high half of each byte first.
std::string hexDigest(const Digest& digest);

}  // namespace quillmere
