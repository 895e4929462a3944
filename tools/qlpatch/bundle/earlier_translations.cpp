#include "tools/qlpatch/bundle/earlier_translations.h"

#include <algorithm>
#include <map>
#include <set>

#include "tools/qlpatch/common/label_text.h"
#include "tools/qlpatch/installer/payload_file.h"

namespace quillmere {
namespace {

// " (Steam 1.0.3)" for a release of an earlier bundle; nothing for a single patch.
std::string named(const std::string& label) { return label.empty() ? std::string() : " (" + label + ")"; }

// Each Spanish executable of `earlier` as an earlier translation under `label`.
std::vector<EarlierTranslation> translationsOf(const std::string& label, const Payload& earlier) {
  std::vector<EarlierTranslation> translations;
  for (const PatchEntry& entry : earlier.releases) {
    const PatchHeader& header = entry.header;
    translations.push_back({label, header.toHash, header.toSize, header.fromHash});
  }
  return translations;
}

// The new bundle's French and Spanish digests, sorted, so that each earlier
// translation is looked up by a binary search, however many there are.
struct ReleaseDigests {
  explicit ReleaseDigests(std::span<const PatchHeader> releases) {
    for (const PatchHeader& release : releases) {
      french.push_back(release.fromHash);
      spanish.push_back(release.toHash);
    }
    std::sort(french.begin(), french.end());
    std::sort(spanish.begin(), spanish.end());
  }
  bool isFrench(const Digest& digest) const { return std::binary_search(french.begin(), french.end(), digest); }
  bool isSpanish(const Digest& digest) const { return std::binary_search(spanish.begin(), spanish.end(), digest); }
  std::vector<Digest> french;
  std::vector<Digest> spanish;
};

// Fails when `translation` cannot be updated by a bundle of `releases`: made from a
// French release the bundle does not have, or one of the bundle's own files. `named`
// tells which translation, for the message.
Result<void> checkUpdatable(const EarlierTranslation& translation, const std::string& named,
                            const ReleaseDigests& releases) {
  // The translator's slip that hurts players: an earlier Spanish file given as a release's
  // French one would be installed as the French copy.
  if (releases.isFrench(translation.spanishHash)) {
    return Error("la traducción anterior" + named +
                 " es el archivo francés de una versión de este paquete: haz su parche desde el Quillmere.exe "
                 "francés original (el que el instalador guarda como \"Quillmere (original FR).exe\"), no desde "
                 "la traducción: SHA-256 " + hexDigest(translation.spanishHash));
  }
  if (!releases.isFrench(translation.frenchHash)) {
    return Error("la traducción anterior" + named +
                 " es de una versión francesa que no está en este paquete, así que el instalador no podría "
                 "actualizarla: SHA-256 " + hexDigest(translation.frenchHash));
  }
  if (releases.isSpanish(translation.spanishHash)) {
    return Error("la traducción anterior" + named + " es un archivo de una versión de este paquete: SHA-256 " +
                 hexDigest(translation.spanishHash));
  }
  return success();
}

// The payload of the "ETIQUETA=ARCHIVO" `text`, and its label.
Result<std::pair<std::string, Payload>> readNamedPayload(FileSystem& fileSystem, const std::string& text,
                                                         Bytes& bytes) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return Error("falta el \"=\" entre la etiqueta y el archivo");
  const std::string label = text.substr(0, equals);
  if (auto checked = checkLabel(label); !checked) return checked.error();
  auto read = readEarlierPayload(fileSystem, text.substr(equals + 1));
  if (!read) return read.error();
  bytes = std::move(*read);
  auto payload = readPayload(bytes);
  if (!payload) return payload.error();
  return std::pair(label, std::move(*payload));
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
    // The next argument is taken whatever it holds, even a second "--anterior", which
    // readEarlierTranslations() then refuses for want of "=".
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
    // A text with no "=" is passed over, since readEarlierTranslations() reports it. The split is
    // at the first "=", so a path may contain one and a label may not.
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
  std::vector<EarlierTranslation> carried;  // those the files named list themselves
  for (const std::string& text : texts) {
    auto fail = [&](const Error& error) { return Error::wrap(shownEscaped(text), error); };
    Bytes bytes;
    auto read = readNamedPayload(fileSystem, text, bytes);
    if (!read) return fail(read.error());
    const auto& [label, payload] = *read;
    std::vector<EarlierTranslation> own = translationsOf(label, payload);
    for (size_t i = 0; i < own.size(); ++i) {
      EarlierTranslation& translation = own[i];
      if (auto updatable = checkUpdatable(translation, named(payload.releases[i].label), known); !updatable) {
        return fail(updatable.error());
      }
      auto [given, added] = givenBy.emplace(translation.spanishHash, text);
      if (!added) {
        return Error(shownEscaped(text) + ": da la misma traducción anterior que " + shownEscaped(given->second));
      }
      all.push_back(std::move(translation));
    }
    for (const EarlierTranslation& translation : payload.earlier) {
      if (auto updatable = checkUpdatable(translation, named(translation.label), known); !updatable) {
        return fail(updatable.error());
      }
      carried.push_back(translation);
    }
  }
  // Those an earlier file carries come after the files' own, once each: the 1.1 installer
  // and the 1.0 one may both be named, and both give 1.0.
  std::set<Digest> listed;
  for (const EarlierTranslation& translation : all) listed.insert(translation.spanishHash);
  for (EarlierTranslation& translation : carried) {
    if (listed.insert(translation.spanishHash).second) all.push_back(std::move(translation));
  }
  return all;
}

Result<std::vector<EarlierTranslation>> readAllEarlierTranslations(FileSystem& fileSystem,
                                                                   std::span<const std::string> texts) {
  std::vector<EarlierTranslation> all;
  for (const std::string& text : texts) {
    Bytes bytes;
    auto read = readNamedPayload(fileSystem, text, bytes);
    if (!read) return Error::wrap(shownEscaped(text), read.error());
    for (EarlierTranslation& translation : translationsOf(read->first, read->second)) {
      all.push_back(std::move(translation));
    }
    for (const EarlierTranslation& translation : read->second.earlier) all.push_back(translation);
  }
  return all;
}

}  // namespace quillmere
