// The translators' differ: whatever the two files, the runs it finds must hold equal
// bytes in both, each kind of them in target order without overlaps, and the steps of
// every choice must rebuild the Spanish file from the French one exactly, and so must
// the version-2 body written from them, read back with the engine's own decoder.
// Byte 0 picks how the Spanish file is made (bit 0); bytes 1-2 are the French file's
// length, then come its bytes. The rest is the Spanish file itself, or, with bit 0
// set, three-byte commands over the French file: a first byte with its top bit set
// copies (its low six bits) + 1 bytes from the offset in the next two, any other
// gives the next two bytes as they are.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "patcher/patch/format2/reader.h"
#include "tools/qlpatch/differ/differ.h"
#include "tools/qlpatch/format1/writer.h"
#include "tools/qlpatch/format2/predicted_references.h"
#include "tools/qlpatch/format2/writer.h"

namespace {

using quillmere::DeltaStep;
using quillmere::SharedRun;

std::vector<uint8_t> rebuild(const std::vector<DeltaStep>& steps, const std::vector<uint8_t>& source,
                             const std::vector<uint8_t>& target) {
  std::vector<uint8_t> out;
  for (const DeltaStep& step : steps) {
    if (step.isCopy) {
      if (step.sourceOffset > source.size() || step.length > source.size() - step.sourceOffset) std::abort();
      out.insert(out.end(), source.begin() + static_cast<ptrdiff_t>(step.sourceOffset),
                 source.begin() + static_cast<ptrdiff_t>(step.sourceOffset + step.length));
    } else {
      if (step.targetOffset > target.size() || step.length > target.size() - step.targetOffset) std::abort();
      out.insert(out.end(), target.begin() + static_cast<ptrdiff_t>(step.targetOffset),
                 target.begin() + static_cast<ptrdiff_t>(step.targetOffset + step.length));
    }
  }
  return out;
}

// The target as format2::Reader reads `body` over `source`; aborts when it is not sound.
std::vector<uint8_t> rebuild2(const std::vector<uint8_t>& body, const std::vector<uint8_t>& source) {
  using namespace quillmere;
  auto reader = format2::Reader::open(body, source.size());
  if (!reader) std::abort();
  std::vector<uint8_t> out;
  format2::ReferencePredictor predictor;
  for (;;) {
    auto operation = (*reader)->next();
    if (!operation) std::abort();
    if (operation->kind == format2::Kind::end) break;
    if (operation->kind == format2::Kind::predictedAdd) {
      std::vector<uint8_t> differences;
      while (differences.size() < operation->length) {
        auto bytes = (*reader)->differences(operation->length - differences.size());
        if (!bytes) std::abort();
        differences.insert(differences.end(), bytes->begin(), bytes->end());
      }
      format2::appendPredictedAdd(source, operation->sourceOffset, differences, out.size(), predictor, out);
      continue;
    }
    for (uint64_t done = 0; done < operation->length;) {
      if (operation->kind == format2::Kind::copy) {
        out.push_back(source[operation->sourceOffset + done++]);
        continue;
      }
      auto bytes = operation->kind == format2::Kind::add ? (*reader)->differences(operation->length - done)
                                                 : (*reader)->literals(operation->length - done);
      if (!bytes) std::abort();
      for (size_t i = 0; i < bytes->size(); ++i, ++done) {
        out.push_back(operation->kind == format2::Kind::add
                          ? static_cast<uint8_t>(source[operation->sourceOffset + done] + (*bytes)[i])
                          : (*bytes)[i]);
      }
    }
  }
  if (!(*reader)->finish()) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool commands = (data[0] & 1) != 0;
  const size_t sourceSize = std::min<size_t>((size_t{data[1]} << 8) | data[2], size - 3);
  const std::vector<uint8_t> source(data + 3, data + 3 + sourceSize);
  const uint8_t* rest = data + 3 + sourceSize;
  const size_t restSize = size - 3 - sourceSize;
  std::vector<uint8_t> target;
  if (!commands) {
    target.assign(rest, rest + restSize);
  } else {
    for (size_t i = 0; i + 3 <= restSize; i += 3) {
      const size_t offset = (size_t{rest[i + 1]} << 8) | rest[i + 2];
      if ((rest[i] & 0x80) != 0 && !source.empty()) {
        const size_t from = offset % source.size();
        const size_t length = std::min<size_t>((rest[i] & 0x3f) + 1, source.size() - from);
        target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                      source.begin() + static_cast<ptrdiff_t>(from + length));
      } else {
        target.insert(target.end(), rest + i + 1, rest + i + 3);
      }
    }
  }

  const std::vector<SharedRun> runs = quillmere::findSharedRuns(source, target);
  for (const bool secondSearch : {true, false}) {
    uint64_t end = 0;
    for (const SharedRun& run : runs) {
      if (run.shortWindow && run.firstSearchOnly) std::abort();
      if (run.targetOffset > target.size() || run.length > target.size() - run.targetOffset ||
          run.sourceOffset > source.size() || run.length > source.size() - run.sourceOffset ||
          std::memcmp(source.data() + run.sourceOffset, target.data() + run.targetOffset, run.length) != 0) {
        std::abort();
      }
      if (secondSearch ? run.firstSearchOnly : run.shortWindow) continue;
      if (run.targetOffset < end) std::abort();
      end = run.targetOffset + run.length;
    }
  }
  for (const quillmere::StepChoice& choice : quillmere::format1::Tuning{}.choicesTried) {
    if (rebuild(quillmere::chooseSteps(runs, target.size(), choice), source, target) != target) std::abort();
  }
  if (rebuild(quillmere::computeDelta(source, target), source, target) != target) std::abort();
  quillmere::format2::Tuning tuning;
  tuning.compression = {4096, 8, 1};  // quick: the streams' meaning is what is checked
  const auto steps = quillmere::chooseSteps(runs, target.size(), tuning.choice);
  for (const quillmere::format2::Tuning& variant : {tuning, quillmere::format2::alignedTuning(tuning)}) {
    const auto body = quillmere::format2::compressBody(quillmere::format2::encodeBody(source, target, steps, variant), variant.compression);
    if (rebuild2(body, source) != target) std::abort();
  }
  return 0;
}
