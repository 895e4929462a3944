// libFuzzer target: any bytes as the built-in payload. parsePayload() must return a
// result without reading past the input or reserving memory for lengths it has not
// checked, and what it accepts must hold together: labels as a bundle allows them,
// one entry per French release, and bodies that lie inside the input.
#include <cstdint>
#include <cstdlib>

#include "patcher/patch/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  auto releases = parsePayload({data, size});
  if (!releases) return 0;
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
  return 0;
}
