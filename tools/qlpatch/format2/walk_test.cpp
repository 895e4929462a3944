// The tool's walk of a version-2 body: the engine's reader with no source file, every
// fault told as the damaged-patch error with what is wrong, in the tool's own words.
#include "tools/qlpatch/format2/walk.h"

#include <gtest/gtest.h>

#include "patcher/patch/container.h"
#include "tests/support/container_builder.h"

namespace quillmere::format2 {
namespace {

using testing::format2::Body;
using testing::ByteVector;

// A container over the ten-byte source "0123456789".
ByteVector containerOf(const ByteVector& body) {
  // The header gives the target as the one byte "x" whatever the body writes; walk does not
  // compare the two, so this mismatch fails no case.
  return testing::format2::makeContainer(testing::digestOf("0123456789"), 10, testing::digestOf("x"), 1, body);
}

TEST(Format2WalkTest, EachFaultIsTheDamagedPatchErrorWithWhatIsWrong) {
  // The copy steps 2 bytes from the source's start and takes bytes 2 to 4; the literal adds 2
  // more.
  const ByteVector sound = containerOf(Body().copy(2, 3).literal("ab").end().body());
  auto counted = walk(*parseHeader(sound));
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_EQ(counted->copies, 1u);
  EXPECT_EQ(counted->literalBytes, 2u);

  ByteVector cutPrefix = Body().literal("ab").end().body();
  // One byte short of the section lengths, so Reader::open itself fails and walk's fixed text is
  // expected.
  cutPrefix.resize(bodyPrefixSize - 1);
  // Steps count from 0 at first, so in a source of 10 bytes 11 and -1 land outside it, while 8 is
  // inside but 8 + 3 = 11 runs past the end. The ten-byte number spells 1, matching the one
  // literal "z", so only its length is wrong: nine bytes of 7 bits already fill 63.
  struct {
    const char* name;
    ByteVector body;
    std::string fault;
  } faults[] = {
      {"section lengths that do not fit", cutPrefix, "las longitudes de las secciones no cuadran con el cuerpo"},
      {"an undefined kind", Body().bytes(Body::kinds, "\x05").body(),
       "flujo de tipos: un tipo de operación no definido"},
      {"an operation of no bytes", Body().literal("").end().body(), "una operación de 0 bytes"},
      {"a step past the source", Body().copy(11, 1).end().body(),
       "flujo de saltos: una copia más allá del final del origen"},
      {"a step before the source", Body().copy(-1, 1).end().body(),
       "flujo de saltos: una copia antes del principio del origen"},
      {"a copy past the source", Body().copy(8, 3).end().body(), "una copia más allá del final del origen"},
      {"a number of ten bytes",
       Body().bytes(Body::kinds, "\x02").bytes(Body::literalLengths, "\x81\x80\x80\x80\x80\x80\x80\x80\x80")
           .bytes(Body::literalLengths, std::string_view("\0", 1)).bytes(Body::literals, "z").end().body(),
       "flujo de longitudes de literal: un número de más de 63 bits"},
      {"literal bytes left over", Body().literal("ab").end().bytes(Body::literals, "c").body(),
       "flujo de bytes literales: quedan bytes tras la última operación"},
      {"no end", Body().literal("ab").body(), "flujo de tipos: EOF"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.name);
    const ByteVector container = containerOf(c.body);
    const Result<Counts> damaged = walk(*parseHeader(container));
    // A body that passes stops the test here, since error() below needs a failed result.
    ASSERT_FALSE(damaged.ok());
    EXPECT_TRUE(damaged.error().is(errPatchDamaged()));
    EXPECT_EQ(damaged.error().message(), "este parche está dañado: " + c.fault);
  }
}

}  // namespace
}  // namespace quillmere::format2
