// Version-2 patch sizes for variants of the v2 writer's settings, on pairs given on the
// command line: the measurements behind the defaults in format2/writer.h. Prints, per
// pair and variant, each stream's size before and after compression; asserts nothing.
// ONLY=NAME,NAME,... runs just the variants named. With LZMA2 set, each stream is
// compressed as qlpatch make does (the smaller of deflate and LZMA2). With DUMP set,
// writes each variant's streams to DUMP.<variant>.<stream number> so that other
// coders can be tried on them (NODEFLATE: without compressing them).
//   make2_tuning FRENCH SPANISH [FRENCH SPANISH ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/qlpatch/common/input_snapshot.h"
#include "tools/qlpatch/format2/writer.h"

using namespace quillmere;

namespace {

// One row of the comparison. `change` edits a Tuning that main has just default-constructed, so a
// variant states only how it departs from the defaults and cannot inherit anything from the
// variant before it. `name` is also what ONLY is matched against and a part of the dump file
// names, so it has to be unique and free of commas.
struct Variant {
  std::string name;
  std::function<void(format2::Tuning&)> change;
};

// Uses the steady clock, so a change of the system time during a long run cannot distort a figure.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Replaces a file already at `path`. When the path cannot be opened nothing is written and the
// measurements go on.
void dump(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

// Whether `name` is one of the comma-separated names in `list`.
bool listed(const std::string& list, const std::string& name) {
  // `from` is where the current name starts. It never passes the list's end: after a trailing
  // comma it equals the size, which compare accepts as an empty piece.
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    // Compares the whole piece between commas, so "gap-32" does not select "gap-32-exact-64". For
    // "defaults,aligned" the first pass compares 8 characters from 0, the second everything from
    // 9. Spaces are not trimmed, and an empty list matches none of the variants.
    if (list.compare(from, comma == std::string::npos ? std::string::npos : comma - from, name) == 0) return true;
    if (comma == std::string::npos) return false;
    from = comma + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The list's order is the order of the printed rows. With the loops below it grows to 130
  // variants, and without ONLY each pair is encoded once for every one of them.
  std::vector<Variant> variants = {{"defaults", [](format2::Tuning&) {}},
                                   {"no-extension", [](format2::Tuning& t) { t.extendCopies = false; }},
                                   {"no-near-sources", [](format2::Tuning& t) { t.nearSearchRadius = 0; }},
                                   {"near-64k", [](format2::Tuning& t) { t.nearSearchRadius = 64 << 10; }},
                                   {"near-128k", [](format2::Tuning& t) { t.nearSearchRadius = 128 << 10; }},
                                   {"near-256k", [](format2::Tuning& t) { t.nearSearchRadius = 256 << 10; }},
                                   {"choice-12", [](format2::Tuning& t) { t.choice = {12, true}; }},
                                   {"passes-3", [](format2::Tuning& t) { t.compression.passes = 3; }},
                                   {"no-far-text", [](format2::Tuning& t) { t.textForFarSteps = false; }},
                                   {"no-prediction", [](format2::Tuning& t) { t.predictReferences = false; }},
                                   {"split-references", [](format2::Tuning& t) { t.wholeReferences = false; }},
                                   {"no-function-table", [](format2::Tuning& t) { t.functionTableByFunction = false; }},
                                   {"predicted-data", [](format2::Tuning& t) { t.plainAddsOutsideCode = false; }}};
  for (uint64_t v : {32, 64, 128, 256}) {
    // The lambdas here and below capture loop values by copy, because they run long after the loop
    // variable is gone.
    variants.push_back({"gap-" + std::to_string(v), [v](format2::Tuning& t) { t.sameShiftGap = v; }});
    variants.push_back({"gap-" + std::to_string(v) + "-exact-64", [v](format2::Tuning& t) {
                          t.sameShiftGap = v;
                          t.exactRun = 64;
                        }});
  }
  for (uint64_t v : {8, 16, 24, 32, 48, 96, 128, 1024, 65536}) {
    variants.push_back({"exact-" + std::to_string(v), [v](format2::Tuning& t) { t.exactRun = v; }});
  }
  // A full grid, 9 × 2 × 4 = 72 variants, so that the three settings can be compared in
  // combination and not just one at a time.
  for (uint64_t e : {4, 8, 12, 16, 24, 32, 48, 64, 128}) {
    for (uint64_t g : {24, 256}) {
      for (uint64_t share : {1, 2, 3, 4}) {
        const std::string name =
            "run-" + std::to_string(e) + "-gap-" + std::to_string(g) + "-share-" + std::to_string(share);
        variants.push_back({name, [e, g, share](format2::Tuning& t) {
                              t.exactRun = e;
                              t.sameShiftGap = g;
                              t.sameShiftGapEighths = share;
                            }});
      }
    }
  }
  variants.push_back({"aligned", [](format2::Tuning& t) { t = format2::alignedTuning(t); }});
  // In the aligned variants the override follows the assignment, which replaces the whole Tuning;
  // in this order the override has the last word over whatever alignedTuning returns.
  variants.push_back({"aligned-no-function-table", [](format2::Tuning& t) {
    t = format2::alignedTuning(t);
    t.functionTableByFunction = false;
  }});
  variants.push_back({"aligned-predicted-data", [](format2::Tuning& t) {
    t = format2::alignedTuning(t);
    t.plainAddsOutsideCode = false;
  }});
  variants.push_back({"aligned-split-references", [](format2::Tuning& t) {
                        t = format2::alignedTuning(t);
                        t.wholeReferences = false;
                      }});
  variants.push_back({"aligned-margin-0", [](format2::Tuning& t) {
                        t = format2::alignedTuning(t);
                        t.keepShiftMargin = 0;
                      }});
  variants.push_back({"aligned-no-literals", [](format2::Tuning& t) {
                        t = format2::alignedTuning(t);
                        t.absorbLiterals = false;
                      }});
  variants.push_back({"aligned-split", [](format2::Tuning& t) {
                        t = format2::alignedTuning(t);
                        t.splitAbsorbed = true;
                      }});
  // The elements are spelled as uint64_t because 1 << 40 does not fit a 32-bit int and a braced
  // list needs a single element type. The last name, aligned-exact-1099511627776, is wider than
  // the 22-character name column and pushes its row to the right.
  for (uint64_t e : {uint64_t{256}, uint64_t{512}, uint64_t{4096}, uint64_t{1} << 40}) {
    variants.push_back({"aligned-exact-" + std::to_string(e), [e](format2::Tuning& t) {
                          t = format2::alignedTuning(t);
                          t.exactRun = e;
                        }});
  }
  for (uint64_t g : {16384, 65536}) {
    variants.push_back({"aligned-gap-" + std::to_string(g), [g](format2::Tuning& t) {
                          t = format2::alignedTuning(t);
                          t.sameShiftGap = g;
                        }});
  }
  for (uint64_t m : {4, 6, 12, 16, 32, 64}) {
    variants.push_back({"aligned-margin-" + std::to_string(m), [m](format2::Tuning& t) {
                          t = format2::alignedTuning(t);
                          t.keepShiftMargin = m;
                        }});
  }
  for (uint64_t e : {256, 1024, 1 << 30}) {
    for (uint64_t g : {256, 1024, 4096}) {
      variants.push_back({"exact-" + std::to_string(e) + "-gap-" + std::to_string(g), [e, g](format2::Tuning& t) {
                            t.exactRun = e;
                            t.sameShiftGap = g;
                          }});
    }
  }
  // Null when unset, which runs every variant. A name in ONLY that matches no variant is passed
  // over without a message.
  const char* only = std::getenv("ONLY");
  const char* dumpTo = std::getenv("DUMP");
  // With NODEFLATE set, the streams are not compressed (their sizes print as 0): for
  // trying other coders on the dumped streams quickly.
  const bool noDeflate = std::getenv("NODEFLATE") != nullptr;
  // Only the variable's presence counts, so LZMA2=0 turns it on too. It is tested before NODEFLATE
  // below and wins when both are set.
  const bool smallest = std::getenv("LZMA2") != nullptr;
  // Takes arguments two at a time; a last one without a partner is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    auto french = readSnapshot(realFileSystem(), NamedInput{argv[i], "el archivo francés"});
    auto spanish = readSnapshot(realFileSystem(), NamedInput{argv[i + 1], "el archivo español"});
    if (!french || !spanish) {
      std::fprintf(stderr, "cannot read %s or %s\n", argv[i], argv[i + 1]);
      return 1;
    }
    const auto source = french->bytes();
    const auto target = spanish->bytes();
    const auto runStart = std::chrono::steady_clock::now();
    // Does not depend on the tuning, so it is done once per pair, shared by all variants and timed
    // apart from them.
    const auto runs = findSharedRuns(source, target);
    std::printf("%s -> %s: runs found in %.2f s\n", argv[i], argv[i + 1], secondsSince(runStart));
    for (const Variant& variant : variants) {
      if (only != nullptr && !listed(only, variant.name)) continue;
      format2::Tuning tuning;
      variant.change(tuning);
      // The time printed for a variant covers choosing steps, encoding and compressing, but not
      // the dump, which comes after the row is printed.
      const auto start = std::chrono::steady_clock::now();
      const auto steps = chooseSteps(runs, target.size(), tuning.choice);
      const format2::BodyStreams streams = format2::encodeBody(source, target, steps, tuning);
      std::string parts;
      // Starts from a part that is the same for every variant, so totals differ only by the packed
      // streams. With NODEFLATE alone the total stays at this constant.
      size_t total = 88 + format2::bodyPrefixSize;
      // With LZMA2 set, each section as qlpatch make writes it: the smaller of deflate
      // and LZMA2 (its size read back from the body's prefix).
      std::vector<uint8_t> body;
      if (smallest) body = format2::compressBody(streams, tuning.compression);
      for (size_t k = 0; k < format2::streamCount; ++k) {
        size_t packed = 0;
        if (smallest) {
          // Reads stream k's length as eight big-endian bytes from offset 8 * k: six zeros, then 1
          // and 44, give 1 * 256 + 44 = 300.
          for (size_t b = 0; b < 8; ++b) packed = packed << 8 | body[8 * k + b];
        } else if (!noDeflate) {
          packed = compressOptimal(streams.streams[k], tuning.compression).size();
        }
        total += packed;
        parts += " | " + std::string(format2::streamNames[k]) + " " + std::to_string(streams.streams[k].size()) + " -> " +
                 std::to_string(packed);
      }
      std::printf("  %-22s %11zu%s | %llu copies %llu adds %llu literal runs | %.2f s\n", variant.name.c_str(), total,
                  parts.c_str(), static_cast<unsigned long long>(streams.copies),
                  static_cast<unsigned long long>(streams.adds), static_cast<unsigned long long>(streams.literalRuns),
                  secondsSince(start));
      // Shows each row as soon as it is ready, even when stdout is a file or a pipe and would
      // otherwise be held in a buffer.
      std::fflush(stdout);
      if (dumpTo != nullptr) {
        // The pair is not part of the name, so after several pairs the files hold the last pair's
        // streams. DUMP=out gives out.defaults.0 for the first stream of the defaults.
        const std::string base = std::string(dumpTo) + "." + variant.name;
        for (size_t k = 0; k < format2::streamCount; ++k) dump(base + "." + std::to_string(k), streams.streams[k]);
      }
    }
  }
  return 0;
}
