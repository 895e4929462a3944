/*
 * Runs hashFile() on real files in a temporary directory and compares each digest with one
 * computed in memory, for a file larger than the buffer, an empty one and a missing one.
 */
#include "patcher/patch/hash_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

TEST(HashFileTest, DigestsWholeFilesOfAnySize) {
  testing::TempDir dir;
  std::vector<uint8_t> big((3 << 20) + 5);  // several reads of the 1 MiB buffer
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i ^ (i >> 11));
  testing::writeFile(dir / "grande", big);
  testing::writeFile(dir / "vacio", "");

  auto bigDigest = hashFile(realFileSystem(), dir / "grande");
  ASSERT_TRUE(bigDigest.ok()) << bigDigest.error().message();
  EXPECT_EQ(*bigDigest, sha256Of(big));
  auto emptyDigest = hashFile(realFileSystem(), dir / "vacio");
  ASSERT_TRUE(emptyDigest.ok());
  EXPECT_EQ(*emptyDigest, sha256Of({}));

  auto missing = hashFile(realFileSystem(), dir / "falta");
  ASSERT_FALSE(missing.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix
  // alone.
  EXPECT_EQ(missing.error().message().rfind("open " + (dir / "falta") + ": ", 0), 0u)
      << missing.error().message();
}

}  // namespace
}  // namespace quillmere
