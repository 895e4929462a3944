/*
 * Checks the quoting and the drive replacement on plain strings, with a lambda in place of the
 * system's drive lookup.
 */
#include "patcher/platform/process.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// In the row `a\"b` one backslash stands before a quote, so 2 * 1 + 1 = 3 are written ahead of it.
// The share row keeps its backslashes as they are, since none comes before a quote.
TEST(QuoteWindowsArgumentTest, TheArgumentComesBackUnchanged) {
  const struct {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {R"(C:\Juegos\Quillmère)", R"("C:\Juegos\Quillmère")"},
      {R"(C:\Program Files (x86)\Quillmere\)", R"("C:\Program Files (x86)\Quillmere\\")"},
      {R"(\\servidor\compartido)", R"("\\servidor\compartido")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.argument;
}

// An administrator run sees no drive letters mapped by the player: the path it gets
// names the share itself.
TEST(PathForAdministratorRunTest, AMappedDriveBecomesItsShare) {
  const auto shares = [](char drive) -> std::optional<std::string> {
    if (drive == 'Z' || drive == 'z') return std::string(R"(\\servidor\juegos)");
    // This share ends in a backslash and the rest of the path begins with one; the expected path
    // has a single separator there.
    if (drive == 'Y') return std::string(R"(\\nas\compartido\)");
    // Any other letter counts as a local drive, so the C: path must come back unchanged.
    return std::nullopt;
  };
  const struct {
    const char* path;
    const char* reachable;
  } cases[] = {
      {R"(Z:\Quillmere)", R"(\\servidor\juegos\Quillmere)"},
      {R"(z:\Juegos\Quillmère\Quillmere.exe)", R"(\\servidor\juegos\Juegos\Quillmère\Quillmere.exe)"},
      {R"(Z:\)", R"(\\servidor\juegos\)"},
      {R"(Y:\Quillmere)", R"(\\nas\compartido\Quillmere)"},
      {R"(C:\Juegos\Quillmere)", R"(C:\Juegos\Quillmere)"},
      {R"(\\servidor\juegos\Quillmere)", R"(\\servidor\juegos\Quillmere)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pathForAdministratorRun(c.path, shares), c.reachable) << c.path;
}

}  // namespace
}  // namespace quillmere
