#include "tools/qlpatch/format2/writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "patcher/patch/container.h"
#include "patcher/patch/format2/reader.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/common/container_header.h"
#include "tools/qlpatch/common/workers.h"
#include "tools/qlpatch/format2/predicted_references.h"
#include "tools/qlpatch/format2/windows_program.h"

namespace quillmere::format2 {
namespace {

void appendNumber(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// How many recent shifts literal bytes are tried at, and the copies short enough to be
// taken into the stretch around them.
constexpr size_t recentShifts = 4;
constexpr uint64_t shortCopy = 16;
// A gap between two copies at one shift of at most this many bytes is taken into them
// whatever it holds; a longer one (up to Tuning::sameShiftGap) when enough of its
// bytes equal the source's there (Tuning::sameShiftGapEighths).
constexpr uint64_t alwaysJoinedGap = 8;
// Copies of at most nearSearchLength bytes whose step is nearSearchFrom or more look
// for their bytes near the previous copy's end (Tuning::nearSearchRadius).
constexpr uint64_t nearSearchLength = 64;
constexpr uint64_t nearSearchFrom = uint64_t{1} << 13;
// Literal runs of at most this many bytes are taken into the copy before them whatever
// they hold, when Tuning::absorbLiterals.
constexpr uint64_t absorbedShortLiteral = 64;
// An absorbed literal run is split between the shifts of the copies on either side
// when the split gets at least this many more bytes right (Tuning::splitAbsorbed).
constexpr int64_t splitGain = 4;
// Tuning::textForFarSteps: a copy of text of at most farTextLength bytes whose
// shift is more than farShift away from the copy's before it can become literal bytes
// (a longer run of NULs costs little more as literal bytes, but is a copy's work).
constexpr uint64_t farShift = 64;
constexpr uint64_t farTextLength = 64;

// A stretch of the target: literal, or copied at `shift` (source position minus
// target position).
struct Piece {
  uint64_t start;
  uint64_t length;
  bool copied;
  int64_t shift;
  bool exact = false;  // a run the differ found, equal to the source at `shift`
};

// How many of the target's bytes from `at` on (forward) or before it (backward), at
// most `limit`, to copy at `shift`: the length where the equal bytes less the unequal
// ones (the score) is greatest, 0 when that never exceeds 0.
struct Extension {
  uint64_t length = 0;
  int64_t score = 0;
};

Extension extension(std::span<const uint8_t> source, std::span<const uint8_t> target, uint64_t at, uint64_t limit,
                    int64_t shift, bool forward) {
  int64_t score = 0;
  int64_t best = 0;
  uint64_t bestLength = 0;
  for (uint64_t i = 0; i < limit; ++i) {
    const uint64_t t = forward ? at + i : at - 1 - i;
    const int64_t s = static_cast<int64_t>(t) + shift;
    if (s < 0 || static_cast<uint64_t>(s) >= source.size()) break;
    score += source[static_cast<size_t>(s)] == target[static_cast<size_t>(t)] ? 1 : -1;
    if (score > best) {
      best = score;
      bestLength = i + 1;
    }
    // Far below the best, no stretch further on can come back: stop looking.
    if (score < best - 64) break;
  }
  return {bestLength, best};
}

void preferNearSources(std::vector<Piece>& pieces, std::span<const uint8_t> source, std::span<const uint8_t> target,
                       uint64_t radius);
void textForFarSteps(std::vector<Piece>& pieces, std::span<const uint8_t> target);

// How many of the piece's bytes equal the source's at `shift` (which must keep it
// within the source).
uint64_t equalsAt(std::span<const uint8_t> source, std::span<const uint8_t> target, const Piece& piece, int64_t shift) {
  uint64_t equal = 0;
  const size_t from = static_cast<size_t>(static_cast<int64_t>(piece.start) + shift);
  for (uint64_t k = 0; k < piece.length; ++k) equal += source[from + k] == target[piece.start + k] ? 1 : 0;
  return equal;
}

// How concentrated the piece's bytes (or its differences from the source at `shift`,
// which must keep it within the source) are on a few values: the sum of each value's
// count squared. Whole numbers, so that every machine makes the same choice.
uint64_t concentration(std::span<const uint8_t> source, std::span<const uint8_t> target, const Piece& piece,
                       int64_t shift, bool differences) {
  std::array<uint64_t, 256> counts{};
  const size_t from = static_cast<size_t>(static_cast<int64_t>(piece.start) + shift);
  for (uint64_t k = 0; k < piece.length; ++k) {
    const uint8_t t = target[piece.start + k];
    ++counts[differences ? static_cast<uint8_t>(t - source[from + k]) : t];
  }
  uint64_t sum = 0;
  for (const uint64_t c : counts) sum += c * c;
  return sum;
}

// How many of the piece's first bytes to take at `shift` (which keeps it within the
// source), the rest going at `nextShift` (the next copy's): the point where the fewest
// bytes differ from the source, less a few for the operation the split costs; the
// whole piece when the next shift does not keep it within the source or gains less.
uint64_t headAt(std::span<const uint8_t> source, std::span<const uint8_t> target, const Piece& piece, int64_t shift,
                int64_t nextShift) {
  const int64_t nextFrom = static_cast<int64_t>(piece.start) + nextShift;
  if (nextFrom < 0 || static_cast<uint64_t>(nextFrom) + piece.length > source.size()) return piece.length;
  const size_t from = static_cast<size_t>(static_cast<int64_t>(piece.start) + shift);
  // gain(k): the bytes the next shift gets right minus those this shift gets right in
  // [k, length); the split goes where it is greatest.
  int64_t gain = 0;
  int64_t best = 0;
  uint64_t head = piece.length;
  for (uint64_t k = piece.length; k > 0; --k) {
    const uint8_t t = target[piece.start + k - 1];
    gain += (source[static_cast<size_t>(nextFrom) + k - 1] == t ? 1 : 0) - (source[from + k - 1] == t ? 1 : 0);
    if (gain > best) {
      best = gain;
      head = k - 1;
    }
  }
  return best >= splitGain ? head : piece.length;
}

// The steps `nextStep` gives (std::optional<DeltaStep>, nothing after the last) as
// pieces, literal runs next to copies taken into them where they mostly match the
// source at the copy's shift. Neighbouring pieces copied at one shift are kept as one:
// a file of very many tiny changes would otherwise hold a piece every few bytes.
template <typename NextStep>
std::vector<Piece> piecesOf(std::span<const uint8_t> source, std::span<const uint8_t> target, NextStep&& nextStep,
                            const Tuning& tuning) {
  const bool extend = tuning.extendCopies;
  const uint64_t sameShiftGap = tuning.sameShiftGap;
  const uint64_t nearSearchRadius = tuning.nearSearchRadius;
  const uint64_t keepShiftMargin = tuning.keepShiftMargin;
  // A copy step tells only its source offset: its place in the target is where the
  // steps before it end.
  uint64_t at = 0;
  const auto nextPiece = [&]() -> std::optional<Piece> {
    for (;;) {
      const std::optional<DeltaStep> step = nextStep();
      if (!step) return std::nullopt;
      if (step->length == 0) continue;
      const uint64_t start = at;
      at += step->length;
      if (step->isCopy) {
        return Piece{start, step->length, true,
                     static_cast<int64_t>(step->sourceOffset) - static_cast<int64_t>(start), true};
      }
      return Piece{start, step->length, false, 0};
    }
  };
  std::vector<Piece> out;
  if (!extend) {
    while (const std::optional<Piece> piece = nextPiece()) out.push_back(*piece);
    return out;
  }
  // A piece copied at the shift of the one before, which it follows, lengthens it; the
  // stretch is no single run of the differ's then.
  const auto put = [&out](const Piece& piece) {
    if (piece.copied && !out.empty() && out.back().copied && out.back().shift == piece.shift &&
        out.back().start + out.back().length == piece.start) {
      out.back().length += piece.length;
      out.back().exact = false;
      return;
    }
    out.push_back(piece);
  };
  // The shifts of the last few stretches copied, the latest first: a table or a
  // function goes on at its shift after a short copy found elsewhere by chance.
  std::array<int64_t, recentShifts> recent{};  // before any copy, the source's own positions
  size_t recentCount = 1;
  const auto remember = [&](int64_t shift) {
    const size_t found = static_cast<size_t>(std::find(recent.begin(), recent.begin() + recentCount, shift) - recent.begin());
    const size_t last = found < recentCount ? found : std::min(recentCount, recentShifts - 1);
    for (size_t k = last; k > 0; --k) recent[k] = recent[k - 1];
    recent[0] = shift;
    recentCount = std::max(recentCount, last + 1);
  };
  std::optional<Piece> following = nextPiece();
  while (following) {
    const Piece piece = *following;
    following = nextPiece();
    if (piece.copied) {
      // A short copy inside a stretch that mostly matches at the stretch's shift is
      // taken as part of it; so is any copy whose bytes at that shift differ in at
      // most keepShiftMargin places.
      if ((piece.length < shortCopy || keepShiftMargin > 0) && !out.empty() && out.back().copied &&
          out.back().shift != piece.shift) {
        const int64_t shift = out.back().shift;
        const int64_t from = static_cast<int64_t>(piece.start) + shift;
        if (from >= 0 && static_cast<uint64_t>(from) + piece.length <= source.size()) {
          const uint64_t allowed = piece.length < shortCopy ? piece.length / 4 : keepShiftMargin;
          uint64_t unequal = 0;
          for (uint64_t k = 0; k < piece.length && unequal <= allowed; ++k) {
            unequal += source[static_cast<size_t>(from) + k] != target[piece.start + k] ? 1 : 0;
          }
          if (unequal <= allowed) {
            put({piece.start, piece.length, true, shift});
            continue;
          }
        }
      }
      remember(piece.shift);
      put(piece);
      continue;
    }
    const bool hasNext = following && following->copied;
    const int64_t nextShift = hasNext ? following->shift : recent[0];
    if (hasNext && nextShift == recent[0] && piece.length <= sameShiftGap &&
        (piece.length <= alwaysJoinedGap ||
         equalsAt(source, target, piece, recent[0]) * 8 >= piece.length * tuning.sameShiftGapEighths)) {
      put({piece.start, piece.length, true, recent[0]});
      continue;
    }
    // Literal bytes go on at the shift of the copy before them (or after, when none is
    // before): all of a short run, whatever it holds (a displacement or a field that
    // changed in code that otherwise matches), and a longer one where its differences
    // there are more concentrated than its bytes (a table of values that all moved).
    if (tuning.absorbLiterals) {
      const int64_t shift = !out.empty() && out.back().copied ? out.back().shift : nextShift;
      const int64_t from = static_cast<int64_t>(piece.start) + shift;
      if (from >= 0 && static_cast<uint64_t>(from) + piece.length <= source.size() &&
          (piece.length <= absorbedShortLiteral ||
           concentration(source, target, piece, shift, true) >= concentration(source, target, piece, shift, false))) {
        const uint64_t head =
            tuning.splitAbsorbed && hasNext && nextShift != shift ? headAt(source, target, piece, shift, nextShift)
                                                                   : piece.length;
        if (head > 0) put({piece.start, head, true, shift});
        if (head < piece.length) put({piece.start + head, piece.length - head, true, nextShift});
        continue;
      }
    }
    // The recent shift that matches best: pointers a few places away share their high
    // bytes, and only the right shift matches their low bytes too.
    Extension best;
    int64_t forwardShift = recent[0];
    for (size_t k = 0; k < recentCount; ++k) {
      const Extension found = extension(source, target, piece.start, piece.length, recent[k], true);
      if (found.score > best.score) {
        best = found;
        forwardShift = recent[k];
      }
    }
    const uint64_t forward = best.length;
    uint64_t backward = 0;
    if (hasNext && forward < piece.length) {
      backward =
          extension(source, target, piece.start + piece.length, piece.length - forward, nextShift, false).length;
    }
    if (forward > 0) {
      put({piece.start, forward, true, forwardShift});
      remember(forwardShift);
    }
    const uint64_t literal = piece.length - forward - backward;
    if (literal > 0) put({piece.start + forward, literal, false, 0});
    if (backward > 0) put({piece.start + piece.length - backward, backward, true, nextShift});
  }
  if (nearSearchRadius > 0) preferNearSources(out, source, target, nearSearchRadius);
  if (tuning.textForFarSteps) textForFarSteps(out, target);
  return out;
}

// The first place of `needle` in `hay` (forward) or the last (backward), or npos.
// The search runs on the needle's byte at `rare`, the one least common in the source.
size_t findIn(std::span<const uint8_t> hay, std::span<const uint8_t> needle, size_t rare, bool forward) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  size_t found = std::string_view::npos;
  const size_t last = hay.size() - needle.size();
  for (size_t from = 0; from <= last;) {
    const void* at = std::memchr(hay.data() + from + rare, needle[rare], last - from + 1);
    if (at == nullptr) break;
    const size_t position = static_cast<size_t>(static_cast<const uint8_t*>(at) - hay.data()) - rare;
    if (std::memcmp(hay.data() + position, needle.data(), needle.size()) == 0) {
      found = position;
      if (forward) break;
    }
    from = position + 1;
  }
  return found;
}

// The place of `needle` in the source nearest to `cursor`, searched outward in blocks
// up to `radius` bytes away; -1 when there is none that near.
int64_t nearestPlace(std::span<const uint8_t> source, std::span<const uint8_t> needle, uint64_t cursor,
                     uint64_t radius, const std::array<uint64_t, 256>& frequency) {
  size_t rare = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    if (frequency[needle[i]] < frequency[needle[rare]]) rare = i;
  }
  constexpr uint64_t block = 4096;
  const uint64_t size = source.size();
  for (uint64_t k = 0; k * block < radius; ++k) {
    int64_t best = -1;
    uint64_t bestDistance = UINT64_MAX;
    const uint64_t ahead = cursor + k * block;
    if (ahead < size) {
      const uint64_t end = std::min(size, ahead + block + needle.size() - 1);
      const size_t found = findIn(source.subspan(ahead, end - ahead), needle, rare, true);
      if (found != std::string_view::npos) {
        best = static_cast<int64_t>(ahead + found);
        bestDistance = k * block + found;
      }
    }
    if (cursor > k * block) {
      const uint64_t end = std::min(size, cursor - k * block + needle.size() - 1);
      const uint64_t begin = cursor - std::min(cursor, (k + 1) * block);
      const size_t found = findIn(source.subspan(begin, end - begin), needle, rare, false);
      if (found != std::string_view::npos && cursor - (begin + found) < bestDistance) {
        best = static_cast<int64_t>(begin + found);
      }
    }
    if (best >= 0) return best;
  }
  return -1;
}

// Short copies that jump far, where the same bytes lie nearer the end of the copy
// before, are taken from there: the step costs fewer bits (a piece of code put
// together anew holds many snippets found at hundreds of places each).
void preferNearSources(std::vector<Piece>& pieces, std::span<const uint8_t> source, std::span<const uint8_t> target,
                       uint64_t radius) {
  // How common each byte value is, in a sample of the source.
  std::array<uint64_t, 256> frequency{};
  for (size_t i = 0; i < source.size(); i += 61) ++frequency[source[i]];
  // How far piece i's source lies from `cursor`, the end of the copy before it.
  const auto distanceOf = [&](size_t i, uint64_t cursor) {
    const uint64_t from = static_cast<uint64_t>(static_cast<int64_t>(pieces[i].start) + pieces[i].shift);
    return from > cursor ? from - cursor : cursor - from;
  };
  // Whether piece i is searched for, from the end of the copy before it: a short copy
  // taken whole from far away, with no neighbour at its shift.
  const auto searched = [&](size_t i, uint64_t cursor) {
    const Piece& piece = pieces[i];
    const bool joined = (i > 0 && pieces[i - 1].copied && pieces[i - 1].shift == piece.shift) ||
                        (i + 1 < pieces.size() && pieces[i + 1].copied && pieces[i + 1].shift == piece.shift);
    return piece.exact && !joined && piece.length <= nearSearchLength && distanceOf(i, cursor) >= nearSearchFrom;
  };
  const auto search = [&](size_t i, uint64_t cursor) {
    const Piece& piece = pieces[i];
    return nearestPlace(source, target.subspan(piece.start, piece.length), cursor,
                        std::min<uint64_t>(distanceOf(i, cursor), radius), frequency);
  };
  const auto endOf = [](const Piece& piece) {
    return static_cast<uint64_t>(static_cast<int64_t>(piece.start) + piece.shift) + piece.length;
  };
  // The searches read up to half a megabyte each, and each starts where the copy
  // before ends, which the search before may have moved. So every search is first made
  // on the cores as if no copy before it moved; then, in order, a search whose copy
  // before did move is made again from where that copy now ends. Most copies before a
  // search stay where they were, and the result is the one searching in order gives.
  struct Guess {
    size_t piece;
    uint64_t cursor;
    int64_t nearer;
  };
  std::vector<Guess> guesses;
  uint64_t cursor = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].copied) continue;
    if (searched(i, cursor)) guesses.push_back({i, cursor, -1});
    cursor = endOf(pieces[i]);
  }
  std::atomic<size_t> next{0};
  onEachPart(workerThreads(), [&](size_t) {
    constexpr size_t batch = 16;
    for (size_t first; (first = next.fetch_add(batch)) < guesses.size();) {
      for (size_t k = first; k < std::min(first + batch, guesses.size()); ++k) {
        guesses[k].nearer = search(guesses[k].piece, guesses[k].cursor);
      }
    }
  });
  cursor = 0;
  size_t guess = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    if (!piece.copied) continue;
    while (guess < guesses.size() && guesses[guess].piece < i) ++guess;
    // With the cursor where the guess had it, the copy before stayed put, and so did
    // the neighbour `searched` compares shifts with.
    if (searched(i, cursor)) {
      const bool guessed = guess < guesses.size() && guesses[guess].piece == i && guesses[guess].cursor == cursor;
      const int64_t nearer = guessed ? guesses[guess].nearer : search(i, cursor);
      if (nearer >= 0) piece.shift = nearer - static_cast<int64_t>(piece.start);
    }
    cursor = endOf(piece);
  }
}

// How many bytes a number takes in the streams.
uint64_t numberSize(uint64_t value) {
  uint64_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// The step that reads the source at `position` after a copy that ended at `cursor`.
uint64_t stepTo(uint64_t position, uint64_t cursor) {
  return position >= cursor ? (position - cursor) * 2 : (cursor - position) * 2 - 1;
}

// What `bytes` would cost as literal bytes, in half bytes, where they are text
// (printable ASCII, bytes of 0x80 and above for UTF-8, and NULs, as strings and their
// padding are): one a character, two a run of NULs. UINT64_MAX where they are not.
uint64_t textCost(std::span<const uint8_t> bytes) {
  uint64_t cost = 0;
  uint8_t previous = 1;
  for (const uint8_t b : bytes) {
    if (b != 0 && (b < 0x20 || b == 0x7f)) return UINT64_MAX;
    cost += b != 0 ? 1 : previous != 0 ? 2 : 0;
    previous = b;
  }
  return cost;
}

// The pieces with each short stretch of text copied at a shift far from the copy
// before it (more than farShift away) taken as literal bytes where they would cost no
// more there than its step's number (textCost): text costs about half a byte a byte
// through LZMA2, and a run of NULs about a byte, less than a far step and the step
// back (a translated string's fragments found in other strings, the padding after a
// shorter text put in place of the old one). In place: the pieces written never
// outnumber those read.
void textForFarSteps(std::vector<Piece>& pieces, std::span<const uint8_t> target) {
  size_t written = 0;
  const auto literal = [&](uint64_t start, uint64_t length) {
    if (written > 0 && !pieces[written - 1].copied) {
      pieces[written - 1].length += length;
    } else {
      pieces[written++] = Piece{start, length, false, 0};
    }
  };
  uint64_t cursor = 0;
  int64_t shift = 0;  // the last copy's
  for (size_t i = 0; i < pieces.size();) {
    if (!pieces[i].copied) {
      const Piece piece = pieces[i];
      literal(piece.start, piece.length);
      ++i;
      continue;
    }
    size_t j = i + 1;
    uint64_t length = pieces[i].length;
    while (j < pieces.size() && pieces[j].copied && pieces[j].shift == pieces[i].shift) length += pieces[j++].length;
    const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(pieces[i].start) + pieces[i].shift);
    const uint64_t away =
        static_cast<uint64_t>(pieces[i].shift > shift ? pieces[i].shift - shift : shift - pieces[i].shift);
    if (away > farShift && length <= farTextLength &&
        textCost(target.subspan(pieces[i].start, length)) <= 2 * numberSize(stepTo(position, cursor))) {
      literal(pieces[i].start, length);
    } else {
      cursor = position + length;
      shift = pieces[i].shift;
      for (size_t k = i; k < j; ++k) pieces[written++] = pieces[k];
    }
    i = j;
  }
  pieces.resize(written);
}

class BodyEncoder {
 public:
  BodyEncoder(std::span<const uint8_t> source, std::span<const uint8_t> target) : source_(source), target_(target) {}

  void literal(uint64_t start, uint64_t length) {
    stream(kindsStream).push_back(static_cast<uint8_t>(Kind::literal));
    appendNumber(stream(literalLengthsStream), length);
    const auto bytes = target_.subspan(start, length);
    stream(literalsStream).insert(stream(literalsStream).end(), bytes.begin(), bytes.end());
    ++streams_.literalRuns;
  }

  // Target bytes [start, start + length) from the source at start + shift: plain
  // copies for the runs of at least exactRun equal bytes, copies with differences
  // between them.
  void copied(uint64_t start, uint64_t length, int64_t shift, uint64_t exactRun, bool wholeReferences) {
    const uint8_t* const from = source_.data() + static_cast<int64_t>(start) + shift;
    const uint8_t* const to = target_.data() + start;
    uint64_t pending = 0;  // the start of the bytes not yet written, relative to `start`
    uint64_t i = 0;
    while (i < length) {
      if (from[i] != to[i]) {
        ++i;
        continue;
      }
      const uint64_t j = i + matchForward(from + i, to + i, static_cast<size_t>(length - i));
      if (j - i >= exactRun || (i == pending && j == length)) {
        // An add that ends inside a displacement takes the rest of it, so that the add
        // with references predicted finds it whole.
        uint64_t end = i;
        if (wholeReferences) {
          for (uint64_t k = std::max(pending, i - std::min<uint64_t>(i, referenceSize - 1)); k < i; ++k) {
            if (opensReferenceAt(source_, static_cast<uint64_t>(static_cast<int64_t>(start + k) + shift))) {
              end = std::min(j, k + referenceSize);
              extended_ = true;
              break;
            }
          }
        }
        if (end > pending) operation(Kind::add, start + pending, end - pending, shift);
        if (j > end) operation(Kind::copy, start + end, j - end, shift);
        pending = j;
      }
      i = j;
    }
    if (length > pending) operation(Kind::add, start + pending, length - pending, shift);
  }

  BodyStreams finish() {
    stream(kindsStream).push_back(static_cast<uint8_t>(Kind::end));
    return std::move(streams_);
  }

  // Whether an add was made longer to take a whole displacement.
  bool extended() const { return extended_; }

 private:
  std::vector<uint8_t>& stream(Stream which) { return streams_.streams[which]; }

  void operation(Kind kind, uint64_t start, uint64_t length, int64_t shift) {
    const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(start) + shift);
    stream(kindsStream).push_back(static_cast<uint8_t>(kind));
    appendNumber(stream(copyLengthsStream), length);
    // The step from the previous copy's end: forward as twice its size, back as twice
    // its size less one.
    appendNumber(stream(stepsStream), stepTo(position, cursor_));
    cursor_ = position + length;
    if (kind == Kind::add) {
      ++streams_.adds;
      streams_.addsMade.push_back({start, length, position});
      std::vector<uint8_t>& differences = stream(differencesStream);
      for (uint64_t k = 0; k < length; ++k) {
        differences.push_back(static_cast<uint8_t>(target_[start + k] - source_[position + k]));
      }
    } else {
      ++streams_.copies;
    }
  }

  std::span<const uint8_t> source_;
  std::span<const uint8_t> target_;
  BodyStreams streams_;
  uint64_t cursor_ = 0;
  bool extended_ = false;
};

// The pieces with those that cover the target's function table replaced by the
// stretches that read each entry from its own function's (windows_program.h).
void readFunctionTableByFunction(std::vector<Piece>& pieces, std::span<const uint8_t> source,
                                 std::span<const uint8_t> target) {
  if (!holdsFunctionTable(source) || !holdsFunctionTable(target)) return;
  std::vector<CopiedStretch> copied;
  for (const Piece& piece : pieces) {
    if (piece.copied) copied.push_back({piece.start, piece.length, piece.shift});
  }
  const std::vector<CopiedStretch> table = functionTableStretches(source, target, copied);
  if (table.empty()) return;
  const uint64_t from = table.front().start;
  const uint64_t to = table.back().start + table.back().length;
  std::vector<Piece> spliced;
  spliced.reserve(pieces.size() + table.size() + 1);
  bool placed = false;
  const auto place = [&] {
    for (const CopiedStretch& stretch : table) spliced.push_back(Piece{stretch.start, stretch.length, true, stretch.shift});
    placed = true;
  };
  for (const Piece& piece : pieces) {
    const uint64_t end = piece.start + piece.length;
    if (end <= from) {
      spliced.push_back(piece);
      continue;
    }
    if (piece.start < from) spliced.push_back(Piece{piece.start, from - piece.start, piece.copied, piece.shift});
    if (!placed) place();
    if (end > to) {
      const uint64_t start = std::max(piece.start, to);
      spliced.push_back(Piece{start, end - start, piece.copied, piece.shift});
    }
  }
  if (!placed) place();
  pieces = std::move(spliced);
}

// The body's streams for the steps `nextStep` gives (see piecesOf).
template <typename NextStep>
BodyStreams encodeSteps(std::span<const uint8_t> source, std::span<const uint8_t> target, NextStep&& nextStep,
                        const Tuning& tuning) {
  std::vector<Piece> pieces = piecesOf(source, target, nextStep, tuning);
  if (tuning.functionTableByFunction) readFunctionTableByFunction(pieces, source, target);
  bool extended = false;
  const auto encode = [&](bool wholeReferences) {
    BodyEncoder encoder(source, target);
    for (size_t i = 0; i < pieces.size();) {
      if (!pieces[i].copied) {
        encoder.literal(pieces[i].start, pieces[i].length);
        ++i;
        continue;
      }
      // Neighbouring pieces copied at one shift are one stretch of the source.
      size_t j = i + 1;
      uint64_t length = pieces[i].length;
      while (j < pieces.size() && pieces[j].copied && pieces[j].shift == pieces[i].shift) length += pieces[j++].length;
      encoder.copied(pieces[i].start, length, pieces[i].shift, std::max<uint64_t>(tuning.exactRun, 1), wholeReferences);
      i = j;
    }
    extended = encoder.extended();
    return encoder.finish();
  };
  BodyStreams streams = encode(false);
  if (!tuning.predictReferences) return streams;
  predictReferences(streams, source, target, tuning.plainAddsOutsideCode);
  // Where predicting pays, the adds take whole displacements, and are made again so
  // (a translation, where it does not, is encoded once).
  if (streams.predictedAdds == 0 || !tuning.wholeReferences) return streams;
  BodyStreams whole = encode(true);
  if (!extended) return streams;
  predictReferences(whole, source, target, tuning.plainAddsOutsideCode);
  return whole.predictedAdds > 0 ? whole : streams;
}

// A step source over a list of steps.
auto stepsOf(std::span<const DeltaStep> steps) {
  return [steps, i = size_t{0}]() mutable -> std::optional<DeltaStep> {
    if (i == steps.size()) return std::nullopt;
    return steps[i++];
  };
}

// A step source over the steps chooseSteps would give for the runs, under the tuning's
// choice, without holding them all.
auto stepsOf(RunView runs, std::span<const uint8_t> target, const Tuning& tuning) {
  return [walk = StepWalk(runs, 0, target.size(), tuning.choice)]() mutable { return walk.next(); };
}

// chooseBody's choice, with encode(tuning) giving the streams under a tuning.
template <typename Encode>
std::vector<uint8_t> chooseBodyWith(std::span<const uint8_t> target, const Tuning& tuning, const Encode& encode) {
  const BodyStreams streams = encode(tuning);
  const uint64_t every = tuning.alignedTrialEvery;
  if (every == 0 || streams.literalRuns < target.size() / every + (target.size() % every != 0 ? 1 : 0)) {
    return compressBody(streams, tuning.compression);
  }
  // The two bodies are compared deflated, and only the smaller is tried with LZMA2 as
  // well: on rebuilt code LZMA2 takes most of the time (the rebuilt library pair: 73 s
  // for both bodies, about 40 s this way), and both coders rank the bodies alike there.
  const Tuning aligned = alignedTuning(tuning);
  const BodyStreams other = encode(aligned);
  const size_t deflated = compressBody(streams, tuning.compression, SectionCoders::deflateOnly).size();
  const size_t otherDeflated = compressBody(other, aligned.compression, SectionCoders::deflateOnly).size();
  return otherDeflated < deflated ? compressBody(other, aligned.compression) : compressBody(streams, tuning.compression);
}

}  // namespace

BodyStreams encodeBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                         std::span<const DeltaStep> steps, const Tuning& tuning) {
  return encodeSteps(source, target, stepsOf(steps), tuning);
}

BodyStreams encodeBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                         RunView runs, const Tuning& tuning) {
  return encodeSteps(source, target, stepsOf(runs, target, tuning), tuning);
}

void predictReferences(BodyStreams& streams, std::span<const uint8_t> source, std::span<const uint8_t> target,
                       bool plainOutsideCode) {
  std::vector<uint8_t>& plain = streams.streams[differencesStream];
  // An add that reads a Windows program's data stays plain: the bytes that would open
  // a reference in code are there by chance, and predicting them only spoils what
  // the tables learned from the code.
  const std::vector<std::pair<uint64_t, uint64_t>> data = plainOutsideCode ? bytesWithoutCode(source)
                                                                            : std::vector<std::pair<uint64_t, uint64_t>>();
  std::vector<bool> keepPlain(streams.addsMade.size(), false);
  for (size_t k = 0; k < streams.addsMade.size() && !data.empty(); ++k) {
    const uint64_t position = streams.addsMade[k].position;
    const auto after = std::upper_bound(data.begin(), data.end(), std::pair<uint64_t, uint64_t>{position, UINT64_MAX});
    keepPlain[k] = after != data.begin() && position < std::prev(after)->second;
  }
  // The predicted differences are counted first and written over the plain ones only
  // where they win, each time by a predictor of their own: no second copy of a stream
  // that can be as large as the file.
  const auto eachPredicted = [&](const auto& put) {
    ReferencePredictor predictor;
    for (size_t k = 0; k < streams.addsMade.size(); ++k) {
      const BodyStreams::Add& add = streams.addsMade[k];
      if (keepPlain[k]) {
        for (uint64_t i = 0; i < add.length; ++i) {
          put(static_cast<uint8_t>(target[add.start + i] - source[add.position + i]));
        }
        continue;
      }
      forEachPredictedDifference(source, add.position, target.subspan(add.start, add.length), add.start, predictor,
                                 put);
    }
  };
  uint64_t predictedNotZero = 0;
  eachPredicted([&](uint8_t difference) { predictedNotZero += difference != 0 ? 1 : 0; });
  const uint64_t plainNotZero =
      plain.size() - static_cast<uint64_t>(std::count(plain.begin(), plain.end(), uint8_t{0}));
  if (predictedNotZero >= plainNotZero) return;
  size_t at = 0;
  eachPredicted([&](uint8_t difference) { plain[at++] = difference; });
  size_t add = 0;
  for (uint8_t& kind : streams.streams[kindsStream]) {
    if (kind == static_cast<uint8_t>(Kind::add) && !keepPlain[add++]) kind = static_cast<uint8_t>(Kind::predictedAdd);
  }
  const auto plainAdds = static_cast<uint64_t>(std::count(keepPlain.begin(), keepPlain.end(), true));
  streams.predictedAdds = streams.adds - plainAdds;
  streams.adds = plainAdds;
}

std::vector<uint8_t> compressBody(const BodyStreams& streams, const OptimalDeflateTuning& compression,
                                   SectionCoders coders) {
  std::array<std::vector<uint8_t>, streamCount> sections;
  // Independent streams, compressed at once by deflate and, when allowed, by LZMA2 at
  // each of its settings (each long stream shares out its deflate parts); then each
  // section is the smallest, deflate on a tie, else the first setting.
  struct Part {
    size_t stream;
    const Lzma2Tuning* lzma2;  // null: deflate
  };
  std::vector<Part> parts;
  for (size_t i = 0; i < streamCount; ++i) parts.push_back({i, nullptr});
  if (coders == SectionCoders::smallest) {
    for (size_t i = 0; i < streamCount; ++i) {
      for (const Lzma2Tuning& tuning : lzma2TuningsFor(static_cast<Stream>(i))) parts.push_back({i, &tuning});
    }
  }
  std::vector<std::vector<uint8_t>> written(parts.size());
  onEachPart(parts.size(), [&](size_t k) {
    const auto& stream = streams.streams[parts[k].stream];
    written[k] = parts[k].lzma2 ? compressLzma2Section(stream, *parts[k].lzma2) : compressOptimal(stream, compression);
  });
  for (size_t k = 0; k < parts.size(); ++k) {
    auto& section = sections[parts[k].stream];
    if (section.empty() || written[k].size() < section.size()) section = std::move(written[k]);
  }
  std::vector<uint8_t> body(bodyPrefixSize);
  uint8_t* at = body.data();
  for (const auto& section : sections) at = putBigEndian64(at, section.size());
  for (const auto& section : sections) body.insert(body.end(), section.begin(), section.end());
  return body;
}

Tuning alignedTuning(const Tuning& tuning) {
  Tuning aligned = tuning;
  aligned.exactRun = 1024;
  aligned.sameShiftGap = 4096;
  aligned.sameShiftGapEighths = 1;
  aligned.keepShiftMargin = 8;
  aligned.absorbLiterals = true;
  aligned.splitAbsorbed = true;
  aligned.textForFarSteps = false;
  aligned.alignedTrialEvery = 0;
  return aligned;
}

std::vector<uint8_t> chooseBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                 std::span<const DeltaStep> steps, const Tuning& tuning) {
  return chooseBodyWith(target, tuning,
                        [&](const Tuning& under) { return encodeSteps(source, target, stepsOf(steps), under); });
}

std::vector<uint8_t> chooseBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                 RunView runs, const Tuning& tuning) {
  return chooseBodyWith(target, tuning, [&](const Tuning& under) {
    return encodeSteps(source, target, stepsOf(runs, target, under), under);
  });
}

Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const DeltaTuning& delta, const Tuning& tuning,
                                            const DeltaProgress& progress, const ContainerCheck& check) {
  auto [runs, fromHash, toHash] = findSharedRunsAndDigests(source, target, delta, progress, !check);
  // The steps are walked from the runs rather than held, and the runs are let go before
  // the check: on a file of very many tiny changes they are the most memory there is.
  std::vector<uint8_t> body = chooseBody(source, target, runs, tuning);
  runs = PackedRuns();

  return sealContainer(containerMagic2, std::move(body), source, target, fromHash, toHash, check);
}

}  // namespace quillmere::format2
