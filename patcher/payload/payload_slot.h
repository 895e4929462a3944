// The slot at the start of the installer's payload section (FORMAT.md, "The
// installer's payload section"): where a payload added to the built program lies, and
// the size of the one built into it, which follows the slot.
//
// 32 bytes, integers little-endian (the image's own byte order on both platforms):
//   0  8  magic "QLPAYLD1"
//   8  8  added payload's address minus the slot's, signed (0 when none)
//   16 8  added payload's size (0 when none)
//   24 8  built-in payload's size; its bytes follow the slot
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "patcher/platform/own_image.h"

namespace quillmere {

inline constexpr std::string_view payloadSlotMagic = "QLPAYLD1";
inline constexpr size_t payloadSlotSize = 32;

struct PayloadSlot {
  int64_t addedOffset = 0;  // from the slot's first byte to the added payload's
  uint64_t addedSize = 0;   // 0: no payload was added, the built-in one is used
  uint64_t builtInSize = 0;
};

inline uint64_t readLittleEndian64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

inline void writeLittleEndian64(std::span<uint8_t> bytes, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The slot's fields; `bytes` holds at least payloadSlotSize bytes. The magic is not
// looked at here.
inline PayloadSlot decodePayloadSlot(std::span<const uint8_t> bytes) {
  return {static_cast<int64_t>(readLittleEndian64(bytes.subspan(8))), readLittleEndian64(bytes.subspan(16)),
          readLittleEndian64(bytes.subspan(24))};
}

// Writes the fields after the magic into `bytes` (at least payloadSlotSize bytes).
inline void encodePayloadSlot(std::span<uint8_t> bytes, const PayloadSlot& slot) {
  writeLittleEndian64(bytes.subspan(8), static_cast<uint64_t>(slot.addedOffset));
  writeLittleEndian64(bytes.subspan(16), slot.addedSize);
  writeLittleEndian64(bytes.subspan(24), slot.builtInSize);
}

// Where the added payload lies, for a slot at `slotAddress`: its addresses, when they
// lie wholly inside one of the ranges the loader mapped; nothing otherwise (a slot
// edited after the build, a download damaged in transit), so that not a byte is read
// outside the image. The slot's own numbers are untrusted: the arithmetic is checked.
inline std::optional<AddressRange> addedPayloadRange(uint64_t slotAddress, const PayloadSlot& slot,
                                                     std::span<const AddressRange> mapped) {
  // Modulo 2^64, as the address arithmetic itself: a start that wraps round lands
  // outside every range, or inside one, where it is checked like any other.
  const uint64_t begin = slotAddress + static_cast<uint64_t>(slot.addedOffset);
  for (const AddressRange& range : mapped) {
    if (range.begin <= begin && begin <= range.end && slot.addedSize <= range.end - begin) {
      return AddressRange{begin, begin + slot.addedSize};
    }
  }
  return std::nullopt;
}

}  // namespace quillmere
