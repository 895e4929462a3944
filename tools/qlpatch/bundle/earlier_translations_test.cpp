/*
 * Exercises the gathering of earlier translations by writing small containers to a temporary
 * directory, reading them back through the real file system and comparing the resulting entries or
 * the error text. Each container comes from two numbers, and each number serves both as the
 * repeated byte of a digest and as a file size. An expected hash or size can therefore be traced
 * straight to a call such as patch(1, 5), French 1 to Spanish 5. Tests that need files make their
 * own directory, so none depends on another.
 */
#include "tools/qlpatch/bundle/earlier_translations.h"

#include <gtest/gtest.h>

#include "tests/support/container_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/bundle/bundle_writer.h"
#include "tools/qlpatch/common/label_text.h"

namespace quillmere {
namespace {

using testing::ByteVector;
using testing::format1::makeContainer;
using testing::TempDir;

// Different bytes give different digests, so filled(5) and filled(6) tell two executables apart
// without hashing a real file.
Digest filled(uint8_t byte) {
  Digest digest;
  digest.fill(byte);
  return digest;
}

// The new bundle's releases: Steam (French 1, Spanish 2) and GOG (French 3, Spanish 4).
// Earlier patches: Steam 1.0 (1 to 5), GOG 1.0 (3 to 6).
ByteVector patch(uint8_t from, uint8_t to) { return makeContainer(filled(from), from, filled(to), to, {}); }

// A 1.1 bundle: Steam (French 1, Spanish 5), which updates translation 1.0 (Spanish
// `spanish`, made from French `french`).
ByteVector bundleWithEarlier(uint8_t spanish, uint8_t french) {
  // The bundle's own translation is fixed at Spanish 5; the parameters choose only the one it
  // carries. bundleWithEarlier(9, 1) thus makes 5 itself and lists 9, of 9 bytes, as made from
  // French 1.
  const ByteVector release = patch(1, 5);
  const BundleEntry entries[] = {{"Steam", release}};
  const EarlierTranslation earlier[] = {{"traducción 1.0", filled(spanish), spanish, filled(french)}};
  return encodeBundle(entries, earlier);
}

// Both containers must parse, because the headers are dereferenced without a test; pass what
// patch() makes.
std::vector<PatchHeader> releases(const ByteVector& steam, const ByteVector& gog) {
  return {*parseHeader(steam), *parseHeader(gog)};
}

TEST(EarlierTranslationsTest, AnteriorTakesTheArgumentAfterItWhereverItStands) {
  // The option stands first and again between two releases, so each use must take exactly one
  // argument and leave "Steam=s" and "GOG=g" in their order.
  const std::vector<std::string> arguments{"--anterior", "1.0=a", "Steam=s", "--anterior", "0.9=b", "GOG=g"};
  auto split = splitBundleArguments(arguments);
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->releases, (std::vector<std::string>{"Steam=s", "GOG=g"}));
  EXPECT_EQ(split->anterior, (std::vector<std::string>{"1.0=a", "0.9=b"}));

  // With nothing after the option there is no text to take, and the whole split fails although
  // "Steam=s" was fine.
  const std::vector<std::string> last{"Steam=s", "--anterior"};
  EXPECT_EQ(splitBundleArguments(last).error().message(), "falta el \"ETIQUETA=ARCHIVO\" después de --anterior");
}

TEST(EarlierTranslationsTest, EverySpanishExecutableOfAnEarlierFileCounts) {
  TempDir dir;
  const ByteVector steam = patch(1, 2), gog = patch(3, 4);
  // One text names a file with two releases, so it must yield two entries. Both French files, 1
  // and 3, are among the new releases, which lets both entries through.
  testing::writeFile(dir / "1.0.qlpatch", testing::makeBundle({{"Steam", patch(1, 5)}, {"GOG", patch(3, 6)}}));
  const std::vector<std::string> texts{"traducción 1.0=" + (dir / "1.0.qlpatch")};
  auto earlier = readEarlierTranslations(realFileSystem(), texts, releases(steam, gog));
  ASSERT_TRUE(earlier.ok()) << earlier.error().message();
  ASSERT_EQ(earlier->size(), 2u);
  // The label comes from the text on the command line, not from the "Steam" and "GOG" labels
  // inside the file, so both entries share it.
  EXPECT_EQ((*earlier)[0].label, "traducción 1.0");
  EXPECT_EQ((*earlier)[0].spanishHash, filled(5));
  EXPECT_EQ((*earlier)[0].spanishSize, 5u);
  EXPECT_EQ((*earlier)[0].frenchHash, filled(1));
  EXPECT_EQ((*earlier)[1].label, "traducción 1.0");
  EXPECT_EQ((*earlier)[1].spanishHash, filled(6));
  EXPECT_EQ((*earlier)[1].frenchHash, filled(3));
}

TEST(EarlierTranslationsTest, TheTranslationsAnEarlierFileUpdatesAreCarriedForward) {
  TempDir dir;
  const ByteVector steam = patch(1, 2), gog = patch(3, 4);
  testing::writeFile(dir / "1.0.qlpatch", patch(1, 9));
  // The 1.1 file makes Spanish 5 and carries Spanish 9, the same executable that the 1.0 file
  // makes.
  testing::writeFile(dir / "1.1.qlpatch", bundleWithEarlier(9, 1));
  const std::string one = "traducción 1.0=" + (dir / "1.0.qlpatch"), oneOne = "traducción 1.1=" + (dir / "1.1.qlpatch");
  const struct {
    const char* name;
    std::vector<std::string> texts;
  } cases[] = {
      {"the 1.1 file alone", {oneOne}},
      // As the guide said before 1.1 files carried 1.0: 1.0 counts once.
      {"the 1.1 file and the 1.0 one", {oneOne, one}},
  };
  // Both cases must give the same two entries. In the second, Spanish 9 arrives twice, carried by
  // the 1.1 file and as the 1.0 file's own; that overlap is merged, whereas two files making the
  // same executable themselves is an error, as Refusals shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto earlier = readEarlierTranslations(realFileSystem(), c.texts, releases(steam, gog));
    ASSERT_TRUE(earlier.ok()) << earlier.error().message();
    ASSERT_EQ(earlier->size(), 2u);
    EXPECT_EQ((*earlier)[0].label, "traducción 1.1");
    EXPECT_EQ((*earlier)[0].spanishHash, filled(5));
    // The carried entry keeps the label written inside the 1.1 bundle; in the first case no text
    // on the command line mentions 1.0.
    EXPECT_EQ((*earlier)[1].label, "traducción 1.0");
    EXPECT_EQ((*earlier)[1].spanishHash, filled(9));
    EXPECT_EQ((*earlier)[1].spanishSize, 9u);
    EXPECT_EQ((*earlier)[1].frenchHash, filled(1));
  }
  // `make` takes every one of them, with no release to check them against.
  auto all = readAllEarlierTranslations(realFileSystem(), std::vector<std::string>{oneOne});
  // Entry 1 is the carried translation, so this fails if only the file's own Spanish executables
  // are returned.
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].spanishHash, filled(9));
}

TEST(EarlierTranslationsTest, Refusals) {
  TempDir dir;
  const ByteVector steam = patch(1, 2), gog = patch(3, 4);
  // Returns the path as well, because the expected messages quote the text that holds it.
  auto file = [&](const std::string& name, const ByteVector& bytes) {
    testing::writeFile(dir / name, bytes);
    return dir / name;
  };
  // This file is sound and acceptable by itself, so the cases that use it fail only for their
  // label, or for naming it twice.
  const std::string steamOne = file("steam-1.0.qlpatch", patch(1, 5));
  const std::string otherFrench = file("otra.qlpatch", patch(7, 8));
  // Holds the very container of the Steam release, so its Spanish 2 is what the new bundle already
  // makes.
  const std::string current = file("actual.qlpatch", steam);
  // French 1 is a known release, but the result, 3, is GOG's French file: the source passes and
  // the target is what gets refused.
  const std::string toAFrenchRelease = file("a-frances.qlpatch", patch(1, 3));
  // Forty bytes end inside the 88-byte header, so the file opens and reads but cannot be parsed.
  const std::string damaged = file("danado.qlpatch", ByteVector(steam.begin(), steam.begin() + 40));
  const std::string bundleWithOther =
      file("paquete.qlpatch", testing::makeBundle({{"Steam 1.0.2", patch(9, 5)}}));
  // A 1.1 bundle whose own earlier translation (1.0) is GOG's French file.
  const std::string carriesGogFrench = file("lleva-frances.qlpatch", bundleWithEarlier(3, 1));
  // Each message begins with the escaped text at fault. When the translation comes from a bundle,
  // its label there follows in parentheses, as in "(Steam 1.0.2)", since one text can bring
  // several translations.
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::string message;  // the whole error message, or its start when it ends in "..."
  } cases[] = {
      {"no \"=\"", {steamOne}, shownEscaped(steamOne) + ": falta el \"=\" entre la etiqueta y el archivo"},
      {"an empty label", {"=" + steamOne}, shownEscaped("=" + steamOne) + ": la etiqueta está vacía"},
      {"a label of 201 bytes", {std::string(201, 'x') + "=" + steamOne},
       shownEscaped(std::string(201, 'x') + "=" + steamOne) + ": la etiqueta tiene más de 200 bytes"},
      {"a label of two lines", {"1.0\n2=" + steamOne},
       shownEscaped("1.0\n2=" + steamOne) + ": la etiqueta debe ser texto UTF-8 de una sola línea: " +
           shownEscaped("1.0\n2")},
      {"a missing file", {"1.0=" + (dir / "falta.qlpatch")}, shownEscaped("1.0=" + (dir / "falta.qlpatch")) + ": open ..."},
      {"a damaged file", {"1.0=" + damaged}, shownEscaped("1.0=" + damaged) + ": este parche está dañado"},
      {"a French release the bundle does not have", {"1.0=" + otherFrench},
       shownEscaped("1.0=" + otherFrench) +
           ": la traducción anterior es de una versión francesa que no está en este paquete, así que el "
           "instalador no podría actualizarla: SHA-256 " + hexDigest(filled(7))},
      {"an earlier bundle's release the bundle does not have", {"1.0=" + bundleWithOther},
       shownEscaped("1.0=" + bundleWithOther) +
           ": la traducción anterior (Steam 1.0.2) es de una versión francesa que no está en este paquete, así "
           "que el instalador no podría actualizarla: SHA-256 " + hexDigest(filled(9))},
      {"the current translation", {"1.1=" + current},
       shownEscaped("1.1=" + current) + ": la traducción anterior es un archivo de una versión de este paquete: SHA-256 " +
           hexDigest(filled(2))},
      {"a translation that is a current French release", {"1.0=" + toAFrenchRelease},
       shownEscaped("1.0=" + toAFrenchRelease) +
           ": la traducción anterior es el archivo francés de una versión de este paquete: haz su parche desde el "
           "Quillmere.exe francés original (el que el instalador guarda como \"Quillmere (original FR).exe\"), no "
           "desde la traducción: SHA-256 " + hexDigest(filled(3))},
      {"a translation carried by an earlier bundle that is a current French release", {"1.1=" + carriesGogFrench},
       shownEscaped("1.1=" + carriesGogFrench) +
           ": la traducción anterior (traducción 1.0) es el archivo francés de una versión de este paquete: haz su "
           "parche desde el Quillmere.exe francés original (el que el instalador guarda como \"Quillmere (original "
           "FR).exe\"), no desde la traducción: SHA-256 " + hexDigest(filled(3))},

      {"the same translation twice", {"1.0=" + steamOne, "otra=" + steamOne},
       shownEscaped("otra=" + steamOne) + ": da la misma traducción anterior que " + shownEscaped("1.0=" + steamOne)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The releases are the same for each case: French 1 and 3, Spanish 2 and 4.
    auto earlier = readEarlierTranslations(realFileSystem(), c.texts, releases(steam, gog));
    ASSERT_FALSE(earlier.ok());
    const std::string& message = earlier.error().message();
    // Only the missing file uses the "..." form, as the end of that message is not fixed here.
    if (c.message.ends_with("...")) {
      // Drops the three dots and searches backwards from position 0, where a match can only be at
      // the start: "open ..." accepts whatever follows "open ".
      EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

}  // namespace
}  // namespace quillmere
