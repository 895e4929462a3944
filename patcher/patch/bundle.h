// The built-in payload: a single patch container, or a bundle of containers, one for
// each French release the translation supports, which may also name the earlier
// versions of the translation it can update (FORMAT.md).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patcher/patch/container.h"

namespace quillmere {

inline constexpr std::string_view bundleMagic = "QLBUNDL1";
// The bundle followed by the earlier translations it can update.
inline constexpr std::string_view bundleWithEarlierMagic = "QLBUNDL2";
inline constexpr size_t bundleHeaderSize = 12;   // the magic and the entry count
inline constexpr size_t maxLabelSize = 200;      // bytes of UTF-8

// One release the payload can install: a container and the team's name for it.
struct PatchEntry {
  std::string label;  // empty for a single container, which names no release
  PatchHeader header;
};

// An earlier version of the translation, known by the Spanish executable it made
// and by the French release it was made from, which is one of the payload's.
struct EarlierTranslation {
  std::string label;  // as players see it, such as "traducción 1.0"
  Digest spanishHash{};
  uint64_t spanishSize = 0;
  Digest frenchHash{};  // the source digest of one of the payload's releases
};

// Everything a payload knows: the releases it installs, in its order, and the
// earlier translations it updates (none but in a "QLBUNDL2" bundle).
struct Payload {
  std::vector<PatchEntry> releases;
  std::vector<EarlierTranslation> earlier;

  // The release whose French executable has `french` as its digest, or nullptr.
  const PatchEntry* releaseFrom(const Digest& french) const;
  // The release whose Spanish executable has `spanish` as its digest, or nullptr.
  const PatchEntry* releaseTo(const Digest& spanish) const;
  // The earlier translation whose Spanish executable has `spanish` as its digest.
  const EarlierTranslation* earlierTo(const Digest& spanish) const;

  // Indexes the digests, so that each look-up above takes a binary search and not a
  // pass over every entry (a bundle may hold many). readPayload() does it; a payload
  // put together by hand without it is searched entry by entry. Returns false when
  // two releases share a French digest or two earlier translations a Spanish one.
  bool index();

 private:
  using DigestIndex = std::vector<std::pair<Digest, size_t>>;  // sorted by digest
  DigestIndex byFrench_;
  DigestIndex bySpanish_;
  DigestIndex earlierBySpanish_;
};

// A release's name as a bundle may carry it: UTF-8, 1 to 200 bytes, one line (no
// line break nor any other control character).
bool isValidLabel(std::string_view label);

// The releases in `payload`, in its order. A single container ("QLPATCH1" or
// "QLPATCH2") gives
// one entry without a label, exactly as parseHeader() reads it. A bundle
// ("QLBUNDL1") gives its entries; it fails with errPatchDamaged() when it is cut
// short, a length runs past the end, it holds no entry, a label is not valid, an
// entry's container is itself damaged, two entries share a source digest, or bytes
// follow the last entry. The headers' bodies are views of `payload`.
//
// `damage` says how a damaged payload is told: as errPatchDamaged() itself (the
// installer's "este parche está dañado"), or with what is wrong where that is known
// (for the translators' tool), still recognised as errPatchDamaged().
enum class DamageReport { bare, withWhatIsWrong };
Result<std::vector<PatchEntry>> parsePayload(std::span<const uint8_t> payload,
                                             DamageReport damage = DamageReport::bare);

// The whole payload. A single container and a "QLBUNDL1" bundle are read exactly as
// parsePayload() reads them, with no earlier translation. A "QLBUNDL2" bundle is a
// "QLBUNDL1" bundle's entries followed by its earlier translations; besides the
// damage above, it fails with errPatchDamaged() when it names no earlier translation,
// one is cut short or has a label that is not valid, one names a French release that
// is not an entry's source, one's Spanish digest is an entry's source or target
// digest, or two have the same Spanish digest.
Result<Payload> readPayload(std::span<const uint8_t> payload, DamageReport damage = DamageReport::bare);

}  // namespace quillmere
