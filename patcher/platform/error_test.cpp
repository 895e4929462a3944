/*
 * Checks that messages, kinds and identity survive wrapping, and that Result carries either a
 * value or an error. The chains are one or two levels deep, and the outermost error is asked about
 * what it wraps.
 */
#include "patcher/platform/error.h"

#include <gtest/gtest.h>

#include "patcher/platform/result.h"

namespace quillmere {
namespace {

TEST(ErrorTest, WrappingAddsContextAndKeepsTheCauseReachable) {
  const Error cause("open C:\\juego\\Quillmere.exe: Access denied", ErrorKind::notFound);
  const Error wrapped = Error::wrap("no se ha podido leer el juego", cause);
  const Error twice = Error::wrap("fuera", wrapped);

  EXPECT_EQ(wrapped.message(), "no se ha podido leer el juego: open C:\\juego\\Quillmere.exe: Access denied");
  EXPECT_EQ(twice.message(), "fuera: " + wrapped.message());
  ASSERT_NE(twice.cause(), nullptr);
  EXPECT_EQ(twice.cause()->message(), wrapped.message());
  EXPECT_TRUE(twice.is(cause));
  // Neither wrap() call was given a kind, so both outer errors are ErrorKind::other and the match
  // can only come from the innermost cause.
  EXPECT_TRUE(twice.isKind(ErrorKind::notFound));
  EXPECT_EQ(cause.cause(), nullptr);
}

TEST(ErrorTest, SentinelsCompareByIdentityNotText) {
  // Has the text of errEOF() but a data block of its own, so is() must refuse it.
  const Error lookalike("EOF");
  EXPECT_FALSE(lookalike.is(errEOF()));
  EXPECT_TRUE(Error::wrap("x", errEOF()).is(errEOF()));
  EXPECT_FALSE(errEOF().is(errUnexpectedEOF()));
  EXPECT_EQ(errEOF().message(), "EOF");
  EXPECT_EQ(errUnexpectedEOF().message(), "unexpected EOF");
}

TEST(ErrorTest, ADetailKeepsTheSentinelRecognised) {
  const Error sentinel("este parche está dañado", ErrorKind::other);
  const Error detailed = Error::withDetail(sentinel, "flujo de saltos: una copia más allá del final del origen");
  EXPECT_EQ(detailed.message(), "este parche está dañado: flujo de saltos: una copia más allá del final del origen");
  EXPECT_TRUE(detailed.is(sentinel));
  EXPECT_TRUE(Error::wrap("x.qlpatch", detailed).is(sentinel));
  // The sentinel lends only its text as context here; the chain does not contain it, so equal
  // wording must not count.
  EXPECT_FALSE(Error::wrap(sentinel.message(), Error("otra cosa")).is(sentinel));
}

TEST(ErrorTest, ResultHoldsAValueOrAnError) {
  Result<int> good = 7;
  Result<int> bad = Error("mal");
  Result<void> done;
  Result<void> failed = Error("roto");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "mal");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error().message(), "roto");
  EXPECT_EQ(quoted("Quillmere (original FR).exe"), "\"Quillmere (original FR).exe\"");
}

}  // namespace
}  // namespace quillmere
