// Two files dropped on qlpatch: the question, each answer, and what is left on disk.
#include "tools/qlpatch/welcome/two_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/patch/bundle.h"
#include "patcher/platform/path.h"
#include "tests/support/container_builder.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::TempDir;

// Compared whole with the third printed line, so a change to the wording has to be made here too.
const std::string question = "¿Cuál es el Quillmere.exe francés original, sin traducir? Escribe 1 o 2 y pulsa Intro:";

Bytes builtInstaller() { return testing::readFile(QUILLMERE_BUILT_INSTALLER); }
// Tells the kind by the first byte: Windows executables start with "MZ", ELF files with 0x7F. An
// empty file makes at(0) throw instead of reading past the end.
InstallerKind kindOf(const Bytes& file) { return file.at(0) == 'M' ? InstallerKind::windows : InstallerKind::linux; }

TEST(TwoFilesTest, EachAnswer) {
  const std::string french(3000, 'f');
  // The French bytes with 9 inserted after the first 1000, so 3009 against 3000: the two files
  // differ in content and length but share a long start and end.
  const std::string spanish = std::string(1000, 'f') + "traducido" + std::string(2000, 'f');
  const struct {
    const char* name;
    bool frenchFirst;
    std::string typed;
    std::string error;  // empty: the patch and the installer are written
  } cases[] = {
      {"1, the French file first", true, "1\n", ""},
      {"2, with spaces and a carriage return", false, " 2 \r\n", ""},
      {"another number", true, "3\n", "la respuesta no es 1 ni 2, así que no se ha hecho nada; vuelve a empezar y escribe 1 o 2"},
      {"a blank answer", true, "\n", "la respuesta no es 1 ni 2, así que no se ha hecho nada; vuelve a empezar y escribe 1 o 2"},
      {"the end of the input", true, "", "no ha llegado ninguna respuesta, así que no se ha hecho nada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so the exact listings below can't pick up files from the case
    // before.
    TempDir dir;
    const Bytes base = builtInstaller();
    testing::writeFile(dir / "base", base);
    testing::makeDirectory(dir / "FR");
    testing::makeDirectory(dir / "ES");
    testing::writeFile(dir / "FR/Quillmere.exe", french);
    testing::writeFile(dir / "ES/Quillmere.exe", spanish);
    // One written before is replaced.
    testing::writeFile(dir / "ES/quillmere-parche-es.exe", "antiguo");
    const std::string frenchPath = joinPath(dir / "FR", "Quillmere.exe");
    const std::string spanishPath = joinPath(dir / "ES", "Quillmere.exe");
    // The typed number counts positions, not languages: "1" in the first case and "2" in the
    // second both pick the French file, and the results must land in ES either way.
    TwoFilesRequest request{c.frenchFirst ? frenchPath : spanishPath, c.frenchFirst ? spanishPath : frenchPath,
                            kindOf(base), dir / "base"};
    // An empty string is the end of the input at once, while "\n" is a line with nothing in it;
    // the two give different errors.
    testing::StringInput typed(c.typed);
    BufferedLineReader in(typed);
    testing::CapturedOutput out;
    auto made = makeFromTwoFiles(realFileSystem(), request, in, out, nullptr);
    const std::vector<std::string> lines = out.lines();
    // Must come before the check below, which would step past the end of a shorter vector. A
    // failed ASSERT leaves the whole test, so later cases don't run.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"1: " + request.first, "2: " + request.second, question}));
    if (!c.error.empty()) {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().message(), c.error);
      // Nothing is printed after the question; the reason is only in the returned error.
      EXPECT_EQ(lines.size(), 3u);
      EXPECT_EQ(testing::listDirectory(dir / "ES"), (std::vector<std::string>{"Quillmere.exe", "quillmere-parche-es.exe"}));
      EXPECT_EQ(testing::readFile(dir / "ES/quillmere-parche-es.exe"), Bytes({'a', 'n', 't', 'i', 'g', 'u', 'o'}));
      continue;
    }
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_EQ(testing::listDirectory(dir / "ES"),
              (std::vector<std::string>{"Quillmere.exe", "quillmere-es.qlpatch", "quillmere-parche-es.exe"}));
    // What `make` and then `installer` print.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], "comprobado: el parche aplicado al archivo francés con el motor del instalador da el archivo español");
    // rfind from position 0 succeeds only at the start, so this checks the path and leaves the
    // rest of the line free.
    EXPECT_EQ(lines[4].rfind(joinPath(dir / "ES", "quillmere-es.qlpatch") + ": ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "instalador " + kindName(kindOf(base)) + ": " + joinPath(dir / "ES", "quillmere-parche-es.exe"));
    const Bytes patch = testing::readFile(dir / "ES/quillmere-es.qlpatch");
    auto header = parseHeader(patch);
    ASSERT_TRUE(header.ok());
    // Shows the answer was followed: with the files swapped, this would be the Spanish digest.
    EXPECT_EQ(header->fromHash, testing::digestOf(french));
    // Rebuilt from the patch on disk, so the installer must carry those same bytes and none of
    // "antiguo" can remain.
    EXPECT_EQ(testing::readFile(dir / "ES/quillmere-parche-es.exe"),
              *installerWithPayload(base, kindOf(base), patch));
  }
}

}  // namespace
}  // namespace quillmere
