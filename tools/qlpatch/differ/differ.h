// Finding the runs the Spanish executable shares with the French one, and choosing
// the operations that rebuild it at the smallest compressed cost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "patcher/platform/sha256.h"

namespace quillmere {

// One step of the output: copy `length` source bytes from `sourceOffset`, or, when
// `isCopy` is false, insert `length` target bytes starting at `targetOffset`.
struct DeltaStep {
  bool isCopy = false;
  uint64_t sourceOffset = 0;
  uint64_t targetOffset = 0;
  uint64_t length = 0;
  bool operator==(const DeltaStep&) const = default;
};

// The choices that trade operations against literal bytes. The defaults are the
// values that gave the smallest compressed patches on the benchmark pairs (see
// bench/make_tuning.cpp, which varies them).
struct DeltaTuning {
  // A copy found through the index must be at least this long.
  uint64_t minimumCopy = 16;
  // Where the source simply continues after the previous copy (same-length edits),
  // shorter copies are worth it: their offset is close to the previous one.
  uint64_t minimumContinuation = 8;
  // A copy shorter than this between two inserts is dropped and the three become one
  // insert: a copy operation and an insert header cost more than a few literal bytes.
  uint64_t minimumCopyBetweenInserts = 12;
  // The gaps between the long copies are searched again, 8 bytes at a time, for runs
  // of at least this many bytes (0: not searched), and covered anew at the fewest
  // estimated bits: pieces of code put together anew are found this way.
  uint64_t minimumShortCopy = 8;
  // Every how many bytes a source position is indexed, at least: a copy of
  // 16 + stride - 1 bytes is always found.
  size_t indexStride = 4;
  // A match shorter than lazyBelow is given up when the one a byte later is longer by
  // more than lazyMargin bytes.
  uint64_t lazyBelow = 32;
  uint64_t lazyMargin = 0;
  // A copy shorter than lazyBelow just after literal bytes gives way to a run that
  // starts at most this many bytes later and reaches further: those bytes cost less
  // as literals than the operation they save.
  uint64_t literalsForAnOperation = 4;
};

// A run of `length` target bytes at `targetOffset` equal to the source's at
// `sourceOffset`.
// In 24 bytes: a file of very many tiny changes has a run every few bytes.
struct SharedRun {
  uint64_t targetOffset;
  uint64_t sourceOffset;
  uint64_t length : 62;
  // Found by the second search of the gaps, for runs shorter than the index's window.
  uint64_t shortWindow : 1 = false;
  // Found by the first search, and left out where the second search covered its gap:
  // copied only by the choices that do without the second search's runs.
  uint64_t firstSearchOnly : 1 = false;
};
static_assert(sizeof(SharedRun) == 24);

// Runs in 12 bytes each rather than 24, for the runs `make` holds: a file of very many
// tiny changes has a run every few bytes, and they are the most memory it takes. The
// high halves of offsets past 4 GiB are kept beside, for every run once one needs them,
// and the lengths of 1 GiB and more in a list of their own.
class PackedRuns {
 public:
  void push_back(const SharedRun& run);
  size_t size() const { return runs_.size(); }
  SharedRun operator[](size_t i) const {
    const Packed& p = runs_[i];
    SharedRun run{p.target, p.source, p.lengthAndMarks >> 2};
    if (!highHalves_.empty()) {
      run.targetOffset |= uint64_t{highHalves_[2 * i]} << 32;
      run.sourceOffset |= uint64_t{highHalves_[2 * i + 1]} << 32;
    }
    if (run.length == longLength) run.length = longLengthOf(i);
    run.shortWindow = (p.lengthAndMarks & 1) != 0;
    run.firstSearchOnly = (p.lengthAndMarks & 2) != 0;
    return run;
  }

 private:
  struct Packed {
    uint32_t target;          // the low halves of the offsets
    uint32_t source;
    uint32_t lengthAndMarks;  // length << 2 | firstSearchOnly << 1 | shortWindow
  };
  static_assert(sizeof(Packed) == 12);
  // The length that stands for one in longLengths_.
  static constexpr uint64_t longLength = (uint64_t{1} << 30) - 1;
  uint64_t longLengthOf(size_t i) const;

  std::vector<Packed> runs_;
  std::vector<uint32_t> highHalves_;                         // target's, source's, run by run
  std::vector<std::pair<size_t, uint64_t>> longLengths_;  // by run, in run order
};

// Runs held plainly or packed, or a stretch of them: what StepWalk and the writers read
// them through.
class RunView {
 public:
  RunView(std::span<const SharedRun> plain) : plain_(plain), count_(plain.size()) {}
  RunView(const std::vector<SharedRun>& plain) : RunView(std::span<const SharedRun>(plain)) {}
  RunView(const PackedRuns& packed) : packed_(&packed), count_(packed.size()) {}
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  SharedRun operator[](size_t i) const { return packed_ != nullptr ? (*packed_)[first_ + i] : plain_[i]; }
  RunView subspan(size_t first, size_t count) const {
    RunView part = *this;
    if (packed_ != nullptr) {
      part.first_ = first_ + first;
    } else {
      part.plain_ = plain_.subspan(first, count);
    }
    part.count_ = count;
    return part;
  }

 private:
  std::span<const SharedRun> plain_;
  const PackedRuns* packed_ = nullptr;
  size_t first_ = 0;
  size_t count_ = 0;
};

// How chooseSteps turns runs into steps.
struct StepChoice {
  // A run shorter than this between two inserts is dropped and the three become one
  // insert.
  uint64_t minimumCopyBetweenInserts = 12;
  // Whether the gaps are covered as the second search chose, or with the runs the
  // first search found there alone.
  bool keepShortWindowRuns = true;
};

// Called now and then with the number of target bytes covered so far.
using DeltaProgress = std::function<void(uint64_t covered)>;

// Steps that rebuild `target` from `source`. Source positions are indexed every few
// bytes by a hash of the bytes that follow; each target position first tries to
// continue one of the last few copies, then looks itself up (and the few positions
// after it, whose runs may reach back over it), and every candidate is verified and
// extended both ways; then the gaps between the long copies are searched again for
// shorter runs, and each is covered anew by the runs that cost fewest bits. Content
// that moved (strings of another length shift everything after them) is found
// wherever it lies. Free of anything that varies between runs or machines (the parts
// that run on two threads merge their findings in a fixed order): the same
// files give the same steps.
std::vector<DeltaStep> computeDelta(std::span<const uint8_t> source,
                                    std::span<const uint8_t> target,
                                    const DeltaTuning& tuning = {},
                                    const DeltaProgress& progress = {});

// computeDelta() in its two halves. findSharedRuns: the runs it would copy, in target
// order, before any is dropped; those with shortWindow and those with firstSearchOnly
// are two ways of covering the same gaps, so the runs of either way and the others do
// not overlap. chooseSteps: the steps those runs give under `choice`; given a range,
// the steps for the target bytes from `start` to `end` from the runs that lie there,
// the same as the whole target's steps there wherever a run that the choice keeps
// begins at `start`.
// `meanwhile`, when given, runs on a thread of its own while the search goes on one
// core (once the source's index is built on every core, and until the first search
// ends): the moment for other work, such as a digest, that would otherwise slow the
// parts that use several cores.
std::vector<SharedRun> findSharedRuns(std::span<const uint8_t> source,
                                      std::span<const uint8_t> target,
                                      const DeltaTuning& tuning = {},
                                      const DeltaProgress& progress = {},
                                      const std::function<void()>& meanwhile = {});

// findSharedRuns() and the digests a container's header names the files by. A digest
// is a whole pass over a file, which would slow the parts that use every core: both are
// taken meanwhile, the target's always, the source's only with `hashSource` (a check
// that reads the source again gives it otherwise; `fromHash` is then all zero).
struct RunsAndDigests {
  PackedRuns runs;
  Digest fromHash{};
  Digest toHash{};
};
RunsAndDigests findSharedRunsAndDigests(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                        const DeltaTuning& tuning, const DeltaProgress& progress, bool hashSource);

// chooseSteps' steps for target bytes [start, end) one at a time, without holding them
// all: a file of very many tiny changes has a step every few bytes.
class StepWalk {
 public:
  StepWalk(RunView runs, uint64_t start, uint64_t end, const StepChoice& choice);
  // The next step, or nothing after the last.
  std::optional<DeltaStep> next();

 private:
  size_t usedFrom(size_t run) const;  // the first run the choice uses from `run` on
  void offer(const DeltaStep& step);  // joins it to the step before, or finishes that one
  void advance();                     // offers the steps of the next run used, or the last insert

  RunView runs_;
  StepChoice choice_;
  uint64_t covered_;  // target bytes already given to a step
  uint64_t end_;
  size_t nextUsed_ = 0;
  bool finished_ = false;
  std::optional<DeltaStep> pending_;  // the last step offered, which the next may join
  std::array<DeltaStep, 3> ready_{};  // steps finished, not yet handed out
  size_t head_ = 0;
  size_t readyCount_ = 0;
};

std::vector<DeltaStep> chooseSteps(RunView runs, uint64_t targetSize,
                                   const StepChoice& choice);
std::vector<DeltaStep> chooseSteps(RunView runs, uint64_t start, uint64_t end,
                                   const StepChoice& choice);
// Appends `more` to `steps`, joining a step that continues the one before it.
void appendSteps(std::vector<DeltaStep>& steps, std::span<const DeltaStep> more);

// How many bytes a and b have in common from the start, looking at most at `limit`.
size_t matchForward(const uint8_t* a, const uint8_t* b, size_t limit);

}  // namespace quillmere
