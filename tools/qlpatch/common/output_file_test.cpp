// An output never takes the place of an input, under its name or its temporary one.
#include "tools/qlpatch/common/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::TempDir;

// A UTF-8 path as the standard library takes it.
std::filesystem::path fsPath(const std::string& utf8) {
  // Going through u8string makes the path read the bytes as UTF-8 on every platform; a plain
  // string would be taken in the native narrow encoding, which on Windows may be another.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Covers each way an output can meet an input: equal text, another spelling, a hard link, and the
// same through the temporary name.
TEST(OutputFileTest, AnOutputIsNeverAnInputNorIsItsTemporaryName) {
  TempDir dir;
  testing::makeDirectory(dir / "sub");
  testing::writeFile(dir / "fr.exe", "fr");
  testing::writeFile(dir / "p.qlpatch", "p");
  // A hard link gives one file two unrelated names, so comparing text cannot find it and
  // isSameFile() must.
  std::filesystem::create_hard_link(fsPath(dir / "fr.exe"), fsPath(dir / "enlace.exe"));
  // This name is what temporaryPathOf() makes of otro.qlpatch, which does not exist itself: only
  // the temporary name leads to the input.
  std::filesystem::create_hard_link(fsPath(dir / "p.qlpatch"),
                                    fsPath(dir / "otro.qlpatch.parcial"));
  const NamedInput inputs[] = {{dir / "fr.exe", "el archivo francés"}, {dir / "p.qlpatch", "el parche"}};
  struct {
    const char* name;
    std::string output;
    std::string expected;  // empty: allowed
  } cases[] = {
      {"another file", dir / "es.exe", ""},
      {"the same text", dir / "fr.exe", dir / "fr.exe" + " es el archivo francés"},
      {"the same text, a missing input", dir / "p.qlpatch", dir / "p.qlpatch" + " es el parche"},
      {"another spelling", dir / "sub/../fr.exe", dir / "sub/../fr.exe" + " es el archivo francés"},
      {"a hard link", dir / "enlace.exe", dir / "enlace.exe" + " es el archivo francés"},
      {"a temporary name that is an input", dir / "otro.qlpatch",
       dir / "otro.qlpatch.parcial" + ", el nombre temporal de " + dir / "otro.qlpatch" + ", es el parche"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses the real file system, since the links and the sub/.. spelling have to be resolved by
    // it.
    auto checked = checkOutputIsNoInput(realFileSystem(), c.output, inputs);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.expected);
    }
  }
  // No file x.parcial was ever created, so this match rests on the text of the temporary name
  // alone.
  const NamedInput named[] = {{dir / "x.parcial", "el parche"}};
  auto checked = checkOutputIsNoInput(realFileSystem(), dir / "x", named);
  ASSERT_FALSE(checked.ok());
  // The / binds tighter than the +, so each path is complete before the message is joined to it.
  EXPECT_EQ(checked.error().message(), dir / "x.parcial" + ", el nombre temporal de " + dir / "x" + ", es el parche");
}

}  // namespace
}  // namespace quillmere
