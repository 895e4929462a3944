#include "tools/qlpatch/deflate/optimal_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>

#include "tools/qlpatch/common/workers.h"

namespace quillmere {
namespace {

constexpr int windowSize = 32768;
constexpr int minimumMatch = 3;
constexpr int maximumMatch = 258;
// Inside a match this long the next positions are not searched: their matches are
// the same run seen later, and comparing them would cost more than it could save.
constexpr int skipInsideMatch = 128;
constexpr int literalLengthSymbols = 286;
constexpr int distanceSymbols = 30;
constexpr int endOfBlock = 256;
constexpr int maximumCodeLength = 15;
constexpr int maximumCodeLengthCodeLength = 7;

constexpr std::array<uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> distanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                   33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                   1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<uint8_t, 30> distanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the lengths of the code-length code.
constexpr std::array<uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct SymbolTables {
  std::array<uint8_t, maximumMatch + 1> lengthSymbol{};  // 0..28, by match length
  std::array<uint8_t, windowSize + 1> distanceSymbol{};  // 0..29, by distance
  SymbolTables() {
    for (int s = 0; s < 29; ++s) {
      const int last = s == 28 ? maximumMatch : lengthBase[s + 1] - 1;
      for (int length = lengthBase[s]; length <= last; ++length) lengthSymbol[length] = static_cast<uint8_t>(s);
    }
    lengthSymbol[maximumMatch] = 28;  // 258 has a code of its own, not 284's last value
    for (int s = 0; s < 30; ++s) {
      const int last = s == 29 ? windowSize : distanceBase[s + 1] - 1;
      for (int d = distanceBase[s]; d <= last; ++d) distanceSymbol[d] = static_cast<uint8_t>(s);
    }
  }
};
const SymbolTables& tables() {
  static const SymbolTables instance;
  return instance;
}

// One choice of the parse: a literal byte (distance 0) or a match.
struct Symbol {
  uint16_t lengthOrByte;
  uint16_t distance;
};

struct Frequencies {
  std::array<uint32_t, literalLengthSymbols> literalLength{};
  std::array<uint32_t, distanceSymbols> distance{};
};

Frequencies countSymbols(std::span<const Symbol> symbols) {
  Frequencies f;
  const SymbolTables& t = tables();
  for (const Symbol& s : symbols) {
    if (s.distance == 0) {
      ++f.literalLength[s.lengthOrByte];
    } else {
      ++f.literalLength[257 + t.lengthSymbol[s.lengthOrByte]];
      ++f.distance[t.distanceSymbol[s.distance]];
    }
  }
  f.literalLength[endOfBlock] = 1;
  return f;
}

// Huffman code lengths of at most `limit` bits. Ties go to the lower symbol, so the
// code is the same on every machine. When the tree is too deep, the frequencies are
// halved (a used symbol stays used) until it fits.
template <size_t N>
std::array<uint8_t, N> codeLengths(std::array<uint32_t, N> frequencies, int limit) {
  std::array<uint8_t, N> lengths{};
  for (;;) {
    std::vector<int> used;
    for (size_t i = 0; i < N; ++i) {
      if (frequencies[i] > 0) used.push_back(static_cast<int>(i));
    }
    if (used.empty()) return lengths;
    if (used.size() == 1) {
      lengths[used[0]] = 1;
      return lengths;
    }
    std::stable_sort(used.begin(), used.end(),
                     [&](int a, int b) { return frequencies[a] < frequencies[b]; });
    const size_t leaves = used.size();
    std::vector<uint64_t> weight(2 * leaves - 1);
    std::vector<size_t> parent(2 * leaves - 1);
    for (size_t k = 0; k < leaves; ++k) weight[k] = frequencies[used[k]];
    // Two queues: leaves in order of weight, and the joined nodes, which come out in
    // order of weight too.
    size_t nextLeaf = 0;
    size_t nextJoined = leaves;
    for (size_t joined = leaves; joined < weight.size(); ++joined) {
      size_t pair[2];
      for (size_t& pick : pair) {
        if (nextLeaf < leaves && (nextJoined >= joined || weight[nextLeaf] <= weight[nextJoined])) {
          pick = nextLeaf++;
        } else {
          pick = nextJoined++;
        }
      }
      weight[joined] = weight[pair[0]] + weight[pair[1]];
      parent[pair[0]] = parent[pair[1]] = joined;
    }
    std::vector<int> depth(weight.size(), 0);
    int deepest = 0;
    for (size_t node = weight.size() - 1; node-- > 0;) {
      depth[node] = depth[parent[node]] + 1;
      if (node < leaves) deepest = std::max(deepest, depth[node]);
    }
    if (deepest <= limit) {
      for (size_t k = 0; k < leaves; ++k) lengths[used[k]] = static_cast<uint8_t>(depth[k]);
      return lengths;
    }
    for (uint32_t& f : frequencies) {
      if (f > 0) f = (f + 1) / 2;
    }
  }
}

// Canonical codes for the lengths (RFC 1951, 3.2.2), bit-reversed for an LSB-first
// writer.
template <size_t N>
std::array<uint16_t, N> canonicalCodes(const std::array<uint8_t, N>& lengths) {
  std::array<uint16_t, maximumCodeLength + 2> count{};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  std::array<uint16_t, maximumCodeLength + 2> next{};
  uint16_t code = 0;
  for (int bits = 1; bits <= maximumCodeLength; ++bits) {
    code = static_cast<uint16_t>((code + count[bits - 1]) << 1);
    next[bits] = code;
  }
  std::array<uint16_t, N> codes{};
  for (size_t i = 0; i < N; ++i) {
    const int l = lengths[i];
    if (l == 0) continue;
    uint16_t value = next[l]++;
    uint16_t reversed = 0;
    for (int b = 0; b < l; ++b) {
      reversed = static_cast<uint16_t>((reversed << 1) | (value & 1));
      value >>= 1;
    }
    codes[i] = reversed;
  }
  return codes;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, int bits) {
    buffer_ |= static_cast<uint64_t>(value) << count_;
    count_ += bits;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }
  void alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t buffer_ = 0;
  int count_ = 0;
};

// The codes of one dynamic block and what its header says about them.
struct BlockCodes {
  std::array<uint8_t, literalLengthSymbols> literalLengthLengths{};
  std::array<uint8_t, distanceSymbols> distanceLengths{};
  int literalLengthCount = 257;
  int distanceCount = 1;
  // The run-length coded sequence of both length lists: symbol 0..18 and its extra value.
  std::vector<std::pair<uint8_t, uint8_t>> codeLengthSymbols;
  std::array<uint8_t, 19> codeLengthLengths{};
  int codeLengthCount = 4;
  uint64_t headerBits = 0;
};

// A code of one symbol is legal only in special cases: give every alphabet two.
template <size_t N>
void useAtLeastTwo(std::array<uint32_t, N>& counts) {
  int used = 0;
  for (uint32_t c : counts) used += c > 0;
  for (size_t i = 0; used < 2; ++i) {
    if (counts[i] == 0) {
      counts[i] = 1;
      ++used;
    }
  }
}

BlockCodes codesFor(Frequencies f) {
  useAtLeastTwo(f.literalLength);
  useAtLeastTwo(f.distance);
  BlockCodes b;
  b.literalLengthLengths = codeLengths(f.literalLength, maximumCodeLength);
  b.distanceLengths = codeLengths(f.distance, maximumCodeLength);
  b.literalLengthCount = literalLengthSymbols;
  while (b.literalLengthCount > 257 && b.literalLengthLengths[b.literalLengthCount - 1] == 0) --b.literalLengthCount;
  b.distanceCount = distanceSymbols;
  while (b.distanceCount > 1 && b.distanceLengths[b.distanceCount - 1] == 0) --b.distanceCount;

  std::vector<uint8_t> all(b.literalLengthLengths.begin(), b.literalLengthLengths.begin() + b.literalLengthCount);
  all.insert(all.end(), b.distanceLengths.begin(), b.distanceLengths.begin() + b.distanceCount);
  for (size_t i = 0; i < all.size();) {
    const uint8_t value = all[i];
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const size_t n = std::min<size_t>(run, 138);
        b.codeLengthSymbols.emplace_back(18, static_cast<uint8_t>(n - 11));
        run -= n;
      }
      if (run >= 3) {
        b.codeLengthSymbols.emplace_back(17, static_cast<uint8_t>(run - 3));
        run = 0;
      }
    } else {
      b.codeLengthSymbols.emplace_back(value, 0);
      --run;
      while (run >= 3) {
        const size_t n = std::min<size_t>(run, 6);
        b.codeLengthSymbols.emplace_back(16, static_cast<uint8_t>(n - 3));
        run -= n;
      }
    }
    for (; run > 0; --run) b.codeLengthSymbols.emplace_back(value, 0);
  }
  std::array<uint32_t, 19> counts{};
  for (const auto& [symbol, extra] : b.codeLengthSymbols) ++counts[symbol];
  useAtLeastTwo(counts);
  b.codeLengthLengths = codeLengths(counts, maximumCodeLengthCodeLength);
  b.codeLengthCount = 19;
  while (b.codeLengthCount > 4 && b.codeLengthLengths[codeLengthOrder[b.codeLengthCount - 1]] == 0) --b.codeLengthCount;

  b.headerBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(b.codeLengthCount);
  for (const auto& [symbol, extra] : b.codeLengthSymbols) {
    b.headerBits += b.codeLengthLengths[symbol] + (symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
  }
  return b;
}

// Bits of the block's symbols under its codes, end of block included.
uint64_t dataBits(const BlockCodes& b, const Frequencies& f) {
  uint64_t bits = 0;
  for (int i = 0; i < literalLengthSymbols; ++i) {
    bits += static_cast<uint64_t>(f.literalLength[i]) *
            (b.literalLengthLengths[i] + (i >= 257 ? lengthExtra[i - 257] : 0));
  }
  for (int i = 0; i < distanceSymbols; ++i) {
    bits += static_cast<uint64_t>(f.distance[i]) * (b.distanceLengths[i] + distanceExtra[i]);
  }
  return bits;
}

void writeDynamicBlock(BitWriter& out, std::span<const Symbol> symbols, const BlockCodes& b, bool last) {
  out.put(last ? 1 : 0, 1);
  out.put(2, 2);
  out.put(static_cast<uint32_t>(b.literalLengthCount - 257), 5);
  out.put(static_cast<uint32_t>(b.distanceCount - 1), 5);
  out.put(static_cast<uint32_t>(b.codeLengthCount - 4), 4);
  for (int i = 0; i < b.codeLengthCount; ++i) out.put(b.codeLengthLengths[codeLengthOrder[i]], 3);
  const auto codeLengthCodes = canonicalCodes(b.codeLengthLengths);
  for (const auto& [symbol, extra] : b.codeLengthSymbols) {
    out.put(codeLengthCodes[symbol], b.codeLengthLengths[symbol]);
    if (symbol == 16) out.put(extra, 2);
    if (symbol == 17) out.put(extra, 3);
    if (symbol == 18) out.put(extra, 7);
  }
  const auto literalLengthCodes = canonicalCodes(b.literalLengthLengths);
  const auto distanceCodes = canonicalCodes(b.distanceLengths);
  const SymbolTables& t = tables();
  for (const Symbol& s : symbols) {
    if (s.distance == 0) {
      out.put(literalLengthCodes[s.lengthOrByte], b.literalLengthLengths[s.lengthOrByte]);
      continue;
    }
    const int ls = t.lengthSymbol[s.lengthOrByte];
    out.put(literalLengthCodes[257 + ls], b.literalLengthLengths[257 + ls]);
    out.put(s.lengthOrByte - lengthBase[ls], lengthExtra[ls]);
    const int ds = t.distanceSymbol[s.distance];
    out.put(distanceCodes[ds], b.distanceLengths[ds]);
    out.put(s.distance - distanceBase[ds], distanceExtra[ds]);
  }
  out.put(literalLengthCodes[endOfBlock], b.literalLengthLengths[endOfBlock]);
}

void writeStoredBlocks(BitWriter& out, std::span<const uint8_t> bytes, bool last) {
  size_t offset = 0;
  do {
    const size_t n = std::min<size_t>(bytes.size() - offset, 65535);
    const bool final = last && offset + n == bytes.size();
    out.put(final ? 1 : 0, 1);
    out.put(0, 2);
    out.alignToByte();
    out.put(static_cast<uint32_t>(n), 16);
    out.put(static_cast<uint32_t>(~n & 0xffff), 16);
    for (size_t i = 0; i < n; ++i) out.put(bytes[offset + i], 8);
    offset += n;
  } while (offset < bytes.size());
}

// How far a and b agree, from `known` (where they are known to agree so far) up to
// `limit`, eight bytes at a time: in long runs of one pattern every place agrees for
// the whole of the longest match.
size_t commonLength(const uint8_t* a, const uint8_t* b, size_t known, size_t limit) {
  size_t n = known;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      const uint64_t difference = x ^ y;
      return n + static_cast<size_t>(std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                                                 : std::countl_zero(difference)) /
                     8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Earlier places that share a prefix with each position, in a binary tree per hash
// of three bytes over the last window of input, ordered by the bytes that follow: a
// walk down from the newest finds the longer matches without comparing every place
// the three bytes occur, which in an operation stream are thousands.
class MatchFinder {
 public:
  explicit MatchFinder(std::span<const uint8_t> data)
      : data_(data), head_(hashSize, none), children_(size_t{2} * windowSize, none) {}

  // Adds position `p`, the next one, to the tree; when `out` is given, also appends
  // the matches at p that are longer than any found before them on the walk, at most
  // `limit` bytes long, as length << 16 | (distance - 1).
  void add(size_t p, size_t limit, int depth, std::vector<uint32_t>* out) {
    if (p + minimumMatch > data_.size()) return;
    const size_t compareLimit = std::min<size_t>(maximumMatch, data_.size() - p);
    const uint8_t* const here = data_.data() + p;
    const size_t h = hashAt(p);
    int64_t candidate = head_[h];
    head_[h] = static_cast<int64_t>(p);
    int64_t* smaller = &children_[2 * (p % windowSize)];
    int64_t* larger = smaller + 1;
    size_t smallerLength = 0;
    size_t largerLength = 0;
    size_t best = minimumMatch - 1;
    for (int steps = 0;; ++steps) {
      if (candidate == none || steps >= depth || p - static_cast<size_t>(candidate) >= windowSize) {
        *smaller = *larger = none;
        return;
      }
      const size_t q = static_cast<size_t>(candidate);
      int64_t* const pair = &children_[2 * (q % windowSize)];
      const uint8_t* const there = data_.data() + q;
      const size_t length = commonLength(there, here, std::min(smallerLength, largerLength), compareLimit);
      if (out && std::min(length, limit) > best) {
        best = std::min(length, limit);
        out->push_back(static_cast<uint32_t>(best << 16 | (p - q - 1)));
      }
      if (length == compareLimit) {
        // Equal as far as compared: q's place in the tree is p's now.
        *smaller = pair[0];
        *larger = pair[1];
        return;
      }
      if (there[length] < here[length]) {
        *smaller = candidate;
        smaller = pair + 1;
        candidate = *smaller;
        smallerLength = length;
      } else {
        *larger = candidate;
        larger = pair;
        candidate = *larger;
        largerLength = length;
      }
    }
  }

 private:
  static constexpr int64_t none = -1;
  static constexpr size_t hashBits = 16;
  static constexpr size_t hashSize = size_t{1} << hashBits;
  size_t hashAt(size_t p) const {
    const uint32_t v = uint32_t{data_[p]} | uint32_t{data_[p + 1]} << 8 | uint32_t{data_[p + 2]} << 16;
    return (v * 2654435761u) >> (32 - hashBits);
  }
  std::span<const uint8_t> data_;
  std::vector<int64_t> head_;
  std::vector<int64_t> children_;
};

// Costs in 1/256 bits of each literal, match length and distance under some codes.
struct Prices {
  std::array<uint32_t, 256> literal{};
  std::array<uint32_t, maximumMatch + 1> length{};
  std::array<uint32_t, distanceSymbols> distance{};
};

// log2(x) in 1/256 bits, by integer steps only, so that prices, and with them the
// stream, are the same with every compiler and library.
uint32_t log2Fixed(uint64_t x) {
  const int whole = 63 - std::countl_zero(x);
  // y = x / 2^whole in [1, 2), with 31 bits after the point.
  uint64_t y = whole >= 31 ? x >> (whole - 31) : x << (31 - whole);
  uint32_t result = static_cast<uint32_t>(whole) << 8;
  for (int bit = 7; bit >= 0; --bit) {
    y = (y * y) >> 31;
    if (y >= (uint64_t{2} << 31)) {
      y >>= 1;
      result |= uint32_t{1} << bit;
    }
  }
  return result;
}

// Each symbol priced by its share of the symbols counted (its entropy), in 1/256
// bits, extra bits included; a symbol never counted is priced as if counted once.
Prices pricesFor(const Frequencies& f) {
  uint64_t literalLengthTotal = 0;
  for (uint32_t c : f.literalLength) literalLengthTotal += c;
  uint64_t distanceTotal = 0;
  for (uint32_t c : f.distance) distanceTotal += c;
  const uint32_t literalLengthLog = log2Fixed(std::max<uint64_t>(literalLengthTotal, 1));
  const uint32_t distanceLog = log2Fixed(std::max<uint64_t>(distanceTotal, 1));
  const auto price = [](uint32_t totalLog, uint32_t count) {
    return totalLog - std::min(totalLog, log2Fixed(std::max<uint32_t>(count, 1)));
  };
  Prices p;
  for (int i = 0; i < 256; ++i) p.literal[i] = price(literalLengthLog, f.literalLength[i]);
  const SymbolTables& t = tables();
  for (int l = minimumMatch; l <= maximumMatch; ++l) {
    const int s = t.lengthSymbol[l];
    p.length[l] = price(literalLengthLog, f.literalLength[257 + s]) + (uint32_t{lengthExtra[s]} << 8);
  }
  for (int s = 0; s < distanceSymbols; ++s) {
    p.distance[s] = price(distanceLog, f.distance[s]) + (uint32_t{distanceExtra[s]} << 8);
  }
  return p;
}

// The cheapest parse of the block under `prices`, given each position's matches.
std::vector<Symbol> cheapestParse(std::span<const uint8_t> block, const std::vector<uint32_t>& matches,
                                  const std::vector<uint32_t>& firstMatch, const Prices& prices) {
  const size_t n = block.size();
  constexpr uint64_t unreached = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> cost(n + 1, unreached);
  std::vector<Symbol> via(n + 1);
  cost[0] = 0;
  const SymbolTables& t = tables();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t here = cost[i];
    const uint64_t literal = here + prices.literal[block[i]];
    if (literal < cost[i + 1]) {
      cost[i + 1] = literal;
      via[i + 1] = Symbol{block[i], 0};
    }
    size_t shorter = minimumMatch - 1;
    for (uint32_t k = firstMatch[i]; k < firstMatch[i + 1]; ++k) {
      const size_t length = matches[k] >> 16;
      const size_t distance = (matches[k] & 0xffff) + 1;
      const uint64_t base = here + prices.distance[t.distanceSymbol[distance]];
      for (size_t l = shorter + 1; l <= length; ++l) {
        const uint64_t c = base + prices.length[l];
        if (c < cost[i + l]) {
          cost[i + l] = c;
          via[i + l] = Symbol{static_cast<uint16_t>(l), static_cast<uint16_t>(distance)};
        }
      }
      shorter = length;
    }
  }
  std::vector<Symbol> symbols;
  for (size_t at = n; at > 0;) {
    const Symbol s = via[at];
    symbols.push_back(s);
    at -= s.distance == 0 ? 1 : s.lengthOrByte;
  }
  std::reverse(symbols.begin(), symbols.end());
  return symbols;
}

// The longest match wherever there is one: zlib's choice without its laziness,
// the parse the first prices come from.
std::vector<Symbol> greedyParse(std::span<const uint8_t> block, const std::vector<uint32_t>& matches,
                                const std::vector<uint32_t>& firstMatch) {
  std::vector<Symbol> symbols;
  for (size_t i = 0; i < block.size();) {
    if (firstMatch[i + 1] > firstMatch[i]) {
      const uint32_t longest = matches[firstMatch[i + 1] - 1];
      const size_t length = longest >> 16;
      symbols.push_back(Symbol{static_cast<uint16_t>(length), static_cast<uint16_t>((longest & 0xffff) + 1)});
      i += length;
    } else {
      symbols.push_back(Symbol{block[i], 0});
      ++i;
    }
  }
  return symbols;
}

// What one block becomes: its cheapest parse under its own codes, or stored bytes.
struct PlannedBlock {
  size_t start = 0;
  size_t end = 0;
  bool stored = false;
  uint64_t bits = 0;  // about, with its header
  std::vector<Symbol> symbols;
  Frequencies counts;  // of its symbols
  BlockCodes codes;
};

// Plans the blocks of data[from, to) and hands each to `done`, in order. Its match
// finder starts a window before `from`, so that the matches do not depend on what
// else is planned elsewhere.
template <typename Done>
void planBlocks(std::span<const uint8_t> data, const OptimalDeflateTuning& tuning, size_t from, size_t to,
                Done&& done) {
  const size_t blockSize = std::max<size_t>(tuning.blockSize, 1);
  MatchFinder finder(data);
  for (size_t p = from - std::min<size_t>(from, windowSize); p < from; ++p) {
    finder.add(p, 0, tuning.searchDepth, nullptr);
  }
  std::vector<uint32_t> matches;
  std::vector<uint32_t> firstMatch;
  for (size_t start = from; start < to || (start == from && from == to); start += blockSize) {
    const size_t end = std::min(to, start + blockSize);
    const std::span<const uint8_t> block = data.subspan(start, end - start);
    matches.clear();
    firstMatch.assign(1, 0);
    size_t skipUntil = start;
    for (size_t p = start; p < end; ++p) {
      const size_t before = matches.size();
      finder.add(p, std::min<size_t>(maximumMatch, end - p), tuning.searchDepth, p >= skipUntil ? &matches : nullptr);
      if (matches.size() > before && static_cast<int>(matches.back() >> 16) >= skipInsideMatch) {
        skipUntil = p + (matches.back() >> 16);
      }
      firstMatch.push_back(static_cast<uint32_t>(matches.size()));
    }

    PlannedBlock planned;
    planned.start = start;
    planned.end = end;
    planned.symbols = greedyParse(block, matches, firstMatch);
    planned.counts = countSymbols(planned.symbols);
    planned.codes = codesFor(planned.counts);
    uint64_t bestBits = planned.codes.headerBits + dataBits(planned.codes, planned.counts);
    Frequencies pricing = planned.counts;
    for (int pass = 1; pass < tuning.passes; ++pass) {
      std::vector<Symbol> parse = cheapestParse(block, matches, firstMatch, pricesFor(pricing));
      const Frequencies counts = countSymbols(parse);
      BlockCodes codes = codesFor(counts);
      const uint64_t total = codes.headerBits + dataBits(codes, counts);
      pricing = counts;
      if (total < bestBits) {
        bestBits = total;
        planned.symbols = std::move(parse);
        planned.counts = counts;
        planned.codes = std::move(codes);
      }
    }
    // Stored bytes cost their length plus a few bytes of framing per 65,535.
    const uint64_t storedBits = (block.size() + 5 * (block.size() / 65535 + 1)) * 8;
    planned.stored = storedBits < bestBits;
    planned.bits = 3 + std::min(storedBits, bestBits);
    // Kept blocks of incompressible bytes must not keep a symbol for each byte.
    if (planned.stored) std::vector<Symbol>().swap(planned.symbols);
    done(std::move(planned));
  }
}

// Joins neighbouring blocks where one set of codes for both costs fewer bits than two
// (a block's header costs some hundred bits, and a run of alike blocks shares its
// statistics), each with the symbols its own parse chose. Left to right, so a run of
// joined blocks can grow.
std::vector<PlannedBlock> joinAlikeBlocks(std::vector<PlannedBlock> blocks) {
  std::vector<PlannedBlock> joined;
  joined.reserve(blocks.size());
  for (PlannedBlock& block : blocks) {
    if (!joined.empty() && !joined.back().stored && !block.stored) {
      PlannedBlock& last = joined.back();
      Frequencies both = last.counts;
      for (int i = 0; i < literalLengthSymbols; ++i) both.literalLength[i] += block.counts.literalLength[i];
      for (int i = 0; i < distanceSymbols; ++i) both.distance[i] += block.counts.distance[i];
      both.literalLength[endOfBlock] = 1;
      BlockCodes codes = codesFor(both);
      const uint64_t bits = 3 + codes.headerBits + dataBits(codes, both);
      if (bits < last.bits + block.bits) {
        last.symbols.insert(last.symbols.end(), block.symbols.begin(), block.symbols.end());
        last.codes = std::move(codes);
        last.counts = both;
        last.bits = bits;
        last.end = block.end;
        continue;
      }
    }
    joined.push_back(std::move(block));
  }
  return joined;
}

}  // namespace

namespace {

// Plans data[from, to) in blocks and writes them, the last of them final when `last`.
// A long range is planned in parts shared out among the cores: two once it has four
// blocks, or one per partBlocks blocks where that makes more. Each part's match finder
// starts a window before it, so the parts are the same however many run at once.
void writeRange(BitWriter& bits, std::span<const uint8_t> data, size_t from, size_t to, bool last,
                const OptimalDeflateTuning& tuning) {
  const size_t blockSize = std::max<size_t>(tuning.blockSize, 1);
  const size_t size = to - from;
  const size_t blocks = std::max<size_t>(1, (size + blockSize - 1) / blockSize);
  constexpr size_t partBlocks = 16;
  const size_t parts = blocks < 4 ? 1 : std::max<size_t>(2, blocks / partBlocks);
  const auto partStart = [&](size_t k) { return from + std::min(size, k * blocks / parts * blockSize); };
  std::vector<std::vector<PlannedBlock>> partPlans(parts);
  std::atomic<size_t> nextPart{0};
  onThreads(std::min(parts, workerThreads()), [&] {
    for (size_t k = nextPart++; k < parts; k = nextPart++) {
      planBlocks(data, tuning, partStart(k), partStart(k + 1),
                 [&](PlannedBlock&& block) { partPlans[k].push_back(std::move(block)); });
    }
  });
  std::vector<PlannedBlock> planned;
  for (std::vector<PlannedBlock>& part : partPlans) std::move(part.begin(), part.end(), std::back_inserter(planned));
  planned = joinAlikeBlocks(std::move(planned));
  for (const PlannedBlock& block : planned) {
    const bool final = last && block.end == to;
    if (block.stored) {
      writeStoredBlocks(bits, data.subspan(block.start, block.end - block.start), final);
    } else {
      writeDynamicBlock(bits, block.symbols, block.codes, final);
    }
  }
}

uLong adlerOf(uLong checksum, std::span<const uint8_t> data) {
  for (size_t offset = 0; offset < data.size();) {
    const size_t n = std::min<size_t>(data.size() - offset, std::numeric_limits<uInt>::max());
    checksum = adler32(checksum, data.data() + offset, static_cast<uInt>(n));
    offset += n;
  }
  return checksum;
}

void appendChecksum(std::vector<uint8_t>& out, uLong checksum) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(checksum >> shift));
}

}  // namespace

std::vector<uint8_t> compressOptimal(std::span<const uint8_t> data, const OptimalDeflateTuning& tuning) {
  std::vector<uint8_t> out = {0x78, 0xDA};  // deflate, 32 KiB window, maximum compression
  BitWriter bits(out);
  writeRange(bits, data, 0, data.size(), true, tuning);
  bits.alignToByte();
  appendChecksum(out, adlerOf(adler32(0, nullptr, 0), data));
  return out;
}

struct OptimalDeflateStream::State {
  std::vector<uint8_t> out = {0x78, 0xDA};
  BitWriter bits{out};
  uLong checksum = adler32(0, nullptr, 0);
  bool finished = false;
};

OptimalDeflateStream::OptimalDeflateStream(const OptimalDeflateTuning& tuning)
    : state_(std::make_unique<State>()), tuning_(tuning) {}

OptimalDeflateStream::~OptimalDeflateStream() = default;

void OptimalDeflateStream::add(std::span<const uint8_t> data, size_t from, bool last) {
  if (from == data.size() && !last) return;
  writeRange(state_->bits, data, from, data.size(), last, tuning_);
  state_->checksum = adlerOf(state_->checksum, data.subspan(from));
  state_->finished = last;
}

std::vector<uint8_t> OptimalDeflateStream::finish() {
  if (!state_->finished) add({}, 0, true);
  state_->bits.alignToByte();
  appendChecksum(state_->out, state_->checksum);
  return std::move(state_->out);
}

uint64_t compressedBits(std::span<const uint8_t> data, size_t from, const OptimalDeflateTuning& tuning) {
  uint64_t bits = 0;
  planBlocks(data, tuning, from, data.size(), [&](PlannedBlock&& block) { bits += block.bits; });
  return bits;
}

}  // namespace quillmere
