/*
 * Pins down how a typed or given text becomes the path of the game, and in which order the sources
 * of that path are tried. The first tests call resolve directly. The others build a Session from a
 * scripted input, a captured output and a program path that is a plain lambda, then call findGame
 * and compare the path, the lines written and, in places, the number of reads or store searches.
 * Files and folders are real ones in temporary directories, because the answer depends on what
 * exists on disk. The messages are compared as whole lists, so an extra, missing or reordered line
 * fails a test.
 */
#include "patcher/main/find_game.h"

#include <gtest/gtest.h>

#include "patcher/platform/path.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::CapturedOutput;
using testing::StringInput;
using testing::TempDir;

// The complete output expected when neither an argument, nor the program's folder, nor the stores
// give the game. A refused answer adds no line here, since findGame hands its error back to the
// caller instead of printing it.
const std::vector<std::string> question = {"No se encuentra Quillmere.exe junto a este parche.",
                                           "Escribe o pega la carpeta del juego y pulsa Intro."};

// The folder must really exist, as joining "Quillmere.exe" depends on it; its accented name also
// takes non-ASCII bytes through the trimming. The executable inside is not created, so an existing
// but empty folder still resolves to a path in it.
TEST(ResolveTest, StripsSpaceAndQuotesAndPointsIntoFolders) {
  TempDir dir;
  const std::string folder = dir / "Quillmère Édition";
  testing::makeDirectory(folder);
  testing::writeFile(dir / "juego.exe", "x");
  const std::string inFolder = joinPath(folder, "Quillmere.exe");
  // Trimming goes in one fixed order, white space first and quotes second, with no further pass.
  // So a quote, a space, the path, a space and a quote lose just the quotes, and both inner spaces
  // remain in the result. Quotes need not balance: three in front and two behind are all removed.
  struct {
    std::string text;
    std::string path;
  } cases[] = {
      {folder, inFolder},
      {std::string("  \"") + folder + "\"  \r\n", inFolder},
      {std::string("\"\"\"") + folder + "\"\"", inFolder},
      {"\t" + folder + "\n", inFolder},
      {dir / "juego.exe", dir / "juego.exe"},               // a file of any name is the game
      {std::string(" \"") + (dir / "falta") + "\" ", dir / "falta"},     // nothing there: as typed, trimmed
      {"C:\\a \"b\" c\r\n", "C:\\a \"b\" c"},               // quotes inside stay
      {std::string("\" ") + (dir / "x") + " \"", std::string(" ") + (dir / "x") + " "},  // space inside the quotes stays
      {"", ""},
      // White space beyond ASCII, and a byte-order mark before the text.
      {folder + "\xC2\xA0", inFolder},                                   // a no-break space
      {"\xE3\x80\x80\xE2\x80\x8A" + folder + "\xE2\x80\xAF\xE2\x80\x80\r\n", inFolder},
      {"\xEF\xBB\xBF\"" + folder + "\"\xC2\xA0", inFolder},
      {"\xEF\xBB\xBF" + (dir / "juego.exe"), dir / "juego.exe"},
      {"\xC2\xA0\xC2\xA0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve(realFileSystem(), c.text), c.path);
  }
}

// The French copy alone in a folder stands for the game, whether the folder or the
// missing "Quillmere.exe" in it is given.
TEST(ResolveTest, TheFrenchCopyAloneStandsForTheGame) {
  // Three folders separate the conditions: the copy alone, the copy beside the game, and the copy
  // beside a missing file of another name. Only the first may turn into the French copy.
  TempDir dir;
  const std::string alone = dir / "solo-la-copia";
  const std::string both = dir / "las-dos";
  const std::string other = dir / "otro-nombre";
  testing::makeDirectory(alone);
  testing::makeDirectory(both);
  testing::makeDirectory(other);
  // The contents are mere fillers: the assertions compare paths, so what matters is which names
  // exist.
  testing::writeFile(joinPath(alone, "Quillmere (original FR).exe"), "fr");
  testing::writeFile(joinPath(both, "Quillmere (original FR).exe"), "fr");
  testing::writeFile(joinPath(both, "Quillmere.exe"), "es");
  testing::writeFile(joinPath(other, "Quillmere (original FR).exe"), "fr");
  const std::string copy = joinPath(alone, "Quillmere (original FR).exe");
  struct {
    std::string text;
    std::string path;
  } cases[] = {
      {alone, copy},                                                   // the folder
      {joinPath(alone, "Quillmere.exe"), copy},                        // the missing game in it
      {"\"" + joinPath(alone, "Quillmere.exe") + "\"\r\n", copy},        // pasted with quotes
      {joinPath(alone, "quillmere.EXE"), copy},                        // in another letter case
      {joinPath(both, "Quillmere.exe"), joinPath(both, "Quillmere.exe")},  // the game is there
      {joinPath(other, "Juego.exe"), joinPath(other, "Juego.exe")},        // another missing name: as typed
      {joinPath(dir / "falta", "Quillmere.exe"), joinPath(dir / "falta", "Quillmere.exe")},  // no such folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve(realFileSystem(), c.text), c.path);
  }
}

// What one call of findGame left behind. The path starts as an error, so a run that was never
// carried out cannot pass for a success.
struct FindGameRun {
  Result<std::string> path = Error("no se ha ejecutado");
  std::vector<std::string> lines;
  int reads = 0;
};

// Runs findGame once with no store search supplied, so the tests using it go straight from the
// program's folder to the plain question. The first of `arguments` is the program's own name, as
// in argv; the player's argument is the second.
FindGameRun findWith(std::vector<std::string> arguments, const std::string& programDir,
                     std::string typed) {
  StringInput input(std::move(typed));
  BufferedLineReader reader(input);
  CapturedOutput output;
  // No file is created under this name: findGame needs it just to learn which folder the program
  // lies in.
  const std::string program = joinPath(programDir, "quillmere-parche-es");
  Session session{{}, std::move(arguments),
                  [program]() -> Result<std::string> { return program; }, reader, output,
                  realFileSystem()};
  FindGameRun run;
  // The lines and the read count are collected after the call, as they grow while it runs.
  run.path = findGame(session);
  run.lines = output.lines();
  run.reads = input.reads();
  return run;
}

TEST(FindGameTest, TheFirstArgumentWinsEvenOverAGameNextToTheProgram) {
  TempDir programDir;
  TempDir gameDir;
  testing::writeFile(programDir / "Quillmere.exe", "x");
  // The argument's folder is empty while the program's folder holds a game, so the argument wins
  // even without an executable in it. "ignorado" shows that later arguments have no effect.
  auto run = findWith({"prog", gameDir.path(), "ignorado"}, programDir.path(), "");
  ASSERT_TRUE(run.path.ok());
  EXPECT_EQ(*run.path, gameDir / "Quillmere.exe");
  EXPECT_TRUE(run.lines.empty());
  // Zero reads proves that the input was not touched, which the empty list of lines alone would
  // not show.
  EXPECT_EQ(run.reads, 0);
}

TEST(FindGameTest, AGameNextToTheProgramNeedsNoQuestion) {
  TempDir programDir;
  testing::makeDirectory(programDir / "Quillmere.exe");  // any kind of entry will do
  auto run = findWith({"prog"}, programDir.path(), "no debe leerse\n");
  ASSERT_TRUE(run.path.ok());
  EXPECT_EQ(*run.path, programDir / "Quillmere.exe");
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.reads, 0);
}

TEST(FindGameTest, OtherwiseThePlayerIsAskedOnce) {
  TempDir programDir;
  TempDir gameDir;
  const std::string folder = gameDir / "Quillmère Édition";
  // This folder exists and "no-existe" does not, so the first is joined with "Quillmere.exe" and
  // the second comes back as typed, without its spaces.
  testing::makeDirectory(folder);
  struct {
    std::string typed;
    std::string path;  // "" when the answer is refused
  } cases[] = {
      {"\"" + folder + "\"\r\nresto\n", joinPath(folder, "Quillmere.exe")},
      {folder, joinPath(folder, "Quillmere.exe")},  // no line feed before the end
      {"  " + (gameDir / "no-existe") + "  \n", gameDir / "no-existe"},
      {"   \r\n" + folder + "\n", ""},  // no second chance
      {"\n", ""},
      {"", ""},
      {"\xC2\xA0\xC2\xA0 \xE2\x80\x83\r\n", ""},  // only no-break and typographic spaces
      {"\xEF\xBB\xBF\r\n", ""},                    // only a byte-order mark
      {"\xEF\xBB\xBF" + folder + "\xC2\xA0\r\n", joinPath(folder, "Quillmere.exe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto run = findWith({"prog"}, programDir.path(), c.typed);
    EXPECT_EQ(run.lines, question);
    // An empty expected path marks a refusal. With a blank first line and the folder on the
    // second, the answer is the blank one, and the folder is not used.
    if (c.path.empty()) {
      // ASSERT leaves the whole test at the first failure, so the error is not asked of a
      // successful result.
      ASSERT_FALSE(run.path.ok());
      EXPECT_EQ(run.path.error().message(), "no se ha indicado la carpeta del juego");
    } else {
      ASSERT_TRUE(run.path.ok());
      EXPECT_EQ(*run.path, c.path);
    }
  }
}

// The game found in the player's store libraries: offered before the question, taken
// with Enter or by its number, or passed over for a typed folder.
TEST(FindGameTest, AGameInTheStoresIsOfferedFirst) {
  TempDir programDir;
  TempDir dir;
  const std::string steamGame = dir / "Steam/steamapps/common/Quillmere";
  const std::string gogGame = dir / "GOG Games/Quillmère";
  const std::string frenchOnly = dir / "Epic/Quillmere";
  const std::string typed = dir / "otra carpeta";
  // Parents come before their children, so each folder is created inside one that already exists.
  for (const std::string& folder : {dir / "Steam", dir / "Steam/steamapps", dir / "Steam/steamapps/common", steamGame,
                                    dir / "GOG Games", gogGame, dir / "Epic", frenchOnly, typed}) {
    testing::makeDirectory(folder);
  }
  testing::writeFile(joinPath(frenchOnly, "Quillmere (original FR).exe"), "fr");
  using stores::FoundGame;
  using stores::Store;
  // The order of the list is the numbering the player sees and also the default: entry 1 is what
  // Enter takes.
  const std::vector<FoundGame> one = {{Store::steam, steamGame}};
  const std::vector<FoundGame> several = {{Store::steam, steamGame}, {Store::gog, gogGame}, {Store::epic, frenchOnly}};
  const std::vector<std::string> oneLines = {
      "Se ha encontrado el juego en la biblioteca de Steam: " + steamGame,
      "Pulsa Intro para instalar la traducción ahí, o escribe o pega otra carpeta y pulsa Intro."};
  const std::vector<std::string> severalLines = {
      "Se ha encontrado el juego en varias bibliotecas:", "1. Steam: " + steamGame, "2. GOG: " + gogGame,
      "3. Epic: " + frenchOnly,
      "Pulsa Intro para instalar la traducción en la 1, escribe el número de otra, o escribe o pega otra "
      "carpeta y pulsa Intro."};
  // A blank answer or the end of input takes the first game, where the plain question would fail.
  // A listed number takes that entry: " 2 " with three games gives the GOG folder. Anything else
  // is resolved as a path, so "2" with one game comes back as "2". Such names are relative, so
  // these cases rely on the working directory having no folder called "2", "0" or "4 x".
  struct {
    std::string_view name;
    const std::vector<FoundGame>& found;
    std::string typed;
    std::string path;
  } cases[] = {
      {"one, Enter", one, "\r\n", joinPath(steamGame, "Quillmere.exe")},
      {"one, the end of input", one, "", joinPath(steamGame, "Quillmere.exe")},
      {"one, only spaces", one, " \xC2\xA0 \n", joinPath(steamGame, "Quillmere.exe")},
      {"one, its number", one, "1\n", joinPath(steamGame, "Quillmere.exe")},
      {"one, a typed folder", one, "\"" + typed + "\"\r\n", joinPath(typed, "Quillmere.exe")},
      {"one, a number not listed is a folder name", one, "2\n", "2"},
      {"several, Enter takes the first", several, "\n", joinPath(steamGame, "Quillmere.exe")},
      {"several, the end of input", several, "", joinPath(steamGame, "Quillmere.exe")},
      {"several, a number", several, " 2 \r\n", joinPath(gogGame, "Quillmere.exe")},
      {"several, the French copy alone", several, "3\n", joinPath(frenchOnly, "Quillmere (original FR).exe")},
      {"several, a typed folder", several, typed + "\n", joinPath(typed, "Quillmere.exe")},
      {"several, a number out of the list", several, "0\n", "0"},
      {"several, digits and more", several, "4 x\n", "4 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringInput input(c.typed);
    BufferedLineReader reader(input);
    CapturedOutput output;
    const std::string program = joinPath(programDir.path(), "quillmere-parche-es");
    int searches = 0;
    Session session{{}, {"prog"}, [program]() -> Result<std::string> { return program; }, reader, output,
                    realFileSystem(), {}, [&] {
                      ++searches;
                      return c.found;
                    }};
    auto path = findGame(session);
    ASSERT_TRUE(path.ok()) << path.error().message();
    EXPECT_EQ(*path, c.path);
    // No line may follow the offer, whichever way the player answers.
    EXPECT_EQ(output.lines(), c.found.size() == 1 ? oneLines : severalLines);
    EXPECT_EQ(searches, 1);
  }
}

// Nothing found in the stores: the question, to the letter; and the stores are not
// searched at all when the argument or the program's folder gives the game.
TEST(FindGameTest, TheStoresAreSearchedOnlyWhenTheGameIsNotAtHand) {
  TempDir programDir;
  TempDir besideDir;
  testing::writeFile(besideDir / "Quillmere.exe", "x");
  // The first two cases have the game at hand and expect silence and no search; the third starts
  // from an empty program folder and expects one search, then the question.
  struct {
    std::vector<std::string> arguments;
    std::string programDir;
    int searches;
    std::vector<std::string> lines;
  } cases[] = {
      {{"prog", besideDir.path()}, programDir.path(), 0, {}},
      {{"prog"}, besideDir.path(), 0, {}},
      {{"prog"}, programDir.path(), 1, question},
  };
  for (const auto& c : cases) {
    // With nothing to read, the third case ends in the blank-answer error instead of a path.
    StringInput input("");
    BufferedLineReader reader(input);
    CapturedOutput output;
    const std::string program = joinPath(c.programDir, "quillmere-parche-es");
    int searches = 0;
    Session session{{}, c.arguments, [program]() -> Result<std::string> { return program; }, reader, output,
                    realFileSystem(), {}, [&] {
                      ++searches;
                      return std::vector<stores::FoundGame>{};
                    }};
    auto path = findGame(session);
    EXPECT_EQ(searches, c.searches);
    EXPECT_EQ(output.lines(), c.lines);
    // The two cases without a search check just the count and the silence; the paths they give are
    // covered by the earlier tests.
    if (c.searches == 1) {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error().message(), "no se ha indicado la carpeta del juego");
    }
  }
}

TEST(FindGameTest, TheProgramPathErrorPassesUnchanged) {
  StringInput input("");
  BufferedLineReader reader(input);
  CapturedOutput output;
  const Error failure("GetModuleFileNameW: sin ruta");
  // Only the program's name is passed, because a first argument would settle the path before the
  // program's own folder is needed.
  Session session{{}, {"prog"}, [&]() -> Result<std::string> { return failure; }, reader, output,
                  realFileSystem()};
  auto path = findGame(session);
  ASSERT_FALSE(path.ok());
  // Compares with the very error the lambda returned, so adding context to it in findGame would
  // show up here.
  EXPECT_TRUE(path.error().is(failure));
}

}  // namespace
}  // namespace quillmere
