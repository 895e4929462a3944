#include "patcher/platform/process.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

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

}  // namespace
}  // namespace quillmere
