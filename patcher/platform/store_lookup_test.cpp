/*
 * Checks the store lookups against the real system: the registry, a temporary folder and the
 * process's environment. The same tests run on every platform, and only the registry test
 * branches, since elsewhere the expected answer is nothing.
 */
#include "patcher/platform/store_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "patcher/platform/path.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::TempDir;

TEST(StoreLookupTest, TheRegistryIsReadOnWindowsAndAbsentElsewhere) {
  const std::string_view key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::optional<std::string> root = readRegistryText(RegistryRoot::localMachine, key, "SystemRoot");
  const std::vector<std::string> subkeys = registrySubkeys(RegistryRoot::localMachine, "SOFTWARE", 1000);
  if (nativePathStyle() == PathStyle::windows) {
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(baseName(PathStyle::windows, *root).size(), 7u) << *root;  // "WINDOWS" in any case
    EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), "Microsoft"), subkeys.end());
    // SOFTWARE has more than one subkey, so a single name shows that the limit stopped the
    // enumeration.
    EXPECT_EQ(registrySubkeys(RegistryRoot::localMachine, "SOFTWARE", 1).size(), 1u);
  } else {
    EXPECT_FALSE(root.has_value());
    EXPECT_TRUE(subkeys.empty());
  }
  // These hold on both sides of the branch. On Windows they cover a missing value in an existing
  // key, then a missing key for each of the two functions.
  EXPECT_FALSE(readRegistryText(RegistryRoot::localMachine, key, "NoExisteEsteValor").has_value());
  EXPECT_FALSE(readRegistryText(RegistryRoot::currentUser, "Software\\NoExisteEstaClave", "x").has_value());
  EXPECT_TRUE(registrySubkeys(RegistryRoot::currentUser, "Software\\NoExisteEstaClave", 10).empty());
}

TEST(StoreLookupTest, ListsAFolderUpToALimit) {
  TempDir dir;
  testing::writeFile(dir / "b.acf", "x");
  testing::writeFile(dir / "Quillmère.acf", "x");
  testing::makeDirectory(dir / "common");
  auto names = listFolder(dir.path(), 100);
  ASSERT_TRUE(names.ok()) << names.error().message();
  // The system's order is not fixed, so the names are sorted before comparing. Sorting goes by
  // bytes, which puts the capital Q before the small b.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Quillmère.acf", "b.acf", "common"}));
  auto two = listFolder(dir.path(), 2);
  ASSERT_TRUE(two.ok());
  // Only the count is checked, as which two of the three names come first depends on the system.
  EXPECT_EQ(two->size(), 2u);
  auto missing = listFolder(dir / "falta", 100);
  ASSERT_FALSE(missing.ok());
  // The system's own message differs between platforms, so only the part before it is compared.
  EXPECT_TRUE(missing.error().message().starts_with("list " + (dir / "falta") + ": ")) << missing.error().message();
}

TEST(StoreLookupTest, ReadsTheEnvironment) {
  EXPECT_TRUE(environmentVariable("PATH").has_value());
  EXPECT_FALSE(environmentVariable("QUILLMERE_NO_EXISTE_ESTA_VARIABLE").has_value());
}

}  // namespace
}  // namespace quillmere
