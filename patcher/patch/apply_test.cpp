/*
 * Runs whole patches against files in a temporary folder and checks the error text, the bytes left
 * on disk and the handles left open. A test lists its operations in a stream, wraps them in a
 * version-1 container whose header promises a digest and a size, parses that header and hands it
 * to apply. The stream and the promise are given separately, so a test can make them disagree and
 * see which check answers first. Error messages are compared word for word, because callers are
 * promised them unchanged.
 */
#include "patcher/patch/apply.h"

#include <gtest/gtest.h>

#include "patcher/platform/path.h"
#include "tests/support/container_builder.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::bytesOf;
using testing::ByteVector;
using testing::format1::containerFor;
using testing::format1::OperationStream;
using testing::TempDir;

// Twenty different characters, so an output shows which offsets it was copied from: copy(10, 10)
// gives "abcdefghij". Containers built by hand below state the size 20 and must follow any change
// here.
constexpr std::string_view source = "0123456789abcdefghij";

struct ApplyCase {
  const char* name;
  OperationStream stream;
  // In a failing case this must also be long enough for the fault under test to come first.
  // copy(15, 6) finds 5 bytes before the source ends; promising "fghij?", 6 bytes, lets it reach
  // "EOF", where a promise of 4 would stop it earlier with the verification error.
  std::string target;  // what the header promises
  std::string error;   // "" for success
};

// GoogleTest builds a new fixture for each test, so files are shared between the cases inside one
// test but not between tests.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::writeFile(sourcePath, source); }

  // The header has to parse in every case that comes through here: the faults under test lie in
  // the body or in what the header promises, and are for apply to find.
  Result<void> applyContainer(const ByteVector& container) {
    auto header = parseHeader(container);
    EXPECT_TRUE(header.ok());
    return apply(realFileSystem(), sourcePath, outputPath, *header);
  }

  // Must stay ahead of the two paths, whose initialisers use it: members are initialised in the
  // order they are declared.
  TempDir dir;
  std::string sourcePath = dir / "Quillmere.exe";
  std::string outputPath = dir / "Quillmere.exe.patching";
};

// The expected errors also fix the order of checks. Code 0x03 with a cut-short operand gives
// "unexpected EOF", and only with a whole operand is it damaged, so the operand is read before the
// code is judged. An operand missing altogether is "EOF". An insert claiming 10 bytes against a
// target of 5 still ends with "EOF" when the stream holds just "corto": the size limit counts
// bytes delivered, not the length claimed.
TEST_F(ApplyTest, OperationStreams) {
  // Below the 2^63 limit on operands, so it is accepted as a length and the run fails for lack of
  // data, not as damaged.
  const uint64_t big = uint64_t{1} << 62;
  const ApplyCase cases[] = {
      {"copy and insert", OperationStream().copy(0, 4).insert("-es-").copy(10, 10).end(),
       "0123-es-abcdefghij", ""},
      {"decreasing and overlapping copies",
       OperationStream().copy(15, 5).copy(0, 3).copy(1, 3).copy(15, 5).end(),
       "fghij012123fghij", ""},
      {"zero lengths", OperationStream().copy(0, 0).insert("").copy(19, 0).copy(20, 0).insert("x").end(),
       "x", ""},
      {"empty output", OperationStream().end(), "", ""},
      {"bytes after opEnd are ignored",
       OperationStream().insert("fin").end().code(0x07).raw("basura sin sentido"), "fin", ""},
      {"no opEnd", OperationStream().copy(0, 3), "012", "EOF"},
      {"nothing at all", OperationStream(), "", "EOF"},
      {"copy past the end", OperationStream().copy(15, 6).end(), "fghij?", "EOF"},
      {"copy starting past the end", OperationStream().copy(21, 1).end(), "?", "EOF"},
      {"undefined code", OperationStream().code(0x03).value(0).end(), "", "este parche está dañado"},
      {"undefined code cut short", OperationStream().code(0x03).raw("\x01\x02"), "", "unexpected EOF"},
      {"copy without operands", OperationStream().code(0x01), "", "EOF"},
      {"copy without its length", OperationStream().code(0x01).value(0), "", "EOF"},
      {"length cut short", OperationStream().code(0x01).value(0).raw(std::string_view("\0\0\0", 3)), "", "unexpected EOF"},
      {"insert longer than the stream", OperationStream().insertHeader(10).raw("corto"), "corto", "EOF"},
      {"huge insert never allocates", OperationStream().insertHeader(big).raw("x"), "x", "EOF"},
      {"offset of 2^63", OperationStream().copy(uint64_t{1} << 63, 1).end(), "0", "este parche está dañado"},
      {"length of 2^63", OperationStream().copy(0, uint64_t{1} << 63).end(), "0", "este parche está dañado"},
      {"insert length of 2^64-1", OperationStream().insertHeader(UINT64_MAX).end(), "", "este parche está dañado"},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to the same output path, so a pass also relies on apply replacing what the
    // case before left there.
    auto applied = applyContainer(containerFor(source, c.target, c.stream));
    if (c.error.empty()) {
      ASSERT_TRUE(applied.ok()) << applied.error().message();
      EXPECT_EQ(testing::readFile(outputPath), bytesOf(c.target));
    } else {
      ASSERT_FALSE(applied.ok());
      EXPECT_EQ(applied.error().message(), c.error);
    }
  }
}

TEST_F(ApplyTest, BothDigestAndSizeMustMatch) {
  const OperationStream stream = OperationStream().copy(0, 10).end();
  const std::string target = "0123456789";
  const Digest right = testing::digestOf(target);
  const Digest wrong = testing::digestOf("otra cosa");
  const ByteVector body = testing::zlibCompress(stream.bytes());
  const Digest from = testing::digestOf(source);

  // The stream yields 10 bytes. A promised size of 11 is never exceeded, so that case gets as far
  // as the final comparison and fails there on size alone; the other fails on the digest alone.
  struct {
    const char* name;
    Digest digest;
    uint64_t size;
  } cases[] = {{"right digest, wrong size", right, 11}, {"wrong digest, right size", wrong, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = applyContainer(testing::format1::makeContainer(from, 20, c.digest, c.size, body));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message(), "el juego parcheado no ha superado la comprobación final");
    // The output stays as written, for the caller to delete.
    EXPECT_EQ(testing::readFile(outputPath), bytesOf(target));
  }
  // The same body with both values right succeeds, so the failures above come from the header's
  // promise and not from the stream.
  EXPECT_TRUE(applyContainer(testing::format1::makeContainer(from, 20, right, 10, body)).ok());
}

// An output past the target's size can never verify: the run stops there, and the
// file never holds more than the target's size.
TEST_F(ApplyTest, AnOutputPastTheTargetSizeStopsAtOnce) {
  // 3 MiB, more than one output buffer, so the limit is also tried on data that cannot wait in
  // memory until the end.
  const std::string longInsert(3 << 20, 'L');
  const struct {
    const char* name;
    OperationStream stream;
    std::string target;
  } cases[] = {
      {"an insert longer than the target", OperationStream().insert("abcdef").end(), "abc"},
      {"a copy longer than the target", OperationStream().copy(0, 20).end(), "01234"},
      {"a second operation past the target", OperationStream().insert("abc").copy(0, 1).end(), "abc"},
      {"megabytes past a small target", OperationStream().insert(longInsert).end(), "LL"},
      {"a huge insert with megabytes behind it",
       OperationStream().insertHeader(uint64_t{1} << 31).raw(longInsert), std::string(1 << 20, 'L')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = applyContainer(containerFor(source, c.target, c.stream));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message(), "el juego parcheado no ha superado la comprobación final");
    // An upper bound and not an exact size: how much had reached the file when the run stopped is
    // left open.
    EXPECT_LE(testing::readFile(outputPath).size(), c.target.size());
  }
}

// A copy or an insert that reaches past its source or stream ends with "EOF" once
// the data there is used up, whatever length it claims.
TEST_F(ApplyTest, LengthsPastTheDataEndWithIt) {
  // Also used as the promised size, so the size limit cannot fire before the data runs out: the
  // copy has 17 bytes left from offset 3, the insert has 3.
  const uint64_t huge = uint64_t{1} << 62;
  const Digest target = testing::digestOf("x");
  for (const OperationStream& stream : {OperationStream().copy(3, huge).end(),
                                        OperationStream().insertHeader(huge).raw("abc")}) {
    const ByteVector container =
        testing::format1::makeContainer(testing::digestOf(source), 20, target, huge, testing::zlibCompress(stream.bytes()));
    auto applied = applyContainer(container);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message(), "EOF");
  }
}

TEST_F(ApplyTest, TheBodyIsCheckedOnlyAsFarAsOpEnd) {
  // Plenty of stream after opEnd, and a corrupt checksum at the very end of it.
  OperationStream stream = OperationStream().insert("hola").end();
  // The zlib checksum comes after all the compressed data, so these bytes put it far beyond opEnd,
  // out of reach of a decompressor that reads a little ahead.
  stream.raw(std::string(200000, 'z'));
  ByteVector container = containerFor(source, "hola", stream);
  // Flipping every bit changes the byte whatever its value, so the checksum is sure to be wrong.
  container.back() ^= 0xFF;
  auto applied = applyContainer(container);
  EXPECT_TRUE(applied.ok()) << applied.error().message();
}

TEST_F(ApplyTest, DecompressorErrorsPassUnchanged) {
  // No body at all, so the decompressor lacks even its own header and says "unexpected EOF". A
  // valid zlib stream holding no operations gives "EOF" instead, as in "nothing at all" above.
  const ByteVector emptyBody = testing::format1::makeContainer({}, 0, {}, 0, {});
  EXPECT_EQ(applyContainer(emptyBody).error().message(), "unexpected EOF");

  ByteVector corrupt = containerFor(source, "x", OperationStream().insert("x").end());
  // Spoils the zlib header at the start of the body; the container's own header still parses.
  corrupt[88] = 0x00;
  EXPECT_EQ(applyContainer(corrupt).error().message(), "zlib: invalid header");
}

TEST_F(ApplyTest, LargeOutputsCrossTheBufferBoundaries) {
  // More than the 1 MiB output buffer, from many copies and a long insert.
  std::string sourceText(3 << 20, '\0');
  // i * 13 alone would only alternate between two letters. i / 4099 moves them on every 4099
  // bytes, so text 1 MiB further along differs, and a buffer repeated or taken from the wrong
  // place changes the output.
  for (size_t i = 0; i < sourceText.size(); ++i) sourceText[i] = static_cast<char>('a' + (i * 13 + i / 4099) % 26);
  testing::writeFile(sourcePath, sourceText);
  const std::string literal(1500000, 'L');
  OperationStream stream;
  // The first copy is 2 MiB and ends on a buffer boundary; the insert of 1,500,000 bytes passes
  // another and leaves 451,424 over, so the last copy crosses its boundaries out of step with
  // them.
  stream.copy(1 << 20, 2 << 20).insert(literal).copy(0, 12345).copy(5, (3 << 20) - 5).end();
  const std::string target =
      sourceText.substr(1 << 20, 2 << 20) + literal + sourceText.substr(0, 12345) + sourceText.substr(5);
  ASSERT_TRUE(applyContainer(containerFor(sourceText, target, stream)).ok());
  EXPECT_EQ(testing::readFile(outputPath), bytesOf(target));
}

TEST_F(ApplyTest, FileErrorsPassUnchangedAndEveryFileIsClosed) {
  const ByteVector container = containerFor(source, "012", OperationStream().copy(0, 3).end());
  auto header = parseHeader(container);
  ASSERT_TRUE(header.ok());

  auto missingSource = apply(realFileSystem(), dir / "falta.exe", outputPath, *header);
  // rfind with position 0 tests for a prefix; the rest of the message is left unchecked.
  EXPECT_EQ(missingSource.error().message().rfind("open " + (dir / "falta.exe") + ": ", 0), 0u);
  // The source is opened first, so when it is missing no output has been made.
  EXPECT_FALSE(testing::exists(outputPath));

  const std::string noFolder = joinPath(dir / "no-existe", "salida");
  auto missingFolder = apply(realFileSystem(), sourcePath, noFolder, *header);
  EXPECT_EQ(missingFolder.error().message().rfind("open " + noFolder + ": ", 0), 0u);

  // Whether the output was created, for the caller's cleanup.
  OutputState state = OutputState::notCreated;
  EXPECT_FALSE(apply(realFileSystem(), dir / "falta.exe", outputPath, *header, {}, &state).ok());
  EXPECT_EQ(state, OutputState::notCreated);
  EXPECT_FALSE(apply(realFileSystem(), sourcePath, noFolder, *header, {}, &state).ok());
  EXPECT_EQ(state, OutputState::notCreated);

  // Three steps that come after the output exists, so each must report it as created and leave it
  // for the caller to delete.
  for (auto operation : {testing::FileOperation::write, testing::FileOperation::sync,
                         testing::FileOperation::close}) {
    testing::FaultyFileSystem files;
    files.fail(operation, "Quillmere.exe.patching", Error("falla inyectada"));
    // apply sets the state to created but never back, so without this reset the value from the
    // previous pass would satisfy the check below.
    state = OutputState::notCreated;
    auto applied = apply(files, sourcePath, outputPath, *header, {}, &state);
    EXPECT_EQ(state, OutputState::created);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message(), "falla inyectada");
    // Counts the source as well as the output, and holds even when closing the output is the step
    // that failed.
    EXPECT_EQ(files.openFiles(), 0);
  }

  // Closed on return: the caller can delete and rename at once (Windows refuses
  // both on an open file).
  ASSERT_TRUE(apply(realFileSystem(), sourcePath, outputPath, *header).ok());
  EXPECT_TRUE(realFileSystem().rename(outputPath, dir / "movido").ok());
  EXPECT_TRUE(realFileSystem().remove(sourcePath).ok());
}

}  // namespace
}  // namespace quillmere
