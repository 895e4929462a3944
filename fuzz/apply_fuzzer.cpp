// libFuzzer target: any bytes as a patch container, applied to a small source file.
// Whatever the container holds, apply() must return a result (never crash, hang on a
// bounded stream, or grow memory with an operand), a success must mean the output
// has exactly the promised digest and size, and no output exceeds the promised size.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"

namespace {

struct Paths {
  std::string source;
  std::string output;
};

const Paths& paths() {
  static const Paths value = [] {
    auto dir = std::filesystem::temp_directory_path() / ("quillmere-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Paths p{(dir / "Quillmere.exe").string(), (dir / "Quillmere.exe.patching").string()};
    std::vector<uint8_t> source(4096);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
    if (!quillmere::realFileSystem().writeWholeFile(p.source, source)) std::abort();
    return p;
  }();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  auto header = parseHeader({data, size});
  if (!header) return 0;
  // Keep outputs small so that a long run does not fill the disk: apply() never
  // writes more than toSize.
  if (header->toSize > (1 << 20)) return 0;
  // Each input is judged on its own: an output left by an earlier one would be
  // taken for this one's (a patch refused before its output is made leaves none).
  (void)realFileSystem().remove(paths().output);
  OutputState state = OutputState::notCreated;
  auto applied = apply(realFileSystem(), paths().source, paths().output, *header, {}, &state);
  auto info = realFileSystem().readWholeFile(paths().output);
  if (applied) {
    if (!info || info->size() != header->toSize || sha256Of(*info) != header->toHash) std::abort();
  } else if (state == OutputState::notCreated) {
    if (info) std::abort();  // a file made without saying so
  } else if (info && info->size() > header->toSize) {
    std::abort();  // past the promised size
  }
  return 0;
}
