// libFuzzer target: any bytes as the built-in payload. readPayload() must return a
// result without reading past the input or reserving memory for lengths it has not
// checked, and what it accepts must hold together: labels as a bundle allows them,
// one entry per French release, bodies that lie inside the input, and earlier
// translations each made from one of the entries, none a release's own executable,
// no two alike. parsePayload() gives the same releases. A version-2 entry it accepts
// has a section directory the body's reader opens, each section beginning as zlib or
// LZMA2 does; look-ups by digest (through the payload's index) find what a pass over
// the entries finds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "patcher/patch/bundle.h"
#include "patcher/patch/format2/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  auto payload = readPayload({data, size});
  if (payload.ok() != parsePayload({data, size}).ok()) std::abort();
  if (!payload) return 0;
  const std::vector<PatchEntry>* releases = &payload->releases;
  if (releases->empty()) std::abort();
  const bool bundle = !releases->front().label.empty();
  for (size_t i = 0; i < releases->size(); ++i) {
    const PatchEntry& release = (*releases)[i];
    if (bundle != isValidLabel(release.label)) std::abort();
    const auto& body = release.header.body;
    if (body.data() < data || body.data() + body.size() > data + size) std::abort();
    for (size_t j = 0; j < i; ++j) {
      if ((*releases)[j].header.fromHash == release.header.fromHash) std::abort();
    }
    if (payload->releaseFrom(release.header.fromHash) != &release) std::abort();
    const PatchEntry* to = payload->releaseTo(release.header.toHash);
    if (!to || to > &release || to->header.toHash != release.header.toHash) std::abort();
    if (release.header.version == FormatVersion::two) {
      if (!format2::checkSectionDirectory(body) || !format2::Reader::open(body, release.header.fromSize)) std::abort();
      size_t at = format2::bodyPrefixSize;
      for (size_t k = 0; k < format2::streamCount; ++k) {
        const uint64_t length = readBigEndian64(body.subspan(8 * k, 8));
        const uint8_t first = body[at];
        if (length < 2 || (first != format2::lzma2SectionMarker && (first & 0x0F) != 8)) std::abort();
        at += static_cast<size_t>(length);
      }
    }
  }
  for (size_t i = 0; i < payload->earlier.size(); ++i) {
    const EarlierTranslation& earlier = payload->earlier[i];
    if (!bundle || !isValidLabel(earlier.label)) std::abort();
    if (!payload->releaseFrom(earlier.frenchHash)) std::abort();
    if (payload->releaseFrom(earlier.spanishHash) || payload->releaseTo(earlier.spanishHash)) std::abort();
    if (payload->earlierTo(earlier.spanishHash) != &earlier) std::abort();
  }
  return 0;
}
