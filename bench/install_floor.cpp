// The floor an installation is measured against: the least work any installer of a
// whole new executable must do. It hashes the French file, then copies the Spanish
// file to a new file through a 1 MiB buffer while hashing what it writes, then flushes
// that file to stable storage; through the same platform layer as the installer.
//   install_floor FRENCH SPANISH OUTPUT
//
// With --sha256 MIB it instead hashes MIB MiB already in memory, 1 MiB at a time,
// and prints the throughput: the platform's SHA-256 alone (CNG/BCrypt on Windows).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "patcher/patch/hash_file.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/process.h"
#include "patcher/platform/sha256.h"

namespace quillmere {
namespace {

int hashSpeed(size_t mebibytes) {
  std::vector<uint8_t> chunk(size_t{1} << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const auto start = std::chrono::steady_clock::now();
  Sha256 hash;
  for (size_t i = 0; i < mebibytes; ++i) hash.update(chunk);
  const Digest digest = hash.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("sha256 %zu MiB %.3f s %.0f MiB/s (%02x)\n", mebibytes, seconds,
              static_cast<double>(mebibytes) / seconds, digest[0]);
  return 0;
}

int floorRun(const std::string& french, const std::string& spanish, const std::string& output) {
  FileSystem& files = realFileSystem();
  auto frenchDigest = hashFile(files, french);
  if (!frenchDigest) return std::fprintf(stderr, "%s\n", frenchDigest.error().message().c_str()), 1;
  auto in = files.openForReading(spanish);
  if (!in) return std::fprintf(stderr, "%s\n", in.error().message().c_str()), 1;
  auto out = files.createInPlaceOf(output);
  if (!out) return std::fprintf(stderr, "%s\n", out.error().message().c_str()), 1;
  std::vector<uint8_t> buffer(size_t{1} << 20);
  Sha256 hash;
  uint64_t offset = 0;
  for (;;) {
    auto n = (*in)->readAt(offset, buffer);
    if (!n) return std::fprintf(stderr, "%s\n", n.error().message().c_str()), 1;
    if (*n == 0) break;
    const std::span<const uint8_t> piece(buffer.data(), *n);
    if (auto written = (*out)->write(piece); !written) return 1;
    hash.update(piece);
    offset += *n;
  }
  if (auto synced = (*out)->sync(); !synced) return 1;
  if (auto closed = (*out)->close(); !closed) return 1;
  const Digest digest = hash.finish();
  std::printf("%02x %02x %llu bytes\n", (*frenchDigest)[0], digest[0],
              static_cast<unsigned long long>(offset));
  return 0;
}

}  // namespace

int programMain(const std::vector<std::string>& arguments) {
  if (arguments.size() == 3 && arguments[1] == "--sha256") return hashSpeed(std::stoul(arguments[2]));
  if (arguments.size() == 4) return floorRun(arguments[1], arguments[2], arguments[3]);
  std::fprintf(stderr, "usage: install_floor FRENCH SPANISH OUTPUT | install_floor --sha256 MIB\n");
  return 2;
}

}  // namespace quillmere
