#include "tools/qlpatch/format2/windows_program.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tools/qlpatch/format2/predicted_references.h"

namespace quillmere::format2 {
namespace {

constexpr uint64_t entrySize = 12;  // start, end and unwind information, 4 bytes each

struct Section {
  uint64_t address;  // relative to the image's base
  uint64_t rawStart;
  uint64_t rawSize;  // within the file
  bool executable;
};

struct Image {
  std::vector<Section> sections;
  uint64_t tableStart = 0;
  uint64_t entries = 0;

  const Section* sectionAt(uint64_t offset) const {
    for (const Section& section : sections) {
      if (offset >= section.rawStart && offset - section.rawStart < section.rawSize) return &section;
    }
    return nullptr;
  }
  std::optional<uint64_t> offsetOf(uint64_t address) const {
    for (const Section& section : sections) {
      if (address >= section.address && address - section.address < section.rawSize) {
        return section.rawStart + (address - section.address);
      }
    }
    return std::nullopt;
  }
};

// Little-endian, `size` bytes at `at`, which the caller has checked lie in `file`.
uint64_t readAt(std::span<const uint8_t> file, uint64_t at, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = size; i-- > 0;) value = value << 8 | file[at + i];
  return value;
}

// The sections and the function table of a PE32+ program for x86-64; nothing for any
// other file, or for one whose headers or (when `withTable`) table do not lie within it.
std::optional<Image> readImage(std::span<const uint8_t> file, bool withTable = true) {
  const auto has = [&](uint64_t at, uint64_t size) { return at <= file.size() && size <= file.size() - at; };
  if (!has(0, 64) || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
  const uint64_t pe = readAt(file, 0x3C, 4);
  if (!has(pe, 24) || readAt(file, pe, 4) != 0x00004550 || readAt(file, pe + 4, 2) != 0x8664) return std::nullopt;
  const uint64_t sectionCount = readAt(file, pe + 6, 2);
  const uint64_t optionalSize = readAt(file, pe + 20, 2);
  const uint64_t optional = pe + 24;
  constexpr uint64_t directories = 112;  // in a PE32+ optional header
  constexpr uint64_t exceptionDirectory = directories + 3 * 8;
  if (optionalSize < exceptionDirectory + 8 || !has(optional, optionalSize) || readAt(file, optional, 2) != 0x20B ||
      readAt(file, optional + directories - 4, 4) < 4) {
    return std::nullopt;
  }
  // The Windows loader takes at most 96 sections; more would also make each look-up of
  // a section long.
  constexpr uint64_t mostSections = 96;
  const uint64_t headers = optional + optionalSize;
  if (sectionCount > mostSections || !has(headers, sectionCount * 40)) return std::nullopt;
  Image image;
  for (uint64_t k = 0; k < sectionCount; ++k) {
    const uint64_t at = headers + 40 * k;
    const uint64_t rawStart = readAt(file, at + 20, 4);
    const uint64_t rawSize = readAt(file, at + 16, 4);
    if (rawStart >= file.size()) continue;
    constexpr uint64_t executeFlag = 0x20000000;
    image.sections.push_back({readAt(file, at + 12, 4), rawStart, std::min(rawSize, file.size() - rawStart),
                              (readAt(file, at + 36, 4) & executeFlag) != 0});
  }
  if (!withTable) return image;
  const std::optional<uint64_t> table = image.offsetOf(readAt(file, optional + exceptionDirectory, 4));
  const uint64_t entries = readAt(file, optional + exceptionDirectory + 4, 4) / entrySize;
  if (!table || entries == 0) return std::nullopt;
  const Section* holding = image.sectionAt(*table);
  if (holding == nullptr || entries * entrySize > holding->rawStart + holding->rawSize - *table) return std::nullopt;
  image.tableStart = *table;
  image.entries = entries;
  return image;
}

uint32_t entryStart(std::span<const uint8_t> file, const Image& image, uint64_t k) {
  return static_cast<uint32_t>(readAt(file, image.tableStart + entrySize * k, 4));
}

int64_t signExtended(uint32_t displacement) { return static_cast<int32_t>(displacement); }

// For each target function start in `wanted`, the source address the first copied
// reference to it pointed at: what that function was in the source.
std::unordered_map<uint32_t, uint32_t> formerStarts(std::span<const uint8_t> source, const Image& from,
                                                    std::span<const uint8_t> target, const Image& to,
                                                    std::span<const CopiedStretch> copied,
                                                    const std::unordered_set<uint32_t>& wanted) {
  std::unordered_map<uint32_t, uint32_t> former;
  for (const CopiedStretch& stretch : copied) {
    const Section* into = to.sectionAt(stretch.start);
    const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(stretch.start) + stretch.shift);
    const Section* outOf = from.sectionAt(position);
    if (into == nullptr || outOf == nullptr || !into->executable) continue;
    // Within both sections, so that each end's address is its own section's.
    const uint64_t length = std::min({stretch.length, into->rawStart + into->rawSize - stretch.start,
                                      outOf->rawStart + outOf->rawSize - position});
    forEachReference(source, position, length, [&](uint64_t i) {
      const uint64_t sourceEnd = outOf->address + (position + i + referenceSize - outOf->rawStart);
      const uint64_t targetEnd = into->address + (stretch.start + i + referenceSize - into->rawStart);
      const auto pointed = static_cast<uint32_t>(sourceEnd + signExtended(littleEndian32(source, position + i)));
      const auto pointing =
          static_cast<uint32_t>(targetEnd + signExtended(littleEndian32(target, stretch.start + i)));
      if (wanted.contains(pointing)) former.try_emplace(pointing, pointed);
    });
  }
  return former;
}

// The source address that the copied stretch holding target address `address` read
// it from; none when no stretch of `copied` (in target order) holds it.
std::optional<uint32_t> copiedFrom(uint32_t address, const Image& from, const Image& to,
                                   std::span<const CopiedStretch> copied) {
  const std::optional<uint64_t> at = to.offsetOf(address);
  if (!at) return std::nullopt;
  const auto after = std::upper_bound(copied.begin(), copied.end(), *at,
                                      [](uint64_t offset, const CopiedStretch& stretch) { return offset < stretch.start; });
  if (after == copied.begin()) return std::nullopt;
  const CopiedStretch& stretch = *std::prev(after);
  if (*at - stretch.start >= stretch.length) return std::nullopt;
  const auto position = static_cast<uint64_t>(static_cast<int64_t>(*at) + stretch.shift);
  const Section* section = from.sectionAt(position);
  if (section == nullptr) return std::nullopt;
  return static_cast<uint32_t>(section->address + (position - section->rawStart));
}

}  // namespace

bool holdsFunctionTable(std::span<const uint8_t> file) { return readImage(file).has_value(); }

std::vector<std::pair<uint64_t, uint64_t>> bytesWithoutCode(std::span<const uint8_t> file) {
  const std::optional<Image> image = readImage(file, false);
  if (!image) return {};
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const Section& section : image->sections) {
    if (!section.executable) ranges.emplace_back(section.rawStart, section.rawStart + section.rawSize);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

std::vector<CopiedStretch> functionTableStretches(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                                  std::span<const CopiedStretch> copied) {
  const std::optional<Image> from = readImage(source);
  const std::optional<Image> to = readImage(target);
  if (!from || !to) return {};
  std::unordered_set<uint32_t> starts;
  for (uint64_t k = 0; k < to->entries; ++k) starts.insert(entryStart(target, *to, k));
  const std::unordered_map<uint32_t, uint32_t> former = formerStarts(source, *from, target, *to, copied, starts);
  std::unordered_map<uint32_t, uint64_t> sourceEntry;
  for (uint64_t k = 0; k < from->entries; ++k) sourceEntry.try_emplace(entryStart(source, *from, k), k);

  std::vector<CopiedStretch> stretches;
  std::optional<uint64_t> previous;
  for (uint64_t k = 0; k < to->entries; ++k) {
    // What the references say the function was, else where its first byte was copied
    // from, as long as a source entry starts there; else the entry after the last.
    const uint32_t functionStart = entryStart(target, *to, k);
    std::optional<uint64_t> chosen;
    if (const auto was = former.find(functionStart); was != former.end()) {
      if (const auto entry = sourceEntry.find(was->second); entry != sourceEntry.end()) chosen = entry->second;
    }
    if (!chosen) {
      if (const std::optional<uint32_t> was = copiedFrom(functionStart, *from, *to, copied)) {
        if (const auto entry = sourceEntry.find(*was); entry != sourceEntry.end()) chosen = entry->second;
      }
    }
    if (!chosen) chosen = previous ? *previous + 1 : k;
    chosen = std::min(*chosen, from->entries - 1);
    const uint64_t start = to->tableStart + entrySize * k;
    const int64_t shift =
        static_cast<int64_t>(from->tableStart + entrySize * *chosen) - static_cast<int64_t>(start);
    if (!stretches.empty() && stretches.back().shift == shift) {
      stretches.back().length += entrySize;
    } else {
      stretches.push_back({start, entrySize, shift});
    }
    previous = chosen;
  }
  return stretches;
}

}  // namespace quillmere::format2
