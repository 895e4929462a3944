#include "tools/qlpatch/bundle/earlier_translations.h"

#include <algorithm>
#include <map>

#include "tools/qlpatch/common/label_text.h"
#include "tools/qlpatch/installer/payload_file.h"

namespace quillmere {
namespace {

// " (Steam 1.0.3)" for a release of an earlier bundle; nothing for a single patch.
std::string named(const std::string& label) { return label.empty() ? std::string() : " (" + label + ")"; }

// The new bundle's French and Spanish digests, sorted, so that each earlier
// translation is looked up by a binary search, however many there are.
struct ReleaseDigests {
  explicit ReleaseDigests(std::span<const PatchHeader> releases) {
    for (const PatchHeader& release : releases) {
      french.push_back(release.fromHash);
      either.push_back(release.fromHash);
      either.push_back(release.toHash);
    }
    std::sort(french.begin(), french.end());
    std::sort(either.begin(), either.end());
  }
  std::vector<Digest> french;
  std::vector<Digest> either;  // French and Spanish
};

// Each Spanish executable of `earlier` as an earlier translation under `label`.
Result<std::vector<EarlierTranslation>> translationsOf(const std::string& label, const Payload& earlier,
                                                       const ReleaseDigests& releases) {
  std::vector<EarlierTranslation> translations;
  for (const PatchEntry& entry : earlier.releases) {
    const PatchHeader& header = entry.header;
    const bool frenchKnown = std::binary_search(releases.french.begin(), releases.french.end(), header.fromHash);
    if (!frenchKnown) {
      return Error("la traducción anterior" + named(entry.label) +
                   " es de una versión francesa que no está en este paquete, así que el instalador no podría "
                   "actualizarla: SHA-256 " + hexDigest(header.fromHash));
    }
    const bool current = std::binary_search(releases.either.begin(), releases.either.end(), header.toHash);
    if (current) {
      return Error("la traducción anterior" + named(entry.label) +
                   " es un archivo de una versión de este paquete: SHA-256 " + hexDigest(header.toHash));
    }
    translations.push_back({label, header.toHash, header.toSize, header.fromHash});
  }
  return translations;
}

}  // namespace

Result<BundleArguments> splitBundleArguments(std::span<const std::string> arguments) {
  BundleArguments split;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != anteriorOption) {
      split.releases.push_back(arguments[i]);
      continue;
    }
    if (i + 1 == arguments.size()) {
      return Error("falta el \"ETIQUETA=ARCHIVO\" después de " + std::string(anteriorOption));
    }
    split.anterior.push_back(arguments[++i]);
  }
  return split;
}

Result<Bytes> readEarlierPayload(FileSystem& fileSystem, const std::string& path) {
  return readPayloadFile(fileSystem, path);
}

std::vector<NamedInput> earlierInputs(std::span<const std::string> texts) {
  std::vector<NamedInput> inputs;
  for (const std::string& text : texts) {
    const size_t equals = text.find('=');
    if (equals != std::string::npos) inputs.push_back({text.substr(equals + 1), "el archivo de " + shownEscaped(text)});
  }
  return inputs;
}

Result<std::vector<EarlierTranslation>> readEarlierTranslations(FileSystem& fileSystem,
                                                                std::span<const std::string> texts,
                                                                std::span<const PatchHeader> releases) {
  const ReleaseDigests known(releases);
  std::vector<EarlierTranslation> all;
  std::map<Digest, std::string> givenBy;  // the text each Spanish digest of `all` came from
  for (const std::string& text : texts) {
    auto fail = [&](const Error& error) { return Error::wrap(shownEscaped(text), error); };
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return fail(Error("falta el \"=\" entre la etiqueta y el archivo"));
    const std::string label = text.substr(0, equals);
    if (auto checked = checkLabel(label); !checked) return fail(checked.error());
    auto bytes = readEarlierPayload(fileSystem, text.substr(equals + 1));
    if (!bytes) return fail(bytes.error());
    auto payload = readPayload(*bytes);
    if (!payload) return fail(payload.error());
    auto translations = translationsOf(label, *payload, known);
    if (!translations) return fail(translations.error());
    for (EarlierTranslation& translation : *translations) {
      auto [given, added] = givenBy.emplace(translation.spanishHash, text);
      if (!added) {
        return Error(shownEscaped(text) + ": da la misma traducción anterior que " + shownEscaped(given->second));
      }
      all.push_back(std::move(translation));
    }
  }
  return all;
}

}  // namespace quillmere
