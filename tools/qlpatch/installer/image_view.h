// The bounds-checked reading and the writing that the PE and ELF image editors share
// (installer_image.h); for their own use only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/payload/payload_slot.h"
#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere::image {

// A bounds-checked little-endian view of a file's bytes. Callers check has() before
// they read; a read outside the bytes gives 0 and never touches memory outside them.
class View {
 public:
  explicit View(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }
  bool has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
  uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
  uint64_t u64(uint64_t offset) const { return read(offset, 8); }
  std::span<const uint8_t> bytes(uint64_t offset, uint64_t size) const {
    return has(offset, size) ? bytes_.subspan(offset, size) : std::span<const uint8_t>();
  }
  bool holds(uint64_t offset, std::string_view text) const {
    const auto found = bytes(offset, text.size());
    return found.size() == text.size() && std::equal(found.begin(), found.end(), text.begin(), text.end());
  }

 private:
  uint64_t read(uint64_t offset, unsigned size) const {
    if (!has(offset, size)) return 0;
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) value = value << 8 | bytes_[offset + i];
    return value;
  }
  std::span<const uint8_t> bytes_;
};

inline void put(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
inline uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

inline Error notInstaller(InstallerKind kind, std::string_view reason) {
  return Error("no es el instalador " + kindName(kind) + " de este proyecto: " + std::string(reason));
}

// A slot as the build or qlpatch writes it: no offset without a payload.
inline bool isSound(const PayloadSlot& slot) { return slot.addedSize != 0 || slot.addedOffset == 0; }

inline Error payloadDisagrees() { return Error("el parche añadido no concuerda con las cabeceras del programa"); }

inline Result<void> checkSize(uint64_t payloadSize) {
  if (payloadSize == 0) return Error("el parche está vacío");
  if (payloadSize > maxAddedPayloadSize) return Error("el parche tiene 4 GiB o más; un instalador no puede llevarlo");
  return success();
}

// Writes the slot's fields after its magic at `slotOffset`.
inline void putSlot(std::vector<uint8_t>& image, uint64_t slotOffset, const PayloadSlot& slot) {
  std::vector<uint8_t> encoded(payloadSlotSize);
  encodePayloadSlot(encoded, slot);
  std::copy(encoded.begin() + 8, encoded.end(), image.begin() + static_cast<ptrdiff_t>(slotOffset + 8));
}

}  // namespace quillmere::image
