// The real file system, in a fresh temporary directory.
#include "patcher/platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "patcher/platform/path.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::bytesOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Checks the platform's file system against the promises of its interface, with real files in a
// temporary directory made anew for each test. Expectations are phrased so that they hold on POSIX
// and Windows alike: error kinds and the "operation path: " prefix are compared, while the
// system's own wording is left open. Steps that need links are skipped or left early where hard or
// symbolic links cannot be made. The lock test and the shared-read test use threads of their own,
// and both join them before looking at the final result.
FileSystem& files() { return realFileSystem(); }

// Searching backwards from position 0 can match only at the very start, so a long text is not
// scanned any further.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(FileSystemTest, RenameReplacesAnExistingDestination) {
  TempDir dir;
  writeFile(dir / "nuevo", "nuevo");
  writeFile(dir / "viejo", "viejo contenido");
  ASSERT_TRUE(files().rename(dir / "nuevo", dir / "viejo").ok());
  EXPECT_EQ(readFile(dir / "viejo"), bytesOf("nuevo"));
  EXPECT_FALSE(testing::exists(dir / "nuevo"));
}

TEST(FileSystemTest, MissingFilesAndFoldersReadAsNotFound) {
  TempDir dir;
  // Two ways to be missing: the file itself, and the folder it would lie in. Systems may report
  // these with different codes, yet both have to arrive as notFound.
  for (const std::string& path : {dir / "falta", joinPath(dir / "no-hay-carpeta", "config.sav")}) {
    SCOPED_TRACE(path);
    auto info = files().stat(path);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().kind(), ErrorKind::notFound);
    EXPECT_TRUE(startsWith(info.error().message(), "stat " + path + ": "));
    auto opened = files().openForReading(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), ErrorKind::notFound);
    EXPECT_TRUE(startsWith(opened.error().message(), "open " + path + ": "));
  }
}

TEST(FileSystemTest, ErrorsNameTheOperationThePathsAndTheSystemMessage) {
  TempDir dir;
  auto renamed = files().rename(dir / "a", dir / "b");
  ASSERT_FALSE(renamed.ok());
  const std::string prefix = "rename " + (dir / "a") + " " + (dir / "b") + ": ";
  const std::string& message = renamed.error().message();
  ASSERT_TRUE(startsWith(message, prefix)) << message;
  // Cut after the prefix, so that the checks below look at the system's part alone and not at a
  // path that happens to end in a period.
  const std::string systemText = message.substr(prefix.size());
  EXPECT_FALSE(systemText.empty());
  EXPECT_NE(systemText.back(), '.');  // no trailing period or line break
  EXPECT_NE(systemText.back(), '\n');
  auto removed = files().remove(dir / "a");
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(startsWith(removed.error().message(), "remove " + (dir / "a") + ": "));
}

TEST(FileSystemTest, AMoveThatNeverReplacesLeavesBothAsTheyWere) {
  TempDir dir;
  writeFile(dir / "nuevo", "nuevo");
  writeFile(dir / "viejo", "viejo contenido");
  auto moved = files().moveNoReplace(dir / "nuevo", dir / "viejo");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind(), ErrorKind::alreadyExists);
  EXPECT_TRUE(startsWith(moved.error().message(), "rename " + (dir / "nuevo") + " " + (dir / "viejo") + ": "));
  EXPECT_EQ(readFile(dir / "viejo"), bytesOf("viejo contenido"));
  EXPECT_EQ(readFile(dir / "nuevo"), bytesOf("nuevo"));
  // The same source then moves to a free name, which also shows that the refused attempt left it
  // usable.
  ASSERT_TRUE(files().moveNoReplace(dir / "nuevo", dir / "libre").ok());
  EXPECT_EQ(readFile(dir / "libre"), bytesOf("nuevo"));
  EXPECT_FALSE(testing::exists(dir / "nuevo"));
}

// A name that is a link: removing it takes the link, creating anew never writes
// through it, and creating exclusively refuses it.
TEST(FileSystemTest, LinksAreNamesOfTheirOwn) {
  TempDir dir;
  writeFile(dir / "copia", "la copia");
  std::error_code error;
  std::filesystem::create_hard_link(dir / "copia", dir / "enlace", error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  auto exclusive = files().createNew(dir / "enlace");
  ASSERT_FALSE(exclusive.ok());
  EXPECT_EQ(exclusive.error().kind(), ErrorKind::alreadyExists);
  // The old name is removed before the new file is made, so the bytes go to a new file. Were
  // "enlace" opened and truncated instead, "copia" would read "nuevo" as well, both being names of
  // one file.
  ASSERT_TRUE(files().writeWholeFile(dir / "enlace", bytesOf("nuevo")).ok());
  EXPECT_EQ(readFile(dir / "copia"), bytesOf("la copia"));
  EXPECT_EQ(readFile(dir / "enlace"), bytesOf("nuevo"));
  EXPECT_FALSE(files().isSameFile(dir / "copia", dir / "enlace"));

  std::filesystem::create_symlink(dir / "copia", dir / "simbolico", error);
  // A plain return and no skip, since the hard link half has already been checked.
  if (error) return;  // hard links but no symbolic links
  EXPECT_FALSE(files().createNew(dir / "simbolico").ok());
  ASSERT_TRUE(files().remove(dir / "simbolico").ok());
  EXPECT_EQ(readFile(dir / "copia"), bytesOf("la copia"));
}

TEST(FileSystemTest, AWholeFileReadStopsPastItsLimit) {
  TempDir dir;
  writeFile(dir / "f", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
  EXPECT_EQ(files().readWholeFile(dir / "f", 100)->size(), 100u);
  auto tooLarge = files().readWholeFile(dir / "f", 99);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().message(), "read " + (dir / "f") + ": File too large");
  // A limit of 0 means no bytes at all, not "unlimited".
  EXPECT_FALSE(files().readWholeFile(dir / "f", 0).ok());
}

// The lock is held by a thread of its own, as another process would hold it.
TEST(FileSystemTest, AFolderLockIsHeldByOneAtATime) {
  TempDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;  // 1: held elsewhere, 2: let go
  // A separate thread is needed because a Windows mutex lets the thread that owns it take it
  // again; asked from the same thread, the second lock would succeed there.
  std::thread other([&] {
    auto lock = files().lockFolder(dir.path());
    EXPECT_TRUE(lock.ok());
    // Declared after `lock`, so it is destroyed first: the mutex is free again before the folder
    // lock is given back.
    std::unique_lock<std::mutex> guard(mutex);
    stage = 1;
    changed.notify_all();
    changed.wait(guard, [&] { return stage == 2; });
  });
  {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return stage == 1; });
    auto second = files().lockFolder(dir.path());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind(), ErrorKind::inUse);
    EXPECT_TRUE(startsWith(second.error().message(), "lock " + dir.path() + ": ")) << second.error().message();
    // Set with the mutex held, which the end of this block then releases. The other thread needs
    // that mutex to wake from its wait, so joining it inside the block would hang.
    stage = 2;
  }
  changed.notify_all();
  // Only after the join is the folder lock certain to be gone, which the next line relies on.
  other.join();
  EXPECT_TRUE(files().lockFolder(dir.path()).ok());  // given back with its holder
  EXPECT_TRUE(testing::listDirectory(dir.path()).empty());  // no file stands for it
}

TEST(FileSystemTest, CreateTruncatesAndPositionalReadsReadWhereTheyPoint) {
  TempDir dir;
  writeFile(dir / "f", "un contenido largo que se trunca");
  {
    auto file = files().createInPlaceOf(dir / "f");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->write(bytesOf("0123456789")).ok());
    ASSERT_TRUE((*file)->sync().ok());
    ASSERT_TRUE((*file)->close().ok());
    // The writable file remembers that it is closed; its destructor then has nothing left to
    // close.
    EXPECT_FALSE((*file)->close().ok());  // a second close reports it
  }
  auto file = files().openForReading(dir / "f");
  ASSERT_TRUE(file.ok());
  std::vector<uint8_t> buffer(4);
  auto n = (*file)->readAt(6, buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(buffer, bytesOf("6789"));
  // Only the first two bytes are handed over, so "67" becomes "23" while the "89" of the read
  // before stays: "2389".
  n = (*file)->readAt(2, std::span(buffer).first(2));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(buffer, bytesOf("2389"));
  // Offset 10 is exactly the size of the file. There, as at 1000 far beyond it, a read succeeds
  // with 0 bytes and is not an error.
  n = (*file)->readAt(10, buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  n = (*file)->readAt(1000, buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
}

TEST(FileSystemTest, PositionalReadsInAnyOrderReadWhereTheyPoint) {
  // Where one read ends, back, forward, at the end and past it: each reads at its own
  // offset, whatever the reads before it.
  TempDir dir;
  writeFile(dir / "f", "0123456789");
  auto file = files().openForReading(dir / "f");
  ASSERT_TRUE(file.ok());
  // The order matters. {3, 3} starts where {0, 3} ended, and {3, 1} where {1, 2} ended, while the
  // others jump, which covers both ways an implementation that tracks its position can go. {8, 4}
  // asks for four bytes with only two left and expects "89".
  const struct {
    uint64_t offset;
    size_t size;
    std::string expected;
  } reads[] = {
      {0, 3, "012"}, {3, 3, "345"}, {1, 2, "12"}, {3, 1, "3"}, {8, 4, "89"}, {10, 4, ""}, {2, 3, "234"},
      {20, 4, ""},   {5, 2, "56"},  {7, 3, "789"}, {0, 10, "0123456789"},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.offset);
    std::vector<uint8_t> buffer(read.size);
    auto n = (*file)->readAt(read.offset, buffer);
    ASSERT_TRUE(n.ok()) << n.error().message();
    // Only the *n bytes reported are compared; after a short read the rest of the buffer holds
    // zeros from its construction.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n)), read.expected);
  }
}

TEST(FileSystemTest, PositionalReadsFromSeveralThreadsAtOnceReadWhereTheyPoint) {
  // One opened file shared by threads that read it in parts at once, as a large
  // input is read: no read may land at another's offset.
  TempDir dir;
  std::vector<uint8_t> content(size_t{3} << 20);
  // Neighbouring bytes differ in a scattered way, so a block read from a wrong offset does not
  // match by accident: the first three values are 0, 187 and 119.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  writeFile(dir / "f", content);
  auto file = files().openForReading(dir / "f");
  ASSERT_TRUE(file.ok());
  constexpr size_t threads = 6;
  // One slot per thread, so the counts need no lock.
  std::vector<size_t> misreads(threads);
  {
    // jthread joins when destroyed, so all readers have finished at the end of this block, before
    // their counts are compared.
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        // Sizes run from 4096 to 4581 bytes, so the threads' reads do not fall into step.
        std::vector<uint8_t> buffer(4096 + 97 * t);
        for (size_t round = 0; round < 400; ++round) {
          // The remainder keeps the whole block inside the file, so a short read is a misread too.
          // For t = 1 and round 0 the offset is 104729 * 13 = 1361477, below the bound of 3145728
          // - 4193.
          const uint64_t offset = (round * 7919 + t * 104729) * 13 % (content.size() - buffer.size());
          auto n = (*file)->readAt(offset, buffer);
          if (!n || *n != buffer.size() ||
              !std::equal(buffer.begin(), buffer.end(), content.begin() + static_cast<ptrdiff_t>(offset))) {
            ++misreads[t];
          }
        }
      });
    }
  }
  EXPECT_EQ(misreads, std::vector<size_t>(threads, 0));
}

TEST(FileSystemTest, StatTellsFoldersFromFiles) {
  TempDir dir;
  writeFile(dir / "f", "x");
  auto folder = files().stat(dir.path());
  auto file = files().stat(dir / "f");
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(folder->isDirectory);
  EXPECT_FALSE(file->isDirectory);
  // A folder exists for stat() but cannot be opened as a file.
  EXPECT_FALSE(files().openForReading(dir.path()).ok());
}

TEST(FileSystemTest, SameFileHoweverThePathIsSpelled) {
  TempDir dir;
  testing::makeDirectory(dir / "sub");
  writeFile(dir / "Quillmere.exe", "x");
  // The same content as Quillmere.exe on purpose: equal bytes do not make two files the same file.
  writeFile(dir / "otro.exe", "x");
  // "sub" has to exist, because POSIX walks through it before going back up with "..".
  const std::string viaDotDot = dir.path() + "/sub/../Quillmere.exe";
  EXPECT_TRUE(files().isSameFile(dir / "Quillmere.exe", viaDotDot));
  EXPECT_FALSE(files().isSameFile(dir / "Quillmere.exe", dir / "otro.exe"));
  EXPECT_FALSE(files().isSameFile(dir / "Quillmere.exe", dir / "falta.exe"));
  if (nativePathStyle() == PathStyle::windows) {
    EXPECT_TRUE(files().isSameFile(dir / "Quillmere.exe", dir / "QUILLMERE.EXE"));
  } else {
    // A relative target is resolved from the folder the link lies in, not from the current
    // directory.
    std::filesystem::create_symlink("Quillmere.exe", dir / "enlace.exe");
    EXPECT_TRUE(files().isSameFile(dir / "Quillmere.exe", dir / "enlace.exe"));
  }
}

TEST(FileSystemTest, LongPathsAndNamesOutsideAscii) {
  TempDir dir;
  // Grown below by folders of 40 letters until it has at least 300 bytes: beyond the classic
  // Windows limit of 260 for a whole path, with each single name still short enough to be valid.
  std::string folder = dir / "Quillmère Édition";
  while (folder.size() < 300) folder = joinPath(folder, std::string(40, 'c'));
  testing::makeDirectory(folder);
  const std::string game = joinPath(folder, "Quillmere.exe");
  writeFile(game, "juego");
  EXPECT_EQ(readFile(game), bytesOf("juego"));
  ASSERT_TRUE(files().stat(game).ok());
  ASSERT_TRUE(files().rename(game, joinPath(folder, "Quillmere (original FR).exe")).ok());
  ASSERT_TRUE(files().remove(joinPath(folder, "Quillmere (original FR).exe")).ok());
  EXPECT_FALSE(testing::exists(game));
}

}  // namespace
}  // namespace quillmere
