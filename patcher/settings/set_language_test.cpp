/*
 * Runs setLanguage against a scratch game folder and checks its outcome three ways: the lines
 * printed, the bytes of the settings and copy files, and the names left in the folder. The tests
 * use the real file system, or a FaultyFileSystem where a step has to fail or the changes and open
 * files are checked. They follow the order of setLanguage itself: read the settings, find the tag,
 * keep the copy once, then replace the settings by a rename. The directory listings matter as much
 * as the contents, since they show temporary files that should have gone and copies that should
 * not have been made.
 */
#include "patcher/settings/set_language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "patcher/platform/path.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::bytesOf;
using ByteVector = Bytes;
using testing::CapturedOutput;
using testing::FaultyFileSystem;
using testing::FileOperation;
using testing::TempDir;

// Ends in a space because warn() puts one between its lead and the reason. These texts repeat
// constants in an unnamed namespace of set_language.cpp, so a change of wording has to be made in
// both places.
const std::string warningLead = "Aviso: no se ha podido cambiar a español el idioma guardado: ";
const std::string recovery =
    "Si el juego se abre en francés, borra sauvegardes\\config.sav. Se restablecerán los "
    "ajustes del juego, pero no se perderán tus partidas.";
const std::string switched = "Idioma guardado cambiado a español.";
const std::string unexpectedFormat = "el archivo de ajustes tiene un formato inesperado";

std::vector<uint8_t> fixture(const std::string& name) {
  return testing::readFile(joinPath(QUILLMERE_FIXTURES_DIR, name));
}

// `content` with the five bytes at `offset` replaced by "es-ES".
ByteVector withSpanishTagAt(ByteVector content, size_t offset) {
  // `content` is a copy, so the caller keeps its original to compare with. The tag overwrites and
  // never lengthens: `offset` + 5 must not pass the end.
  const std::string_view tag = "es-ES";
  std::copy(tag.begin(), tag.end(), content.begin() + static_cast<long>(offset));
  return content;
}

// Finds the tag without findLanguageTag, so the expected bytes do not depend on the function under
// test. It adds the six bytes of the key, one for a memo byte if there is one, and two for the
// opcode and length: "xxlangue\x8c\x05" "de-DE" gives 2 + 6 + 0 + 2 = 10. The key must be present
// with a byte after it, because at[6] is read unchecked.
size_t tagOffset(const ByteVector& content) {
  const std::string_view key = "langue";
  auto at = std::search(content.begin(), content.end(), key.begin(), key.end());
  return static_cast<size_t>(at - content.begin()) + 6 + (at[6] == 0x94 ? 1 : 0) + 2;
}

// Google Test builds a new object for each test, so no test sees the folder of another. Cases
// inside one test do share it and must reset the files themselves.
class SetLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::makeDirectory(folder); }

  // The output is new for each run, so the returned lines belong to this run alone even when a
  // test calls it in a loop.
  std::vector<std::string> run(FileSystem& files) {
    CapturedOutput output;
    setLanguage(files, output, dir.path());
    return output.lines();
  }
  std::vector<std::string> run() { return run(realFileSystem()); }

  // Comparing with this whole vector also proves that nothing was printed before, between or after
  // the two lines.
  std::vector<std::string> warning(const std::string& text) {
    return {warningLead + text, recovery};
  }

  // Must stay the first member: members are initialised in the order of declaration, and the paths
  // below are built from it.
  TempDir dir;
  std::string folder = dir / "sauvegardes";
  std::string settings = joinPath(folder, "config.sav");
  std::string copy = joinPath(folder, "config.sav.antes-del-parche");
  std::string temporary = joinPath(folder, "config.sav.patching");
};

TEST_F(SetLanguageTest, SwitchesTheTagAndKeepsAOneTimeCopy) {
  // The literals below break off after \x05 because a hex escape takes in all the hex digits that
  // follow: in "\x05fr-FR" the f would become part of the number.
  struct Case {
    const char* name;
    ByteVector content;
  } cases[] = {
      {"pickle protocol 4", fixture("config_p4.sav")},
      {"pickle protocol 5", fixture("config_p5.sav")},
      {"no memo byte", bytesOf("\x80\x04}\x8c\x06langue\x8c\x05" "fr-FRs.")},
      {"exactly seven bytes after the key", bytesOf("xxlangue\x8c\x05" "de-DE")},
      {"exactly eight with the memo byte", bytesOf("langue\x94\x8c\x05" "fr-FR")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy of the case before has to go as well: setLanguage would keep it, and the comparison
    // with c.content below would fail.
    testing::writeFile(settings, c.content);
    (void)realFileSystem().remove(copy);
    EXPECT_EQ(run(), std::vector<std::string>{switched});
    const ByteVector after = testing::readFile(settings);
    // Compares the whole file, so a byte changed outside the tag, or a changed length, fails too.
    EXPECT_EQ(after, withSpanishTagAt(c.content, tagOffset(c.content)));
    EXPECT_EQ(testing::readFile(copy), c.content);
    EXPECT_EQ(testing::listDirectory(folder),
              (std::vector<std::string>{"config.sav", "config.sav.antes-del-parche"}));
  }
}

TEST_F(SetLanguageTest, AnExistingCopyIsNeverOverwritten) {
  testing::writeFile(settings, fixture("config_p4.sav"));
  // Differs from the settings on purpose: a copy equal to them could be overwritten without the
  // test noticing.
  testing::writeFile(copy, "la copia de antes");
  EXPECT_EQ(run(), std::vector<std::string>{switched});
  EXPECT_EQ(testing::readFile(copy), bytesOf("la copia de antes"));
}

TEST_F(SetLanguageTest, ACopyIsWrittenOnlyWhenItsStatSaysItDoesNotExist) {
  // Any other stat failure leaves the copy alone; the switch itself goes on.
  testing::writeFile(settings, fixture("config_p4.sav"));
  FaultyFileSystem files;
  // An error made from text alone must not count as ErrorKind::notFound, the one kind that makes
  // setLanguage write the copy.
  files.fail(FileOperation::stat, "config.sav.antes-del-parche", Error("stat: Access denied"));
  EXPECT_EQ(run(files), std::vector<std::string>{switched});
  EXPECT_EQ(testing::listDirectory(folder), std::vector<std::string>{"config.sav"});
}

// Only what this run created is deleted: a dangling link where the copy goes is
// neither written through nor removed, and the settings stay as they were.
TEST_F(SetLanguageTest, ADanglingLinkNamedLikeTheCopyStays) {
  const ByteVector original = fixture("config_p4.sav");
  testing::writeFile(settings, original);
  // Going through u8string makes the path bytes count as UTF-8 on every platform; a plain
  // std::string would be read in the system code page on Windows.
  const auto native = [](const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
  };
  // The first target lies in a folder that does not exist, so writing through the link would fail
  // anyway. The second lies in an existing folder, where such a write would succeed and create the
  // target, which the exists() check below would catch.
  for (const std::string& target : {joinPath(dir / "no-existe", "copia"), dir / "copia-que-falta"}) {
    SCOPED_TRACE(target);
    std::error_code error;
    // Clears the link of the round before, since create_symlink fails on a name already taken. Its
    // error does not matter: the next call sets `error` again.
    std::filesystem::remove(native(copy), error);
    std::filesystem::create_symlink(native(target), native(copy), error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    FaultyFileSystem files;
    const auto lines = run(files);
    ASSERT_EQ(lines.size(), 2u);
    // Only the start is compared, because the reason after the colon is the system's own. The
    // message names the move of the finished temporary copy, so the run got past stat and the
    // write and stopped at moveNoReplace.
    EXPECT_EQ(lines[0].rfind(warningLead + "rename " + copy + ".patching " + copy + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(testing::readFile(settings), original);
    // is_symlink looks at the link itself and does not follow it, so it holds for a dangling one.
    EXPECT_TRUE(std::filesystem::is_symlink(native(copy)));
    EXPECT_EQ(testing::listDirectory(folder), (std::vector<std::string>{"config.sav", "config.sav.antes-del-parche"}));
    EXPECT_FALSE(std::filesystem::exists(native(target)));
    EXPECT_EQ(files.openFiles(), 0);
  }
}

// A temporary name that is a hard link to the one-time copy: the new settings go into
// a file of their own, never through the link into the copy.
TEST_F(SetLanguageTest, TheTemporaryFileIsNeverWrittenThroughALink) {
  const ByteVector original = fixture("config_p4.sav");
  testing::writeFile(settings, original);
  testing::writeFile(copy, original);
  std::error_code error;
  // Makes `temporary` a second name for the data of `copy`. Opening it for writing in place would
  // change both.
  std::filesystem::create_hard_link(std::filesystem::path(std::u8string(copy.begin(), copy.end())),
                                    std::filesystem::path(std::u8string(temporary.begin(), temporary.end())), error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  EXPECT_EQ(run(), std::vector<std::string>{switched});
  // Would hold the Spanish tag if the new settings had gone through the link.
  EXPECT_EQ(testing::readFile(copy), original);
  EXPECT_EQ(testing::readFile(settings), withSpanishTagAt(original, tagOffset(original)));
  EXPECT_EQ(testing::listDirectory(folder),
            (std::vector<std::string>{"config.sav", "config.sav.antes-del-parche"}));
}

// A run killed while it wrote the copy leaves it under its temporary name, partial:
// the next run never takes that for the copy, and writes the copy whole.
TEST_F(SetLanguageTest, APartialCopyLeftByACrashIsWrittenAnew) {
  const ByteVector original = fixture("config_p4.sav");
  testing::writeFile(settings, original);
  testing::writeFile(copy + ".patching", ByteVector(original.begin(), original.begin() + 10));
  EXPECT_EQ(run(), std::vector<std::string>{switched});
  EXPECT_EQ(testing::readFile(copy), original);
  EXPECT_EQ(testing::listDirectory(folder),
            (std::vector<std::string>{"config.sav", "config.sav.antes-del-parche"}));
}

// No real settings file is megabytes long: one that is gets the warning, unread and
// untouched, and the installation goes on.
TEST_F(SetLanguageTest, ASettingsFileFarTooLargeWarns) {
  // With the 15-byte record put in front, the file is 15 bytes over the 4 MiB limit. The record is
  // valid, so only the size can stop the switch.
  ByteVector huge(size_t{4} << 20, 'x');
  const ByteVector record = bytesOf("langue\x94\x8c\x05" "fr-FR.");
  huge.insert(huge.begin(), record.begin(), record.end());
  testing::writeFile(settings, huge);
  EXPECT_EQ(run(), warning("read " + settings + ": File too large"));
  EXPECT_EQ(testing::readFile(settings), huge);
  EXPECT_EQ(testing::listDirectory(folder), std::vector<std::string>{"config.sav"});

  // Right at the limit it is still read.
  huge.resize(size_t{4} << 20);
  // The resize cuts filler from the end and leaves the record whole, so the size now equals
  // maxSettingsSize exactly.
  testing::writeFile(settings, huge);
  EXPECT_EQ(run(), std::vector<std::string>{switched});
}

TEST_F(SetLanguageTest, UnexpectedLayoutsWarnAndLeaveEverythingUntouched) {
  // The short cases sit one byte below the minimum of seven: "langue\x8c\x05" "fr-F" has 12 bytes,
  // and 12 - 6 leaves 6. With the memo byte it has 13, and 13 - 7 again leaves 6. The last case
  // has a valid record after the first key, which must not be searched for. The cases are C
  // strings, so none may contain a zero byte.
  const char* cases[][2] = {
      {"no key", "\x80\x04}\x8c\x06idioma\x8c\x05" "fr-FR."},
      {"another length", "langue\x94\x8c\x06" "fr-FRx"},
      {"another opcode", "langue\x94X\x05" "fr-FR"},
      {"six bytes after the key", "langue\x8c\x05" "fr-F"},
      {"seven bytes after the key and memo", "langue\x94\x8c\x05" "fr-F"},
      {"key at the very end", "xxlangue"},
      {"only the first key counts", "langue\x8c\x06" "fr-FRx langue\x94\x8c\x05" "fr-FR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    testing::writeFile(settings, std::string_view(c[1]));
    EXPECT_EQ(run(), warning(unexpectedFormat));
    EXPECT_EQ(testing::readFile(settings), bytesOf(c[1]));
    // No copy either: the layout is checked before anything is written.
    EXPECT_EQ(testing::listDirectory(folder), std::vector<std::string>{"config.sav"});
  }
}

TEST_F(SetLanguageTest, NothingToDoIsSilence) {
  // No settings file, then no folder at all.
  FaultyFileSystem files;
  EXPECT_TRUE(run(files).empty());
  testing::writeFile(settings, withSpanishTagAt(fixture("config_p4.sav"), tagOffset(fixture("config_p4.sav"))));
  EXPECT_TRUE(run(files).empty());
  // The same FaultyFileSystem served both runs, so this covers the missing file and the tag
  // already Spanish.
  EXPECT_TRUE(files.changes().empty());
  EXPECT_EQ(testing::listDirectory(folder), std::vector<std::string>{"config.sav"});

  // Has no "sauvegardes" folder, and the read must still come back as notFound to stay silent.
  TempDir bare;
  CapturedOutput output;
  setLanguage(files, output, bare.path());
  EXPECT_TRUE(output.lines().empty());
  EXPECT_TRUE(testing::listDirectory(bare.path()).empty());
}

TEST_F(SetLanguageTest, AnUnreadableSettingsFileWarnsWithTheReadError) {
  testing::makeDirectory(settings);  // a folder where the file should be
  auto lines = run();
  ASSERT_EQ(lines.size(), 2u);
  // The system's wording for reading a folder differs between platforms, so only the lead and the
  // path are checked.
  EXPECT_EQ(lines[0].rfind(warningLead, 0), 0u);
  EXPECT_NE(lines[0].find(settings), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], recovery);
}

TEST_F(SetLanguageTest, FailuresOnTheWayWarnAndKeepTheSettings) {
  const ByteVector original = fixture("config_p5.sav");
  struct Case {
    const char* name;
    FileOperation operation;
    const char* file;
    // Shows which side of the copy step a failure falls on: while the copy is being made only
    // config.sav remains, and later failures leave the finished copy beside it.
    std::vector<std::string> leftOver;  // the folder afterwards
  } cases[] = {
      // The copy is written beside its name, and only a complete one is moved there.
      {"the copy cannot be created", FileOperation::create, "config.sav.antes-del-parche.patching",
       {"config.sav"}},
      {"the copy cannot be written", FileOperation::write, "config.sav.antes-del-parche.patching",
       {"config.sav"}},
      {"the copy cannot be flushed", FileOperation::sync, "config.sav.antes-del-parche.patching",
       {"config.sav"}},
      {"the copy cannot be moved into place", FileOperation::rename, "config.sav.antes-del-parche.patching",
       {"config.sav"}},
      {"the temporary file cannot be written", FileOperation::write, "config.sav.patching",
       {"config.sav", "config.sav.antes-del-parche", "config.sav.patching"}},
      {"the temporary file cannot be flushed", FileOperation::sync, "config.sav.patching",
       {"config.sav", "config.sav.antes-del-parche", "config.sav.patching"}},
      {"the rename fails", FileOperation::rename, "config.sav.patching",
       {"config.sav", "config.sav.antes-del-parche"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(settings, original);
    (void)realFileSystem().remove(copy);
    (void)realFileSystem().remove(temporary);
    FaultyFileSystem files;
    // FileOperation::rename stands for moveNoReplace too, which is how the copy reaches its name.
    // The file given is the source of the move.
    files.fail(c.operation, c.file, Error("falla inyectada"));
    EXPECT_EQ(run(files), warning("falla inyectada"));
    EXPECT_EQ(files.openFiles(), 0);
    // Holds in all the cases because the settings change only through the final rename.
    EXPECT_EQ(testing::readFile(settings), original);
    EXPECT_EQ(testing::listDirectory(folder), c.leftOver);
  }
}

}  // namespace
}  // namespace quillmere
