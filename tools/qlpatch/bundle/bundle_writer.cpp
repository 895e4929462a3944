/*
 * Serializes a bundle front to back into one byte vector: magic, counted releases and, when there
 * are some, counted earlier translations. Counts and lengths go ahead of what they measure,
 * through one big-endian helper, so a reader needs no delimiters.
 */
#include "tools/qlpatch/bundle/bundle_writer.h"

namespace quillmere {
namespace {

// Most significant byte first: 300 in width 2 gives 1, 44. Higher bytes are dropped, so a label
// must stay below 65536 bytes.
void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

}  // namespace

std::vector<uint8_t> encodeBundle(std::span<const BundleEntry> entries,
                                  std::span<const EarlierTranslation> earlier) {
  const std::string_view magic = earlier.empty() ? bundleMagic : bundleWithEarlierMagic;
  std::vector<uint8_t> out(magic.begin(), magic.end());
  appendBigEndian(out, entries.size(), 4);
  for (const BundleEntry& entry : entries) {
    appendBigEndian(out, entry.label.size(), 2);
    out.insert(out.end(), entry.label.begin(), entry.label.end());
    appendBigEndian(out, entry.container.size(), 8);
    out.insert(out.end(), entry.container.begin(), entry.container.end());
  }
  // No zero count is written: the magic chosen above already tells that the list is absent.
  if (earlier.empty()) return out;
  appendBigEndian(out, earlier.size(), 4);
  for (const EarlierTranslation& translation : earlier) {
    appendBigEndian(out, translation.label.size(), 2);
    out.insert(out.end(), translation.label.begin(), translation.label.end());
    out.insert(out.end(), translation.spanishHash.begin(), translation.spanishHash.end());
    appendBigEndian(out, translation.spanishSize, 8);
    out.insert(out.end(), translation.frenchHash.begin(), translation.frenchHash.end());
  }
  return out;
}

}  // namespace quillmere
