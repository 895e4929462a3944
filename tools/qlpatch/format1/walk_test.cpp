// The tool reads a version-1 body to the end of its zlib stream, where the installer
// stops at opEnd.
#include "tools/qlpatch/format1/walk.h"

#include <gtest/gtest.h>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "tests/support/container_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmere::format1 {
namespace {

using testing::ByteVector;
using testing::format1::OperationStream;
using testing::TempDir;

ByteVector concatenated(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteVector bytesOf(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// The installer reads nothing after opEnd and trusts the final digest; the tool reads
// the stream to its end and checks its Adler-32 as well.
TEST(Format1WalkTest, TheWholeZlibStreamIsReadAndItsChecksumChecked) {
  const ByteVector stream = OperationStream().copy(0, 4).insert("hola").end().bytes();
  const ByteVector sound = testing::zlibCompress(stream);
  ByteVector wrongChecksum = sound;
  wrongChecksum.back() ^= 1;
  ByteVector noChecksum(sound.begin(), sound.end() - 4);
  struct {
    const char* name;
    ByteVector body;
    std::string expected;  // empty: sound
  } cases[] = {
      {"sound", sound, ""},
      {"a wrong Adler-32", wrongChecksum, "zlib: invalid checksum"},
      {"bytes after opEnd inside the stream",
       testing::zlibCompress(concatenated(stream, bytesOf("resto"))), "hay 5 bytes tras opEnd"},
      {"bytes after the zlib stream", concatenated(sound, bytesOf("cola")),
       "hay 4 bytes tras el final del flujo zlib"},
      {"no checksum", noChecksum, "unexpected EOF"},
  };
  TempDir dir;
  testing::writeFile(dir / "fr.bin", "abcdefgh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector container = testing::format1::makeContainer(testing::digestOf("abcdefgh"), 8,
                                                        testing::digestOf("abcdhola"), 8, c.body);
    auto header = parseHeader(container);
    ASSERT_TRUE(header.ok());
    auto counted = walk(*header);
    if (c.expected.empty()) {
      ASSERT_TRUE(counted.ok()) << counted.error().message();
      EXPECT_EQ(counted->copies, 1u);
      EXPECT_EQ(counted->insertedBytes, 4u);
      EXPECT_EQ(counted->decompressedSize, stream.size());
    } else {
      ASSERT_FALSE(counted.ok());
      EXPECT_TRUE(counted.error().is(errPatchDamaged()));
      EXPECT_EQ(counted.error().message(), "este parche está dañado: " + c.expected);
    }
    // What the installer does with the same body is unchanged: it stops at opEnd.
    auto applied = apply(realFileSystem(), dir / "fr.bin", dir / "es.bin", *header);
    EXPECT_TRUE(applied.ok()) << applied.error().message();
    EXPECT_EQ(testing::readFile(dir / "es.bin"), bytesOf("abcdhola"));
  }
  // The reader's own damaged-patch error (an undefined code) is told once, not twice.
  const ByteVector undefined = testing::format1::makeContainer(testing::digestOf("abcdefgh"), 8, testing::digestOf("abcdhola"),
                                                      8, testing::zlibCompress(OperationStream().code(5).value(0).bytes()));
  auto counted = walk(*parseHeader(undefined));
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().message(), "este parche está dañado");
  EXPECT_TRUE(counted.error().is(errPatchDamaged()));
}

}  // namespace
}  // namespace quillmere::format1
