#include "patcher/patch/bundle.h"

#include <algorithm>

#include "patcher/platform/utf16.h"

namespace quillmere {
namespace {

// Untrusted bytes, read front to back; every length is checked against what
// remains before it is used.
class BundleCursor {
 public:
  explicit BundleCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size(); }

  Result<uint64_t> readBigEndian(size_t width) {
    if (bytes_.size() < width) return errPatchDamaged();
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[i];
    bytes_ = bytes_.subspan(width);
    return value;
  }

  Result<std::span<const uint8_t>> take(uint64_t length) {
    if (length > bytes_.size()) return errPatchDamaged();
    auto taken = bytes_.first(static_cast<size_t>(length));
    bytes_ = bytes_.subspan(static_cast<size_t>(length));
    return taken;
  }

 private:
  std::span<const uint8_t> bytes_;
};

bool startsWith(std::span<const uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

bool isLineBreakOrControl(char16_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

Result<PatchEntry> readEntry(BundleCursor& cursor) {
  auto labelSize = cursor.readBigEndian(2);
  if (!labelSize) return labelSize.error();
  auto label = cursor.take(*labelSize);
  if (!label) return label.error();
  auto containerSize = cursor.readBigEndian(8);
  if (!containerSize) return containerSize.error();
  auto container = cursor.take(*containerSize);
  if (!container) return container.error();

  PatchEntry entry;
  entry.label.assign(label->begin(), label->end());
  if (!isValidLabel(entry.label)) return errPatchDamaged();
  auto header = parseHeader(*container);
  if (!header) return header.error();
  entry.header = *header;
  return entry;
}

}  // namespace

bool isValidLabel(std::string_view label) {
  if (label.empty() || label.size() > maxLabelSize) return false;
  // Decoding turns every invalid sequence into U+FFFD, so invalid UTF-8 does not
  // come back as the same bytes.
  const std::u16string decoded = utf8ToUtf16(label);
  if (utf16ToUtf8(decoded) != label) return false;
  return std::none_of(decoded.begin(), decoded.end(), isLineBreakOrControl);
}

Result<std::vector<PatchEntry>> parsePayload(std::span<const uint8_t> payload) {
  if (!startsWith(payload, bundleMagic)) {
    auto header = parseHeader(payload);
    if (!header) return header.error();
    return std::vector<PatchEntry>{PatchEntry{"", *header}};
  }

  BundleCursor cursor(payload.subspan(bundleMagic.size()));
  auto count = cursor.readBigEndian(4);
  if (!count) return count.error();
  // Each entry takes at least a label length, one label byte, a container length
  // and a container header, so a count beyond that is damaged before anything is
  // reserved for it.
  constexpr size_t smallestEntry = 2 + 1 + 8 + containerHeaderSize;
  if (*count == 0 || *count > cursor.remaining() / smallestEntry) return errPatchDamaged();

  std::vector<PatchEntry> entries;
  entries.reserve(static_cast<size_t>(*count));
  for (uint64_t i = 0; i < *count; ++i) {
    auto entry = readEntry(cursor);
    if (!entry) return entry.error();
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const PatchEntry& other) {
      return other.header.fromHash == entry->header.fromHash;
    });
    if (known) return errPatchDamaged();
    entries.push_back(std::move(*entry));
  }
  if (cursor.remaining() != 0) return errPatchDamaged();
  return entries;
}

}  // namespace quillmere
