/*
 * Turns the arguments of `bundle` into one bundle file, in memory first and on disk last. Each
 * release is read, checked by itself and then compared with those read before it; the headers
 * gathered this way decide which earlier translations are acceptable. The bundle is encoded and
 * read back before the output is touched, so an error in any of those steps returns with nothing
 * written. Warnings and the closing summary are printed only once the file is in place.
 */
#include "tools/qlpatch/bundle/bundle_command.h"

#include <algorithm>
#include <vector>

#include "patcher/patch/container.h"
#include "tools/qlpatch/bundle/bundle_writer.h"
#include "tools/qlpatch/bundle/earlier_translations.h"
#include "tools/qlpatch/check/patch_body.h"
#include "tools/qlpatch/common/label_text.h"
#include "tools/qlpatch/common/output_file.h"
#include "tools/qlpatch/common/patch_file.h"

namespace quillmere {
namespace {

// One "ETIQUETA=PARCHE" argument of `bundle`, read and checked.
struct BundleArgument {
  std::string text;   // as messages show it (shownEscaped())
  std::string label;
  std::string path;
  Bytes container;
  PatchHeader header;
};

// The first "=" divides the text, so "Steam=a=b.qlp" gives the label "Steam" and the path
// "a=b.qlp", and a label can never hold "=" itself. The label is checked before the file is
// opened, so a bad one is reported without reading anything. Errors come back without the
// argument's name; bundle() adds it.
Result<BundleArgument> readBundleArgument(FileSystem& files, const std::string& text) {
  BundleArgument argument{shownEscaped(text), {}, {}, {}, {}};
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return Error("falta el \"=\" entre la etiqueta y el parche");
  argument.label = text.substr(0, equals);
  argument.path = text.substr(equals + 1);
  if (auto label = checkLabel(argument.label); !label) return label.error();
  auto container = readPatchFile(files, argument.path);
  if (!container) return container.error();
  argument.container = std::move(*container);
  // Only a single container goes into a bundle, and only one whose whole stream reads.
  const std::span<const uint8_t> leading(argument.container.data(),
                                         std::min(argument.container.size(), bundleMagic.size()));
  // The view above is cut to the container's length, so a file shorter than the magic compares
  // unequal here and is left for parseHeader() to judge.
  if (std::equal(leading.begin(), leading.end(), bundleMagic.begin(), bundleMagic.end())) {
    return Error("es un paquete; un paquete se hace con parches de \"qlpatch make\"");
  }
  auto header = parseHeader(argument.container);
  if (!header) return header.error();
  if (auto counted = checkPatchBody(*header); !counted) return counted.error();
  argument.header = *header;
  return argument;
}

// "1 versión", "2 versiones".
std::string versions(size_t count) { return std::to_string(count) + (count == 1 ? " versión" : " versiones"); }

}  // namespace

Result<void> bundle(FileSystem& files, const std::string& outputPath, std::span<const std::string> allTexts,
                    LineWriter& out) {
  auto split = splitBundleArguments(allTexts);
  if (!split) return split.error();
  const std::vector<std::string>& texts = split->releases;
  if (texts.empty()) return Error("un paquete necesita al menos un \"ETIQUETA=PARCHE\"");
  std::vector<BundleArgument> arguments;
  for (const std::string& text : texts) {
    auto argument = readBundleArgument(files, text);
    if (!argument) return Error::wrap(shownEscaped(text), argument.error());
    // Comparing with each release already accepted covers every pair: a third argument is checked
    // against the first and the second. These errors name both arguments themselves, so they are
    // not wrapped.
    for (const BundleArgument& earlier : arguments) {
      if (auto agree = checkReleasesAgree(earlier.text, PatchEntry{earlier.label, earlier.header}, argument->text,
                                          PatchEntry{argument->label, argument->header});
          !agree) {
        return agree.error();
      }
    }
    arguments.push_back(std::move(*argument));
  }
  std::vector<NamedInput> inputs;
  for (const BundleArgument& argument : arguments) inputs.push_back({argument.path, "el parche de " + argument.text});
  for (NamedInput& input : earlierInputs(split->anterior)) inputs.push_back(std::move(input));
  if (auto refused = checkOutputIsNoInput(files, outputPath, inputs); !refused) return refused.error();

  std::vector<PatchHeader> headers;
  for (const BundleArgument& argument : arguments) headers.push_back(argument.header);
  auto earlier = readEarlierTranslations(files, split->anterior, headers);
  if (!earlier) return earlier.error();

  // Each entry's container is a view of the bytes in `arguments`, which must stay alive and
  // unchanged until encodeBundle() has returned.
  std::vector<BundleEntry> entries;
  entries.reserve(arguments.size());
  for (const BundleArgument& argument : arguments) entries.push_back({argument.label, argument.container});
  const std::vector<uint8_t> encoded = encodeBundle(entries, *earlier);
  if (auto read = readPayload(encoded); !read) return read.error();  // reads as the installer reads it

  if (auto written = writeInPlaceOf(files, outputPath, [&](const std::string& temporaryPath) {
        return files.writeWholeFile(temporaryPath, encoded);
      });
      !written) {
    return written.error();
  }
  for (const BundleArgument& argument : arguments) {
    if (auto warning = garbledLabelWarning(argument.label)) out.writeLine(*warning);
  }
  for (const std::string& text : split->anterior) {
    // A text without "=" has already failed in readEarlierTranslations(), so find() gives the end
    // of the label here.
    if (auto warning = garbledLabelWarning(text.substr(0, text.find('=')))) out.writeLine(*warning);
  }
  std::string done = outputPath + ": paquete de " + versions(arguments.size());
  // Counts translations, not `--anterior` arguments: one file holding two releases adds 2, and
  // those it carries itself are added unless already listed.
  if (!earlier->empty()) {
    done += ", que actualiza " + std::to_string(earlier->size()) +
            (earlier->size() == 1 ? " traducción anterior" : " traducciones anteriores");
  }
  out.writeLine(done + ", " + std::to_string(encoded.size()) + " bytes");
  return success();
}

Result<void> checkReleasesAgree(const std::string& earlierName, const PatchEntry& earlier,
                                const std::string& laterName, const PatchEntry& later) {
  // Tested first, so two patches equal in both digests are reported as the same French release,
  // and the last check meets only differing French files, as its message says.
  if (later.header.fromHash == earlier.header.fromHash) {
    return Error(laterName + ": es para la misma versión francesa que " + earlierName);
  }
  if (later.label == earlier.label) return Error(laterName + ": tiene la misma etiqueta que " + earlierName);
  // This check and the next apply one rule in both directions, since either release may be the one
  // given first.
  if (later.header.fromHash == earlier.header.toHash) {
    return Error(laterName + ": su versión francesa es la versión española de " + earlierName);
  }
  if (later.header.toHash == earlier.header.fromHash) {
    return Error(laterName + ": su versión española es la versión francesa de " + earlierName);
  }
  // Two French files that give one Spanish file: one of them is most likely an earlier
  // translation given as a release, whose players would get it as their French copy.
  if (later.header.toHash == earlier.header.toHash) {
    return Error(laterName + ": da el mismo archivo español que " + earlierName +
                 " desde otro archivo francés; si uno de los dos \"franceses\" es una traducción anterior, quítalo "
                 "de aquí y nómbralo con --anterior \"ETIQUETA=ARCHIVO\"");
  }
  return success();
}

}  // namespace quillmere
