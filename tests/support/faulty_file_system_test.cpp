#include "tests/support/faulty_file_system.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quillmere::testing {
namespace {

// A handle still open is seen even though deleting its file succeeds.
TEST(FaultyFileSystemTest, CountsOpenFilesOfBothKindsUntilTheyClose) {
  TempDir dir;
  writeFile(dir / "juego.exe", "x");
  FaultyFileSystem files;
  {
    auto source = files.openForReading(dir / "juego.exe");
    ASSERT_TRUE(source.ok());
    auto output = files.createInPlaceOf(dir / "salida");
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(files.openFiles(), 2);
    EXPECT_TRUE(files.remove(dir / "juego.exe").ok());
    EXPECT_EQ(files.openFiles(), 2);
    EXPECT_TRUE((*output)->close().ok());
    EXPECT_EQ(files.openFiles(), 1);
  }
  EXPECT_EQ(files.openFiles(), 0);  // the closed output is not counted twice

  // A failed open or create opens nothing.
  files.fail(FileOperation::create, "otra", Error("falla inyectada"));
  EXPECT_FALSE(files.openForReading(dir / "falta").ok());
  EXPECT_FALSE(files.createInPlaceOf(dir / "otra").ok());
  EXPECT_EQ(files.openFiles(), 0);
}

}  // namespace
}  // namespace quillmere::testing
