#include "tools/qlpatch/format1/writer.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/patch/format1/reader.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/common/container_header.h"
#include "tools/qlpatch/common/workers.h"

namespace quillmere::format1 {
namespace {

void appendBigEndian64(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[8];
  putBigEndian64(bytes, value);
  out.insert(out.end(), bytes, bytes + 8);
}

// The end of the piece before that a piece is priced after. Deflate reaches back
// 32 KiB, but the matches that tell the choices apart are near: with 4 KiB the pieces
// chose as with 32 KiB on the benchmark pairs, in an eighth of the extra time.
constexpr size_t pricingHistory = 4096;

// A piece of the target and the runs in it, from firstRun up to endRun.
struct Segment {
  size_t firstRun;
  size_t endRun;
  uint64_t start;
  uint64_t end;
};

// A piece ends at the first place no run reaches over once it has this many bytes of
// operation stream, even where no run that every choice keeps begins (a file of very
// many tiny changes, or none at all): what a piece takes in memory while it is priced
// stays bounded. Sound pairs never come near it.
constexpr uint64_t forcedPieceBytes = uint64_t{1} << 20;

// The target cut into pieces of about `bytes` bytes of operation stream, each beginning
// at a run that every choice keeps (found by the first search and kept by the second,
// at least `keptFrom` bytes):
// a piece's steps are then the same whatever choice the pieces before it took. Past
// forcedPieceBytes, a piece ends where no run reaches over, at a run or inside literal
// bytes: its steps there are those of the piece alone, whatever the others chose.
std::vector<Segment> segmentsOf(RunView runs, uint64_t targetSize, uint64_t keptFrom,
                                uint64_t bytes) {
  std::vector<Segment> segments;
  Segment current{0, 0, 0, 0};
  uint64_t streamBytes = 0;
  uint64_t previousEnd = 0;
  uint64_t coveredEnd = 0;  // the furthest any run so far reaches
  const auto cut = [&](size_t run, uint64_t at) {
    current.endRun = run;
    current.end = at;
    segments.push_back(current);
    current = Segment{run, run, at, at};
    streamBytes = 0;
  };
  // Literal bytes from where no run reaches on to `until`, in pieces of at most
  // forcedPieceBytes.
  const auto cutLiterals = [&](size_t run, uint64_t until) {
    for (uint64_t from = std::max(coveredEnd, current.start); until > from && until - from > forcedPieceBytes;
         from = current.start) {
      cut(run, from + forcedPieceBytes);
      previousEnd = current.start;
    }
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    const SharedRun run = runs[i];
    cutLiterals(i, run.targetOffset);
    if (streamBytes >= bytes && !run.shortWindow && !run.firstSearchOnly && run.length >= keptFrom) {
      cut(i, run.targetOffset);
    } else if (streamBytes >= forcedPieceBytes && coveredEnd <= run.targetOffset && run.targetOffset > current.start) {
      cut(i, run.targetOffset);
    }
    coveredEnd = std::max(coveredEnd, run.targetOffset + run.length);
    if (run.firstSearchOnly) continue;  // the other runs tell the stream's size well enough
    // A copy's operation, and the insert before it with its bytes.
    const uint64_t literal = run.targetOffset - std::min(run.targetOffset, previousEnd);
    streamBytes += 17 + (literal > 0 ? 9 + literal : 0);
    previousEnd = run.targetOffset + run.length;
  }
  cutLiterals(runs.size(), targetSize);
  current.endRun = runs.size();
  current.end = targetSize;
  segments.push_back(current);
  return segments;
}

void appendOperation(std::vector<uint8_t>& out, const DeltaStep& step, std::span<const uint8_t> target) {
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

// The operation stream of the pieces' steps, joined where a step continues the one
// before it (as appendSteps() joins them), then compressed. A stream of up to
// wholeStreamBytes is compressed whole, as compressOptimal() does, under `tuning`; a
// larger one (a file of very many tiny changes) in pieces of that size as it comes,
// under `piecesTuning` (fewer passes: such a stream is large), so that neither the
// stream nor its parse is ever held whole.
class BodyWriter {
 public:
  static constexpr size_t wholeStreamBytes = size_t{32} << 20;
  static constexpr size_t window = size_t{32} << 10;

  BodyWriter(std::span<const uint8_t> target, const OptimalDeflateTuning& tuning,
             const OptimalDeflateTuning& piecesTuning)
      : target_(target), tuning_(tuning), piecesTuning_(piecesTuning) {}

  void add(std::span<const DeltaStep> steps) {
    for (const DeltaStep& step : steps) {
      if (pending_ && pending_->isCopy == step.isCopy &&
          (step.isCopy ? pending_->sourceOffset + pending_->length == step.sourceOffset
                       : pending_->targetOffset + pending_->length == step.targetOffset)) {
        pending_->length += step.length;
        continue;
      }
      if (pending_) put(*pending_);
      pending_ = step;
    }
  }

  std::vector<uint8_t> finish() {
    if (pending_) put(*pending_);
    stream_.push_back(opEnd);
    if (!pieces_) return compressOptimal(stream_, tuning_);
    pieces_->add(stream_, history_, true);
    return pieces_->finish();
  }

 private:
  void put(const DeltaStep& step) {
    appendOperation(stream_, step, target_);
    if (stream_.size() - history_ < wholeStreamBytes) return;
    if (!pieces_) pieces_.emplace(piecesTuning_);
    pieces_->add(stream_, history_, false);
    stream_.erase(stream_.begin(), stream_.end() - static_cast<ptrdiff_t>(std::min(window, stream_.size())));
    history_ = stream_.size();
  }

  std::span<const uint8_t> target_;
  OptimalDeflateTuning tuning_;
  OptimalDeflateTuning piecesTuning_;
  std::optional<OptimalDeflateStream> pieces_;
  std::optional<DeltaStep> pending_;
  std::vector<uint8_t> stream_;
  size_t history_ = 0;  // bytes at the start of stream_ compressed already
};

// The choices of tuning.choicesTried that can give `runs` different steps, in their
// order, each once; the differ's own when none is given.
std::vector<StepChoice> choicesToTry(RunView runs, const DeltaTuning& delta, const Tuning& tuning) {
  // Choices that keep or drop the second search's runs only differ when there are some.
  bool anyShortWindowRun = false;
  for (size_t i = 0; i < runs.size() && !anyShortWindowRun; ++i) anyShortWindowRun = runs[i].shortWindow;
  std::vector<StepChoice> tried;
  for (StepChoice choice : tuning.choicesTried) {
    if (!anyShortWindowRun) choice.keepShortWindowRuns = true;
    const bool again = std::any_of(tried.begin(), tried.end(), [&](const StepChoice& earlier) {
      return earlier.minimumCopyBetweenInserts == choice.minimumCopyBetweenInserts &&
             earlier.keepShortWindowRuns == choice.keepShortWindowRuns;
    });
    if (!again) tried.push_back(choice);
  }
  if (tried.empty()) tried.push_back(StepChoice{delta.minimumCopyBetweenInserts, true});
  return tried;
}

// The target cut by segmentsOf() for `choices`, and the steps of each segment under
// each choice. Each segment of the stream takes the choice that compresses it
// smallest: the code of an executable may want its short copies where its tables do
// not.
class Segments {
 public:
  Segments(RunView runs, uint64_t targetSize, std::span<const StepChoice> choices,
           uint64_t segmentBytes)
      : runs_(runs) {
    uint64_t keptByEvery = 0;
    for (const StepChoice& choice : choices) keptByEvery = std::max(keptByEvery, choice.minimumCopyBetweenInserts);
    segments_ = segmentsOf(runs, targetSize, keptByEvery, segmentBytes);
  }

  size_t count() const { return segments_.size(); }

  std::vector<DeltaStep> steps(size_t segment, const StepChoice& choice) const {
    const Segment& s = segments_[segment];
    return chooseSteps(runs_.subspan(s.firstRun, s.endRun - s.firstRun), s.start, s.end, choice);
  }

 private:
  RunView runs_;
  std::vector<Segment> segments_;
};

// What each segment costs under each choice, at sizes[segment * choices + choice]: the
// bits it compresses to after the end of the segment before it, or, for a stream of
// one segment, the bytes of its body, which is kept. A choice that gives a segment the
// steps of an earlier one costs the most there, so that it never wins.
struct Prices {
  std::vector<uint64_t> sizes;
  std::vector<std::vector<uint8_t>> onlySegmentBodies;  // by choice, for a stream of one segment
};

// The bits segment `segment`'s `steps` (under `choice`) compress to after the end of
// the segment before it under the same choice, which its matches may reach back into:
// without it, bytes that deflate would find again a few hundred bytes back would look
// dearer than they are.
uint64_t priceAfterSegmentBefore(const Segments& segments, size_t segment, const StepChoice& choice,
                                 std::span<const DeltaStep> steps, std::span<const uint8_t> target,
                                 const OptimalDeflateTuning& compression) {
  std::vector<uint8_t> withHistory;
  if (segment > 0) {
    withHistory = encodeOperations(segments.steps(segment - 1, choice), target);
    withHistory.pop_back();  // its opEnd
    if (withHistory.size() > pricingHistory) {
      withHistory.erase(withHistory.begin(), withHistory.end() - pricingHistory);
    }
  }
  const size_t from = withHistory.size();
  const std::vector<uint8_t> stream = encodeOperations(steps, target);
  withHistory.insert(withHistory.end(), stream.begin(), stream.end());
  return compressedBits(withHistory, from, compression);
}

// Every segment priced under every choice. A segment's price depends on nothing else:
// the segments are shared out among the cores (the pricing is most of the time for a
// rebuilt program).
Prices priceSegments(const Segments& segments, std::span<const StepChoice> tried, std::span<const uint8_t> target,
                     const OptimalDeflateTuning& compression) {
  Prices prices;
  prices.sizes.resize(segments.count() * tried.size());
  if (segments.count() == 1) prices.onlySegmentBodies.resize(tried.size());
  std::atomic<size_t> next{0};
  const auto priceSome = [&] {
    for (size_t i = next++; i < prices.sizes.size(); i = next++) {
      const size_t segment = i / tried.size();
      const size_t c = i % tried.size();
      const std::vector<DeltaStep> steps = segments.steps(segment, tried[c]);
      // Where the choices differ in no run of the segment (no short copy, say), its
      // steps are an earlier choice's: whichever of the two won, the segment would get
      // the same steps, so they are compressed once.
      const bool repeated = std::any_of(tried.begin(), tried.begin() + static_cast<ptrdiff_t>(c),
                                        [&](const StepChoice& earlier) {
                                          return segments.steps(segment, earlier) == steps;
                                        });
      if (repeated) {
        prices.sizes[i] = std::numeric_limits<uint64_t>::max();
      } else if (segments.count() == 1) {
        // A stream of one segment is the body itself.
        prices.onlySegmentBodies[c] = compressOptimal(encodeOperations(steps, target), compression);
        prices.sizes[i] = prices.onlySegmentBodies[c].size();
      } else {
        prices.sizes[i] = priceAfterSegmentBefore(segments, segment, tried[c], steps, target, compression);
      }
    }
  };
  onThreads(workerThreads(), priceSome);
  return prices;
}

// The choice each segment takes: the one it costs least under, the first of equals.
std::vector<size_t> pickChoices(const Prices& prices, size_t choices) {
  std::vector<size_t> picked(prices.sizes.size() / choices);
  for (size_t s = 0; s < picked.size(); ++s) {
    const uint64_t* const sizes = &prices.sizes[s * choices];
    for (size_t c = 1; c < choices; ++c) {
      if (sizes[c] < sizes[picked[s]]) picked[s] = c;
    }
  }
  return picked;
}

// The body of a stream of several segments: each segment's steps under the choice it
// took, compressed together.
std::vector<uint8_t> writeBody(const Segments& segments, std::span<const StepChoice> tried,
                               std::span<const size_t> picked, std::span<const uint8_t> target,
                               const Tuning& tuning) {
  OptimalDeflateTuning bodyCompression = tuning.compression;
  bodyCompression.passes = std::max(tuning.compression.passes, tuning.bodyPasses);
  BodyWriter bodyWriter(target, bodyCompression, tuning.compression);
  for (size_t s = 0; s < segments.count(); ++s) bodyWriter.add(segments.steps(s, tried[picked[s]]));
  return bodyWriter.finish();
}

}  // namespace

std::vector<uint8_t> encodeOperations(std::span<const DeltaStep> steps,
                                      std::span<const uint8_t> target) {
  std::vector<uint8_t> out;
  for (const DeltaStep& step : steps) appendOperation(out, step, target);
  out.push_back(opEnd);
  return out;
}

Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const DeltaTuning& delta, const Tuning& tuning,
                                            const DeltaProgress& progress, const ContainerCheck& check) {
  const auto [runs, fromHash, toHash] = findSharedRunsAndDigests(source, target, delta, progress, !check);
  const std::vector<StepChoice> tried = choicesToTry(runs, delta, tuning);
  const Segments segments(runs, target.size(), tried, tuning.segmentBytes);
  Prices prices = priceSegments(segments, tried, target, tuning.compression);
  const std::vector<size_t> picked = pickChoices(prices, tried.size());
  std::vector<uint8_t> body = segments.count() == 1 ? std::move(prices.onlySegmentBodies[picked[0]])
                                                    : writeBody(segments, tried, picked, target, tuning);

  return sealContainer(containerMagic, std::move(body), source, target, fromHash, toHash, check);
}

}  // namespace quillmere::format1
