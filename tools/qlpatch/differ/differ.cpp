#include "tools/qlpatch/differ/differ.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <climits>
#include <new>
#include <system_error>
#include <thread>

#include "patcher/platform/zeroed_memory.h"
#include "tools/qlpatch/common/workers.h"

namespace quillmere {
namespace {

// Bytes hashed at each indexed position: a copy this long is found wherever it lies
// when it covers an indexed position; shorter runs only where the source continues.
constexpr size_t hashWindow = 16;
// The bytes compared at each position by the second search, in the gaps that copies of
// hashWindow bytes leave, and how many gap positions it takes on at most.
constexpr size_t shortWindow = 8;
constexpr uint64_t maximumGapPositions = uint64_t{12} << 20;
// The second search keeps a run for each gap position in each class of source offset:
// any offset, below 2^24 (three significant bytes), below 2^20 (three, the first of
// them small) and below 2^16 (two).
constexpr size_t offsetClasses = 4;
constexpr std::array<uint64_t, offsetClasses> offsetClassLimit = {UINT64_MAX, uint64_t{1} << 24, uint64_t{1} << 20,
                                                                  uint64_t{1} << 16};
// The first search's runs shorter than this lie in the gaps that the second search
// covers anew, where they compete with its own runs.
constexpr uint64_t coverAnchor = 32;
// The second search reads the source's first bytes, where the cheapest offsets are, at
// every position, and one position in `stride` after them.
constexpr size_t readEveryPositionUpTo = size_t{16} << 20;
// Gaps are covered in pieces of at most this many bytes.
constexpr uint64_t coverPiece = uint64_t{1} << 20;
// The index holds at most this many positions, in 4 bytes a slot (as many slots as
// positions, rounded up to a power of two) and 6 more a position while it is built:
// at most 256 MiB of index for any source (640 MiB while it is built).
constexpr size_t maximumIndexedPositions = size_t{1} << 26;
// The index takes the source in blocks of this many bytes. In a block that looks
// incompressible (packed assets) it holds a position only every sparseStrideFactor
// strides: what is copied from there is whole files, which the search finds from any
// of their positions, and not the short pieces that the code's many positions are for.
// The entries it saves are fresh memory, dear on virtual machines.
constexpr size_t indexBlock = size_t{64} << 10;
constexpr size_t sparseStrideFactor = 4;
// Target bytes between two progress reports.
constexpr uint64_t progressStep = uint64_t{4} << 20;

// Eight bytes as a little-endian value on every machine, so that hashes, and with
// them the patch, do not depend on the machine.
uint64_t load64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped = (swapped << 8) | ((value >> (8 * i)) & 0xff);
    value = swapped;
  }
  return value;
}

uint64_t windowHash(const uint8_t* at) {
  const uint64_t h = load64(at) * 0x9E3779B97F4A7C15ULL +
                     std::rotl(load64(at + 8) * 0xC2B2AE3D27D4EB4FULL, 31);
  return (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL;
}

// How many bytes before a and b are equal, looking at most at `limit`.
size_t matchBackward(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n < limit && a[-1 - static_cast<ptrdiff_t>(n)] == b[-1 - static_cast<ptrdiff_t>(n)]) ++n;
  return n;
}

// Whether a stretch of the source looks like the output of a compressor, or random
// bytes: in each of four samples of 1 KiB no byte value is more common than chance has
// it. Such stretches hold no pieces of code worth copying a few bytes at a time, and
// they are most of a game's size (its packed assets). Counted in whole numbers, so
// that every build skips the same stretches.
bool looksIncompressible(std::span<const uint8_t> stretch) {
  constexpr size_t sample = 1024;
  if (stretch.size() < 4 * sample) return false;
  for (size_t i = 0; i < 4; ++i) {
    std::array<uint16_t, 256> counts{};
    const uint8_t* const at = stretch.data() + i * (stretch.size() - sample) / 3;
    for (size_t k = 0; k < sample; ++k) ++counts[at[k]];
    uint32_t pairs = 0;
    for (const uint16_t c : counts) pairs += uint32_t{c} * c;
    // Uniform bytes give 1024 + 1024 * 1024 / 256 = 5120, give or take a few hundred;
    // machine code, tables and text give several times as much.
    if (pairs > 6400) return false;
  }
  return true;
}

// Source positions, one every `stride` bytes (sparseStrideFactor times that in blocks
// that look incompressible; a larger stride for a source so large that the index would
// outgrow its bound), by the hash of the hashWindow bytes there, in as
// many slots as positions. Two slots per hash (the pair shares a cache line); when
// both are taken the earlier positions stay. An entry is position / stride + 1 in its
// low 27 bits (0 for an empty slot) and 5 more bits of the hash above them, which turn
// away most lookups of other content before the source is read.
class SourceIndex {
 public:
  SourceIndex(std::span<const uint8_t> source, size_t minimumStride) {
    if (source.size() < hashWindow) return;
    const size_t positions = source.size() - hashWindow + 1;
    // Blocks that look incompressible are indexed sparsely (see sparseStrideFactor).
    const size_t blocks = (positions + indexBlock - 1) / indexBlock;
    std::vector<uint8_t> sparse(blocks, 0);
    for (size_t b = 0; b < blocks; ++b) {
      const size_t from = b * indexBlock;
      sparse[b] = looksIncompressible(source.subspan(from, std::min(indexBlock, source.size() - from))) ? 1 : 0;
    }
    // The smallest stride whose entries stay within the bound (and whose position
    // numbers fit an entry's bits); steps divide the blocks, so they keep one phase.
    stride_ = std::max<size_t>(minimumStride, std::bit_ceil((positions + positionMask - 2) / (positionMask - 1)));
    const auto stepIn = [&](size_t b) {
      return sparse[b] && stride_ * sparseStrideFactor <= indexBlock ? stride_ * sparseStrideFactor : stride_;
    };
    const auto entriesIn = [&](size_t b) {
      const size_t from = b * indexBlock;
      const size_t step = stepIn(b);
      return (std::min(positions, from + indexBlock) - from + step - 1) / step;
    };
    size_t entries = 0;
    for (;; stride_ *= 2) {
      entries = 0;
      for (size_t b = 0; b < blocks; ++b) entries += entriesIn(b);
      if (entries <= maximumIndexedPositions) break;
    }
    const size_t capacity = std::bit_ceil(std::max<size_t>(entries, 16));
    shift_ = 64 - std::countr_zero(capacity);
    // Fresh pages from the system are zero already, no need to clear them.
    memory_ = std::make_unique<ZeroedMemory>(capacity * sizeof(uint32_t));
    slots_ = static_cast<uint32_t*>(memory_->data());
    if (slots_ == nullptr) throw std::bad_alloc();
    // The table is far larger than the caches: written in position order, nearly every
    // entry would be a miss. The entries are first put in buckets by the top bits of
    // their slot, each bucket in position order, and then each bucket goes into its own
    // part of the table, which stays in the cache. The cores share each step out (the
    // positions in parts, then the buckets), and the table is the one a single pass in
    // position order would make, however many there are.
    const int slotBits = std::countr_zero(capacity);
    const int bucketBits = std::clamp(slotBits - 16, 0, 12);  // 64 K slots a bucket
    const size_t buckets = size_t{1} << bucketBits;
    const int bucketShift = slotBits - bucketBits;
    // The parts of about as many entries each, at block boundaries.
    const size_t parts = workerThreads();
    std::vector<size_t> ends(parts + 1, blocks);
    ends[0] = 0;
    for (size_t part = 1, b = 0, before = 0; part < parts; ++part) {
      for (; b < blocks && before < entries / parts * part; ++b) before += entriesIn(b);
      ends[part] = b;
    }
    // Entries of each part in each bucket, then where each (bucket, part) begins.
    std::vector<size_t> placed(parts * buckets, 0);
    const auto bySlot = [&](size_t part, auto&& use) {
      for (size_t b = ends[part]; b < ends[part + 1]; ++b) {
        const size_t to = std::min(positions, (b + 1) * indexBlock);
        const size_t step = stepIn(b);
        for (size_t p = b * indexBlock; p < to; p += step) {
          const uint64_t hash = windowHash(source.data() + p);
          use(slotOf(hash), static_cast<uint32_t>(p / stride_ + 1) | tagOf(hash));
        }
      }
    };
    onEachPart(parts, [&](size_t part) {
      size_t* const count = &placed[part * buckets];
      bySlot(part, [&](size_t slot, uint32_t) { ++count[slot >> bucketShift]; });
    });
    size_t total = 0;
    for (size_t b = 0; b < buckets; ++b) {
      for (size_t part = 0; part < parts; ++part) {
        const size_t n = placed[part * buckets + b];
        placed[part * buckets + b] = total;
        total += n;
      }
    }
    // Each entry waits in its bucket with the low bits of its slot, which are all the
    // bucket does not tell: 6 bytes where the whole slot would take 8, for fresh memory
    // is dear.
    static_assert(maximumIndexedPositions <= size_t{1} << 28, "a bucket's slots outgrow 16 bits");
    ZeroedMemory sortedMemory(entries * (sizeof(uint32_t) + sizeof(uint16_t)));
    auto* const sortedEntries = static_cast<uint32_t*>(sortedMemory.data());
    if (sortedEntries == nullptr) throw std::bad_alloc();
    auto* const sortedSlots = reinterpret_cast<uint16_t*>(sortedEntries + entries);
    std::vector<size_t> bucketStart(buckets + 1, entries);
    for (size_t b = 0; b < buckets; ++b) bucketStart[b] = placed[b];
    onEachPart(parts, [&](size_t part) {
      size_t* const next = &placed[part * buckets];
      bySlot(part, [&](size_t slot, uint32_t entry) {
        const size_t at = next[slot >> bucketShift]++;
        sortedEntries[at] = entry;
        sortedSlots[at] = static_cast<uint16_t>(slot);
      });
    });
    onEachPart(parts, [&](size_t part) {
      for (size_t b = buckets * part / parts; b < buckets * (part + 1) / parts; ++b) {
        for (size_t i = bucketStart[b]; i < bucketStart[b + 1]; ++i) {
          const size_t slot = b << bucketShift | sortedSlots[i];
          const uint32_t entry = sortedEntries[i];
          if (slots_[slot] == 0) {
            slots_[slot] = entry;
          } else if (slots_[slot ^ 1] == 0) {
            slots_[slot ^ 1] = entry;
          }
        }
      }
    });
  }

  // Calls found(sourcePosition) for each indexed position whose hash equals that of
  // the hashWindow bytes at `at`; the caller verifies the bytes.
  template <typename Found>
  void candidates(const uint8_t* at, Found&& found) const {
    if (!slots_) return;
    const uint64_t hash = windowHash(at);
    const size_t i = slotOf(hash);
    const uint32_t tag = tagOf(hash);
    for (const uint32_t entry : {slots_[i], slots_[i ^ 1]}) {
      if (entry != 0 && (entry & ~positionMask) == tag) {
        found(static_cast<size_t>((entry & positionMask) - 1) * stride_);
      }
    }
  }

  // Every how many bytes a source position is indexed.
  size_t stride() const { return stride_; }

  // Starts fetching the slots that candidates(at) will read.
  void prefetch(const uint8_t* at) const {
    if (slots_) __builtin_prefetch(&slots_[slotOf(windowHash(at))]);
  }

 private:
  static constexpr uint32_t positionMask = (uint32_t{1} << 27) - 1;
  static_assert(maximumIndexedPositions < positionMask);

  size_t slotOf(uint64_t hash) const { return static_cast<size_t>(hash >> shift_); }
  static uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash & 31) << 27; }

  std::unique_ptr<ZeroedMemory> memory_;
  uint32_t* slots_ = nullptr;
  size_t stride_ = 2;
  int shift_ = 63;
};

// The copies, in target order and not overlapping, of a greedy scan: at each
// position the longest verified match, the continuation of the previous copy first.
PackedRuns findCopies(std::span<const uint8_t> source, std::span<const uint8_t> target,
                      const DeltaTuning& tuning, const DeltaProgress& progress,
                      const std::function<void()>& meanwhile) {
  PackedRuns copies;
  const SourceIndex index(source, tuning.indexStride);
  // The index is built on every core; the scan below runs on one, and the other work
  // is done by the time it returns.
  // What it throws (std::bad_alloc) is thrown again here once the scan is done, as the
  // work on the cores does, rather than ending the process; where no thread can be
  // started, it runs after the scan.
  std::exception_ptr thrownAlongside;
  const auto runAlongside = [&] {
    try {
      meanwhile();
    } catch (...) {
      thrownAlongside = std::current_exception();
    }
  };
  bool startedAlongside = false;
  std::jthread alongside;
  if (meanwhile) {
    try {
      alongside = std::jthread(runAlongside);
      startedAlongside = true;
    } catch (const std::system_error&) {
    }
  }
  const uint8_t* const src = source.data();
  const uint8_t* const tgt = target.data();
  const size_t sourceSize = source.size();
  const size_t targetSize = target.size();

  size_t t = 0;
  size_t literalStart = 0;  // target bytes from here to t are not covered yet
  // Source position minus target position of the last few copies, the newest first:
  // where the source would continue, since content after a small change usually
  // resumes there, and code that refers to several sections moved by different
  // amounts goes back and forth between them.
  constexpr size_t recentShiftCount = 4;
  int64_t recentShifts[recentShiftCount] = {};
  uint64_t nextReport = progressStep;

  struct Found {
    size_t source = 0;
    size_t length = 0;
    size_t back = 0;
  };
  // The longest verified match at target position `at`: the continuations first, then
  // the index's candidates.
  const auto search = [&](size_t at) {
    Found best;
    for (size_t r = 0; r < recentShiftCount; ++r) {
      const int64_t expected = static_cast<int64_t>(at) + recentShifts[r];
      if (expected < 0 || static_cast<uint64_t>(expected) >= sourceSize) continue;
      const size_t e = static_cast<size_t>(expected);
      const size_t length = matchForward(src + e, tgt + at, std::min(sourceSize - e, targetSize - at));
      if (length >= tuning.minimumContinuation && length > best.length) {
        best = Found{e, length, matchBackward(src + e, tgt + at, std::min(e, at - literalStart))};
      }
    }
    // A long continuation is taken as it is; the index could at best tie with it.
    if (best.length >= 4 * hashWindow) return best;
    // The source is indexed only every few bytes, so the run that covers `at` may be
    // found only from a few bytes further on and reach back over `at`: all of those
    // lookups are tried, or a short chance match at `at` would hide it.
    const size_t lookups = std::min(index.stride(), targetSize - hashWindow + 1 - at);
    for (size_t k = 0; k < lookups; ++k) {
      const uint8_t* const here = tgt + at + k;
      index.candidates(here, [&](size_t s) {
        if (s < k || (s - k == best.source && best.length > 0)) return;
        if (load64(src + s) != load64(here)) return;
        const size_t length = matchForward(src + s, here, std::min(sourceSize - s, targetSize - at - k));
        if (length < tuning.minimumCopy) return;
        const size_t back = matchBackward(src + s, here, std::min(s, at + k - literalStart));
        if (back < k) return;  // starts after `at`: a later position's match
        // Ties keep the earlier candidate: the continuation, then the first lookup and slot.
        if (length + back > best.length + best.back) best = Found{s - k, length + k, back - k};
      });
    }
    return best;
  };

  while (t + hashWindow <= targetSize) {
    // Where no copy is found, the next positions are looked up one after another:
    // their slots are fetched a few bytes ahead.
    constexpr size_t ahead = 8;
    if (t + ahead + hashWindow <= targetSize) index.prefetch(tgt + t + ahead);
    const Found found = search(t);
    // A short match may hide a longer one that starts a byte later: then this byte
    // is better left to the insert and the longer match taken next time round.
    if (found.length > 0 && found.length < tuning.lazyBelow && t + 1 + hashWindow <= targetSize) {
      const Found next = search(t + 1);
      if (next.length > found.length + tuning.lazyMargin) {
        ++t;
        continue;
      }
    }
    if (found.length == 0) {
      ++t;
      continue;
    }
    size_t at = t;
    Found chosen = found;
    // A short copy after literal bytes may be a chance match over the last of them
    // and the first few bytes of a long run that resumes inside it (the text after a
    // changed string): leaving those few bytes to the insert saves an operation.
    if (found.back + found.length < tuning.lazyBelow && t - found.back > literalStart) {
      const size_t start = t - found.back;
      const size_t end = t + found.length;
      for (size_t u = t + 1; u < end && u + hashWindow <= targetSize; u += index.stride()) {
        const Found later = search(u);
        if (later.length == 0 || u + later.length <= end) continue;
        if (u - later.back <= start + tuning.literalsForAnOperation) {
          at = u;
          chosen = later;
          break;
        }
      }
    }
    const size_t bestSource = chosen.source;
    const size_t bestLength = chosen.length;
    const size_t bestBack = chosen.back;
    copies.push_back(SharedRun{at - bestBack, bestSource - bestBack, bestLength + bestBack});
    t = at + bestLength;
    literalStart = t;
    const int64_t shift = static_cast<int64_t>(bestSource) - static_cast<int64_t>(t - bestLength);
    size_t r = 0;
    while (r + 1 < recentShiftCount && recentShifts[r] != shift) ++r;
    for (; r > 0; --r) recentShifts[r] = recentShifts[r - 1];
    recentShifts[0] = shift;
    if (progress && t >= nextReport) {
      progress(t);
      nextReport = (t / progressStep + 1) * progressStep;
    }
  }
  // The tail shorter than a hash window: still a copy where the source continues.
  if (literalStart < targetSize) {
    const int64_t expected = static_cast<int64_t>(literalStart) + recentShifts[0];
    if (expected >= 0 && static_cast<uint64_t>(expected) < sourceSize) {
      const size_t e = static_cast<size_t>(expected);
      const size_t length =
          matchForward(src + e, tgt + literalStart, std::min(sourceSize - e, targetSize - literalStart));
      if (length >= tuning.minimumContinuation || (length > 0 && literalStart + length == targetSize)) {
        copies.push_back(SharedRun{literalStart, e, length});
      }
    }
  }
  if (alongside.joinable()) alongside.join();
  if (meanwhile && !startedAlongside) runAlongside();
  if (thrownAlongside) std::rethrow_exception(thrownAlongside);
  return copies;
}

// For each gap position, the longest run starting there (the earliest source of
// equals), and the longest in each of the nearer classes of offset: a short copy costs
// little more than its offset's bytes, which deflate seldom finds again, so a shorter
// run from nearer the start of the source is often the cheaper one.
class GapRuns {
 public:
  static_assert(offsetClassLimit[1] <= uint64_t{1} << 32, "the nearer classes' sources are kept in 32 bits");
  explicit GapRuns(uint64_t positions = 0) { reset(positions); }
  void reset(uint64_t positions) {
    anySource_.assign(positions, 0);
    for (auto& sources : nearSource_) sources.assign(positions, 0);
    for (auto& lengths : length_) lengths.assign(positions, 0);
    tries.assign(positions, 0);
  }
  uint64_t length(size_t c, uint64_t k) const { return length_[c][k]; }
  uint64_t source(size_t c, uint64_t k) const { return c == 0 ? anySource_[k] : nearSource_[c - 1][k]; }
  // A run of `runLength` bytes from `from` starting at position k, in each class whose
  // bound it is within and where it is longer (or as long and earlier).
  void offer(uint64_t k, uint64_t from, uint64_t runLength) {
    const auto clipped = static_cast<uint16_t>(std::min<uint64_t>(runLength, UINT16_MAX));
    for (size_t c = 0; c < offsetClasses; ++c) {
      if (from < offsetClassLimit[c]) offerOne(c, k, from, clipped);
    }
  }
  // The other's runs offered here, position by position: the result does not depend
  // on which of the two found what.
  void offerAll(const GapRuns& other) {
    for (size_t c = 0; c < offsetClasses; ++c) {
      for (uint64_t k = 0; k < anySource_.size(); ++k) {
        if (other.length_[c][k] > 0) offerOne(c, k, other.source(c, k), other.length_[c][k]);
      }
    }
  }

  std::vector<uint8_t> tries;  // places that matched each position so far

 private:
  void offerOne(size_t c, uint64_t k, uint64_t from, uint16_t runLength) {
    if (runLength > length_[c][k] || (runLength == length_[c][k] && from < source(c, k))) {
      length_[c][k] = runLength;
      if (c == 0) {
        anySource_[k] = from;
      } else {
        nearSource_[c - 1][k] = static_cast<uint32_t>(from);
      }
    }
  }

  std::vector<uint64_t> anySource_;
  std::array<std::vector<uint32_t>, offsetClasses - 1> nearSource_;
  std::array<std::vector<uint16_t>, offsetClasses> length_;
};

// Splits a gap into copies of the runs found in it and literal bytes, at the fewest
// estimated bits of compressed stream: what deflate makes of each copy operation (its
// framing matches the operations before it, its offset's significant bytes mostly do
// not), of each insert's header and of each literal byte. The gap is covered from its
// start in pieces of at most coverPiece bytes, so that its tables stay small.
class ShortRunCover {
 public:
  // `at` to `end` of the gap from gapStart to gapEnd (whose first position is gapFirst
  // among all gaps' positions); the copies chosen are appended to `out`.
  void choose(uint64_t gapStart, uint64_t gapEnd, uint64_t gapFirst, uint64_t at, uint64_t end, uint64_t minimum,
              const GapRuns& found, std::vector<SharedRun>& out) {
    const size_t n = static_cast<size_t>(end - at);
    constexpr uint64_t never = UINT64_MAX / 2;
    afterCopy_.assign(n + 1, never);
    afterLiteral_.assign(n + 1, never);
    copySource_.resize(n + 1);
    copyLength_.resize(n + 1);
    copyFromLiteral_.resize(n + 1);
    literalFromLiteral_.resize(n + 1);
    afterCopy_[0] = 0;  // a gap follows a copy
    // The run of each class that reaches furthest over the position, as (source at
    // the position, end in the target).
    std::array<uint64_t, offsetClasses> activeSource{};
    std::array<uint64_t, offsetClasses> activeEnd{};
    for (size_t i = 0; i < n; ++i) {
      const uint64_t p = at + i;
      const uint64_t fromCopy = afterCopy_[i];
      const uint64_t fromLiteral = afterLiteral_[i];
      const uint64_t cheaperStart = std::min(fromCopy, fromLiteral);
      const bool startFromLiteral = fromLiteral < fromCopy;
      if (fromCopy + insertBits + literalBits < afterLiteral_[i + 1]) {
        afterLiteral_[i + 1] = fromCopy + insertBits + literalBits;
        literalFromLiteral_[i + 1] = false;
      }
      if (fromLiteral + literalBits < afterLiteral_[i + 1]) {
        afterLiteral_[i + 1] = fromLiteral + literalBits;
        literalFromLiteral_[i + 1] = true;
      }
      const uint64_t k = gapFirst + (p - gapStart);
      const bool indexed = p + shortWindow <= gapEnd;
      for (size_t c = 0; c < offsetClasses; ++c) {
        if (i > 0) ++activeSource[c];  // the same run, a byte further on
        if (indexed && found.length(c, k) > 0 && p + found.length(c, k) > activeEnd[c]) {
          activeEnd[c] = std::min(p + found.length(c, k), end);
          activeSource[c] = found.source(c, k);
        }
        if (activeEnd[c] < p + minimum) continue;
        bool again = false;
        for (size_t d = 0; d < c; ++d) again |= activeSource[d] == activeSource[c] && activeEnd[d] == activeEnd[c];
        if (again) continue;
        const uint64_t cost = cheaperStart + copyBits(activeSource[c]);
        const auto reach = [&](uint64_t length) {
          const size_t to = i + static_cast<size_t>(length);
          if (cost < afterCopy_[to]) {
            afterCopy_[to] = cost;
            copySource_[to] = activeSource[c];
            copyLength_[to] = static_cast<uint32_t>(length);
            copyFromLiteral_[to] = startFromLiteral;
          }
        };
        const uint64_t longest = activeEnd[c] - p;
        const uint64_t lastOfEvery = std::min(longest, minimum + everyLengthUpTo);
        for (uint64_t length = minimum; length <= lastOfEvery; ++length) reach(length);
        if (longest > lastOfEvery) reach(longest);
      }
    }
    // Back from the end, then the copies in target order.
    chosen_.clear();
    bool inCopy = afterCopy_[n] <= afterLiteral_[n];
    for (size_t i = n; i > 0;) {
      if (inCopy) {
        const uint32_t length = copyLength_[i];
        chosen_.push_back(SharedRun{at + i - length, copySource_[i], length, true});
        inCopy = !copyFromLiteral_[i];
        i -= length;
      } else {
        inCopy = !literalFromLiteral_[i];
        --i;
      }
    }
    out.insert(out.end(), chosen_.rbegin(), chosen_.rend());
  }

 private:
  // Estimated bits; measured on the benchmark pairs.
  static constexpr uint64_t literalBits = 7;
  static constexpr uint64_t insertBits = 24;
  // An offset's leading byte is cheaper when it is small: deflate gives the few values
  // that begin the offsets near the source's start shorter codes.
  static uint64_t copyBits(uint64_t sourceOffset) {
    const uint64_t significantBytes = std::max<uint64_t>(1, (std::bit_width(sourceOffset) + 7) / 8);
    const bool smallLeadingByte = significantBytes == 3 && sourceOffset < offsetClassLimit[2];
    return 16 + 8 * significantBytes - (smallLeadingByte ? 3 : 0);
  }
  // Every length of a run is tried up to this many bytes past the shortest; beyond,
  // only its whole length.
  static constexpr uint64_t everyLengthUpTo = 24;

  std::vector<uint64_t> afterCopy_;
  std::vector<uint64_t> afterLiteral_;
  std::vector<uint64_t> copySource_;
  std::vector<uint32_t> copyLength_;
  std::vector<uint8_t> copyFromLiteral_;
  std::vector<uint8_t> literalFromLiteral_;
  std::vector<SharedRun> chosen_;
};

// The first search's runs of coverAnchor bytes and more stay as they are; the gaps
// between them are searched again.
bool isAnchor(const SharedRun& run) { return run.length >= coverAnchor; }

// A stretch of the target between two anchors, long enough to hold a short run.
struct Gap {
  uint64_t start;
  uint64_t end;
  uint64_t first;  // index of its first position among all gaps' positions
};

// The gaps in target order, and how many positions they have: those shortWindow bytes
// or more before a gap's end, which are looked up.
struct Gaps {
  std::vector<Gap> list;
  uint64_t positions = 0;
};

// The stretches between anchors (and the file's ends) of at least `minimum` bytes, and
// at least shortWindow.
Gaps findGaps(RunView runs, uint64_t targetSize, uint64_t minimum) {
  Gaps gaps;
  uint64_t covered = 0;
  for (size_t i = 0; i <= runs.size(); ++i) {
    if (i < runs.size() && !isAnchor(runs[i])) continue;
    const uint64_t next = i < runs.size() ? runs[i].targetOffset : targetSize;
    if (next >= covered + std::max<uint64_t>(minimum, shortWindow)) {
      gaps.list.push_back(Gap{covered, next, gaps.positions});
      gaps.positions += next - covered - shortWindow + 1;
    }
    if (i < runs.size()) covered = runs[i].targetOffset + runs[i].length;
  }
  return gaps;
}

// Whether the gaps' bytes are about as near uniform as packed assets': new assets, or
// pieces of such data moved about, which are looked for everywhere. New code, tables
// or text do not take pieces of a few bytes from packed assets: for gaps of those, the
// source's stretches that look incompressible are not read.
bool gapsLookPacked(std::span<const uint8_t> target, std::span<const Gap> gaps) {
  std::array<uint64_t, 256> counts{};
  uint64_t n = 0;
  for (const Gap& gap : gaps) {
    for (uint64_t p = gap.start; p < gap.end; ++p) ++counts[target[p]];
    n += gap.end - gap.start;
  }
  uint64_t pairs = 0;
  for (const uint64_t c : counts) pairs += c * c;
  // Uniform bytes give n + n * n / 256 pairs of equal bytes; code, tables and text
  // three times that at least.
  return pairs * 256 < 3 * (256 * n + n * n);
}

// The hash of the shortWindow bytes at a position, the slot it falls in among
// 2^(64 - shift), and its bit in that slot's filter (the hash's next four bits).
struct GapHash {
  int shift;

  static uint64_t of(uint64_t bytes) { return bytes * 0x9E3779B97F4A7C15ULL; }
  size_t slotOf(uint64_t hash) const { return static_cast<size_t>(hash >> shift); }
  unsigned filterBitOf(uint64_t hash) const { return static_cast<unsigned>(hash >> (shift - 4)) & 15; }
};

// The gap positions by slot, chained, the latest first: an entry is a position's index
// + 1 (0 for none). Sixteen bits a slot in the filter, one for each value of the hash's
// next four bits, set for the gaps' bytes: nearly every source position is turned away
// by one read of a table half the size of the heads, before the chains and the target
// are touched. A scan unlinks the positions that have had their tries, and clears a
// slot's bits once its chain is empty (the rest of the source is read past it): each
// core scans with chains of its own.
struct GapChains {
  std::vector<uint32_t> head;
  std::vector<uint32_t> next;
  std::vector<uint16_t> filter;
};

// Every gap position by the hash of its shortWindow bytes, and the gap it lies in.
class GapIndex {
 public:
  GapIndex(std::span<const uint8_t> target, const Gaps& gaps) : gaps_(gaps.list), gapOf_(gaps.positions) {
    const size_t slots = std::bit_ceil(static_cast<size_t>(std::max<uint64_t>(gaps.positions, 16)));
    hash_.shift = 64 - std::countr_zero(slots);
    chains.head.assign(slots, 0);
    chains.next.assign(gaps.positions, 0);
    chains.filter.assign(slots, 0);
    for (const Gap& gap : gaps_) {
      for (uint64_t p = gap.start; p + shortWindow <= gap.end; ++p) {
        const uint64_t k = gap.first + (p - gap.start);
        gapOf_[k] = static_cast<uint32_t>(&gap - gaps_.data());
        const uint64_t hash = GapHash::of(load64(target.data() + p));
        uint32_t& h = chains.head[hash_.slotOf(hash)];
        chains.next[k] = h;
        h = static_cast<uint32_t>(k + 1);
        chains.filter[hash_.slotOf(hash)] |= static_cast<uint16_t>(1u << hash_.filterBitOf(hash));
      }
    }
  }

  uint64_t positions() const { return gapOf_.size(); }
  GapHash hash() const { return hash_; }
  // The gap of chain entry e, and e's position in the target.
  const Gap& gapOf(uint32_t e) const { return gaps_[gapOf_[e - 1]]; }
  uint64_t targetPositionOf(uint32_t e) const {
    const Gap& gap = gapOf(e);
    return gap.start + (e - 1 - gap.first);
  }

  // As built: the first core's scan unlinks these, the second's a copy.
  GapChains chains;

 private:
  std::span<const Gap> gaps_;
  std::vector<uint32_t> gapOf_;
  GapHash hash_{};
};

// One core's reading of the source for the gap positions: its stretches of `chunk`
// bytes of one parity, every position up to readEveryPositionUpTo and one in `stride`
// after, each looked up in the filter and, where that lets it through, its chain.
// Every place in the source that matches a position gives the run through both,
// reaching back and on within the gap, to the position where that run starts.
class SourceScan {
 public:
  // The source is read in stretches of `chunk` bytes, the even ones on one core and
  // the odd ones on the other: the places where the gaps' pieces turn up are often
  // crowded in one part of the source (its code), which halves would leave to one core.
  static constexpr size_t chunk = size_t{4} << 20;

  // Unlinks from `chains` the positions that have had their tries: runs of one
  // repeated byte would otherwise walk them again and again.
  SourceScan(std::span<const uint8_t> source, std::span<const uint8_t> target, const GapIndex& index,
             GapChains& chains, size_t stride, bool skipIncompressible)
      : source_(source),
        tgt_(target.data()),
        index_(index),
        hash_(index.hash()),
        head_(chains.head.data()),
        next_(chains.next.data()),
        filter_(chains.filter.data()),
        stride_(stride),
        skipIncompressible_(skipIncompressible) {}

  // The runs found in the stretches of `parity` (0 or 1).
  GapRuns run(size_t parity) {
    found_.reset(index_.positions());
    for (size_t from = parity * chunk; from < source_.size(); from += 2 * chunk) {
      const size_t to = std::min(source_.size(), from + chunk);
      for (size_t block = from; block < to; block += skipBlock) {
        const size_t blockEnd = std::min(to, block + skipBlock);
        if (skipIncompressible_ && looksIncompressible(source_.subspan(block, blockEnd - block))) continue;
        scanBlock(from, block, blockEnd);
      }
    }
    return std::move(found_);
  }

 private:
  static constexpr int chainLimit = 16;
  static constexpr int filterRecount = 64;
  // Code is made of the same few pieces over and over: the first places that match a
  // position tell what it can be copied from, the next ones rarely more.
  static constexpr uint8_t maximumTries = 4;
  // Stretches that look incompressible are passed over (when skipIncompressible), 64 KiB
  // at a time.
  static constexpr size_t skipBlock = size_t{64} << 10;
  // The filter is larger than the caches: the word for the position this many bytes
  // on is asked for before it is needed.
  static constexpr size_t prefetchAhead = 64;

  // The positions from `block` to `blockEnd` of the stretch that begins at `from`,
  // whose strides it keeps.
  void scanBlock(size_t from, size_t block, size_t blockEnd) {
    const uint8_t* const src = source_.data();
    for (size_t s = from + (block - from + stride_ - 1) / stride_ * stride_;
         s < blockEnd && s + shortWindow <= source_.size(); s += (s < readEveryPositionUpTo ? 1 : stride_)) {
      if (s + prefetchAhead + shortWindow <= blockEnd) {
        __builtin_prefetch(&filter_[hash_.slotOf(GapHash::of(load64(src + s + prefetchAhead)))]);
      }
      const uint64_t bytes = load64(src + s);
      const uint64_t hash = GapHash::of(bytes);
      const size_t slot = hash_.slotOf(hash);
      if ((filter_[slot] >> hash_.filterBitOf(hash) & 1) == 0) continue;
      if (walkChain(s, bytes, slot)) narrowFilter(slot);
    }
  }

  // The first chainLimit positions of the slot's chain that have tries left, each
  // matched against source position s, whose first 8 bytes are `bytes`. Whether it
  // unlinked any.
  bool walkChain(size_t s, uint64_t bytes, size_t slot) {
    int walked = 0;
    bool unlinked = false;
    uint32_t* link = &head_[slot];
    for (uint32_t e = *link; e != 0 && walked < chainLimit; e = *link) {
      if (found_.tries[e - 1] == maximumTries) {
        *link = next_[e - 1];
        unlinked = true;
        continue;
      }
      uint32_t* const here = link;
      link = &next_[e - 1];
      ++walked;
      const Gap& gap = index_.gapOf(e);
      const uint64_t p = gap.start + (e - 1 - gap.first);
      if (load64(tgt_ + p) != bytes) continue;
      if (++found_.tries[e - 1] == maximumTries) {
        *here = next_[e - 1];
        link = here;
        unlinked = true;
      }
      offerRun(s, gap, p);
    }
    return unlinked;
  }

  // The run through source position s and target position p of `gap`, offered for the
  // gap position it starts at.
  void offerRun(size_t s, const Gap& gap, uint64_t p) {
    const uint8_t* const src = source_.data();
    const size_t back = matchBackward(src + s, tgt_ + p, static_cast<size_t>(std::min<uint64_t>(s, p - gap.start)));
    const size_t ahead = static_cast<size_t>(std::min<uint64_t>(source_.size() - s, gap.end - p));
    const size_t length = back + matchForward(src + s, tgt_ + p, ahead);
    const uint64_t start = p - back;
    if (start + shortWindow > gap.end) return;  // too near the gap's end to be indexed
    found_.offer(gap.first + (start - gap.start), s - back, length);
  }

  // The bits are narrowed to those of the positions left, where their chain is short:
  // a long one (a piece that recurs all over the gaps, a table's repeated field) would
  // be walked whole again at every unlink. Bits left set only cost a walk of the chain,
  // which finds nothing.
  void narrowFilter(size_t slot) {
    uint16_t left = 0;
    uint32_t e = head_[slot];
    for (int counted = 0; e != 0 && counted < filterRecount; e = next_[e - 1], ++counted) {
      left |= static_cast<uint16_t>(1u << hash_.filterBitOf(GapHash::of(load64(tgt_ + index_.targetPositionOf(e)))));
    }
    if (e == 0) filter_[slot] = left;
  }

  std::span<const uint8_t> source_;
  const uint8_t* tgt_;
  const GapIndex& index_;
  GapHash hash_;
  uint32_t* head_;
  uint32_t* next_;
  uint16_t* filter_;
  size_t stride_;
  bool skipIncompressible_;
  GapRuns found_;
};

// The runs for the gap positions that the source holds, read on two cores. The index's
// own chains go to the first; the second unlinks a copy.
GapRuns scanSource(std::span<const uint8_t> source, std::span<const uint8_t> target, GapIndex& index,
                   size_t stride, bool skipIncompressible) {
  GapChains otherChains = index.chains;
  std::array<GapRuns, 2> found;
  onEachPart(2, [&](size_t part) {
    GapChains& chains = part == 0 ? index.chains : otherChains;
    found[part] = SourceScan(source, target, index, chains, stride, skipIncompressible).run(part);
  });
  // Where both cores found a run for a position, the longer is kept, the earlier
  // source of equals, so the runs do not depend on which core finishes first.
  found[0].offerAll(found[1]);
  return std::move(found[0]);
}

// The first search's shorter runs compete with the second's: each is offered for the
// gap position it starts at.
void offerShorterRuns(RunView runs, std::span<const Gap> gaps, GapRuns& found) {
  size_t g = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const SharedRun run = runs[i];
    if (isAnchor(run)) continue;
    while (g < gaps.size() && gaps[g].end <= run.targetOffset) ++g;
    if (g == gaps.size() || run.targetOffset < gaps[g].start || run.targetOffset + shortWindow > gaps[g].end) {
      continue;
    }
    found.offer(gaps[g].first + (run.targetOffset - gaps[g].start), run.sourceOffset, run.length);
  }
}

// The first search's runs in a gap, put beside the runs the cover chose for it, which
// are merged[chosenFrom] on, and then all of them in target order. A run the first
// search found too is one of its own again; the first search's runs that the cover
// left out stay, marked firstSearchOnly, for the choices that do without the second
// search's runs.
void keepFirstSearchRuns(RunView inGap, std::vector<SharedRun>& merged, size_t chosenFrom) {
  const size_t chosenEnd = merged.size();
  size_t chosen = chosenFrom;
  for (size_t i = 0; i < inGap.size(); ++i) {
    const SharedRun run = inGap[i];
    while (chosen < chosenEnd && merged[chosen].targetOffset < run.targetOffset) ++chosen;
    if (chosen < chosenEnd && merged[chosen].targetOffset == run.targetOffset &&
        merged[chosen].sourceOffset == run.sourceOffset && merged[chosen].length == run.length) {
      merged[chosen].shortWindow = false;
    } else {
      merged.push_back(run);
      merged.back().firstSearchOnly = true;
    }
  }
  std::stable_sort(merged.begin() + static_cast<ptrdiff_t>(chosenFrom), merged.end(),
                   [](const SharedRun& a, const SharedRun& b) { return a.targetOffset < b.targetOffset; });
}

// The runs with each gap covered anew by ShortRunCover from `found`, and the runs
// outside the gaps as they were.
// Each gap's runs are put together plainly and then packed: the gaps hold a bounded
// number of positions, the runs outside them are not.
PackedRuns coverGaps(RunView runs, std::span<const Gap> gaps, uint64_t minimum, const GapRuns& found) {
  PackedRuns merged;
  std::vector<SharedRun> inGap;
  size_t nextRun = 0;
  ShortRunCover cover;
  for (const Gap& gap : gaps) {
    while (nextRun < runs.size() && runs[nextRun].targetOffset < gap.start) merged.push_back(runs[nextRun++]);
    inGap.clear();
    for (uint64_t from = gap.start; from < gap.end; from += coverPiece) {
      cover.choose(gap.start, gap.end, gap.first, from, std::min(gap.end, from + coverPiece), minimum, found, inGap);
    }
    const size_t firstInGap = nextRun;
    while (nextRun < runs.size() && runs[nextRun].targetOffset < gap.end) ++nextRun;
    keepFirstSearchRuns(runs.subspan(firstInGap, nextRun - firstInGap), inGap, 0);
    for (const SharedRun& run : inGap) merged.push_back(run);
  }
  while (nextRun < runs.size()) merged.push_back(runs[nextRun++]);
  return merged;
}

// The gaps between the long runs (coverAnchor bytes and more) searched again for runs
// of at least `minimum` bytes (as short as shortWindow), which the index of hashWindow
// bytes cannot find: pieces of code put together anew, say. The gaps are a small part
// of the target, so they are indexed, every position, and the source is read once from
// end to end, looking each up there: every position of its first
// readEveryPositionUpTo bytes, then one in `stride`, so that a run of
// shortWindow + stride - 1 bytes is always found (the source is read on two cores).
// Each gap is then covered anew by ShortRunCover, from these runs and from the first
// search's shorter ones that lie in it. The new runs are marked shortWindow, the first
// search's runs that the cover left out firstSearchOnly; the others stay as they were.
PackedRuns addShortRuns(std::span<const uint8_t> source, std::span<const uint8_t> target, PackedRuns runs,
                        uint64_t minimum, size_t stride) {
  const Gaps gaps = findGaps(runs, target.size(), minimum);
  // Its tables take about 90 bytes a gap position (a gigabyte at most): a Spanish file
  // that shares little with the French one keeps the runs it has rather than more.
  if (gaps.list.empty() || source.size() < shortWindow || gaps.positions > maximumGapPositions) return runs;
  GapIndex index(target, gaps);
  GapRuns found = scanSource(source, target, index, stride, !gapsLookPacked(target, gaps.list));
  offerShorterRuns(runs, gaps.list, found);
  return coverGaps(runs, gaps.list, minimum, found);
}

class StepList {
 public:
  explicit StepList(std::vector<DeltaStep> steps = {}) : steps_(std::move(steps)) {}
  void insert(uint64_t targetOffset, uint64_t length) {
    if (length == 0) return;
    if (!steps_.empty() && !steps_.back().isCopy &&
        steps_.back().targetOffset + steps_.back().length == targetOffset) {
      steps_.back().length += length;
      return;
    }
    steps_.push_back(DeltaStep{false, 0, targetOffset, length});
  }
  void copy(uint64_t sourceOffset, uint64_t length) {
    if (!steps_.empty() && steps_.back().isCopy &&
        steps_.back().sourceOffset + steps_.back().length == sourceOffset) {
      steps_.back().length += length;
      return;
    }
    steps_.push_back(DeltaStep{true, sourceOffset, 0, length});
  }
  std::vector<DeltaStep> take() { return std::move(steps_); }

 private:
  std::vector<DeltaStep> steps_;
};

PackedRuns findRuns(std::span<const uint8_t> source, std::span<const uint8_t> target, const DeltaTuning& tuning,
                    const DeltaProgress& progress, const std::function<void()>& meanwhile) {
  PackedRuns runs = findCopies(source, target, tuning, progress, meanwhile);
  if (tuning.minimumShortCopy > 0) {
    runs = addShortRuns(source, target, std::move(runs), tuning.minimumShortCopy, tuning.indexStride);
  }
  if (progress) progress(target.size());
  return runs;
}

}  // namespace

void PackedRuns::push_back(const SharedRun& run) {
  const auto high = [](uint64_t offset) { return static_cast<uint32_t>(offset >> 32); };
  if (highHalves_.empty() && (high(run.targetOffset) != 0 || high(run.sourceOffset) != 0)) {
    highHalves_.assign(2 * runs_.size(), 0);
  }
  if (!highHalves_.empty()) {
    highHalves_.push_back(high(run.targetOffset));
    highHalves_.push_back(high(run.sourceOffset));
  }
  const uint64_t length = std::min<uint64_t>(run.length, longLength);
  if (length == longLength) longLengths_.emplace_back(runs_.size(), run.length);
  runs_.push_back(Packed{static_cast<uint32_t>(run.targetOffset), static_cast<uint32_t>(run.sourceOffset),
                         static_cast<uint32_t>(length << 2 | uint64_t{run.firstSearchOnly} << 1 | run.shortWindow)});
}

uint64_t PackedRuns::longLengthOf(size_t i) const {
  const auto it = std::lower_bound(longLengths_.begin(), longLengths_.end(), i,
                                   [](const std::pair<size_t, uint64_t>& entry, size_t run) { return entry.first < run; });
  return it->second;
}

std::vector<SharedRun> findSharedRuns(std::span<const uint8_t> source,
                                      std::span<const uint8_t> target,
                                      const DeltaTuning& tuning, const DeltaProgress& progress,
                                      const std::function<void()>& meanwhile) {
  const PackedRuns packed = findRuns(source, target, tuning, progress, meanwhile);
  std::vector<SharedRun> runs;
  runs.reserve(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) runs.push_back(packed[i]);
  return runs;
}

RunsAndDigests findSharedRunsAndDigests(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                        const DeltaTuning& tuning, const DeltaProgress& progress, bool hashSource) {
  // Nothing depends on which finishes first: the search and the digests share no data.
  RunsAndDigests found;
  found.runs = findRuns(source, target, tuning, progress, [&] {
    found.toHash = sha256Of(target);
    if (hashSource) found.fromHash = sha256Of(source);
  });
  return found;
}

std::vector<DeltaStep> chooseSteps(RunView runs, uint64_t targetSize,
                                   const StepChoice& choice) {
  return chooseSteps(runs, 0, targetSize, choice);
}

StepWalk::StepWalk(RunView runs, uint64_t start, uint64_t end, const StepChoice& choice)
    : runs_(runs), choice_(choice), covered_(start), end_(end) {
  nextUsed_ = usedFrom(0);
}

size_t StepWalk::usedFrom(size_t i) const {
  while (i < runs_.size() && (choice_.keepShortWindowRuns ? runs_[i].firstSearchOnly : runs_[i].shortWindow)) ++i;
  return i;
}

void StepWalk::offer(const DeltaStep& step) {
  if (!step.isCopy && step.length == 0) return;
  if (pending_) {
    DeltaStep& last = *pending_;
    const bool joins = step.isCopy ? last.isCopy && last.sourceOffset + last.length == step.sourceOffset
                                   : !last.isCopy && last.targetOffset + last.length == step.targetOffset;
    if (joins) {
      last.length += step.length;
      return;
    }
    ready_[(head_ + readyCount_++) % ready_.size()] = last;
  }
  pending_ = step;
}

void StepWalk::advance() {
  if (nextUsed_ == runs_.size()) {
    offer(DeltaStep{false, 0, covered_, end_ - covered_});
    covered_ = end_;
    if (pending_) ready_[(head_ + readyCount_++) % ready_.size()] = *pending_;
    pending_.reset();
    finished_ = true;
    return;
  }
  const SharedRun& c = runs_[nextUsed_];
  nextUsed_ = usedFrom(nextUsed_ + 1);
  const uint64_t nextStart = nextUsed_ < runs_.size() ? runs_[nextUsed_].targetOffset : end_;
  const bool literalBefore = c.targetOffset > covered_;
  const bool literalAfter = nextStart > c.targetOffset + c.length;
  if (c.length < choice_.minimumCopyBetweenInserts && literalBefore && literalAfter) {
    return;  // its bytes go into the insert around it
  }
  offer(DeltaStep{false, 0, covered_, c.targetOffset - covered_});
  offer(DeltaStep{true, c.sourceOffset, 0, c.length});
  covered_ = c.targetOffset + c.length;
}

std::optional<DeltaStep> StepWalk::next() {
  while (readyCount_ == 0 && !finished_) advance();
  if (readyCount_ == 0) return std::nullopt;
  const DeltaStep step = ready_[head_];
  head_ = (head_ + 1) % ready_.size();
  --readyCount_;
  return step;
}

std::vector<DeltaStep> chooseSteps(RunView runs, uint64_t start, uint64_t end,
                                   const StepChoice& choice) {
  std::vector<DeltaStep> steps;
  StepWalk walk(runs, start, end, choice);
  while (const std::optional<DeltaStep> step = walk.next()) steps.push_back(*step);
  return steps;
}

void appendSteps(std::vector<DeltaStep>& steps, std::span<const DeltaStep> more) {
  StepList list(std::move(steps));
  for (const DeltaStep& step : more) {
    if (step.isCopy) {
      list.copy(step.sourceOffset, step.length);
    } else {
      list.insert(step.targetOffset, step.length);
    }
  }
  steps = list.take();
}

std::vector<DeltaStep> computeDelta(std::span<const uint8_t> source,
                                    std::span<const uint8_t> target,
                                    const DeltaTuning& tuning, const DeltaProgress& progress) {
  const auto runs = findSharedRuns(source, target, tuning, progress);
  return chooseSteps(runs, target.size(), StepChoice{tuning.minimumCopyBetweenInserts, true});
}

size_t matchForward(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  // Most of a game executable is one long run: the library's vectorised compare goes
  // through it several times faster than a word at a time.
  constexpr size_t stretch = 256;
  while (n + stretch <= limit && std::memcmp(a + n, b + n, stretch) == 0) n += stretch;
  while (n + 8 <= limit) {
    const uint64_t difference = load64(a + n) ^ load64(b + n);
    if (difference != 0) return n + static_cast<size_t>(std::countr_zero(difference)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace quillmere
