#include "patcher/patch/bundle.h"

#include <algorithm>

#include "patcher/patch/format2/reader.h"
#include "patcher/platform/utf16.h"

namespace quillmere {
namespace {

// Untrusted bytes, read front to back; every length is checked against what
// remains before it is used.
class BundleCursor {
 public:
  explicit BundleCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size(); }

  // Shifts bytes in from the most significant end: 01 2C with a width of 2 gives 300. The width
  // must be at most 8, or the first bytes are shifted out of the result. A failed read consumes
  // nothing.
  Result<uint64_t> readBigEndian(size_t width) {
    if (bytes_.size() < width) return errPatchDamaged();
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[i];
    bytes_ = bytes_.subspan(width);
    return value;
  }

  Result<Digest> readDigest() {
    auto bytes = take(Digest{}.size());
    if (!bytes) return bytes.error();
    Digest digest;
    std::copy(bytes->begin(), bytes->end(), digest.begin());
    return digest;
  }

  // The length is compared while still 64 bits wide, before the cast, so a value too large for
  // size_t cannot be cut down to one that fits. The result is a view into the payload, not a copy.
  Result<std::span<const uint8_t>> take(uint64_t length) {
    if (length > bytes_.size()) return errPatchDamaged();
    auto taken = bytes_.first(static_cast<size_t>(length));
    bytes_ = bytes_.subspan(static_cast<size_t>(length));
    return taken;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// A container's header, and for version 2 its section directory: a body laid out
// wrongly is damaged before the game is looked at, not after it has been hashed.
Result<PatchHeader> readContainer(std::span<const uint8_t> container, DamageReport damage) {
  auto header = parseHeader(container);
  if (!header) return header.error();
  if (header->version == FormatVersion::two) {
    if (auto laidOut = format2::checkSectionDirectory(header->body); !laidOut) {
      return damage == DamageReport::bare ? errPatchDamaged() : laidOut.error();
    }
  }
  return header;
}

bool startsWith(std::span<const uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

bool isLineBreakOrControl(char16_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

Result<std::string> readLabel(BundleCursor& cursor) {
  auto labelSize = cursor.readBigEndian(2);
  if (!labelSize) return labelSize.error();
  auto bytes = cursor.take(*labelSize);
  if (!bytes) return bytes.error();
  std::string label(bytes->begin(), bytes->end());
  if (!isValidLabel(label)) return errPatchDamaged();
  return label;
}

Result<PatchEntry> readEntry(BundleCursor& cursor, DamageReport damage) {
  auto label = readLabel(cursor);
  if (!label) return label.error();
  auto containerSize = cursor.readBigEndian(8);
  if (!containerSize) return containerSize.error();
  auto container = cursor.take(*containerSize);
  if (!container) return container.error();

  PatchEntry entry;
  entry.label = std::move(*label);
  auto header = readContainer(*container, damage);
  if (!header) return header.error();
  entry.header = *header;
  return entry;
}

// The entries of a bundle, after its magic: the count and each entry.
Result<std::vector<PatchEntry>> readEntries(BundleCursor& cursor, DamageReport damage) {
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
    auto entry = readEntry(cursor, damage);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return entries;  // two for one French release are found by the index
}

// The earlier translations of a "QLBUNDL2" bundle, after its entries.
Result<std::vector<EarlierTranslation>> readEarlier(BundleCursor& cursor, const Payload& payload) {
  auto count = cursor.readBigEndian(4);
  if (!count) return count.error();
  constexpr size_t smallestEarlier = 2 + 1 + 32 + 8 + 32;
  if (*count == 0 || *count > cursor.remaining() / smallestEarlier) return errPatchDamaged();

  std::vector<EarlierTranslation> earlier;
  earlier.reserve(static_cast<size_t>(*count));
  for (uint64_t i = 0; i < *count; ++i) {
    EarlierTranslation translation;
    auto label = readLabel(cursor);
    if (!label) return label.error();
    translation.label = std::move(*label);
    auto spanish = cursor.readDigest();
    if (!spanish) return spanish.error();
    translation.spanishHash = *spanish;
    auto size = cursor.readBigEndian(8);
    if (!size) return size.error();
    translation.spanishSize = *size;
    auto french = cursor.readDigest();
    if (!french) return french.error();
    translation.frenchHash = *french;

    // Each earlier Spanish executable means one thing: never a release's French or
    // Spanish executable, never two earlier translations.
    if (!payload.releaseFrom(translation.frenchHash)) return errPatchDamaged();
    if (payload.releaseFrom(translation.spanishHash) || payload.releaseTo(translation.spanishHash)) {
      return errPatchDamaged();
    }
    earlier.push_back(std::move(translation));
  }
  return earlier;  // two with one Spanish digest are found by the index
}

}  // namespace

bool isValidLabel(std::string_view label) {
  if (label.empty() || label.size() > maxLabelSize) return false;
  // Decoding turns every invalid sequence into U+FFFD, so invalid UTF-8 does not
  // come back as the same bytes.
  const std::u16string decoded = utf8ToUtf16(label);
  if (utf16ToUtf8(decoded) != label) return false;
  // Tested on decoded units, not bytes: É is C3 89 in UTF-8, and 89 alone would pass for a control
  // character.
  return std::none_of(decoded.begin(), decoded.end(), isLineBreakOrControl);
}

namespace {

// The first of `items` whose digest (given by `key`) is `digest`: through `index` when
// it covers them all, else by a pass over them.
template <typename Item, typename Key>
const Item* lookUp(const std::vector<Item>& items, const std::vector<std::pair<Digest, size_t>>& index,
                   const Digest& digest, Key&& key) {
  if (index.size() == items.size()) {
    auto found = std::lower_bound(index.begin(), index.end(), digest,
                                  [](const std::pair<Digest, size_t>& entry, const Digest& d) { return entry.first < d; });
    return found != index.end() && found->first == digest ? &items[found->second] : nullptr;
  }
  auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return key(item) == digest; });
  return found == items.end() ? nullptr : &*found;
}

// The digests given by `key`, sorted, each with its item's place (the first place
// first among equal digests).
template <typename Item, typename Key>
std::vector<std::pair<Digest, size_t>> indexOf(const std::vector<Item>& items, Key&& key) {
  std::vector<std::pair<Digest, size_t>> index;
  index.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) index.emplace_back(key(items[i]), i);
  std::sort(index.begin(), index.end());
  return index;
}

bool hasTwoAlike(const std::vector<std::pair<Digest, size_t>>& index) {
  return std::adjacent_find(index.begin(), index.end(), [](const auto& a, const auto& b) {
           return a.first == b.first;
         }) != index.end();
}

const Digest& frenchOf(const PatchEntry& release) { return release.header.fromHash; }
const Digest& spanishOf(const PatchEntry& release) { return release.header.toHash; }
const Digest& spanishOfEarlier(const EarlierTranslation& translation) { return translation.spanishHash; }

}  // namespace

const PatchEntry* Payload::releaseFrom(const Digest& french) const {
  return lookUp(releases, byFrench_, french, frenchOf);
}

const PatchEntry* Payload::releaseTo(const Digest& spanish) const {
  return lookUp(releases, bySpanish_, spanish, spanishOf);
}

const EarlierTranslation* Payload::earlierTo(const Digest& spanish) const {
  return lookUp(earlier, earlierBySpanish_, spanish, spanishOfEarlier);
}

bool Payload::index() {
  byFrench_ = indexOf(releases, frenchOf);
  bySpanish_ = indexOf(releases, spanishOf);
  earlierBySpanish_ = indexOf(earlier, spanishOfEarlier);
  return !hasTwoAlike(byFrench_) && !hasTwoAlike(earlierBySpanish_);
}

Result<Payload> readPayload(std::span<const uint8_t> payload, DamageReport damage) {
  const bool withEarlier = startsWith(payload, bundleWithEarlierMagic);
  if (!withEarlier && !startsWith(payload, bundleMagic)) {
    auto header = readContainer(payload, damage);
    if (!header) return header.error();
    Payload single;
    single.releases.push_back(PatchEntry{"", *header});
    single.index();
    return single;
  }

  static_assert(bundleMagic.size() == bundleWithEarlierMagic.size());
  BundleCursor cursor(payload.subspan(bundleMagic.size()));
  Payload read;
  auto entries = readEntries(cursor, damage);
  if (!entries) return entries.error();
  read.releases = std::move(*entries);
  if (!read.index()) return errPatchDamaged();
  if (withEarlier) {
    auto earlier = readEarlier(cursor, read);
    if (!earlier) return earlier.error();
    read.earlier = std::move(*earlier);
    if (!read.index()) return errPatchDamaged();
  }
  if (cursor.remaining() != 0) return errPatchDamaged();
  return read;
}

Result<std::vector<PatchEntry>> parsePayload(std::span<const uint8_t> payload, DamageReport damage) {
  auto read = readPayload(payload, damage);
  if (!read) return read.error();
  return std::move(read->releases);
}

}  // namespace quillmere
