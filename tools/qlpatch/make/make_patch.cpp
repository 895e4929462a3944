#include "tools/qlpatch/make/make_patch.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "patcher/patch/progress_figure.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/bundle/earlier_translations.h"
#include "tools/qlpatch/check/self_check.h"
#include "tools/qlpatch/common/input_snapshot.h"
#include "tools/qlpatch/common/output_file.h"
#include "tools/qlpatch/common/workers.h"

namespace quillmere {
namespace {

// "0,192": a share in percent with a decimal comma, as the tool's Spanish texts write it.
std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  std::string shown = text;
  for (char& c : shown) {
    if (c == '.') c = ',';
  }
  return shown;
}

// A file that could not be read, or that changed while it was read.
Error readFailure(const NamedInput& input, const Error& error) {
  if (error.isKind(ErrorKind::changed)) return error;
  return Error::wrap("no se ha podido leer " + input.role, error);
}

// The patch made failed its check, for `cause`.
Error checkFailure(const Error& cause) { return Error::wrap("el parche hecho no supera la comprobación", cause); }

// first() and second() run at once, on two threads.
template <typename First, typename Second>
auto atOnce(const First& first, const Second& second) {
  std::optional<decltype(first())> firstResult;
  std::optional<decltype(second())> secondResult;
  onEachPart(2, [&](size_t part) {
    if (part == 0) firstResult = first();
    if (part == 1) secondResult = second();
  });
  return std::pair(std::move(*firstResult), std::move(*secondResult));
}

// Both files read again while the engine rebuilds the Spanish file, compared with what
// the patch was made from: the French one also gives the digest and size the installer
// will find for it.
class SecondReading {
 public:
  SecondReading(FileSystem& files, NamedInput frenchInput, std::span<const uint8_t> french, NamedInput spanishInput,
                std::span<const uint8_t> spanish)
      : files_(files),
        frenchInput_(std::move(frenchInput)),
        french_(french),
        spanishInput_(std::move(spanishInput)),
        spanish_(spanish) {}

  // Reads both at once; again if called again.
  void read() {
    auto [french, spanish] = atOnce([&] { return confirmUnchanged(files_, frenchInput_, french_, HashAgain::yes); },
                                    [&] { return confirmUnchanged(files_, spanishInput_, spanish_, HashAgain::no); });
    frenchAgain_ = std::move(french);
    spanishAgain_ = std::move(spanish);
  }

  // The error of a file read again that changed, the French first: it is told as such,
  // rather than as whatever the check or the header ran into because of it.
  std::optional<Error> changed() const {
    for (const auto* again : {&frenchAgain_, &spanishAgain_}) {
      if (*again && !**again && (**again).error().isKind(ErrorKind::changed)) return (**again).error();
    }
    return std::nullopt;
  }

  // Why the files as read again cannot be trusted, the French first: not read, or an
  // error reading it.
  std::optional<Error> failure() const {
    for (const auto* again : {&frenchAgain_, &spanishAgain_}) {
      if (!*again) return Error("no se han vuelto a leer los archivos");
      if (!**again) return (**again).error();
    }
    return std::nullopt;
  }

  // The French file as read again; all zeros and 0 when it was not read whole, which
  // failure() tells.
  InputOnDisk french() const {
    if (!frenchAgain_ || !*frenchAgain_) return InputOnDisk{};
    return **frenchAgain_;
  }

 private:
  FileSystem& files_;
  NamedInput frenchInput_;
  std::span<const uint8_t> french_;
  NamedInput spanishInput_;
  std::span<const uint8_t> spanish_;
  std::optional<Result<InputOnDisk>> frenchAgain_;
  std::optional<Result<InputOnDisk>> spanishAgain_;
};

}  // namespace

Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const PatchTuning& tuning, const DeltaProgress& progress,
                                            const ContainerCheck& check) {
  switch (tuning.format) {
    case FormatVersion::one:
      return format1::buildContainer(source, target, tuning.delta, tuning.format1, progress, check);
    case FormatVersion::two:
      return format2::buildContainer(source, target, tuning.delta, tuning.format2, progress, check);
  }
  return Error("versión de formato desconocida");
}

const Error& errSameFiles() {
  static const Error error(
      "el archivo francés y el español son iguales (el mismo contenido): da primero el Quillmere.exe francés "
      "original y después el traducido");
  return error;
}

Result<void> makePatch(FileSystem& files, const std::string& frenchPath,
                       const std::string& spanishPath, const std::string& outputPath,
                       LineWriter& out, LineWriter* status, const PatchTuning& tuning,
                       std::span<const EarlierTranslation> earlier) {
  // A slip of the arguments must not put the patch, nor its temporary file, in place
  // of a file it is made from.
  const NamedInput frenchInput{frenchPath, "el archivo francés"};
  const NamedInput spanishInput{spanishPath, "el archivo español"};
  const NamedInput inputs[] = {frenchInput, spanishInput};
  if (auto refused = checkOutputIsNoInput(files, outputPath, inputs); !refused) {
    return Error::wrap("no se ha podido escribir el parche", refused.error());
  }
  // Both at once: copying them into memory is much of the time a small change takes.
  auto [frenchFile, spanishFile] = atOnce([&] { return readSnapshot(files, frenchInput); },
                                          [&] { return readSnapshot(files, spanishInput); });
  if (!frenchFile) return readFailure(frenchInput, frenchFile.error());
  if (!spanishFile) return readFailure(spanishInput, spanishFile.error());
  const std::span<const uint8_t> french = frenchFile->bytes();
  const std::span<const uint8_t> spanish = spanishFile->bytes();
  // Mistakes that would give players a patch that does nothing, or that puts an earlier
  // translation where the French copy belongs.
  if (std::ranges::equal(french, spanish)) return errSameFiles();
  std::optional<Digest> frenchDigest;
  for (const EarlierTranslation& translation : earlier) {
    if (translation.spanishSize != french.size()) continue;
    if (!frenchDigest) frenchDigest = sha256Of(french);
    if (*frenchDigest == translation.spanishHash) {
      return Error("el archivo francés es la traducción anterior (" + translation.label +
                   "), no el juego francés: haz el parche desde el Quillmere.exe francés original (el que el "
                   "instalador guarda como \"Quillmere (original FR).exe\")");
    }
  }

  const uint64_t spanishSize = spanish.size();
  std::optional<ProgressFigure> making;
  DeltaProgress progress;
  if (status != nullptr && spanishSize > 0) {
    making.emplace(*status, std::chrono::steady_clock::now, [](int percent) {
      return "haciendo el parche: " + std::to_string(percent) + " % del archivo español";
    });
    progress = [&making, spanishSize](uint64_t covered) { making->update(covered, spanishSize); };
  }
  SecondReading again(files, frenchInput, french, spanishInput, spanish);
  // It gives the French file's digest as read again from disk, for the header: the
  // bytes read were compared with those the patch was made from. A file not read again
  // leaves the digest unknown; what went wrong is told below.
  const auto check = [&](std::span<const uint8_t> made) -> Result<Digest> {
    if (status != nullptr) status->showProgress("comprobando el parche con el motor del instalador");
    Result<void> checked = success();
    onEachPart(2, [&](size_t part) {
      if (part == 0) checked = checkPatch(files, frenchPath, made, spanish);
      if (part == 1) again.read();
    });
    if (!checked) {
      // A change in the middle of the check shows once the files are read whole again.
      if (!again.changed()) again.read();
      if (auto change = again.changed()) return *change;
      return checkFailure(checked.error());
    }
    return again.french().digest;
  };
  auto container = buildContainer(french, spanish, tuning, progress, check);
  if (status != nullptr) status->clearProgress();
  if (!container) return container.error();
  if (auto change = again.changed()) return *change;
  if (auto failure = again.failure()) return checkFailure(*failure);
  // The header is finished only now: that it holds the French file's digest and size
  // as read again is checked here.
  if (auto source = checkSource(*container, again.french().digest, again.french().size); !source) {
    return checkFailure(source.error());
  }

  if (auto written = writeInPlaceOf(files, outputPath, [&](const std::string& temporaryPath) {
        return files.writeWholeFile(temporaryPath, *container);
      });
      !written) {
    return Error::wrap("no se ha podido escribir el parche", written.error());
  }
  out.writeLine("comprobado: el parche aplicado al archivo francés con el motor del instalador "
                "da el archivo español");
  std::string size = outputPath + ": " + std::to_string(container->size()) + " bytes";
  if (spanishSize > 0) {
    size += ", " + percent(container->size(), spanishSize) + " % de los " +
            std::to_string(spanishSize) + " bytes del archivo español";
  }
  out.writeLine(size);
  return success();
}

}  // namespace quillmere

namespace quillmere {

std::optional<MakeRequest> parseMakeArguments(std::span<const std::string> arguments) {
  MakeRequest request;
  bool formatSeen = false;
  std::vector<std::string> paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const bool hasValue = i + 1 < arguments.size();
    if (arguments[i] == "--formato" && !formatSeen && hasValue &&
        (arguments[i + 1] == "1" || arguments[i + 1] == "2")) {
      formatSeen = true;
      request.format = arguments[++i] == "1" ? FormatVersion::one : FormatVersion::two;
    } else if (arguments[i] == anteriorOption && hasValue) {
      request.anterior.push_back(arguments[++i]);
    } else if (paths.size() < 3 && !arguments[i].starts_with("--")) {
      paths.push_back(arguments[i]);
    } else {
      return std::nullopt;
    }
  }
  if (paths.size() != 3) return std::nullopt;
  request.frenchPath = paths[0];
  request.spanishPath = paths[1];
  request.outputPath = paths[2];
  return request;
}

Result<void> makeCommand(FileSystem& files, const MakeRequest& request, LineWriter& out, LineWriter* status) {
  auto earlier = readAllEarlierTranslations(files, request.anterior);
  if (!earlier) return earlier.error();
  PatchTuning tuning;
  tuning.format = request.format;
  return makePatch(files, request.frenchPath, request.spanishPath, request.outputPath, out, status, tuning, *earlier);
}

}  // namespace quillmere
