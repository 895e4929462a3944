// The proof of a patch just made: applied with the installer's engine, it must give
// the Spanish bytes, and its header must name the French file as it is on disk.
#include "tools/qlpatch/check/self_check.h"

#include <gtest/gtest.h>

#include <random>

#include "patcher/patch/container.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/make/make_patch.h"

namespace quillmere {
namespace {

using testing::TempDir;

// A fixed seed gives the same sequence on every run, so a failure can be repeated.
Bytes randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(SelfCheckTest, CheckSourceComparesDigestAndSize) {
  const Digest french = sha256Of(Bytes{'f', 'r'});
  // A bare header is enough, since checkSource() compares nothing in the body; the Spanish digest
  // and size stay zero.
  Bytes container(containerHeaderSize, 0);
  std::copy(containerMagic.begin(), containerMagic.end(), container.begin());
  std::copy(french.begin(), french.end(), container.begin() + 8);
  // The size is big-endian in bytes 40 to 47, after the 8-byte magic and the 32-byte digest, so
  // the last byte alone holds it.
  container[47] = 2;  // the source size, 2
  EXPECT_TRUE(checkSource(container, french, 2).ok());
  auto checked = checkSource(container, french, 3);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "la cabecera dice 2 bytes del archivo francés, que tiene 3");
  checked = checkSource(container, sha256Of(Bytes{'e', 's'}), 2);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "la cabecera no lleva el SHA-256 del archivo francés");
  // One byte short of the 88-byte header, so parsing fails before anything is compared.
  EXPECT_TRUE(checkSource(Bytes(87, 0), french, 2).error().is(errPatchDamaged()));
}

TEST(SelfCheckTest, TheCheckFindsTheFirstDifference) {
  TempDir dir;
  const Bytes french = randomBytes(300000, 1);
  Bytes spanish = french;
  // Four bytes go in, so the Spanish file has 300004 bytes and everything from byte 1000 on is
  // shifted against the French one.
  spanish.insert(spanish.begin() + 1000, {'h', 'o', 'l', 'a'});
  testing::writeFile(dir / "fr.exe", french);
  auto made = buildContainer(french, spanish);
  ASSERT_TRUE(made.ok()) << made.error().message();
  const Bytes& patch = *made;
  EXPECT_TRUE(checkPatch(realFileSystem(), dir / "fr.exe", patch, spanish).ok());
  Bytes other = spanish;
  // The patch stays the same and one expected bit changes, so its output first differs at byte
  // 5000.
  other[5000] ^= 1;
  auto checked = checkPatch(realFileSystem(), dir / "fr.exe", patch, other);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "el resultado difiere del archivo español en el byte 5000");
  // Now 300003 bytes are expected, so the output's last byte, at offset 300003, has nothing to
  // match.
  Bytes shorter(spanish.begin(), spanish.end() - 1);
  checked = checkPatch(realFileSystem(), dir / "fr.exe", patch, shorter);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "el resultado difiere del archivo español en el byte 300003");
}

}  // namespace
}  // namespace quillmere
