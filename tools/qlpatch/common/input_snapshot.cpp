#include "tools/qlpatch/common/input_snapshot.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/qlpatch/common/workers.h"

namespace quillmere {
namespace {

// Bytes asked of the system at once: few calls, and a buffer that stays small when
// a file is read again.
constexpr size_t chunk = size_t{8} << 20;
// A file is read in up to four parts at once, each of at least 32 MiB.
constexpr size_t minimumPart = size_t{32} << 20;
constexpr size_t maximumParts = 4;

}  // namespace

Error errInputChanged(const NamedInput& input) {
  return Error(input.role + ", " + input.path + ", ha cambiado mientras se leía; vuelve a intentarlo",
               ErrorKind::changed);
}

Result<InputSnapshot> readSnapshot(FileSystem& files, const NamedInput& input) {
  auto file = files.openForReading(input.path);
  if (!file) return file.error();
  auto size = (*file)->size();
  if (!size) return size.error();
  InputSnapshot snapshot;
  snapshot.size_ = static_cast<size_t>(*size);
  // Left uninitialised: every byte is read into it before it is used.
  snapshot.memory_.reset(new uint8_t[snapshot.size_]);
  uint8_t* const bytes = snapshot.memory_.get();
  // In a few parts at once: copying into fresh memory costs a page fault every few
  // KiB, and those go faster side by side.
  const size_t parts = std::clamp<size_t>(snapshot.size_ / minimumPart, 1, maximumParts);
  const size_t partSize = snapshot.size_ / parts;
  std::vector<std::optional<Error>> failures(parts);
  onEachPart(parts, [&](size_t part) {
    const size_t begin = part * partSize;
    const size_t end = part + 1 == parts ? snapshot.size_ : begin + partSize;
    for (size_t offset = begin; offset < end;) {
      auto n = (*file)->readAt(offset, std::span<uint8_t>(bytes + offset, std::min(chunk, end - offset)));
      if (!n) {
        failures[part] = n.error();
        return;
      }
      if (*n == 0) {  // cut short while it was read
        failures[part] = errInputChanged(input);
        return;
      }
      offset += *n;
    }
  });
  for (const std::optional<Error>& failure : failures) {
    if (failure) return *failure;
  }
  const uint64_t offset = snapshot.size_;
  uint8_t beyond = 0;
  auto n = (*file)->readAt(offset, std::span<uint8_t>(&beyond, 1));
  if (!n) return n.error();
  if (*n != 0) return errInputChanged(input);  // grown while it was read
  return snapshot;
}

Result<InputOnDisk> confirmUnchanged(FileSystem& files, const NamedInput& input,
                                     std::span<const uint8_t> snapshot, HashAgain hash) {
  auto file = files.openForReading(input.path);
  if (!file) {
    if (file.error().isKind(ErrorKind::notFound)) return errInputChanged(input);
    return file.error();
  }
  std::vector<uint8_t> buffer(std::min(chunk, snapshot.size() + 1));
  Sha256 digest;
  uint64_t offset = 0;
  for (;;) {
    auto n = (*file)->readAt(offset, buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    const std::span<const uint8_t> read = std::span<const uint8_t>(buffer).first(*n);
    if (offset + *n > snapshot.size() || std::memcmp(read.data(), snapshot.data() + offset, *n) != 0) {
      return errInputChanged(input);
    }
    if (hash == HashAgain::yes) digest.update(read);
    offset += *n;
  }
  if (offset != snapshot.size()) return errInputChanged(input);
  InputOnDisk found;
  found.size = offset;
  if (hash == HashAgain::yes) found.digest = digest.finish();
  return found;
}

}  // namespace quillmere
