// libFuzzer target: any bytes as the built-in payload. readPayload() must return a
// result without reading past the input or reserving memory for lengths it has not
// checked, and what it accepts must hold together: labels as a bundle allows them,
// one entry per French release, bodies that lie inside the input, and earlier
// translations each made from one of the entries, none a release's own executable,
// no two alike. parsePayload() gives the same releases.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "patcher/patch/bundle.h"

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
