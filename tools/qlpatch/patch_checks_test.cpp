// What qlpatch checks in the files it is given and the names it writes: a patch read
// whole and no further than its format, outputs that are no input, labels that show
// as themselves, releases that agree.
#include "tools/qlpatch/patch_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "tests/support/container_builder.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::ByteVector;
using testing::OperationStream;
using testing::TempDir;

// A UTF-8 path as the standard library takes it.
std::filesystem::path fsPath(const std::string& utf8) {
  // Going through std::u8string makes the path constructor take the bytes as UTF-8, whatever
  // narrow encoding the platform uses.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The real file system, counting the bytes each read hands out.
class CountingFileSystem final : public testing::ForwardingFileSystem {
 public:
  // Only the opened file is wrapped; an error from the real file system passes through unchanged.
  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    auto file = inner_.openForReading(path);
    if (!file) return file.error();
    // Each opened file gets a reference to the same counter, so the total covers every read made
    // through this object, which must outlive the files it opens.
    return std::unique_ptr<ReadableFile>(std::make_unique<CountingFile>(std::move(*file), bytesRead));
  }

  // It is never reset, so a test that needs a count of its own makes a new object.
  uint64_t bytesRead = 0;

 private:
  class CountingFile final : public ReadableFile {
   public:
    CountingFile(std::unique_ptr<ReadableFile> inner, uint64_t& count) : inner_(std::move(inner)), count_(count) {}
    Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
      auto n = inner_->readAt(offset, buffer);
      // Counts what was returned and not what was asked for, so a short read adds only its real
      // bytes and a failed one adds nothing.
      if (n) count_ += *n;
      return n;
    }
    Result<uint64_t> size() override { return inner_->size(); }
    std::optional<FileIdentity> identity() override { return inner_->identity(); }

   private:
    std::unique_ptr<ReadableFile> inner_;
    uint64_t& count_;
  };
};

// `a` is taken by value, so the caller's bytes stay as they were and can serve in other cases.
ByteVector concatenated(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A string_view made from a literal leaves out the terminating null, so "hola" gives exactly four
// bytes.
ByteVector bytesOf(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// The installer reads nothing after opEnd and trusts the final digest; the tool reads
// the stream to its end and checks its Adler-32 as well.
TEST(PatchChecksTest, TheWholeZlibStreamIsReadAndItsChecksumChecked) {
  // Applied to "abcdefgh", this copies "abcd" and inserts "hola", which gives the "abcdhola"
  // expected below.
  const ByteVector stream = OperationStream().copy(0, 4).insert("hola").end().bytes();
  const ByteVector sound = testing::zlibCompress(stream);
  ByteVector wrongChecksum = sound;
  // A zlib stream ends with its four-byte Adler-32, so flipping a bit of the last byte spoils the
  // checksum and leaves the compressed data intact.
  wrongChecksum.back() ^= 1;
  // Cuts off exactly the Adler-32: all the operations can still be decoded, and only a reader that
  // goes on to the end notices.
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
  // The eight bytes match the source digest and size that each container below declares.
  testing::writeFile(dir / "fr.bin", "abcdefgh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto counted = countOperations(c.body);
    if (c.expected.empty()) {
      ASSERT_TRUE(counted.ok()) << counted.error().message();
      EXPECT_EQ(counted->copies, 1u);
      EXPECT_EQ(counted->insertedBytes, 4u);
      // The position is taken after opEnd has been read, so it covers the whole stream, the end
      // code included.
      EXPECT_EQ(counted->decompressedSize, stream.size());
    } else {
      ASSERT_FALSE(counted.ok());
      EXPECT_EQ(counted.error().message(), c.expected);
    }
    // What the installer does with the same body is unchanged: it stops at opEnd.
    const ByteVector container = testing::makeContainer(testing::digestOf("abcdefgh"), 8,
                                                        testing::digestOf("abcdhola"), 8, c.body);
    auto header = parseHeader(container);
    ASSERT_TRUE(header.ok());
    // This runs for the damaged bodies too: each defect lies after opEnd, so applying them must
    // still succeed and write the same file.
    auto applied = apply(realFileSystem(), dir / "fr.bin", dir / "es.bin", *header);
    EXPECT_TRUE(applied.ok()) << applied.error().message();
    EXPECT_EQ(testing::readFile(dir / "es.bin"), bytesOf("abcdhola"));
  }
}

TEST(PatchChecksTest, APatchIsReadOnlyAsFarAsItsFormatReaches) {
  TempDir dir;
  const ByteVector container =
      testing::containerFor("fr", "es", OperationStream().insert("es").end());
  const ByteVector bundle = testing::makeBundle({{"Steam", container}});
  // A bundle whose one entry claims a terabyte.
  ByteVector claimsMore = bundle;
  // The container length follows the 12-byte bundle header, the two-byte label length and the five
  // bytes of "Steam", so it begins at byte 19.
  const size_t lengthAt = 12 + 2 + 5;
  // The length is eight bytes, big-endian, so its third byte counts units of 2^40.
  claimsMore[lengthAt + 2] = 1;
  // A bundle with an earlier translation, and one whose earlier label runs past the end.
  Digest spanish;
  // Any digest will do here: finding where the bundle ends depends on the digest's size and not on
  // its value.
  spanish.fill(7);
  const ByteVector withEarlier =
      testing::makeBundleWithEarlier({{"Steam", container}}, {{"1.0", spanish, 2, testing::digestOf("fr")}});
  ByteVector earlierClaimsMore = withEarlier;
  // The count of earlier translations begins where the plain bundle would end, and the first label
  // length follows its four bytes. Setting the high byte turns the length 3 into 0xFF03, 65283,
  // far past the end.
  earlierClaimsMore[bundle.size() + 4] = 0xFF;
  struct {
    const char* name;
    ByteVector content;
    uint64_t sparseSize;  // the file is made this long, with nothing written after its content
    bool damaged;         // or else read whole
    // A ceiling, not an exact figure. A container costs its size plus the 8 bytes of the first
    // look. A bundle's lengths are read before the whole, hence twice its size. One refused at its
    // first entry has cost about 22 bytes: magic, count, label length and container length.
    uint64_t mostRead;
  } cases[] = {
      {"a large executable", bytesOf("MZ, un programa"), uint64_t{256} << 20, true, 8},
      {"a short text", bytesOf("hola"), 0, true, 4},
      {"an empty file", {}, 0, true, 0},
      {"a magic cut short", bytesOf("QLPAT"), 0, true, 5},
      {"a container", container, 0, false, 8 + container.size()},
      {"a bundle", bundle, 0, false, 2 * bundle.size()},
      {"a bundle whose entry runs past the end", claimsMore, 0, true, 64},
      {"a bundle followed by more bytes", concatenated(bundle, bytesOf("x")), 0, true, 64},
      {"a bundle followed by a large hole", bundle, uint64_t{256} << 20, true, 64},
      {"a bundle with earlier translations", withEarlier, 0, false, 2 * withEarlier.size()},
      {"an earlier translation that runs past the end", earlierClaimsMore, 0, true, 2 * withEarlier.size()},
      {"earlier translations followed by more bytes", concatenated(withEarlier, bytesOf("x")), 0, true,
       2 * withEarlier.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "p.qlpatch";
    testing::writeFile(path, c.content);
    // Growing the file this way gives it its full size without writing the data, so the test stays
    // quick, while reading it whole would break the ceiling at once.
    if (c.sparseSize > 0) std::filesystem::resize_file(fsPath(path), c.sparseSize);
    // Made anew for each case, so that the count starts at 0.
    CountingFileSystem files;
    auto read = readPatchFile(files, path);
    // Checked before the outcome, so the ceiling holds for refused files as well as for those read
    // whole.
    EXPECT_LE(files.bytesRead, c.mostRead);
    if (c.damaged) {
      ASSERT_FALSE(read.ok());
      // rfind() from position 0 tests for a prefix: the message may go on to say what is wrong.
      EXPECT_EQ(read.error().message().rfind(errPatchDamaged().message(), 0), 0u) << read.error().message();
    } else {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(*read, c.content);
    }
  }
  // The loop accepts any text after the damage message; this pins the full wording for a file with
  // no known magic.
  CountingFileSystem files;
  testing::writeFile(dir / "p.qlpatch", "MZ, un programa");
  auto read = readPatchFile(files, dir / "p.qlpatch");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "este parche está dañado: no empieza por \"QLPATCH1\" ni por \"QLBUNDL1\"");
}

TEST(PatchChecksTest, AnOutputIsNeverAnInputNorIsItsTemporaryName) {
  TempDir dir;
  // The directory must exist for the spelling "sub/../fr.exe" to lead to the file.
  testing::makeDirectory(dir / "sub");
  testing::writeFile(dir / "fr.exe", "fr");
  testing::writeFile(dir / "p.qlpatch", "p");
  // A hard link has a path of its own but is the same file, so comparing text alone would miss it.
  std::filesystem::create_hard_link(fsPath(dir / "fr.exe"), fsPath(dir / "enlace.exe"));
  // Here the link has the temporary name of "otro.qlpatch", an output that does not itself exist:
  // only the check of the second name can refuse it.
  std::filesystem::create_hard_link(fsPath(dir / "p.qlpatch"),
                                    fsPath(dir / "otro.qlpatch.parcial"));
  // The roles appear word for word in the expected messages, so a change to them must be made in
  // the cases as well.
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
    auto checked = checkOutputIsNoInput(realFileSystem(), c.output, inputs);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.expected);
    }
  }
  // Neither "x" nor "x.parcial" exists in the directory, so only the comparison of the text can
  // find this match.
  const NamedInput named[] = {{dir / "x.parcial", "el parche"}};
  auto checked = checkOutputIsNoInput(realFileSystem(), dir / "x", named);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), dir / "x.parcial" + ", el nombre temporal de " + dir / "x" + ", es el parche");
}

TEST(PatchChecksTest, LabelsThatDoNotShowAsThemselvesAreRefusedAndShownEscaped) {
  // Some cases fix the order of the checks: a lone U+200D must be called invisible and not blank,
  // and an isolate pair is reported by its first character, though both are escaped. The limit is
  // tested one byte above its 200.
  struct {
    const char* name;
    std::string label;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"plain", "Steam 1.0.3", ""},
      {"accents and a non-breaking space inside", "GOG 1.0.3 (edición\u00a0coleccionista)", ""},
      {"another script", "Стим 1.0.3", ""},
      {"empty", "", "la etiqueta está vacía"},
      {"a lone space", " ", "la etiqueta está en blanco: \" \""},
      {"spaces of other kinds", "\u3000\u00a0 ", "la etiqueta está en blanco: \"\\u{3000}\\u{00A0} \""},
      {"a Hangul filler", "\u3164", "la etiqueta está en blanco: \"\\u{3164}\""},
      {"a zero-width space", "Steam\u200b", "la etiqueta lleva un carácter invisible (U+200B): \"Steam\\u{200B}\""},
      {"a zero-width joiner alone", "\u200d", "la etiqueta lleva un carácter invisible (U+200D): \"\\u{200D}\""},
      {"a word joiner", "St\u2060eam", "la etiqueta lleva un carácter invisible (U+2060): \"St\\u{2060}eam\""},
      {"a byte-order mark", "\ufeffSteam", "la etiqueta lleva un carácter invisible (U+FEFF): \"\\u{FEFF}Steam\""},
      {"a right-to-left override", "Steam \u202e3.0.1",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+202E): \"Steam \\u{202E}3.0.1\""},
      {"a right-to-left mark", "\u200fGOG",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+200F): \"\\u{200F}GOG\""},
      {"an isolate", "GOG \u2067x\u2069",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+2067): \"GOG \\u{2067}x\\u{2069}\""},
      {"an Arabic letter mark", "GOG\u061c",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+061C): \"GOG\\u{061C}\""},
      {"a non-character", "GOG\ufdd0", "la etiqueta lleva un código que no es un carácter (U+FDD0): \"GOG\\u{FDD0}\""},
      {"U+FFFE", "GOG\uffff", "la etiqueta lleva un código que no es un carácter (U+FFFF): \"GOG\\u{FFFF}\""},
      {"a non-character of another plane", "GOG\U0001FFFE",
       "la etiqueta lleva un código que no es un carácter (U+1FFFE): \"GOG\\u{1FFFE}\""},
      {"an escape sequence", "Steam\x1b[31m",
       "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\x1b[31m\""},
      {"a line break", "Steam\n1.0.3", "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\x0a1.0.3\""},
      {"a C1 control", "Steam\u0085", "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\u{0085}\""},
      {"a byte that is not UTF-8", "Steam\xff", "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\xff\""},
      {"201 bytes", std::string(201, 'x'), "la etiqueta tiene más de 200 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The label passes as a std::string with its length, so the raw control and non-UTF-8 bytes
    // reach the check as they are.
    auto checked = checkLabel(c.label);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.expected);
      // Never a raw control byte in a message.
      for (const char ch : checked.error().message()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
  }
}

TEST(PatchChecksTest, TextIsShownAsItselfWhereItShowsAsItself) {
  EXPECT_EQ(shownEscaped("Steam 1.0.3"), "\"Steam 1.0.3\"");
  EXPECT_EQ(shownEscaped("edición «coleccionista» Стим"), "\"edición «coleccionista» Стим\"");
  // In the source each backslash is doubled; the text and the result both hold single ones, since
  // shownEscaped() leaves them alone.
  EXPECT_EQ(shownEscaped("C:\\juegos\\p.qlpatch"), "\"C:\\juegos\\p.qlpatch\"");
  // C3 announces a two-byte sequence with no second byte to follow, so it is shown as a raw byte.
  EXPECT_EQ(shownEscaped("a\x7f\xc3"), "\"a\\x7f\\xc3\"");  // DEL, and a sequence cut short
}

TEST(PatchChecksTest, ReleasesThatContradictEachOtherAreRefused) {
  // Digests are made from short names, so two entries share one exactly when they were given the
  // same name. The other header fields keep their defaults, as the check does not look at them.
  const auto entry = [](std::string label, std::string_view from, std::string_view to) {
    PatchEntry e;
    e.label = std::move(label);
    e.header.fromHash = testing::digestOf(from);
    e.header.toHash = testing::digestOf(to);
    return e;
  };
  // This is the earlier release in every case. Each refused case shares a single value with it, so
  // only one rule can apply.
  const PatchEntry steam = entry("Steam", "fr-steam", "es-steam");
  struct {
    const char* name;
    PatchEntry later;
    std::string expected;  // empty: they agree
  } cases[] = {
      {"another release", entry("GOG", "fr-gog", "es-gog"), ""},
      {"another release with the same Spanish file", entry("GOG", "fr-gog", "es-steam"), ""},
      {"the same French release", entry("Otra", "fr-steam", "es-otra"), "\"B\": es para la misma versión francesa que \"A\""},
      {"the same label", entry("Steam", "fr-gog", "es-gog"), "\"B\": tiene la misma etiqueta que \"A\""},
      {"its French file the other's Spanish", entry("GOG", "es-steam", "es-gog"),
       "\"B\": su versión francesa es la versión española de \"A\""},
      {"its Spanish file the other's French", entry("GOG", "fr-gog", "fr-steam"),
       "\"B\": su versión española es la versión francesa de \"A\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The names are passed with their quotes, and the messages must repeat them unchanged.
    auto agreed = checkReleasesAgree("\"A\"", steam, "\"B\"", c.later);
    if (c.expected.empty()) {
      EXPECT_TRUE(agreed.ok()) << agreed.error().message();
    } else {
      ASSERT_FALSE(agreed.ok());
      EXPECT_EQ(agreed.error().message(), c.expected);
    }
  }
}

}  // namespace
}  // namespace quillmere
