/*
 * Builds a patch from a source and a target file: the runs they share are turned into several
 * candidate step lists, each list is encoded as an operation stream and compressed, and the
 * smallest body goes behind a header with both files' digests and sizes. One thread hashes while
 * the caller searches for runs, then two threads share the candidates. Both helper threads are
 * joined before their results are read.
 */
#include "tools/qlpatch/patch_writer.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/platform/sha256.h"

namespace quillmere {
namespace {

// Returns the position just past the eight bytes written, so header fields can be chained; the
// caller must have room for them. 0x0102 becomes six zero bytes, then 01 02.
uint8_t* putBigEndian64(uint8_t* at, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(value >> shift);
  return at;
}

void appendBigEndian64(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[8];
  putBigEndian64(bytes, value);
  out.insert(out.end(), bytes, bytes + 8);
}

}  // namespace

// Before compression a copy takes 17 bytes whatever its length, and an insert 9 plus its literals,
// so each insert's range must lie inside target. No steps gives a lone opEnd.
std::vector<uint8_t> encodeOperations(std::span<const DeltaStep> steps,
                                      std::span<const uint8_t> target) {
  std::vector<uint8_t> out;
  for (const DeltaStep& step : steps) {
    if (step.isCopy) {
      out.push_back(opCopy);
      appendBigEndian64(out, step.sourceOffset);
      appendBigEndian64(out, step.length);
    } else {
      out.push_back(opInsert);
      appendBigEndian64(out, step.length);
      auto bytes = target.subspan(step.targetOffset, step.length);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  out.push_back(opEnd);
  return out;
}

Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source,
                                            std::span<const uint8_t> target,
                                            const PatchTuning& tuning,
                                            const DeltaProgress& progress) {
  // The digests need a whole pass over both files: the second core does them while
  // the first finds the operations. Nothing here depends on which finishes first.
  Digest fromHash{};
  Digest toHash{};
  std::thread hashing([&] {
    fromHash = sha256Of(source);
    toHash = sha256Of(target);
  });
  const auto runs = findSharedRuns(source, target, tuning.delta, progress);
  // Choices that keep or drop the second search's runs only differ when there are some.
  const bool anyShortWindowRun =
      std::any_of(runs.begin(), runs.end(), [](const SharedRun& run) { return run.shortWindow; });
  std::vector<StepChoice> tried;
  for (StepChoice choice : tuning.choicesTried) {
    // Setting the flag alike lets the test below drop choices that would give equal bodies: {12,
    // true}, {0, true}, {0, false}, {32, false} shrink to minimums 12, 0 and 32, saving one
    // compression.
    if (!anyShortWindowRun) choice.keepShortWindowRuns = true;
    const bool again = std::any_of(tried.begin(), tried.end(), [&](const StepChoice& earlier) {
      return earlier.minimumCopyBetweenInserts == choice.minimumCopyBetweenInserts &&
             earlier.keepShortWindowRuns == choice.keepShortWindowRuns;
    });
    if (!again) tried.push_back(choice);
  }
  // An empty choice list still needs one body, since bodies[best] is read below.
  if (tried.empty()) tried.push_back(StepChoice{tuning.delta.minimumCopyBetweenInserts, true});
  std::vector<std::vector<uint8_t>> bodies(tried.size());
  std::atomic<size_t> next{0};
  auto compressSome = [&] {
    // The atomic increment hands each index to one thread, which writes only that element of the
    // presized vector, so no lock is needed.
    for (size_t i = next++; i < tried.size(); i = next++) {
      bodies[i] = compressOptimal(encodeOperations(chooseSteps(runs, target.size(), tried[i]), target),
                                  tuning.compression);
    }
  };
  std::thread other(compressSome);
  compressSome();
  other.join();
  hashing.join();
  size_t best = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Strictly smaller, so the earliest of equal bodies wins and thread timing cannot change the
    // output.
    if (bodies[i].size() < bodies[best].size()) best = i;
  }
  const std::vector<uint8_t>& body = bodies[best];

  // The 88-byte header, field by field, then the body.
  std::vector<uint8_t> container(containerHeaderSize + body.size());
  // These writes are unchecked: 8 magic bytes, then 32 + 8 for each file, must add up to
  // containerHeaderSize.
  uint8_t* at = container.data();
  at = std::copy(containerMagic.begin(), containerMagic.end(), at);
  at = std::copy(fromHash.begin(), fromHash.end(), at);
  at = putBigEndian64(at, source.size());
  at = std::copy(toHash.begin(), toHash.end(), at);
  at = putBigEndian64(at, target.size());
  std::copy(body.begin(), body.end(), at);
  return container;
}

}  // namespace quillmere
