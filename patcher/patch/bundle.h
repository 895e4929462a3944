// The built-in payload: a single patch container, or a bundle of containers, one for
// each French release the translation supports (FORMAT.md).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/patch/container.h"

namespace quillmere {

inline constexpr std::string_view bundleMagic = "QLBUNDL1";
inline constexpr size_t bundleHeaderSize = 12;   // the magic and the entry count
inline constexpr size_t maxLabelSize = 200;      // bytes of UTF-8

// One release the payload can install: a container and the team's name for it.
struct PatchEntry {
  std::string label;  // empty for a single container, which names no release
  PatchHeader header;
};

// A release's name as a bundle may carry it: UTF-8, 1 to 200 bytes, one line (no
// line break nor any other control character).
bool isValidLabel(std::string_view label);

// The releases in `payload`, in its order. A single container ("QLPATCH1") gives
// one entry without a label, exactly as parseHeader() reads it. A bundle
// ("QLBUNDL1") gives its entries; it fails with errPatchDamaged() when it is cut
// short, a length runs past the end, it holds no entry, a label is not valid, an
// entry's container is itself damaged, two entries share a source digest, or bytes
// follow the last entry. The headers' bodies are views of `payload`.
Result<std::vector<PatchEntry>> parsePayload(std::span<const uint8_t> payload);

}  // namespace quillmere
