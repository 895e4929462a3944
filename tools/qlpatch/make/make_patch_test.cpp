// `qlpatch make` in-process: what it reports, the errors it stops with (and that it
// then writes nothing), the progress it shows, and that the check catches a patch
// that does not rebuild the Spanish file.
#include "tools/qlpatch/make/make_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "patcher/patch/container.h"
#include "patcher/platform/sha256.h"
#include "tests/support/container_builder.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/bundle/bundle_writer.h"
#include "tools/qlpatch/check/self_check.h"

namespace quillmere {
namespace {

using testing::FaultyFileSystem;
using testing::FileOperation;
using testing::TempDir;

// A UTF-8 path as the standard library takes it.
std::filesystem::path fsPath(const std::string& utf8) {
  // Going through char8_t makes the path constructor read the bytes as UTF-8 on every platform.
  // Given a plain char string, it would use the native narrow encoding, which on Windows need not
  // be UTF-8 and could turn "ñ" into other characters.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The C++ standard fixes the sequence mt19937 yields for a seed, and the cast keeps the low eight
// bits of each number, so the same size and seed give the same bytes on every machine and a
// failing run can be repeated.
Bytes randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The status line as a terminal would be told to show it.
class RecordingStatusLine final : public LineWriter {
 public:
  // The texts in brackets keep the three kinds of call apart in one list, while progress text is
  // stored bare. A test can then check the order of the calls as well as their words. Each view is
  // copied into a string, as it need not outlive the call.
  void writeLine(std::string_view line) override { shown.emplace_back("(line) " + std::string(line)); }
  void showProgress(std::string_view text) override { shown.emplace_back(text); }
  void clearProgress() override { shown.emplace_back("(clear)"); }
  std::vector<std::string> shown;
};

// A pair of files that differ by one insertion: 300000 random bytes, and the same with four bytes
// put in at offset 1000, 300004 in all. From there on everything is shifted, so spanish[1004]
// equals french[1000], and comparing equal offsets would find almost nothing shared. The tests
// rely on these sizes and on the names fr.exe and es.exe.
struct Folder {
  Folder() {
    french = randomBytes(300000, 1);
    spanish = french;
    spanish.insert(spanish.begin() + 1000, {'h', 'o', 'l', 'a'});
    testing::writeFile(dir / "fr.exe", french);
    testing::writeFile(dir / "es.exe", spanish);
  }
  TempDir dir;
  Bytes french;
  Bytes spanish;
};

TEST(MakePatchTest, WritesAPatchThatTheInstallersEngineProved) {
  Folder folder;
  testing::CapturedOutput out;
  RecordingStatusLine status;
  auto made = makePatch(realFileSystem(), folder.dir / "fr.exe", folder.dir / "es.exe",
                        folder.dir / "p.qlpatch", out, &status);
  ASSERT_TRUE(made.ok()) << made.error().message();
  // Read back from disk, so that the size, the check and the header below are about the file that
  // was written and not about a buffer in memory.
  const Bytes patch = testing::readFile(folder.dir / "p.qlpatch");
  ASSERT_EQ(out.lines().size(), 2u);
  EXPECT_EQ(out.lines()[0],
            "comprobado: el parche aplicado al archivo francés con el motor del instalador da el "
            "archivo español");
  // "PATH: 345 bytes, 0,115 % de los 300004 bytes del archivo español"
  const std::string sizeLine = out.lines()[1];
  // `/` binds tighter than `+`, so the path is joined first and the text is added to it. The "0,"
  // at the end also sets a limit: the patch has to come out below 1 % of the Spanish file, about
  // 3000 bytes.
  const std::string start = folder.dir / "p.qlpatch" + ": " + std::to_string(patch.size()) + " bytes, 0,";
  const std::string end = " % de los 300004 bytes del archivo español";
  EXPECT_EQ(sizeLine.substr(0, start.size()), start) << sizeLine;
  // The size of the patch may change with the differ, so the digits of the percentage are not
  // compared. Only their number is: exactly three between the fixed start and the fixed end, as in
  // "0,115 %".
  EXPECT_EQ(sizeLine.size(), start.size() + 3 + end.size()) << sizeLine;
  // Sizes are unsigned. With a line shorter than `end`, a plain subtraction would wrap to a huge
  // position and substr() would throw; the min() makes the position 0, and the test fails with a
  // readable difference instead.
  EXPECT_EQ(sizeLine.substr(sizeLine.size() - std::min(sizeLine.size(), end.size())), end);
  EXPECT_TRUE(checkPatch(realFileSystem(), folder.dir / "fr.exe", patch, folder.spanish).ok());
  // The French file's digest is written in after the check, which runs without it.
  auto header = parseHeader(patch);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->fromHash, sha256Of(folder.french));
  EXPECT_EQ(header->toHash, sha256Of(folder.spanish));
  // Progress while making, then the check, then a blank line.
  ASSERT_GE(status.shown.size(), 3u);
  // Counted from the end because the number of progress texts shown before the last one is not
  // fixed. The ASSERT_GE above has to come first, or these unsigned indexes could wrap.
  EXPECT_EQ(status.shown[status.shown.size() - 3], "haciendo el parche: 100 % del archivo español");
  EXPECT_EQ(status.shown[status.shown.size() - 2], "comprobando el parche con el motor del instalador");
  EXPECT_EQ(status.shown.back(), "(clear)");
}

TEST(MakePatchTest, StopsWithTheStepAndItsCauseAndWritesNothing) {
  Folder folder;
  // Serves two cases: as a directory given in place of the French file, and as a real component of
  // "carpeta/../es.exe", which some systems resolve only if the directory exists.
  testing::makeDirectory(folder.dir / "carpeta");
  struct {
    const char* name;
    std::string french, spanish, output;
    std::string expectedStart;
  } cases[] = {
      {"missing French file", folder.dir / "no.exe", folder.dir / "es.exe", folder.dir / "p.qlpatch",
       "no se ha podido leer el archivo francés: open " + folder.dir / "no.exe" + ": "},
      {"missing Spanish file", folder.dir / "fr.exe", folder.dir / "no.exe", folder.dir / "p.qlpatch",
       "no se ha podido leer el archivo español: open " + folder.dir / "no.exe" + ": "},
      {"a folder for the French file", folder.dir / "carpeta", folder.dir / "es.exe",
       folder.dir / "p.qlpatch", "no se ha podido leer el archivo francés: "},
      {"output in a missing folder", folder.dir / "fr.exe", folder.dir / "es.exe",
       folder.dir / "falta" + "/p.qlpatch", "no se ha podido escribir el parche: open "},
      {"output over the French file", folder.dir / "fr.exe", folder.dir / "es.exe", folder.dir / "fr.exe",
       "no se ha podido escribir el parche: " + folder.dir / "fr.exe" + " es el archivo francés"},
      {"output over the Spanish file, named otherwise", folder.dir / "fr.exe", folder.dir / "es.exe",
       folder.dir / "carpeta/../es.exe",
       "no se ha podido escribir el parche: " + folder.dir / "carpeta/../es.exe" + " es el archivo español"},
  };
  // All cases share one folder, which works because none of them may change it. The listing and
  // both contents are compared after each case, so the one that breaks this is the one named in
  // the trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedOutput out;
    auto made = makePatch(realFileSystem(), c.french, c.spanish, c.output, out, nullptr);
    ASSERT_FALSE(made.ok());
    // Only the start is compared, since an "open" error goes on with text that depends on the
    // system.
    EXPECT_EQ(made.error().message().substr(0, c.expectedStart.size()), c.expectedStart)
        << made.error().message();
    EXPECT_TRUE(out.lines().empty());
    // The whole listing is compared and not just the absence of p.qlpatch, so a temporary file
    // left behind fails the test too.
    EXPECT_EQ(testing::listDirectory(folder.dir.path()),
              (std::vector<std::string>{"carpeta", "es.exe", "fr.exe"}));
    EXPECT_EQ(testing::readFile(folder.dir / "fr.exe"), folder.french);
    EXPECT_EQ(testing::readFile(folder.dir / "es.exe"), folder.spanish);
  }
}

TEST(MakePatchTest, Arguments) {
  using Arguments = std::vector<std::string>;
  // `format` and `anterior` count only in valid rows; the `{}` in the others are fillers that are
  // never read. The rows also fix that "--anterior" may be repeated and keeps its order, while a
  // second "--formato" is refused.
  struct Row {
    Arguments arguments;
    bool valid;
    FormatVersion format;
    Arguments anterior;
  };
  const std::vector<Row> rows = {
      {{"f", "e", "o"}, true, FormatVersion::two, {}},
      {{"--formato", "1", "f", "e", "o"}, true, FormatVersion::one, {}},
      {{"--anterior", "1.0=a", "f", "e", "--anterior", "0.9=b", "o", "--formato", "2"}, true, FormatVersion::two,
       {"1.0=a", "0.9=b"}},
      {{"f", "e"}, false, {}, {}},
      {{"f", "e", "o", "x"}, false, {}, {}},
      {{"--formato", "3", "f", "e", "o"}, false, {}, {}},
      {{"--formato", "1", "--formato", "2", "f", "e", "o"}, false, {}, {}},
      {{"f", "e", "o", "--anterior"}, false, {}, {}},
      {{"--otra", "f", "e", "o"}, false, {}, {}},
  };
  for (const Row& row : rows) {
    auto request = parseMakeArguments(row.arguments);
    ASSERT_EQ(request.has_value(), row.valid) << row.arguments.size();
    // A refused row holds no request, and reading through an empty optional is undefined, so the
    // loop has to move on here.
    if (!row.valid) continue;
    EXPECT_EQ(request->format, row.format);
    EXPECT_EQ(request->anterior, row.anterior);
    EXPECT_EQ(request->frenchPath, "f");
    EXPECT_EQ(request->spanishPath, "e");
    EXPECT_EQ(request->outputPath, "o");
  }
}

// The slips that would give players a patch that does nothing, or an earlier
// translation kept as their French copy.
TEST(MakePatchTest, RefusesTheSameFileTwiceAndAnEarlierTranslationAsTheFrenchFile) {
  Folder folder;
  // The same bytes in a separate file: neither the path nor the file's identity gives the match
  // away, so only comparing the contents can refuse this pair.
  testing::writeFile(folder.dir / "es-copia.exe", folder.spanish);
  const Digest spanish = sha256Of(folder.spanish), french = sha256Of(folder.french);
  // Translation 1.0 made es.exe; the 1.1 bundle lists it and makes another Spanish file.
  const Bytes one = testing::format1::makeContainer(french, folder.french.size(), spanish, folder.spanish.size(), {});
  testing::writeFile(folder.dir / "1.0.qlpatch", one);
  // A digest that belongs to no file in this test. The 1.1 container claims to make that file, so
  // es.exe can be recognised only through the bundle's list of earlier translations and not
  // through the container's own target.
  Digest other;
  other.fill(7);
  const Bytes oneOne = testing::format1::makeContainer(french, folder.french.size(), other, 9, {});
  const BundleEntry entries[] = {{"Steam", oneOne}};
  const EarlierTranslation earlier[] = {{"traducción 1.0", spanish, folder.spanish.size(), french}};
  testing::writeFile(folder.dir / "1.1.qlpatch", encodeBundle(entries, earlier));
  // Both cases expect the label "traducción 1.0", from different places. With 1.0.qlpatch it is
  // the label typed in the request; with 1.1.qlpatch the request says "traducción 1.1", and the
  // expected label is the one stored in the bundle's list.
  const std::string asFrench = "el archivo francés es la traducción anterior (traducción 1.0), no el juego francés: "
                               "haz el parche desde el Quillmere.exe francés original (el que el instalador guarda "
                               "como \"Quillmere (original FR).exe\")";
  const struct {
    const char* name;
    std::string french, spanish;
    std::vector<std::string> anterior;
    std::string message;
  } cases[] = {
      {"the same path twice", folder.dir / "es.exe", folder.dir / "es.exe", {}, errSameFiles().message()},
      {"the same bytes under two names", folder.dir / "es.exe", folder.dir / "es-copia.exe", {},
       errSameFiles().message()},
      {"the translation an earlier patch makes", folder.dir / "es.exe", folder.dir / "fr.exe",
       {"traducción 1.0=" + (folder.dir / "1.0.qlpatch")}, asFrench},
      {"the translation an earlier bundle updates", folder.dir / "es.exe", folder.dir / "fr.exe",
       {"traducción 1.1=" + (folder.dir / "1.1.qlpatch")}, asFrench},
      {"a missing earlier file", folder.dir / "es.exe", folder.dir / "fr.exe",
       {"1.0=" + (folder.dir / "falta.qlpatch")}, "\"1.0=" + (folder.dir / "falta.qlpatch") + "\": open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedOutput out;
    MakeRequest request{FormatVersion::two, c.anterior, c.french, c.spanish, folder.dir / "p.qlpatch"};
    auto made = makeCommand(realFileSystem(), request, out, nullptr);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message().substr(0, c.message.size()), c.message);
    // For this error the identity is checked besides the text, so that callers can recognise it
    // with is() without comparing messages.
    if (c.message == errSameFiles().message()) {
      EXPECT_TRUE(made.error().is(errSameFiles()));
    }
    EXPECT_TRUE(out.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(fsPath(folder.dir / "p.qlpatch")));
  }
  // The French file itself with the same earlier files is taken.
  testing::CapturedOutput out;
  // The counterpart of the refusals: the bundle also holds the French digest, as the source of its
  // patches, and that must not count as an earlier translation. Without this run, a check that
  // refused everything would pass the test.
  MakeRequest request{FormatVersion::two, {"traducción 1.1=" + (folder.dir / "1.1.qlpatch")}, folder.dir / "fr.exe",
                      folder.dir / "es.exe", folder.dir / "p.qlpatch"};
  auto made = makeCommand(realFileSystem(), request, out, nullptr);
  EXPECT_TRUE(made.ok()) << made.error().message();
}

TEST(MakePatchTest, AFailedCheckWritesNothing) {
  Folder folder;
  FaultyFileSystem files;
  // The check reads the French file through the file system, after the first reading
  // that the patch is made from: a read error there (for the engine, and for the
  // reading again beside it) stands for an engine that does not rebuild the file.
  files.fail(FileOperation::open, "fr.exe", Error("open fr.exe: roto"), 2);
  // The last argument says which opening of the file fails: the first one, for making the patch,
  // is left to work. With the second and the third both failing in the same words, the expected
  // message does not depend on which of the two readings opens the file first.
  files.fail(FileOperation::open, "fr.exe", Error("open fr.exe: roto"), 3);
  testing::CapturedOutput out;
  auto made = makePatch(files, folder.dir / "fr.exe", folder.dir / "es.exe",
                        folder.dir / "p.qlpatch", out, nullptr);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "el parche hecho no supera la comprobación: open fr.exe: roto");
  // No change at all was asked of the file system, so not even the temporary file was begun: the
  // check comes before any writing.
  EXPECT_TRUE(files.changes().empty());
  EXPECT_FALSE(testing::exists(folder.dir / "p.qlpatch"));
}

TEST(MakePatchTest, AFailedWriteLeavesThePatchThatWasThere) {
  Folder folder;
  const Bytes earlier = {'v', 'i', 'e', 'j', 'o'};
  testing::writeFile(folder.dir / "p.qlpatch", earlier);
  for (const auto operation : {FileOperation::create, FileOperation::write, FileOperation::sync,
                               FileOperation::close, FileOperation::rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    // A new one for each operation, so that a fault set for an earlier round cannot stop this one
    // at the wrong step.
    FaultyFileSystem files;
    // A full disk, wherever the patch is written.
    for (const char* name : {"p.qlpatch", "p.qlpatch.parcial"}) {
      // The fault is set for the final name and for the temporary one, so the test holds whichever
      // of the two an operation is given.
      files.fail(operation, name, Error("disco lleno"), 1, testing::WriteFault::halfWritten);
    }
    testing::CapturedOutput out;
    auto made = makePatch(files, folder.dir / "fr.exe", folder.dir / "es.exe", folder.dir / "p.qlpatch", out,
                          nullptr);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message(), "no se ha podido escribir el parche: disco lleno");
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(testing::readFile(folder.dir / "p.qlpatch"), earlier);
    // The old patch is still there and no "p.qlpatch.parcial" remains, even when the step that
    // failed was the closing or the renaming of that file.
    EXPECT_EQ(testing::listDirectory(folder.dir.path()),
              (std::vector<std::string>{"es.exe", "fr.exe", "p.qlpatch"}));
    EXPECT_EQ(files.openFiles(), 0);
  }
  // And the patch takes its place once it is written whole.
  testing::CapturedOutput out;
  // The folder still holds the old five bytes, so this also shows that a finished patch replaces
  // an existing file. checkPatch() below would fail on the old contents.
  ASSERT_TRUE(makePatch(realFileSystem(), folder.dir / "fr.exe", folder.dir / "es.exe", folder.dir / "p.qlpatch",
                        out, nullptr)
                  .ok());
  EXPECT_TRUE(checkPatch(realFileSystem(), folder.dir / "fr.exe", testing::readFile(folder.dir / "p.qlpatch"),
                         folder.spanish)
                  .ok());
  EXPECT_EQ(testing::listDirectory(folder.dir.path()), (std::vector<std::string>{"es.exe", "fr.exe", "p.qlpatch"}));
}

TEST(MakePatchTest, TheTemporaryNameIsNeverAnInput) {
  Folder folder;
  // A hard link makes the temporary name a second name of the French file itself. Opening it for
  // writing from scratch would empty fr.exe, though the two paths look unrelated, so the inputs
  // have to be recognised as files and not by comparing names.
  std::filesystem::create_hard_link(fsPath(folder.dir / "fr.exe"),
                                    fsPath(folder.dir / "p.qlpatch.parcial"));
  testing::CapturedOutput out;
  auto made = makePatch(realFileSystem(), folder.dir / "fr.exe", folder.dir / "es.exe", folder.dir / "p.qlpatch",
                        out, nullptr);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "no se ha podido escribir el parche: " + folder.dir / "p.qlpatch.parcial" +
                                        ", el nombre temporal de " + folder.dir / "p.qlpatch" +
                                        ", es el archivo francés");
  EXPECT_EQ(testing::readFile(folder.dir / "fr.exe"), folder.french);
  EXPECT_FALSE(testing::exists(folder.dir / "p.qlpatch"));
}

TEST(MakePatchTest, AReadErrorOfTheFirstReadingNamesTheFile) {
  Folder folder;
  for (const char* name : {"fr.exe", "es.exe"}) {
    SCOPED_TRACE(name);
    FaultyFileSystem files;
    files.fail(FileOperation::open, name, Error(std::string("open ") + name + ": roto"));
    testing::CapturedOutput out;
    auto made = makePatch(files, folder.dir / "fr.exe", folder.dir / "es.exe", folder.dir / "p.qlpatch", out,
                          nullptr);
    ASSERT_FALSE(made.ok());
    // The first letter of the name picks the role, 'f' for fr.exe. The cause has to follow word
    // for word after the step, which is why the whole message is compared.
    EXPECT_EQ(made.error().message(), std::string("no se ha podido leer el archivo ") +
                                          (name[0] == 'f' ? "francés" : "español") + ": open " + name + ": roto");
    EXPECT_TRUE(files.changes().empty());
    EXPECT_EQ(files.openFiles(), 0);
  }
}

// A file as another program leaves it, changed in place (the same file, as a program
// that writes into it): cut short, one byte rewritten, grown; or its name removed.
enum class Change { shrunk, rewritten, grown, removed };

// Works on the path directly, outside the FileSystem under test, so the change is not recorded or
// made to fail there. With the 300000-byte French file, `shrunk` leaves 150000 bytes and `grown`
// 300010, while `rewritten` keeps the size and can be noticed only by the contents.
void change(const std::string& path, Change how) {
  const std::filesystem::path file = fsPath(path);
  switch (how) {
    case Change::shrunk:
      std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
      return;
    case Change::rewritten: {  // among the first bytes, read before the change
      std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
      stream.seekg(100);
      const char old = static_cast<char>(stream.get());
      // A file stream has one position for reading and writing, and after get() it stands at 101.
      // The seek returns to the byte just read, and is also what the standard requires between a
      // read and a write.
      stream.seekp(100);
      // Flipping one bit gives a different byte whatever was there, for example 0x41 becomes 0x61.
      // Doing it twice would restore the old byte, so the change must be made only once.
      stream.put(static_cast<char>(old ^ 0x20));
      ASSERT_TRUE(stream.good());
      return;
    }
    case Change::grown: {
      std::ofstream stream(file, std::ios::app | std::ios::binary);
      stream << "xxxxxxxxxx";
      ASSERT_TRUE(stream.good());
      return;
    }
    case Change::removed:
      std::filesystem::remove(file);
      return;
  }
}

// The real file system, where the first reading of one file changes that file right
// after its first piece has been read: another program writing it while it is read.
class ChangingWhileReadFileSystem final : public testing::ForwardingFileSystem {
 public:
  ChangingWhileReadFileSystem(std::string path, Change how) : path_(std::move(path)), how_(how) {}
  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    auto file = inner_.openForReading(path);
    // The order of the tests matters: `opened_` goes up only when the watched path was opened
    // without error. The first such opening gets the changing file, and later ones the plain file,
    // so the second reading sees what is on disk. Paths are compared as text, so the test must
    // give the same spelling to makePatch().
    if (!file || path != path_ || opened_++ > 0) return file;
    return std::unique_ptr<ReadableFile>(std::make_unique<ChangingFile>(std::move(*file), path_, how_));
  }

 private:
  class ChangingFile final : public ReadableFile {
   public:
    ChangingFile(std::unique_ptr<ReadableFile> inner, std::string path, Change how)
        : inner_(std::move(inner)), path_(std::move(path)), how_(how) {}
    // Returns at most 4096 bytes however large the buffer is, so a file of 300000 bytes takes at
    // least 74 calls and the change falls between the first and the second. The bytes returned
    // were read before the change.
    Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
      // A piece smaller than the file, so that the rest is read after the change.
      auto n = inner_->readAt(offset, buffer.first(std::min<size_t>(buffer.size(), 4096)));
      if (n && *n > 0 && !changed_) {
        changed_ = true;
        change(path_, how_);
      }
      return n;
    }
    Result<uint64_t> size() override { return inner_->size(); }
    // Passed on so that the wrapper does not hide which file on disk this is.
    std::optional<FileIdentity> identity() override { return inner_->identity(); }

   private:
    std::unique_ptr<ReadableFile> inner_;
    std::string path_;
    Change how_;
    // Keeps the change to a single time: a second `rewritten` would undo the first, and a second
    // `shrunk` would halve the file again.
    bool changed_ = false;
  };
  std::string path_;
  Change how_;
  int opened_ = 0;
};

// Whatever another program does to either file while qlpatch reads it, or once it has
// read it and before the patch is checked, make stops with a clear error naming the
// file (never a bus error, never a patch for bytes no longer on disk), and the patch
// that was there stays as it was.
TEST(MakePatchTest, AFileThatChangesWhileItIsReadStopsItWithAClearError) {
  struct Case {
    const char* name;
    const char* file;
    Change how;
    bool whileRead;  // during the first reading, or right after it
  };
  const Case cases[] = {
      {"French file cut short while read", "fr.exe", Change::shrunk, true},
      {"French file rewritten while read", "fr.exe", Change::rewritten, true},
      {"French file grown while read", "fr.exe", Change::grown, true},
      {"French file cut short once read", "fr.exe", Change::shrunk, false},
      {"French file rewritten once read", "fr.exe", Change::rewritten, false},
      // As the installer would find it: the engine rebuilds the Spanish file from it
      // all the same, but the header would not name it.
      {"French file grown once read", "fr.exe", Change::grown, false},
      {"French file removed once read", "fr.exe", Change::removed, false},
      {"Spanish file cut short while read", "es.exe", Change::shrunk, true},
      {"Spanish file rewritten while read", "es.exe", Change::rewritten, true},
      {"Spanish file grown while read", "es.exe", Change::grown, true},
      {"Spanish file cut short once read", "es.exe", Change::shrunk, false},
      {"Spanish file rewritten once read", "es.exe", Change::rewritten, false},
      {"Spanish file grown once read", "es.exe", Change::grown, false},
      {"Spanish file removed once read", "es.exe", Change::removed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const Bytes earlier = {'v', 'i', 'e', 'j', 'o'};
    testing::writeFile(folder.dir / "p.qlpatch", earlier);
    // Built just as the paths given to makePatch() below, because ChangingWhileReadFileSystem
    // looks for exactly this text.
    const std::string path = folder.dir / c.file;
    ChangingWhileReadFileSystem changingWhileRead(path, c.how);
    FaultyFileSystem changingOnceRead;
    // Runs just before the second opening of the file: the reading the patch is made from is over,
    // and the one that confirms it has not begun. The lambda holds references to `path` and `c`,
    // which outlive the makePatch() call of this round.
    changingOnceRead.before(FileOperation::open, c.file, [&] { change(path, c.how); }, 2);
    // The two classes have only a base in common, so `?:` finds no type for both until one is cast
    // to FileSystem&. The one not chosen is never called, and its change never happens.
    FileSystem& files = c.whileRead ? static_cast<FileSystem&>(changingWhileRead) : changingOnceRead;
    testing::CapturedOutput out;
    RecordingStatusLine status;
    auto made = makePatch(files, folder.dir / "fr.exe", folder.dir / "es.exe", folder.dir / "p.qlpatch", out,
                          &status);
    ASSERT_FALSE(made.ok());
    const std::string role = c.file[0] == 'f' ? "el archivo francés, " : "el archivo español, ";
    // The same message for every kind of change, a removed file included: there the failure to
    // open the file again is not reported as a plain read error.
    EXPECT_EQ(made.error().message(), role + path + ", ha cambiado mientras se leía; vuelve a intentarlo");
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(testing::readFile(folder.dir / "p.qlpatch"), earlier);
    EXPECT_FALSE(testing::exists(folder.dir / "p.qlpatch.parcial"));
    // Nothing of the status line stays on the screen.
    if (!status.shown.empty()) {
      EXPECT_EQ(status.shown.back(), "(clear)");
    }
    // Only FaultyFileSystem is asked for its count of open files, and in the other cases it was
    // not the one used.
    if (!c.whileRead) {
      EXPECT_EQ(changingOnceRead.openFiles(), 0);
    }
  }
}

TEST(MakePatchTest, WritesVersion2UnlessToldVersion1) {
  testing::TempDir dir;
  const Bytes french = randomBytes(100000, 12);
  Bytes spanish = french;
  spanish.insert(spanish.begin() + 500, {'h', 'o', 'l', 'a'});
  testing::writeFile(dir / "fr.exe", french);
  testing::writeFile(dir / "es.exe", spanish);
  // Both rounds write to the same p.qlpatch, so the second one, version 1, also has to replace a
  // patch of version 2.
  for (const FormatVersion format : {FormatVersion::two, FormatVersion::one}) {
    SCOPED_TRACE(static_cast<int>(format));
    PatchTuning tuning;
    tuning.format = format;
    testing::CapturedOutput out;
    auto made = makePatch(realFileSystem(), dir / "fr.exe", dir / "es.exe", dir / "p.qlpatch", out, nullptr, tuning);
    ASSERT_TRUE(made.ok()) << made.error().message();
    const Bytes patch = testing::readFile(dir / "p.qlpatch");
    auto header = parseHeader(patch);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->version, format);
    EXPECT_EQ(header->fromHash, sha256Of(french));
    // Looks at the raw first eight bytes besides the parsed version, so that a writer and a parser
    // that agreed on a wrong mark would still be noticed.
    EXPECT_EQ(std::string(patch.begin(), patch.begin() + 8), format == FormatVersion::two ? "QLPATCH2" : "QLPATCH1");
  }
}

}  // namespace
}  // namespace quillmere
