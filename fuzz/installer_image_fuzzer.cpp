// libFuzzer target: any bytes as a base installer, for Windows and for Linux. The image
// reader must return a result without reading outside the input; whatever the editor
// accepts, it also reads, and it takes a payload and gives it back: the written image reads as an installer carrying
// exactly that payload, without it it is the base's program again, and writing the
// payload into the written image (replacing it) gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/qlpatch/installer/installer_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  const std::span<const uint8_t> file(data, size);
  static const std::vector<uint8_t> payload = {'Q', 'L', 'P', 'A', 'T', 'C', 'H', '1', 0, 1, 2, 3, 4};
  for (const InstallerKind kind : {InstallerKind::windows, InstallerKind::linux}) {
    auto image = readInstaller(file, kind);
    if (image && (image->payload.data() < data || image->payload.data() + image->payload.size() > data + size)) {
      std::abort();
    }
    auto program = installerWithoutPayload(file, kind);
    if (program && !image) std::abort();
    auto written = installerWithPayload(file, kind, payload);
    if (!written) continue;
    if (!program) std::abort();
    auto reread = readInstaller(*written, kind);
    if (!reread || !reread->payloadAdded ||
        !std::equal(reread->payload.begin(), reread->payload.end(), payload.begin(), payload.end())) {
      std::abort();
    }
    auto again = installerWithoutPayload(*written, kind);
    if (!again || *again != *program) std::abort();
    auto replaced = installerWithPayload(*written, kind, payload);
    if (!replaced || *replaced != *written) std::abort();
  }
  return 0;
}
