// libFuzzer target: any bytes as a base installer, for Windows and for Linux. The image
// reader must return a result without reading outside the input; whatever the editor
// accepts, it also reads, and it takes a payload and gives it back: the written image reads as an installer carrying
// exactly that payload, without it it is the base's program again, and writing the
// payload into the written image (replacing it) gives the same bytes. The same bytes
// as a payload slot and mapped ranges: the installer's slot check takes an added
// payload only wholly inside one range, where the slot says.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "patcher/payload/payload_slot.h"
#include "tools/qlpatch/installer/installer_image.h"

namespace {

// The input's first bytes as the slot's address and fields, and the next as up to
// three mapped ranges (begin and length, 16 bytes each).
void checkSlot(std::span<const uint8_t> bytes) {
  using namespace quillmere;
  if (bytes.size() < 8 + quillmere::payloadSlotSize) return;
  const uint64_t slotAddress = readLittleEndian64(bytes);
  const PayloadSlot slot = decodePayloadSlot(bytes.subspan(8));
  std::vector<AddressRange> mapped;
  for (size_t at = 8 + payloadSlotSize; at + 16 <= bytes.size() && mapped.size() < 3; at += 16) {
    const uint64_t begin = readLittleEndian64(bytes.subspan(at));
    const uint64_t length = readLittleEndian64(bytes.subspan(at + 8));
    if (length > UINT64_MAX - begin) continue;  // no range wraps round
    mapped.push_back({begin, begin + length});
  }
  const auto range = addedPayloadRange(slotAddress, slot, mapped);
  const uint64_t begin = slotAddress + static_cast<uint64_t>(slot.addedOffset);
  const bool inside = std::any_of(mapped.begin(), mapped.end(), [&](const AddressRange& r) {
    return r.begin <= begin && begin <= r.end && slot.addedSize <= r.end - begin;
  });
  if (range.has_value() != inside) std::abort();
  if (range && (range->begin != begin || range->end - range->begin != slot.addedSize)) std::abort();
  if (range && !std::any_of(mapped.begin(), mapped.end(), [&](const AddressRange& r) {
        return r.begin <= range->begin && range->end <= r.end && range->begin <= range->end;
      })) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  const std::span<const uint8_t> file(data, size);
  checkSlot(file);
  static const std::vector<uint8_t> payload = {'Q', 'L', 'P', 'A', 'T', 'C', 'H', '1', 0, 1, 2, 3, 4};
  for (const InstallerKind kind : {InstallerKind::windows, InstallerKind::linux}) {
    auto image = readInstaller(file, kind);
    if (image && (image->payload.data() < data || image->payload.data() + image->payload.size() > data + size)) {
      std::abort();
    }
    auto program = installerWithoutPayload(file, kind);
    if (program && !image) std::abort();
    auto written = installerWithPayload(file, kind, payload);
    if (!written) continue;
    if (!program) std::abort();
    auto reread = readInstaller(*written, kind);
    if (!reread || !reread->payloadAdded ||
        !std::equal(reread->payload.begin(), reread->payload.end(), payload.begin(), payload.end())) {
      std::abort();
    }
    auto again = installerWithoutPayload(*written, kind);
    if (!again || *again != *program) std::abort();
    auto replaced = installerWithPayload(*written, kind, payload);
    if (!replaced || *replaced != *written) std::abort();
  }
  return 0;
}
