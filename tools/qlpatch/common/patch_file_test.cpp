// A patch or bundle is read whole, and no further than its format reaches.
#include "tools/qlpatch/common/patch_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "patcher/patch/container.h"
#include "tests/support/container_builder.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::ByteVector;
using testing::format1::OperationStream;
using testing::TempDir;

// A UTF-8 path as the standard library takes it.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The real file system, counting the bytes each read hands out.
class CountingFileSystem final : public testing::ForwardingFileSystem {
 public:
  // Wraps each opened file so that its reads add to bytesRead. The wrapper refers to that counter,
  // so it must not outlive this object.
  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    auto file = inner_.openForReading(path);
    if (!file) return file.error();
    return std::unique_ptr<ReadableFile>(std::make_unique<CountingFile>(std::move(*file), bytesRead));
  }

  uint64_t bytesRead = 0;

 private:
  class CountingFile final : public ReadableFile {
   public:
    CountingFile(std::unique_ptr<ReadableFile> inner, uint64_t& count) : inner_(std::move(inner)), count_(count) {}
    Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
      auto n = inner_->readAt(offset, buffer);
      // Counts the bytes delivered, not the size of the buffer offered; a failed read adds
      // nothing.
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

ByteVector concatenated(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteVector bytesOf(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// Each row bounds the bytes read as well as the outcome, so a reader that loaded the whole file
// before refusing it would fail here even with the right error.
TEST(PatchFileTest, APatchIsReadOnlyAsFarAsItsFormatReaches) {
  TempDir dir;
  const ByteVector container =
      testing::format1::containerFor("fr", "es", OperationStream().insert("es").end());
  const ByteVector bundle = testing::makeBundle({{"Steam", container}});
  // A bundle whose one entry claims a terabyte.
  ByteVector claimsMore = bundle;
  // Skips the magic and entry count (12), the label's length (2) and "Steam" (5), to reach the
  // entry's eight-byte container length at 19.
  const size_t lengthAt = 12 + 2 + 5;
  // The length is big-endian, so its third byte counts in units of 2^40.
  claimsMore[lengthAt + 2] = 1;
  // A bundle with an earlier translation, and one whose earlier label runs past the end.
  Digest spanish;
  spanish.fill(7);
  const ByteVector withEarlier =
      testing::makeBundleWithEarlier({{"Steam", container}}, {{"1.0", spanish, 2, testing::digestOf("fr")}});
  ByteVector earlierClaimsMore = withEarlier;
  // Past the entries comes a four-byte count, then the two-byte length of the label "1.0". Setting
  // its high byte turns 3 into 0xFF03, or 65283, far more than the file holds.
  earlierClaimsMore[bundle.size() + 4] = 0xFF;
  struct {
    const char* name;
    ByteVector content;
    uint64_t sparseSize;  // the file is made this long, with nothing written after its content
    bool damaged;         // or else read whole
    // A sound bundle is read twice in part: its lengths first (8 + 4 + 2 + 8 = 22 bytes for one
    // entry), then the whole from the start. A refused one stops after the lengths, hence the
    // bound of 64 whatever the file's size.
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
    // Growing the file this way makes the added part read as zeros without the test writing 256
    // MiB.
    if (c.sparseSize > 0) std::filesystem::resize_file(fsPath(path), c.sparseSize);
    // A new one for each row, so that the count starts from 0.
    CountingFileSystem files;
    auto read = readPatchFile(files, path);
    // Checked before the outcome, so it applies to refused files too.
    EXPECT_LE(files.bytesRead, c.mostRead);
    if (c.damaged) {
      ASSERT_FALSE(read.ok());
      // is() has to match with or without added detail: "hola" fails on its magic and carries one,
      // while "QLPAT" and the empty file agree with a magic as far as they go and fail for being
      // short.
      EXPECT_TRUE(read.error().is(errPatchDamaged())) << read.error().message();
    } else {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(*read, c.content);
    }
  }
  CountingFileSystem files;
  testing::writeFile(dir / "p.qlpatch", "MZ, un programa");
  auto read = readPatchFile(files, dir / "p.qlpatch");
  ASSERT_FALSE(read.ok());
  // The full text is checked once here, since the rows above compare only the kind of error.
  EXPECT_EQ(read.error().message(), "este parche está dañado: no empieza por \"QLPATCH1\" ni por \"QLBUNDL1\"");
}

}  // namespace
}  // namespace quillmere
