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

// A container over the ten-byte source "0123456789", for a target of `toSize` bytes.
ByteVector containerOf(const ByteVector& body, uint64_t toSize = 5) {
  return testing::format2::makeContainer(testing::digestOf("0123456789"), 10, testing::digestOf("x"), toSize, body);
}

TEST(Format2WalkTest, EachFaultIsTheDamagedPatchErrorWithWhatIsWrong) {
  const ByteVector sound = containerOf(Body().copy(2, 3).literal("ab").end().body());
  auto counted = walk(*parseHeader(sound));
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_EQ(counted->copies, 1u);
  EXPECT_EQ(counted->literalBytes, 2u);

  ByteVector cutPrefix = Body().literal("ab").end().body();
  cutPrefix.resize(bodyPrefixSize - 1);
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
      {"fewer bytes than the target", Body().copy(2, 3).end().body(),
       "las operaciones dan menos bytes que el tamaño del destino"},
      {"more bytes than the target", Body().copy(2, 3).literal("abc").end().body(),
       "las operaciones dan más bytes que el tamaño del destino"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.name);
    const ByteVector container = containerOf(c.body);
    const Result<Counts> damaged = walk(*parseHeader(container));
    ASSERT_FALSE(damaged.ok());
    EXPECT_TRUE(damaged.error().is(errPatchDamaged()));
    EXPECT_EQ(damaged.error().message(), "este parche está dañado: " + c.fault);
  }
}

TEST(Format2WalkTest, TheWalkStopsOnceTheTargetSizeIsPassed) {
  // A million one-byte copies for a one-byte target, with no end: the walk stops at
  // the second copy, never reaching the missing end.
  Body many;
  for (int i = 0; i < 1000000; ++i) many.copy(0, 1);
  const ByteVector container = containerOf(many.body(), 1);
  const Result<Counts> damaged = walk(*parseHeader(container));
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message(),
            "este parche está dañado: las operaciones dan más bytes que el tamaño del destino");
}

}  // namespace
}  // namespace quillmere::format2
