// libFuzzer target: any bytes as the game's saved settings. findLanguageTag() must
// return without reading past the input, and what it finds must be the record the
// switch rewrites: right after the first "langue", an optional memo byte 0x94, then
// 0x8C 0x05 and five tag bytes that lie inside the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "patcher/settings/set_language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> content(data, size);
  const auto tag = quillmere::findLanguageTag(content);
  constexpr std::string_view key = "langue";
  const auto first = std::search(content.begin(), content.end(), key.begin(), key.end());
  if (!tag) {
    // Refused: then no first key is followed by the record, with or without the memo.
    if (first == content.end()) return 0;
    size_t p = static_cast<size_t>(first - content.begin()) + key.size();
    if (p < size && data[p] == 0x94) ++p;
    if (size >= p + 7 && data[p] == 0x8C && data[p + 1] == 0x05) std::abort();
    return 0;
  }
  if (first == content.end() || *tag + 5 > size || *tag < key.size() + 2) std::abort();
  const size_t keyEnd = static_cast<size_t>(first - content.begin()) + key.size();
  const size_t memo = *tag - 2 - keyEnd;
  if (memo > 1 || (memo == 1 && data[keyEnd] != 0x94)) std::abort();
  if (data[*tag - 2] != 0x8C || data[*tag - 1] != 0x05) std::abort();
  return 0;
}
