// The whole dialogue, in-process: every outcome with its exact lines, exit status and
// what lies on disk afterwards.
#include "patcher/main/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "patcher/main/outcome.h"
#include "patcher/patch/container.h"
#include "patcher/platform/path.h"
#include "tests/support/dialogue.h"

namespace quillmere {
namespace {

using testing::bytesOf;
using testing::ByteVector;
using testing::Dialogue;
using testing::FileOperation;
using testing::format1::OperationStream;
using testing::TempDir;

// The expected lines are spelt out here instead of being taken from the program's own messages, so
// a change of wording there fails these tests until it is repeated here.
const std::string banner = "Parche en español de Quillmere";
const std::string pressEnter = "Pulsa Intro para cerrar esta ventana.";
const std::string mayTake = "Puede tardar hasta un minuto.";
// Printed after the checks have accepted the game and before the first write. A failed run with
// this line failed while installing; one without it was refused by the checks. An update of an
// earlier translation does not print it.
const std::string installing = "La versión del juego es correcta. Instalando la traducción al español.";
const std::string done = "Listo. Quillmere ya está en español.";
const std::string frenchKept = "El juego en francés se ha guardado como Quillmere (original FR).exe.";
const std::string alreadyInstalled = "La traducción al español ya está instalada.";
const std::string switched = "Idioma guardado cambiado a español.";
// The literal is split because a hexadecimal escape takes in every hexadecimal digit after it:
// joined up, the "f" of "fr-FR" would become part of the escape. The same holds for the "e" of
// "es-ES" below. The two settings differ only in the language code and have the same length.
const std::string frenchSettings = "langue\x94\x8c\x05" "fr-FR.";
const std::string spanishSettings = "langue\x94\x8c\x05" "es-ES.";

// A French and a Spanish "executable" that share most of their bytes.
std::string frenchGame() {
  // Builds 4000 bytes that repeat every 256, as 37 is odd; byte 7, for example, is 259 % 256 = 3.
  // Zero bytes and bytes above 127 are among them, so the content is binary rather than text. The
  // closing words are the part that the translation changes.
  std::string game;
  for (int i = 0; i < 4000; ++i) game += static_cast<char>((i * 37) % 256);
  return game + "Bonjour, aventurier !";
}
// The same first 4000 bytes with another ending, which is what the patches below rely on when they
// copy that stretch from the French game.
std::string spanishGame() {
  return frenchGame().substr(0, 4000) + "¡Hola, aventurero!";
}

// Copies 4000 bytes from offset 0 of the French game and inserts the Spanish ending. The two
// numbers must follow frenchGame(): if its common part changes length, the patch no longer yields
// spanishGame().
ByteVector translationPatch() {
  return testing::format1::containerFor(frenchGame(), spanishGame(),
                               OperationStream().copy(0, 4000).insert("¡Hola, aventurero!").end());
}

// The collector's edition: another French executable, with a translation of its own.
std::string frenchCollectorsGame() { return "GOG" + frenchGame(); }
// The three bytes in front are enough to give this release other digests than the standard one,
// for the French and the Spanish executable alike.
std::string spanishCollectorsGame() { return "GOG" + spanishGame(); }

// Labels end up in messages and in the name under which an older French copy is kept, so the
// expected texts below repeat them literally.
const std::string steamLabel = "Steam 1.0.3";
// Holds parentheses and an accented letter, so a message that puts the label in parentheses shows
// them nested.
const std::string collectorsLabel = "GOG 1.0.3 (edición coleccionista)";

// The order of the two releases matters: a refusal lists the expected digests in this order.
ByteVector twoReleaseBundle() {
  // Here the common stretch is 4003 bytes long: the three in front and the 4000 shared with the
  // standard release.
  const ByteVector collectors = testing::format1::containerFor(
      frenchCollectorsGame(), spanishCollectorsGame(),
      OperationStream().copy(0, 4003).insert("¡Hola, aventurero!").end());
  return testing::makeBundle({{steamLabel, translationPatch()}, {collectorsLabel, collectors}});
}

// Translation 1.0 of the standard release, with a typo that 1.1 fixes.
std::string earlierSpanishGame() { return frenchGame().substr(0, 4000) + "¡Hola, aventurro!"; }

// The 1.1 installer: both releases, and translation 1.0 of the standard one.
ByteVector bundleWithEarlierTranslation() {
  const ByteVector collectors = testing::format1::containerFor(
      frenchCollectorsGame(), spanishCollectorsGame(),
      OperationStream().copy(0, 4003).insert("¡Hola, aventurero!").end());
  // The earlier translation is described by its label, the digest and size of its executable, and
  // the digest of the French game it was made from. That last digest ties it to the standard
  // release, whose French copy is needed to update it.
  return testing::makeBundleWithEarlier(
      {{steamLabel, translationPatch()}, {collectorsLabel, collectors}},
      {{"traducción 1.0", testing::digestOf(earlierSpanishGame()), earlierSpanishGame().size(),
        testing::digestOf(frenchGame())}});
}

// What a file on disk turned out to hold, so that a test can state the state of the folder as one
// word for each file.
enum class Content { absent, french, spanish, foreign, frenchCollectors, spanishCollectors, earlierSpanish };

// Compares whole contents, so a file cut short or written halfway counts as foreign, never as one
// of the known executables. It follows links, as it simply reads what the path leads to.
Content contentOf(const std::string& path) {
  if (!testing::exists(path)) return Content::absent;
  const ByteVector bytes = testing::readFile(path);
  if (bytes == bytesOf(frenchGame())) return Content::french;
  if (bytes == bytesOf(spanishGame())) return Content::spanish;
  if (bytes == bytesOf(frenchCollectorsGame())) return Content::frenchCollectors;
  if (bytes == bytesOf(spanishCollectorsGame())) return Content::spanishCollectors;
  if (bytes == bytesOf(earlierSpanishGame())) return Content::earlierSpanish;
  return Content::foreign;
}

// Gives each test a folder of its own and a dialogue whose program lies in that folder. A test
// that writes the game there and adds no argument is therefore never asked for a folder. Tests
// that loop over cases build their own folder and dialogue for each case, so that nothing carries
// over.
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    dialogue.payload = translationPatch();
    dialogue.programDir = dir.path();
  }

  // Must stay the first member: the constructor and the paths below are built from it, and members
  // are initialised in the order of their declaration.
  TempDir dir;
  Dialogue dialogue;
  std::string game = dir / "Quillmere.exe";
  std::string backup = dir / "Quillmere (original FR).exe";
  std::string temporary = dir / "Quillmere.exe.patching";

  // The opening lines of a run that found the game without a question and could lock its folder.
  // The path is the one found at first, even when the installer goes on to work with another name
  // for the same file.
  std::vector<std::string> checking(const std::string& path) {
    return {banner, "Comprobando " + path, mayTake};
  }
};

// Lets an expected dialogue be put together from its parts. The first list is taken by value, so
// appending to it changes neither operand.
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST_F(InstallerTest, ADamagedContainerStopsBeforeAnyQuestion) {
  // Cuts the container short, so that reading it fails.
  dialogue.payload.resize(87);
  dialogue.typed = "\n";
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines, (std::vector<std::string>{banner, "Error: este parche está dañado", pressEnter}));
  // Not even a look at the disk is recorded: the payload is read before the game is searched for.
  EXPECT_TRUE(dialogue.files.calls().empty());
}

TEST_F(InstallerTest, ADamagedVersion2BodyStopsBeforeAnyQuestion) {
  // Five sections where six belong: the lengths cannot add up to the body.
  using testing::format2::Body;
  ByteVector body = Body().copy(0, 4000).literal("¡Hola, aventurero!").end().body();
  body.resize(body.size() - 3);
  dialogue.payload = testing::format2::makeContainer(testing::digestOf(frenchGame()), frenchGame().size(),
                                                     testing::digestOf(spanishGame()), spanishGame().size(), body);
  for (const ByteVector& payload : {dialogue.payload, testing::makeBundle({{steamLabel, dialogue.payload}})}) {
    dialogue.payload = payload;
    testing::writeFile(game, frenchGame());
    dialogue.typed = "\n";
    auto result = dialogue.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, (std::vector<std::string>{banner, "Error: este parche está dañado", pressEnter}));
    EXPECT_TRUE(dialogue.files.calls().empty());
    EXPECT_EQ(contentOf(game), Content::french);
  }
}

TEST_F(InstallerTest, AlreadyTranslated) {
  testing::writeFile(game, spanishGame());
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  // The extra parentheses are needed: without them the preprocessor would split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(result.lines, (checking(game) + std::vector<std::string>{alreadyInstalled, pressEnter}));
  // The language switch is attempted on this way out too, but there are no saved settings in this
  // folder, so nothing is written.
  EXPECT_TRUE(dialogue.files.changes().empty());
}

// Another release: the single patch's expected digest, or every release of a bundle
// by its label, in the bundle's order.
TEST_F(InstallerTest, AnotherReleaseShowsTheExpectedDigests) {
  // Worked out from the same text that is written as the game below, so the message must show the
  // digest of the file really read.
  const std::string found = "SHA-256 encontrado: " + hexDigest(testing::digestOf("otra versión"));
  const struct {
    const char* name;
    ByteVector payload;
    std::vector<std::string> expected;
  } cases[] = {
      {"a single patch", translationPatch(),
       {"SHA-256 esperado: " + hexDigest(testing::digestOf(frenchGame())), found}},
      {"a bundle", twoReleaseBundle(),
       {"SHA-256 esperado (Steam 1.0.3): " + hexDigest(testing::digestOf(frenchGame())),
        "SHA-256 esperado (GOG 1.0.3 (edición coleccionista)): " +
            hexDigest(testing::digestOf(frenchCollectorsGame())),
        found}},
  };
  // Written once for both cases: a refusal must leave the game as it was, so the second case
  // starts from the same file.
  testing::writeFile(game, "otra versión");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue run;
    run.payload = c.payload;
    run.programDir = dir.path();
    auto result = run.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines,
              (checking(game) +
               std::vector<std::string>{
                   "Error: esta no es la versión del juego para la que se hizo este parche. No se ha "
                   "cambiado nada."} +
               c.expected + std::vector<std::string>{pressEnter}));
    EXPECT_TRUE(run.files.changes().empty());
  }

  // A damaged bundle stops before any question, like a damaged container.
  dialogue.payload = twoReleaseBundle();
  // A single byte after the end is enough for the bundle to count as damaged.
  dialogue.payload.push_back(0);
  dialogue.typed = "\n";
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines, (std::vector<std::string>{banner, "Error: este parche está dañado", pressEnter}));
}

TEST_F(InstallerTest, AGameThatCannotBeReadNamesThePath) {
  // The name is not "Quillmere.exe", so findGame hands the path on as given, and the error comes
  // from hashing the game.
  const std::string missing = dir / "falta.exe";
  dialogue.arguments.push_back(missing);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 1);
  // Stops the test here if the count is off, since the next check indexes into the lines. The five
  // are the three opening lines, the error and the closing prompt.
  ASSERT_EQ(result.lines.size(), 5u);
  // A search that may match only at position 0 is a test of the beginning. The rest of the line is
  // the system's own wording, which differs between platforms.
  EXPECT_EQ(result.lines[3].rfind("Error: no se ha podido leer el juego: open " + missing + ": ", 0), 0u)
      << result.lines[3];
}

TEST_F(InstallerTest, ATypedFolderAndTheClosingWaitShareOneReader) {
  TempDir programDir;
  dialogue.programDir = programDir.path();
  testing::writeFile(game, spanishGame());
  // The first line answers the question and the empty one answers the closing prompt.
  dialogue.typed = "\"" + dir.path() + "\"\r\n\n";  // both answers typed ahead
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{banner, "No se encuentra Quillmere.exe junto a este parche.",
                                      "Escribe o pega la carpeta del juego y pulsa Intro.",
                                      "Comprobando " + game, mayTake, alreadyInstalled, pressEnter}));
  // Both lines arrive in a single read, so the second one waits in the reader's buffer. A separate
  // reader for the closing prompt would not see it and would go back to the input.
  EXPECT_EQ(result.inputReads, 1);

  dialogue.typed = "  \r\n";
  result = dialogue.run();
  EXPECT_EQ(result.status, 1);
  // Index 3 because the banner and the two lines of the question come first.
  EXPECT_EQ(result.lines[3], "Error: no se ha indicado la carpeta del juego");
}

// One row per way out of the installation; the disk is checked afterwards.
struct ReplacementCase {
  const char* name;
  // The test arranges only absent, French and foreign backups; another value would leave the
  // folder without one.
  Content backupBefore;
  // Plans a failure in the run's file system; null for a run without one.
  std::function<void(testing::FaultyFileSystem&)> fault;
  std::string error;  // the "Error:" line's start, or "" for success
  Content gameAfter;
  Content backupAfter;
};

TEST_F(InstallerTest, ReplacingTheGameFile) {
  // The fault functions hold a reference to this error, so it has to be declared before the table
  // and outlive it.
  const Error injected("falla inyectada");
  const std::string notChanged = "No se ha cambiado nada: falla inyectada";
  // A planned failure is tied to the name a file is moved from, so "Quillmere.exe" breaks moving
  // the game aside and "Quillmere.exe.patching" breaks placing the patch. In the last two rows the
  // outcome differs: without an earlier backup the moved game is put back, whereas with one the
  // game has already been deleted and the French bytes remain only under the backup's name.
  const ReplacementCase cases[] = {
      {"no earlier backup", Content::absent, nullptr, "", Content::spanish, Content::french},
      {"a backup identical to the game", Content::french, nullptr, "", Content::spanish,
       Content::french},
      {"a foreign backup", Content::foreign, nullptr,
       "Error: ya hay otro archivo llamado \"Quillmere (original FR).exe\". Muévelo o cámbiale el "
       "nombre y vuelve a ejecutar este parche. No se ha cambiado nada",
       Content::french, Content::foreign},
      {"an unreadable backup", Content::french,
       [&](auto& files) { files.fail(FileOperation::open, "Quillmere (original FR).exe", injected); },
       "Error: no se ha podido leer Quillmere (original FR).exe: falla inyectada", Content::french,
       Content::french},
      {"apply fails", Content::absent,
       [&](auto& files) { files.fail(FileOperation::write, "Quillmere.exe.patching", injected); },
       "Error: no se ha podido crear el juego parcheado, así que no se ha cambiado nada: falla "
       "inyectada",
       Content::french, Content::absent},
      {"moving the game aside fails", Content::absent,
       [&](auto& files) { files.fail(FileOperation::rename, "Quillmere.exe", injected); },
       "Error: no se ha podido cambiar el nombre del juego. Ciérralo si está abierto y vuelve a "
       "intentarlo. " + notChanged,
       Content::french, Content::absent},
      {"deleting the game fails", Content::french,
       [&](auto& files) { files.fail(FileOperation::remove, "Quillmere.exe", injected); },
       "Error: no se ha podido sustituir el juego. Ciérralo si está abierto y vuelve a intentarlo. " +
           notChanged,
       Content::french, Content::french},
      {"placing the patch fails, no earlier backup", Content::absent,
       [&](auto& files) { files.fail(FileOperation::rename, "Quillmere.exe.patching", injected); },
       "Error: no se ha podido colocar el juego parcheado: falla inyectada", Content::french,
       Content::absent},
      {"placing the patch fails, earlier backup", Content::french,
       [&](auto& files) { files.fail(FileOperation::rename, "Quillmere.exe.patching", injected); },
       "Error: no se ha podido colocar el juego parcheado: falla inyectada", Content::absent,
       Content::french},
  };
  for (const ReplacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = translationPatch();
    run.programDir = folder.path();
    const std::string gamePath = folder / "Quillmere.exe";
    const std::string backupPath = folder / "Quillmere (original FR).exe";
    testing::writeFile(gamePath, frenchGame());
    if (c.backupBefore == Content::french) testing::writeFile(backupPath, frenchGame());
    if (c.backupBefore == Content::foreign) testing::writeFile(backupPath, "mis notas");
    // Kept for comparison after the run, because contentOf tells two foreign files apart from the
    // known ones but not from each other.
    const ByteVector backupBytes = c.backupBefore == Content::absent ? ByteVector{} : testing::readFile(backupPath);
    // Every row has saved settings: a failed installation must leave them French.
    const std::string saves = folder / "sauvegardes";
    testing::makeDirectory(saves);
    testing::writeFile(joinPath(saves, "config.sav"), frenchSettings);
    if (c.fault) c.fault(run.files);

    auto result = run.run();
    const bool succeeded = c.error.empty();
    EXPECT_EQ(result.status, succeeded ? 0 : 1);
    // The rows refused by the checks, before the "Instalando" line and before any change to the
    // folder. One of them is recognised by its name, so renaming that row means changing this text
    // as well.
    const bool checked = c.backupBefore == Content::foreign || std::string(c.name) == "an unreadable backup";
    std::vector<std::string> expected = checking(gamePath);
    if (!checked) expected.push_back(installing);
    if (succeeded) {
      // The switch is reported before the closing lines because the installer changes the settings
      // first and announces success afterwards.
      expected.push_back(switched);
      expected.push_back(done);
      expected.push_back(frenchKept);
    } else {
      expected.push_back(c.error);
    }
    expected.push_back(pressEnter);
    // The whole dialogue is compared, so an error line must match to its end and no further line
    // may appear.
    EXPECT_EQ(result.lines, expected);
    EXPECT_EQ(contentOf(gamePath), c.gameAfter);
    EXPECT_EQ(contentOf(backupPath), c.backupAfter);
    // A backup created by the run itself, or one that is absent, has no earlier bytes to compare
    // with.
    if (c.backupBefore != Content::absent && c.backupAfter != Content::absent) {
      EXPECT_EQ(testing::readFile(backupPath), backupBytes);  // left as it was found
    }
    // On success the temporary file has been renamed into place; on a failure after it was
    // created, the guard in the installer has deleted it.
    EXPECT_FALSE(testing::exists(folder / "Quillmere.exe.patching"));
    if (checked) {
      // These rows must end before the temporary file is created, not merely clean up after it.
      EXPECT_TRUE(run.files.changes().empty());
    }
    if (succeeded) {
      // The language switches only once the Spanish game is in place.
      EXPECT_EQ(testing::readFile(joinPath(saves, "config.sav")), bytesOf(spanishSettings));
      const auto& calls = run.files.calls();
      const auto placed = std::find(calls.begin(), calls.end(),
                                    "rename Quillmere.exe.patching -> Quillmere.exe");
      const auto switchedOver = std::find(calls.begin(), calls.end(),
                                          "rename config.sav.patching -> config.sav");
      // Positions in the record of calls stand for time. If the patch was never placed, the search
      // gives the end of the record and this check fails.
      EXPECT_LT(placed, switchedOver);
      // Needed beside the check above, which would also hold if the switch had never happened,
      // since its position would then be the end of the record.
      EXPECT_NE(switchedOver, calls.end());
    } else {
      EXPECT_EQ(testing::readFile(joinPath(saves, "config.sav")), bytesOf(frenchSettings));
      // The directory listing also rules out a temporary settings file left behind.
      EXPECT_EQ(testing::listDirectory(saves), std::vector<std::string>{"config.sav"});
    }
  }
}

TEST_F(InstallerTest, ASecondRunFindsTheTranslationInstalled) {
  testing::writeFile(game, frenchGame());
  EXPECT_EQ(dialogue.run().status, 0);
  // The same dialogue runs again on the folder as the first run left it, so the translated game is
  // recognised by its bytes alone.
  auto again = dialogue.run();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.lines, (checking(game) + std::vector<std::string>{alreadyInstalled, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanish);
  EXPECT_EQ(contentOf(backup), Content::french);
}

TEST_F(InstallerTest, AGameUnderAnotherNameIsReplacedUnderThatName) {
  const std::string other = dir / "juego-fr.exe";
  testing::writeFile(other, frenchGame());
  dialogue.arguments.push_back(other);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  // The translation takes the name that the game had, while the French copy gets its fixed name
  // whatever the game was called.
  EXPECT_EQ(contentOf(other), Content::spanish);
  EXPECT_EQ(contentOf(backup), Content::french);
  // The full listing shows that no additional "Quillmere.exe" has appeared.
  EXPECT_EQ(testing::listDirectory(dir.path()),
            (std::vector<std::string>{"Quillmere (original FR).exe", "juego-fr.exe"}));
}

TEST_F(InstallerTest, TheSavedLanguageSwitchesBeforeTheClosingLines) {
  testing::writeFile(game, frenchGame());
  testing::makeDirectory(dir / "sauvegardes");
  testing::writeFile(joinPath(dir / "sauvegardes", "config.sav"), "langue\x94\x8c\x05" "fr-FR.");
  auto result = dialogue.run();
  // In an installation the switch is reported before the closing lines, in contrast to the second
  // run below.
  EXPECT_EQ(result.lines, (checking(game) + std::vector<std::string>{
                                               installing, "Idioma guardado cambiado a español.", done,
                                               frenchKept, pressEnter}));
  EXPECT_EQ(testing::readFile(joinPath(dir / "sauvegardes", "config.sav")),
            bytesOf("langue\x94\x8c\x05" "es-ES."));

  // Already translated: the switch runs there too (and has nothing left to do).
  testing::writeFile(joinPath(dir / "sauvegardes", "config.sav"), "langue\x94\x8c\x05" "fr-FR.");
  // Only the settings were set back to French; the game is still Spanish. This way out reports
  // first that the translation is installed and switches the language after that, so the two lines
  // come in that order.
  result = dialogue.run();
  EXPECT_EQ(result.lines, (checking(game) + std::vector<std::string>{alreadyInstalled,
                                                                    "Idioma guardado cambiado a español.",
                                                                    pressEnter}));
}

// The game found under the backup's own name is the only French copy: it stays, and
// the Spanish executable goes beside it as Quillmere.exe.
TEST_F(InstallerTest, AGameNamedLikeTheBackupKeepsItsFrenchBytes) {
  // The second spelling passes through this folder on its way back up, so the folder has to exist
  // for the path to work on POSIX systems.
  testing::makeDirectory(dir / "sub");
  testing::writeFile(backup, frenchGame());
  // Two spellings of one file: the installer must recognise the backup by asking whether both
  // paths lead to the same file, not by comparing their text.
  for (const std::string& spelling : {backup, dir.path() + "/sub/../Quillmere (original FR).exe"}) {
    SCOPED_TRACE(spelling);
    (void)realFileSystem().remove(game);
    // The previous round left the translation as "Quillmere.exe". It has just been removed, so
    // that the name is free again and this round installs instead of finding the work done.
    Dialogue run;
    run.payload = translationPatch();
    run.programDir = dir.path() + "/sub";
    run.arguments.push_back(spelling);
    auto result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, (checking(spelling) + std::vector<std::string>{installing, done, frenchKept, pressEnter}));
    EXPECT_EQ(contentOf(backup), Content::french);
    EXPECT_EQ(contentOf(game), Content::spanish);
    EXPECT_FALSE(testing::exists(temporary));
  }

  // With something already called Quillmere.exe, nothing is touched.
  testing::writeFile(game, "otro programa");
  // Both names are taken now: the given file is the only French copy and must stay, and the place
  // for the translation belongs to something unknown.
  dialogue.arguments.push_back(backup);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines[3],
            "Error: ya hay otro archivo llamado \"Quillmere.exe\". Muévelo o cámbiale el nombre y "
            "vuelve a ejecutar este parche. No se ha cambiado nada");
  EXPECT_EQ(contentOf(backup), Content::french);
  EXPECT_EQ(contentOf(game), Content::foreign);
  // The refusal comes from the checks, so neither a temporary file nor any rename is recorded.
  EXPECT_TRUE(dialogue.files.changes().empty());
}

// A run killed between moving the French executable aside and putting the Spanish
// one in place leaves the backup, a temporary file and no "Quillmere.exe". The next
// run, however the game is given, takes the backup as the game and finishes; the
// temporary file is rewritten, never trusted as it lies.
TEST_F(InstallerTest, ARunAfterAnInterruptionFinishesTheInstallation) {
  enum class Given { nextToTheProgram, typed, argument };
  for (Given given : {Given::nextToTheProgram, Given::typed, Given::argument}) {
    // What the interrupted run may have left: a complete translation, its first 100 bytes, or an
    // empty file. The complete one matters most, since it looks ready to use and still has to be
    // written anew.
    for (const std::string& leftOver : {spanishGame(), spanishGame().substr(0, 100), std::string()}) {
      SCOPED_TRACE(static_cast<int>(given));
      SCOPED_TRACE(leftOver.size());
      TempDir folder;
      TempDir elsewhere;
      const std::string gamePath = folder / "Quillmere.exe";
      const std::string backupPath = folder / "Quillmere (original FR).exe";
      testing::writeFile(backupPath, frenchGame());
      testing::writeFile(folder / "Quillmere.exe.patching", leftOver);
      const std::string saves = folder / "sauvegardes";
      testing::makeDirectory(saves);
      testing::writeFile(joinPath(saves, "config.sav"), frenchSettings);
      Dialogue run;
      run.payload = translationPatch();
      // For the other two ways the program lies in a different, empty folder, so the backup can be
      // reached only through what the player gives.
      run.programDir = given == Given::nextToTheProgram ? folder.path() : elsewhere.path();
      std::vector<std::string> expected = {banner};
      if (given == Given::typed) {
        run.typed = folder.path() + "\r\n";
        expected.push_back("No se encuentra Quillmere.exe junto a este parche.");
        expected.push_back("Escribe o pega la carpeta del juego y pulsa Intro.");
      }
      if (given == Given::argument) run.arguments.push_back(folder.path());
      // The path being checked is the backup's, because findGame falls back to it when
      // "Quillmere.exe" is missing and the French copy is there.
      expected = expected + std::vector<std::string>{"Comprobando " + backupPath, mayTake, installing,
                                                     switched, done, frenchKept, pressEnter};

      auto result = run.run();
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.lines, expected);
      EXPECT_EQ(contentOf(gamePath), Content::spanish);
      EXPECT_EQ(contentOf(backupPath), Content::french);
      // The listing holds no temporary file: the old one has been replaced and the new one renamed
      // to the game.
      EXPECT_EQ(testing::listDirectory(folder.path()),
                (std::vector<std::string>{"Quillmere (original FR).exe", "Quillmere.exe", "sauvegardes"}));
      EXPECT_EQ(testing::readFile(joinPath(saves, "config.sav")), bytesOf(spanishSettings));

      // And the run after that finds the translation installed.
      result = run.run();
      EXPECT_EQ(result.status, 0);
      // Counted from the end, as the number of opening lines depends on how the folder was given.
      // The place just before the closing prompt would hold the language line if the settings had
      // been switched again.
      EXPECT_EQ(result.lines[result.lines.size() - 2], alreadyInstalled);
    }
  }
}

// The backup given after installing: "Quillmere.exe" holds the translation, so the
// game is installed already; the Spanish executable is never called a stranger.
TEST_F(InstallerTest, TheBackupGivenAfterInstallingIsTheInstalledOutcome) {
  testing::writeFile(game, frenchGame());
  ASSERT_EQ(dialogue.run().status, 0);
  // A new dialogue starts with an empty record of calls, so the check for no changes at the end
  // concerns the second run alone.
  Dialogue again;
  again.payload = translationPatch();
  again.programDir = dir.path();
  // The given file is French, so the installer also has to read "Quillmere.exe" beside it to learn
  // that the translation is in place.
  again.arguments.push_back(backup);
  auto result = again.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, (checking(backup) + std::vector<std::string>{alreadyInstalled, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanish);
  EXPECT_EQ(contentOf(backup), Content::french);
  EXPECT_TRUE(again.files.changes().empty());
}

// "Quillmere.exe" as a second link to the backup: the ordinary flow replaces that
// link, and the French bytes stay under the backup's name.
TEST_F(InstallerTest, TheBackupGivenWhenTheGameIsALinkToIt) {
  testing::writeFile(backup, frenchGame());
  std::error_code linkError;
  // Paths in these tests are UTF-8. On Windows a filesystem path made from a plain string would be
  // read in the system's code page, while one made from a u8string is taken as UTF-8.
  auto native = [](const std::string& path) { return std::filesystem::path(std::u8string(path.begin(), path.end())); };
  std::filesystem::create_hard_link(native(backup), native(game), linkError);
  // Some file systems have no hard links; the test is then skipped and not counted as failed.
  if (linkError) GTEST_SKIP() << "no hard links here: " << linkError.message();
  // The argument is the backup, but "Quillmere.exe" is the very same file, so the installer goes
  // on with that name as the game. It then finds a French copy with equal bytes and deletes only
  // the link; the data stays reachable under the backup's name.
  dialogue.arguments.push_back(backup);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  // The checking line still names the path that was given, though the work is done on the other
  // link.
  EXPECT_EQ(result.lines, (checking(backup) + std::vector<std::string>{installing, done, frenchKept, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanish);
  EXPECT_EQ(contentOf(backup), Content::french);
  EXPECT_FALSE(testing::exists(temporary));
}

// The same conversion from UTF-8 as in the test above, shared by the tests that follow.
std::filesystem::path nativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Names that another program (or an earlier run) left, or changes it makes while the
// patched file is written: nothing is written through an old name, nothing replaces
// a file that the run did not verify, and the French bytes always stay on disk.
TEST_F(InstallerTest, NamesTakenByOthersAreNeverWrittenThroughNorReplaced) {
  const std::string refused =
      "Error: ya hay otro archivo llamado \"Quillmere (original FR).exe\". Muévelo o cámbiale el "
      "nombre y vuelve a ejecutar este parche. No se ha cambiado nada";
  const struct {
    const char* name;
    // With a backup the installer deletes the game once the copy is verified; without one it moves
    // the game to the backup's name. The two late changes below each aim at one of these ways.
    bool withBackup;
    // Arranges the folder, or plans a change in the middle of the run; false when
    // the system cannot make links here.
    std::function<bool(const TempDir& folder, const std::string& outside, testing::FaultyFileSystem&)> arrange;
    std::string error;  // "" for success
    Content backupAfter;
    std::string backupBytesAfter;  // for a backup that is neither French nor Spanish
  } cases[] = {
      {"the temporary name is a hard link to the backup", true,
       [](const TempDir& folder, const std::string&, auto&) {
         // The temporary name and the backup share their data here. Opening the name and writing
         // into it would overwrite the only verified French copy, which the check of the backup
         // afterwards would reveal.
         std::error_code error;
         std::filesystem::create_hard_link(nativePath(folder / "Quillmere (original FR).exe"),
                                           nativePath(folder / "Quillmere.exe.patching"), error);
         return !error;
       },
       "", Content::french, ""},
      {"the temporary name is a link to a file outside the folder", false,
       [](const TempDir& folder, const std::string& outside, auto&) {
         std::error_code error;
         // Writing through this link would change a file that has nothing to do with the game. Its
         // bytes are compared after the run.
         std::filesystem::create_symlink(nativePath(outside), nativePath(folder / "Quillmere.exe.patching"), error);
         return !error;
       },
       "", Content::french, ""},
      {"the temporary name is a dangling link", false,
       [](const TempDir& folder, const std::string&, auto&) {
         std::error_code error;
         // The target lies in a folder that does not exist, so the link leads nowhere, yet the
         // name itself is taken.
         std::filesystem::create_symlink(nativePath(joinPath(folder / "no-existe", "x")),
                                         nativePath(folder / "Quillmere.exe.patching"), error);
         return !error;
       },
       "", Content::french, ""},
      {"the verified backup is replaced while the patch is written", true,
       [](const TempDir& folder, const std::string&, testing::FaultyFileSystem& files) {
         // The planned step runs just before the temporary file is created: after the backup has
         // been hashed and before anything is moved. A new file is renamed over the backup instead
         // of being written into it, which gives the name another identity. The installer compares
         // that identity with the one it verified before it deletes the game.
         files.before(FileOperation::create, "Quillmere.exe.patching", [&folder] {
           testing::writeFile(folder / "otro", "mis notas");
           std::filesystem::rename(nativePath(folder / "otro"), nativePath(folder / "Quillmere (original FR).exe"));
         });
         return true;
       },
       refused, Content::foreign, "mis notas"},
      {"a backup appears while the patch is written", false,
       [](const TempDir& folder, const std::string&, testing::FaultyFileSystem& files) {
         // The checks saw no backup, so the installer means to move the game to that name. The
         // move must refuse to replace the file that has appeared in the meantime.
         files.before(FileOperation::create, "Quillmere.exe.patching",
                      [&folder] { testing::writeFile(folder / "Quillmere (original FR).exe", "mis notas"); });
         return true;
       },
       refused, Content::foreign, "mis notas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    TempDir elsewhere;
    const std::string outside = elsewhere / "importante.txt";
    testing::writeFile(outside, "no tocar");
    testing::writeFile(folder / "Quillmere.exe", frenchGame());
    if (c.withBackup) testing::writeFile(folder / "Quillmere (original FR).exe", frenchGame());
    Dialogue run;
    run.payload = translationPatch();
    run.programDir = folder.path();
    // Comes after the files are written, because one case links to the backup. A system that
    // refuses links skips the case with a printed note, while the remaining cases still run.
    if (!c.arrange(folder, outside, run.files)) {
      std::cout << "skipped: the system makes no such links here\n";
      continue;
    }
    auto result = run.run();
    EXPECT_EQ(result.status, c.error.empty() ? 0 : 1);
    if (c.error.empty()) {
      EXPECT_EQ(result.lines, (checking(folder / "Quillmere.exe") +
                               std::vector<std::string>{installing, done, frenchKept, pressEnter}));
      EXPECT_EQ(contentOf(folder / "Quillmere.exe"), Content::spanish);
      // Reading the content follows a link, so the bytes alone would not reveal that an old link
      // had been renamed to the game.
      EXPECT_FALSE(std::filesystem::is_symlink(nativePath(folder / "Quillmere.exe")));
    } else {
      EXPECT_EQ(result.lines[result.lines.size() - 2], c.error);
      // In the refused cases the game has not been moved or deleted, as the unexpected backup is
      // noticed before either step.
      EXPECT_EQ(contentOf(folder / "Quillmere.exe"), Content::french);
    }
    EXPECT_EQ(contentOf(folder / "Quillmere (original FR).exe"), c.backupAfter);
    if (!c.backupBytesAfter.empty()) {
      EXPECT_EQ(testing::readFile(folder / "Quillmere (original FR).exe"), bytesOf(c.backupBytesAfter));
    }
    // Checked in each case, though only one of them links to this file.
    EXPECT_EQ(testing::readFile(outside), bytesOf("no tocar"));
    EXPECT_FALSE(testing::exists(folder / "Quillmere.exe.patching"));
    EXPECT_FALSE(testing::exists(folder / "no-existe"));
  }
}

// A double-click made twice: the second run finds the first under way, says so and
// changes nothing. The lock is held from another thread, as another process would.
TEST_F(InstallerTest, ASecondRunAtOnceChangesNothing) {
  testing::writeFile(game, frenchGame());
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  bool release = false;
  std::thread other([&] {
    auto lock = realFileSystem().lockFolder(dir.path());
    std::unique_lock<std::mutex> guard(mutex);
    locked = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    EXPECT_TRUE(lock.ok());
  });
  {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return locked; });
  }
  auto result = dialogue.run();
  {
    std::lock_guard<std::mutex> guard(mutex);
    release = true;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{
                banner,
                "Error: otro instalador se está ejecutando en la carpeta del juego. Espera a que termine "
                "y vuelve a intentarlo si hace falta. No se ha cambiado nada",
                pressEnter}));
  EXPECT_TRUE(dialogue.files.changes().empty());
  EXPECT_EQ(contentOf(game), Content::french);

  // Once the other run has ended, the folder is free again.
  EXPECT_EQ(dialogue.run().status, 0);
  EXPECT_EQ(contentOf(game), Content::spanish);
}

// A copy of the French game made from the backup often keeps its read-only mark;
// once verified, the game goes all the same.
TEST_F(InstallerTest, AReadOnlyGameWithItsVerifiedBackupIsReplaced) {
  testing::writeFile(game, frenchGame());
  testing::writeFile(backup, frenchGame());
  // Takes the write permission from owner, group and others. On Windows this marks the file
  // read-only, and such a file cannot be deleted until the mark is cleared. On POSIX systems
  // deletion depends on the folder's permissions, so there the game would go in either case.
  std::filesystem::permissions(nativePath(game), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, (checking(game) + std::vector<std::string>{installing, done, frenchKept, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanish);
  EXPECT_EQ(contentOf(backup), Content::french);
}

// Writing the patched file over its own source would destroy the French bytes.
TEST_F(InstallerTest, AGameNamedLikeTheTemporaryFileIsLeftAlone) {
  // The given game is a good French executable, so only its name stands in the way: it is the one
  // the installer writes its output to.
  testing::writeFile(temporary, frenchGame());
  dialogue.arguments.push_back(temporary);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines[3],
            "Error: ya hay otro archivo llamado \"Quillmere.exe.patching\". Muévelo o cámbiale el "
            "nombre y vuelve a ejecutar este parche. No se ha cambiado nada");
  EXPECT_EQ(contentOf(temporary), Content::french);
  EXPECT_TRUE(dialogue.files.changes().empty());
}

// One installer for two French releases: each gets its own translation.
TEST_F(InstallerTest, ABundleInstallsEachReleaseItsOwnTranslation) {
  const struct {
    std::string french;
    Content frenchContent;
    Content spanishContent;
  } releases[] = {{frenchGame(), Content::french, Content::spanish},
                  {frenchCollectorsGame(), Content::frenchCollectors, Content::spanishCollectors}};
  for (const auto& release : releases) {
    SCOPED_TRACE(static_cast<int>(release.frenchContent));
    TempDir folder;
    Dialogue run;
    run.payload = twoReleaseBundle();
    run.programDir = folder.path();
    const std::string gamePath = folder / "Quillmere.exe";
    testing::writeFile(gamePath, release.french);
    auto result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, (checking(gamePath) + std::vector<std::string>{installing, done, frenchKept, pressEnter}));
    // Proves that the translation came from the patch of this release, since the other Spanish
    // executable differs from it by its first bytes.
    EXPECT_EQ(contentOf(gamePath), release.spanishContent);
    EXPECT_EQ(contentOf(folder / "Quillmere (original FR).exe"), release.frenchContent);

    // The next run knows the translation, whichever release it came from.
    result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, (checking(gamePath) + std::vector<std::string>{alreadyInstalled, pressEnter}));

    // A verified backup is checked against the chosen release's own French digest.
    testing::writeFile(gamePath, release.french);
    // The game is French again and the backup from the first run is still there, so this run
    // deletes the game after verifying the copy instead of moving it aside.
    result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(contentOf(gamePath), release.spanishContent);
    EXPECT_FALSE(testing::exists(folder / "Quillmere.exe.patching"));
  }
}

// A game updated by its store: "Quillmere.exe" is another French release of the
// bundle and the French copy is the one it replaced. That copy is never deleted nor
// overwritten: it goes under a free name that says what it is, and the installation
// goes on as with no French copy.
TEST_F(InstallerTest, AGameUpdatedByItsStoreKeepsTheOlderFrenchCopyAside) {
  const std::string olderName = "Quillmere (original FR, Steam 1.0.3).exe";
  const struct {
    const char* name;
    int namesTaken;  // how many of the free names already hold a file
    std::string keptAs;  // "" when no name is free
  } cases[] = {
      {"the first name is free", 0, olderName},
      {"the first two are taken", 2, "Quillmere (original FR, Steam 1.0.3) 3.exe"},
      {"no name is free", 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = twoReleaseBundle();
    run.programDir = folder.path();
    const std::string gamePath = folder / "Quillmere.exe";
    const std::string backupPath = folder / "Quillmere (original FR).exe";
    testing::writeFile(gamePath, frenchCollectorsGame());
    testing::writeFile(backupPath, frenchGame());
    std::vector<std::string> before{"Quillmere (original FR).exe", "Quillmere.exe"};
    for (int attempt = 1; attempt <= c.namesTaken; ++attempt) {
      const std::string taken = olderCopyName(steamLabel, attempt);
      testing::writeFile(folder / taken, "mis notas " + std::to_string(attempt));
      before.push_back(taken);
    }
    std::sort(before.begin(), before.end());

    auto result = run.run();
    if (c.keptAs.empty()) {
      EXPECT_EQ(result.status, 1);
      // The name in the way is told, before anything is written.
      EXPECT_EQ(result.lines, (checking(gamePath) + std::vector<std::string>{
                                   "Error: ya hay otro archivo llamado \"Quillmere (original FR, Steam 1.0.3) 9.exe\". "
                                   "Muévelo o cámbiale el nombre y vuelve a ejecutar este parche. No se ha cambiado nada",
                                   pressEnter}));
      EXPECT_TRUE(run.files.changes().empty());
      EXPECT_EQ(testing::listDirectory(folder.path()), before);
      EXPECT_EQ(contentOf(gamePath), Content::frenchCollectors);
      EXPECT_EQ(contentOf(backupPath), Content::french);
      for (int attempt = 1; attempt <= c.namesTaken; ++attempt) {
        EXPECT_EQ(testing::readFile(folder / olderCopyName(steamLabel, attempt)),
                  bytesOf("mis notas " + std::to_string(attempt)));
      }
      continue;
    }
    EXPECT_EQ(result.status, 0);
    const std::string kept = "La copia en francés de otra versión del juego (Steam 1.0.3) se ha guardado como \"" +
                             c.keptAs + "\". Puedes borrarla si ya no la necesitas.";
    EXPECT_EQ(result.lines,
              (checking(gamePath) + std::vector<std::string>{installing, kept, done, frenchKept, pressEnter}));
    EXPECT_EQ(contentOf(gamePath), Content::spanishCollectors);
    EXPECT_EQ(contentOf(backupPath), Content::frenchCollectors);
    EXPECT_EQ(sha256Of(testing::readFile(folder / c.keptAs)), testing::digestOf(frenchGame()));
    std::vector<std::string> after = before;
    after.push_back(c.keptAs);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(testing::listDirectory(folder.path()), after);
  }
}

// Translation 1.0 installed, and the 1.1 installer run: the French copy beside it is
// the French release 1.0 was made from, so 1.1 is written from it.
TEST_F(InstallerTest, AnEarlierTranslationIsUpdatedFromTheFrenchCopy) {
  const Error injected("falla inyectada");
  // Announced as soon as the earlier translation is recognised, before its French copy is looked
  // at, so failed runs show this line as well.
  const std::string found = "Se ha encontrado una versión anterior de la traducción (traducción 1.0). "
                            "Actualizándola a esta versión.";
  const std::string missing =
      "Error: falta la copia en francés del juego (Steam 1.0.3), \"Quillmere (original FR).exe\", que hace falta "
      "para actualizar la traducción. No se ha cambiado nada";
  // Used both for an unknown file and for the French copy of another release. The latter is a
  // known game, but the new translation cannot be made from it.
  const std::string foreign =
      "Error: \"Quillmere (original FR).exe\" no es la copia en francés del juego (Steam 1.0.3) que hace falta "
      "para actualizar la traducción. No se ha cambiado nada";
  const struct {
    const char* name;
    Content frenchCopy;
    std::function<void(testing::FaultyFileSystem&)> fault;
    std::string error;  // "" for success
  } cases[] = {
      {"the French copy beside it", Content::french, nullptr, ""},
      {"no French copy", Content::absent, nullptr, missing},
      {"a foreign French copy", Content::foreign, nullptr, foreign},
      {"another release's French copy", Content::frenchCollectors, nullptr, foreign},
      {"an unreadable French copy", Content::french,
       [&](auto& files) { files.fail(FileOperation::open, "Quillmere (original FR).exe", injected); },
       "Error: no se ha podido leer Quillmere (original FR).exe: falla inyectada"},
      {"writing the new translation fails", Content::french,
       [&](auto& files) { files.fail(FileOperation::write, "Quillmere.exe.patching", injected); },
       "Error: no se ha podido crear el juego parcheado, así que no se ha cambiado nada: falla inyectada"},
      {"replacing the earlier translation fails", Content::french,
       [&](auto& files) { files.fail(FileOperation::rename, "Quillmere.exe.patching", injected); },
       "Error: no se ha podido sustituir la versión anterior de la traducción. Cierra el juego si está abierto y "
       "vuelve a intentarlo. No se ha cambiado nada: falla inyectada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = bundleWithEarlierTranslation();
    run.programDir = folder.path();
    const std::string gamePath = folder / "Quillmere.exe";
    const std::string backupPath = folder / "Quillmere (original FR).exe";
    testing::writeFile(gamePath, earlierSpanishGame());
    if (c.frenchCopy == Content::french) testing::writeFile(backupPath, frenchGame());
    if (c.frenchCopy == Content::frenchCollectors) testing::writeFile(backupPath, frenchCollectorsGame());
    if (c.frenchCopy == Content::foreign) testing::writeFile(backupPath, "mis notas");
    const std::string saves = folder / "sauvegardes";
    testing::makeDirectory(saves);
    testing::writeFile(joinPath(saves, "config.sav"), frenchSettings);
    // Taken before the run. An update replaces a file under its own name and leaves the French
    // copy alone, so the same names must be there afterwards, whether it succeeded or failed.
    const std::vector<std::string> listing = testing::listDirectory(folder.path());
    const ByteVector frenchBytes = c.frenchCopy == Content::absent ? ByteVector{} : testing::readFile(backupPath);
    if (c.fault) c.fault(run.files);

    auto result = run.run();
    // An update has no "Instalando" line; the line about the earlier translation stands in its
    // place.
    std::vector<std::string> expected = checking(gamePath) + std::vector<std::string>{found};
    if (c.error.empty()) {
      expected = expected + std::vector<std::string>{switched, done, frenchKept};
    } else {
      expected.push_back(c.error);
    }
    expected.push_back(pressEnter);
    EXPECT_EQ(result.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(result.lines, expected);
    // The French copy is never moved nor written.
    EXPECT_EQ(contentOf(backupPath), c.frenchCopy);
    if (c.frenchCopy != Content::absent) {
      EXPECT_EQ(testing::readFile(backupPath), frenchBytes);
    }
    EXPECT_EQ(testing::listDirectory(folder.path()), listing);
    if (c.error.empty()) {
      EXPECT_EQ(contentOf(gamePath), Content::spanish);
      EXPECT_EQ(testing::readFile(joinPath(saves, "config.sav")), bytesOf(spanishSettings));
      // And the next run finds the new translation installed.
      auto again = run.run();
      EXPECT_EQ(again.lines, (checking(gamePath) + std::vector<std::string>{alreadyInstalled, pressEnter}));
    } else {
      // The earlier translation goes only in the final rename, so a failure up to and including
      // that step leaves it playable.
      EXPECT_EQ(contentOf(gamePath), Content::earlierSpanish);
      // The settings are switched after the new translation is in place, so a failed update does
      // not reach them.
      EXPECT_EQ(testing::readFile(joinPath(saves, "config.sav")), bytesOf(frenchSettings));
      EXPECT_EQ(testing::listDirectory(saves), std::vector<std::string>{"config.sav"});
    }
  }
}

// Another program puts a new file under a name the run checked (as a store's updater
// writes its new executable beside it, then renames it into place).
void putInPlace(const std::string& path, std::string_view content) {
  testing::writeFile(path + ".nuevo", content);
  ASSERT_TRUE(realFileSystem().rename(path + ".nuevo", path).ok());
}

const std::string gameChanged =
    "Error: el juego ha cambiado mientras se instalaba la traducción (quizá lo ha actualizado la tienda). Vuelve a "
    "ejecutar este parche. No se ha cambiado nada";
const std::string anotherInstaller =
    "Error: otro instalador se está ejecutando en la carpeta del juego. Espera a que termine y vuelve a intentarlo "
    "si hace falta. No se ha cambiado nada";

// Between the check and the final rename, another program changes the folder: only
// what was verified is replaced, and only by the file this run wrote.
TEST_F(InstallerTest, OnlyWhatWasVerifiedIsReplacedByWhatThisRunWrote) {
  const std::string found = "Se ha encontrado una versión anterior de la traducción (traducción 1.0). "
                            "Actualizándola a esta versión.";
  const struct {
    const char* name;
    bool update;          // translation 1.0 installed, else the French game
    bool backupExisted;   // the French copy lies beside the game already
    const char* changed;  // the name another program writes to while the run writes its file
    std::string error;
  } cases[] = {
      {"a store's new release over the earlier translation", true, true, "Quillmere.exe", gameChanged},
      {"a store's new release over the game moved aside", false, false, "Quillmere.exe", gameChanged},
      {"a store's new release over the game deleted", false, true, "Quillmere.exe", gameChanged},
      {"an older installer's file under the temporary name", false, false, "Quillmere.exe.patching",
       anotherInstaller},
      {"an older installer's file during an update", true, true, "Quillmere.exe.patching", anotherInstaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = bundleWithEarlierTranslation();
    run.programDir = folder.path();
    const std::string gamePath = folder / "Quillmere.exe";
    const std::string backupPath = folder / "Quillmere (original FR).exe";
    testing::writeFile(gamePath, c.update ? earlierSpanishGame() : frenchGame());
    if (c.backupExisted) testing::writeFile(backupPath, frenchGame());
    const std::string changedPath = folder / c.changed;
    const std::string theirs = "la versión nueva de la tienda, o un archivo a medio escribir";
    bool written = false;
    bool changed = false;
    if (std::string_view(c.changed) == "Quillmere.exe.patching") {
      // Right after the run has written, verified and closed its file.
      run.files.before(FileOperation::close, "Quillmere.exe.patching", [&] { putInPlace(changedPath, theirs); });
    } else {
      // Once the run has written its file, the first time it looks at the game again
      // (Windows lets no file replace the game while the run still reads it).
      run.files.before(FileOperation::close, "Quillmere.exe.patching", [&] { written = true; });
      run.files.beforeIdentityOf("Quillmere.exe", [&] {
        if (written && !changed) {
          changed = true;
          putInPlace(changedPath, theirs);
        }
      });
    }

    auto result = run.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, (checking(gamePath) + std::vector<std::string>{c.update ? found : installing, c.error,
                                                                           pressEnter}));
    // What the other program wrote stays where it put it; nothing else changed.
    EXPECT_EQ(testing::readFile(changedPath), bytesOf(theirs));
    if (std::string_view(c.changed) != "Quillmere.exe") {
      EXPECT_EQ(contentOf(gamePath), c.update ? Content::earlierSpanish : Content::french);
    }
    EXPECT_EQ(contentOf(backupPath), c.backupExisted ? Content::french : Content::absent);
    if (std::string_view(c.changed) == "Quillmere.exe") {
      EXPECT_FALSE(testing::exists(folder / "Quillmere.exe.patching"));
    }
  }
}

// A player who marked the translated game read-only, to keep the store from
// overwriting it: Windows replaces it only once the mark is cleared, as the
// delete-the-game path does.
TEST_F(InstallerTest, AnUpdateClearsTheEarlierTranslationsReadOnlyMarkBeforeReplacingIt) {
  dialogue.payload = bundleWithEarlierTranslation();
  testing::writeFile(game, earlierSpanishGame());
  testing::writeFile(backup, frenchGame());
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> changes = dialogue.files.changes();
  const auto cleared = std::find(changes.begin(), changes.end(), "clearReadOnly Quillmere.exe");
  const auto renamed = std::find(changes.begin(), changes.end(), "rename Quillmere.exe.patching -> Quillmere.exe");
  ASSERT_NE(renamed, changes.end());
  EXPECT_LT(cleared, renamed);
  EXPECT_EQ(contentOf(game), Content::spanish);

  // A mark that cannot be cleared is told as the replacement's failure.
  testing::writeFile(game, earlierSpanishGame());
  Dialogue again;
  again.payload = dialogue.payload;
  again.programDir = dir.path();
  again.files.fail(FileOperation::clearReadOnly, "Quillmere.exe", Error("chmod Quillmere.exe: Access is denied"));
  auto failed = again.run();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.lines[failed.lines.size() - 2],
            "Error: no se ha podido sustituir la versión anterior de la traducción. Cierra el juego si está abierto "
            "y vuelve a intentarlo. No se ha cambiado nada: chmod Quillmere.exe: Access is denied");
  EXPECT_EQ(contentOf(game), Content::earlierSpanish);
}

// The French copy dropped onto the installer after a store's update: "Quillmere.exe"
// beside it is another release of the bundle, so the run goes as for the folder.
TEST_F(InstallerTest, TheFrenchCopyGivenAfterAStoreUpdateGoesAsForTheFolder) {
  dialogue.payload = twoReleaseBundle();
  testing::writeFile(backup, frenchGame());
  testing::writeFile(game, frenchCollectorsGame());
  dialogue.arguments.push_back(backup);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  const std::string olderName = "Quillmere (original FR, Steam 1.0.3).exe";
  EXPECT_EQ(result.lines,
            (checking(backup) +
             std::vector<std::string>{installing,
                                      "La copia en francés de otra versión del juego (Steam 1.0.3) se ha guardado "
                                      "como \"" + olderName + "\". Puedes borrarla si ya no la necesitas.",
                                      done, frenchKept, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanishCollectors);
  EXPECT_EQ(contentOf(backup), Content::frenchCollectors);
  EXPECT_EQ(contentOf(dir / olderName), Content::french);
}

// A run ended right after it had put the older French copy aside: the next run
// installs as with no French copy, and still says where that copy is.
TEST_F(InstallerTest, AnOlderFrenchCopyLeftAsideIsToldByTheNextRun) {
  dialogue.payload = twoReleaseBundle();
  const std::string olderName = "Quillmere (original FR, Steam 1.0.3).exe";
  testing::writeFile(game, frenchCollectorsGame());
  testing::writeFile(dir / olderName, frenchGame());
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines,
            (checking(game) +
             std::vector<std::string>{installing,
                                      "La copia en francés de otra versión del juego (Steam 1.0.3) se ha guardado "
                                      "como \"" + olderName + "\". Puedes borrarla si ya no la necesitas.",
                                      done, frenchKept, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanishCollectors);
  EXPECT_EQ(contentOf(backup), Content::frenchCollectors);
  EXPECT_EQ(contentOf(dir / olderName), Content::french);
}

// What is in the way is named, and not the system's error about it.
TEST_F(InstallerTest, ANameInTheWayIsNamed) {
  const struct {
    const char* name;
    bool givenTheFrenchCopy;
    std::function<bool(const TempDir& folder)> arrange;  // false when the system makes no links here
    std::string inTheWay;
  } cases[] = {
      {"a folder under the temporary name", false,
       [](const TempDir& folder) {
         testing::makeDirectory(folder / "Quillmere.exe.patching");
         return true;
       },
       "Quillmere.exe.patching"},
      {"a dangling link named like the game beside the French copy", true,
       [](const TempDir& folder) {
         std::error_code error;
         std::filesystem::create_symlink(nativePath(folder / "no-existe"), nativePath(folder / "Quillmere.exe"), error);
         return !error;
       },
       "Quillmere.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = translationPatch();
    run.programDir = folder.path();
    const std::string given = folder / (c.givenTheFrenchCopy ? "Quillmere (original FR).exe" : "Quillmere.exe");
    testing::writeFile(given, frenchGame());
    run.arguments.push_back(given);
    if (!c.arrange(folder)) {
      std::cout << "skipped: the system makes no such links here\n";
      continue;
    }
    const std::vector<std::string> before = testing::listDirectory(folder.path());
    auto result = run.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines[result.lines.size() - 2],
              "Error: ya hay otro archivo llamado \"" + c.inTheWay +
                  "\". Muévelo o cámbiale el nombre y vuelve a ejecutar este parche. No se ha cambiado nada");
    EXPECT_EQ(testing::listDirectory(folder.path()), before);
    EXPECT_EQ(contentOf(given), Content::french);
  }
}

// The French copy given (dropped onto the installer, say) with translation 1.0 beside
// it as "Quillmere.exe": 1.0 is updated, and the French copy stays as it is.
TEST_F(InstallerTest, TheFrenchCopyGivenWithAnEarlierTranslationBesideIt) {
  dialogue.payload = bundleWithEarlierTranslation();
  testing::writeFile(backup, frenchGame());
  testing::writeFile(game, earlierSpanishGame());
  // The installer is handed the French game, so the earlier translation is not found as the game
  // itself but by reading "Quillmere.exe" beside it and comparing the digest of the French game it
  // was made from.
  dialogue.arguments.push_back(backup);
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  // The path checked is the French copy, yet the file replaced is "Quillmere.exe".
  EXPECT_EQ(result.lines,
            (checking(backup) + std::vector<std::string>{"Se ha encontrado una versión anterior de la traducción "
                                                         "(traducción 1.0). Actualizándola a esta versión.",
                                                         done, frenchKept, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanish);
  EXPECT_EQ(sha256Of(testing::readFile(backup)), testing::digestOf(frenchGame()));
  // No second French copy and no temporary file: the given one served as the source and was only
  // read.
  EXPECT_EQ(testing::listDirectory(dir.path()),
            (std::vector<std::string>{"Quillmere (original FR).exe", "Quillmere.exe"}));
}

// The bundle with earlier translations changes nothing for a French game: it installs
// as any bundle does.
TEST_F(InstallerTest, ABundleWithEarlierTranslationsInstallsAsBefore) {
  dialogue.payload = bundleWithEarlierTranslation();
  testing::writeFile(game, frenchGame());
  auto result = dialogue.run();
  EXPECT_EQ(result.status, 0);
  // There is no line about an earlier translation, since the digest of the French game does not
  // match the one listed as earlier.
  EXPECT_EQ(result.lines, (checking(game) + std::vector<std::string>{installing, done, frenchKept, pressEnter}));
  EXPECT_EQ(contentOf(game), Content::spanish);
  EXPECT_EQ(contentOf(backup), Content::french);
}

// A typed, pasted or dropped path to a missing "Quillmere.exe" whose folder holds only
// the French copy takes the French copy as the game, as the folder itself does.
TEST_F(InstallerTest, AMissingGamePathFallsBackToTheFrenchCopy) {
  // An argument and a typed answer reach the same fallback by different ways, so both are run;
  // only the typed one shows the question.
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed);
    TempDir folder;
    TempDir elsewhere;
    Dialogue run;
    run.payload = translationPatch();
    // An empty folder, so that the copy is not found beside the program and the path itself has to
    // lead to it.
    run.programDir = elsewhere.path();
    const std::string gamePath = folder / "Quillmere.exe";
    const std::string backupPath = folder / "Quillmere (original FR).exe";
    testing::writeFile(backupPath, frenchGame());
    std::vector<std::string> expected{banner};
    if (typed) {
      run.typed = "\"" + gamePath + "\"\r\n";
      expected = expected + std::vector<std::string>{"No se encuentra Quillmere.exe junto a este parche.",
                                                     "Escribe o pega la carpeta del juego y pulsa Intro."};
    } else {
      run.arguments.push_back(gamePath);
    }
    auto result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, (expected + std::vector<std::string>{"Comprobando " + backupPath, mayTake, installing,
                                                                 done, frenchKept, pressEnter}));
    EXPECT_EQ(contentOf(gamePath), Content::spanish);
    EXPECT_EQ(contentOf(backupPath), Content::french);
  }
}

// On a real console a progress figure is redrawn in place while the game is read and
// written; what remains on screen is exactly the dialogue's lines. Into a pipe or a
// file, not a byte of it is written.
TEST_F(InstallerTest, ProgressOnlyOnAConsoleAndTheScreenKeepsOnlyTheDialogue) {
  // Large enough for several chunks of reading and writing.
  std::string french(3 << 20, 'f');
  // The source is 3 MiB long and the translation adds only a short ending, so reading and writing
  // take about equally long.
  std::string spanish = french + "¡Hola!";
  dialogue.payload = testing::format1::containerFor(french, spanish,
                                           OperationStream().copy(0, french.size()).insert("¡Hola!").end());
  const std::vector<std::string> expected =
      checking(game) + std::vector<std::string>{installing, done, frenchKept, pressEnter};
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    // The round before has translated the game and left a backup. Restoring the one and removing
    // the other makes both rounds take the same way.
    testing::writeFile(game, french);
    (void)realFileSystem().remove(backup);
    dialogue.terminal = terminal;
    auto result = dialogue.run();
    EXPECT_EQ(result.status, 0);
    // The same lines are expected on a console and in a pipe, so the figure must have been wiped
    // before the next line was printed.
    EXPECT_EQ(result.lines, expected);
    // The figure is redrawn by returning to the start of the line, so a carriage return in the raw
    // output reveals it; without a console there must be none.
    EXPECT_EQ(result.bytes.find('\r') != std::string::npos, terminal);
    if (terminal) {
      // Hashing starts at 0 % on its own line; so does writing, after "Instalando".
      EXPECT_NE(result.bytes.find(mayTake + "\n\r   0 %"), std::string::npos);
      EXPECT_NE(result.bytes.find(installing + "\n\r   0 %"), std::string::npos);
    }
  }
}

// A game folder in which the system refuses to create or rename files.
TEST_F(InstallerTest, AProtectedFolderIsExplained) {
  // The kind matters, not the text: the installer keeps "access denied" when it wraps an error
  // from changing the folder, and that kind alone brings up the advice.
  const Error denied("open Quillmere.exe.patching: Access denied", ErrorKind::accessDenied);
  const std::string createError =
      "Error: no se ha podido crear el juego parcheado, así que no se ha cambiado nada: open "
      "Quillmere.exe.patching: Access denied";
  const std::vector<std::string> posixAdvice{
      "La carpeta del juego está protegida: no tienes permiso para cambiar archivos en ella.",
      "Comprueba los permisos de la carpeta y vuelve a ejecutar este parche."};
  const std::vector<std::string> windowsAdvice{
      "La carpeta del juego está protegida: solo se puede cambiar con permisos de administrador.",
      "Haz clic con el botón derecho en este parche y elige \"Ejecutar como administrador\"."};
  const std::string offer = "¿Quieres que lo intente ahora como administrador? Escribe S y pulsa Intro.";
  const std::string installedAsAdministrator =
      "Como administrador, el parche ha terminado bien: Quillmere ya está en español.";
  const std::string failedAsAdministrator =
      "Como administrador, el parche tampoco ha podido terminar; su propia ventana ha explicado por qué.";

  // Stands for two settings of the dialogue: whether administrator rights exist on the system and
  // whether this run already holds them.
  enum class Platform { posix, windows, windowsElevated };
  const struct {
    const char* name;
    Platform platform;
    std::string typed;
    // What the pretended administrator run gives back: its exit status, or an error when it could
    // not be started.
    Result<int> relaunchStatus;
    std::vector<std::string> after;  // the lines between the error and the closing prompt
    int status;
  } cases[] = {
      {"POSIX", Platform::posix, "S\n", 0, posixAdvice, 1},
      {"Windows, yes", Platform::windows, "S\r\n\n", 0, windowsAdvice + std::vector{offer, installedAsAdministrator}, 0},
      {"Windows, yes, and the other run fails", Platform::windows, " s \n", 1,
       windowsAdvice + std::vector{offer, failedAsAdministrator}, 1},
      {"Windows, the other run cannot start", Platform::windows, "s\n", Error("ShellExecuteExW: cancelado"),
       windowsAdvice + std::vector<std::string>{
                           offer, "No se ha podido ejecutar el parche como administrador: ShellExecuteExW: cancelado"},
       1},
      {"Windows, no", Platform::windows, "no\n", 0, windowsAdvice + std::vector{offer}, 1},
      {"Windows, end of input", Platform::windows, "", 0, windowsAdvice + std::vector{offer}, 1},
      {"Windows, already elevated", Platform::windowsElevated, "S\n", 0,
       {"La carpeta del juego está protegida incluso para un administrador.",
        "Comprueba que la carpeta no sea de solo lectura y que se pueda escribir en ella."},
       1},
  };
  // On POSIX and in an elevated run nothing is offered, so the "S" is simply read by the closing
  // prompt. Where the offer is made, a lower-case letter with spaces around it counts as yes, and
  // the end of input counts as no.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = translationPatch();
    run.programDir = folder.path();
    run.typed = c.typed;
    run.administratorsExist = c.platform != Platform::posix;
    run.elevated = c.platform == Platform::windowsElevated;
    run.relaunchStatus = c.relaunchStatus;
    const std::string gamePath = folder / "Quillmere.exe";
    testing::writeFile(gamePath, frenchGame());
    // Creating the temporary file is the first change an installation makes, so the folder must be
    // found just as it was.
    run.files.fail(FileOperation::create, "Quillmere.exe.patching", denied);
    auto result = run.run();
    // After a yes the status is the one of the administrator run, so the program ends with 0 there
    // although its own attempt failed.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.lines, (checking(gamePath) + std::vector<std::string>{installing, createError} + c.after +
                             std::vector<std::string>{pressEnter}));
    // Two lines of advice alone mean no offer, a third is the offer, and a fourth reports on the
    // other run. A new row with other lines has to fit this count. A run that could not start also
    // counts, as it was asked for.
    const bool relaunched = c.after.size() > 3;
    // The game has its usual name, so the folder is passed on and not the file.
    EXPECT_EQ(result.relaunches, relaunched ? std::vector<std::string>{folder.path()} : std::vector<std::string>{});
    EXPECT_EQ(testing::listDirectory(folder.path()), std::vector<std::string>{"Quillmere.exe"});
    EXPECT_EQ(contentOf(gamePath), Content::french);
  }
}

// Which failures read as a protected folder: only "access denied" in creating the
// temporary file or renaming the game and the patched file. Deleting the game is
// refused the same way while it runs, so its own advice (close it) stays alone.
TEST_F(InstallerTest, OnlyAccessDeniedInTheFolderReadsAsProtected) {
  const Error denied("falla: Access denied", ErrorKind::accessDenied);
  // Has no kind of its own, so it is an ordinary failure: the file is busy, and administrator
  // rights would not help.
  const Error sharing("falla: The process cannot access the file because it is being used by another process");
  const struct {
    const char* name;
    bool backupBefore;
    FileOperation operation;
    const char* file;
    Error error;
    bool advice;
  } cases[] = {
      {"renaming the game", false, FileOperation::rename, "Quillmere.exe", denied, true},
      {"placing the patched file", false, FileOperation::rename, "Quillmere.exe.patching", denied, true},
      {"deleting the game", true, FileOperation::remove, "Quillmere.exe", denied, false},
      {"a sharing violation", false, FileOperation::rename, "Quillmere.exe", sharing, false},
      {"reading the game", false, FileOperation::open, "Quillmere.exe", denied, false},
  };
  // The first two rows are refused changes to the folder's names and lead to the advice. Deleting
  // and reading the game carry the same "access denied" error, but the installer wraps them
  // without that kind, so the advice stays away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Dialogue run;
    run.payload = translationPatch();
    run.programDir = folder.path();
    run.administratorsExist = true;
    // Typed in every row. Where no offer is made, the closing prompt takes the line, so a mistaken
    // offer would be accepted and show up as a relaunch.
    run.typed = "S\n";
    testing::writeFile(folder / "Quillmere.exe", frenchGame());
    if (c.backupBefore) testing::writeFile(folder / "Quillmere (original FR).exe", frenchGame());
    run.files.fail(c.operation, c.file, c.error);
    auto result = run.run();
    // The pretended administrator run succeeds here, which turns the status of the advised rows
    // into 0.
    EXPECT_EQ(result.status, c.advice ? 0 : 1);
    const bool advised = std::find(result.lines.begin(), result.lines.end(),
                                   "Haz clic con el botón derecho en este parche y elige \"Ejecutar como "
                                   "administrador\".") != result.lines.end();
    EXPECT_EQ(advised, c.advice);
    EXPECT_EQ(result.relaunches.size(), c.advice ? 1u : 0u);
  }

  // A game under another name goes to the administrator run as that file.
  testing::writeFile(dir / "juego-fr.exe", frenchGame());
  dialogue.arguments.push_back(dir / "juego-fr.exe");
  dialogue.administratorsExist = true;
  dialogue.typed = "S\n";
  dialogue.files.fail(FileOperation::create, "Quillmere.exe.patching", denied);
  // The file itself has to be passed on: from the folder alone the other run would look for
  // "Quillmere.exe", which is not there.
  EXPECT_EQ(dialogue.run().relaunches, std::vector<std::string>{dir / "juego-fr.exe"});
}

}  // namespace
}  // namespace quillmere
