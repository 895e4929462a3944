// `qlpatch installer` in a real folder, from this build's own installer: its
// arguments, what it prints and what it refuses.
#include "tools/qlpatch/installer/write_installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/patch/bundle.h"
#include "patcher/patch/container.h"
#include "tests/support/container_builder.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/common/label_text.h"

namespace quillmere {
namespace {

using testing::format1::OperationStream;
using testing::TempDir;

Bytes builtInstaller() { return testing::readFile(QUILLMERE_BUILT_INSTALLER); }

// A Windows program starts with "MZ" and a Linux one with the byte 0x7f, so one byte tells them
// apart. at() throws on an empty file, where [] would read past its end.
InstallerKind kindOf(const Bytes& file) { return file.at(0) == 'M' ? InstallerKind::windows : InstallerKind::linux; }

// The stream inserts the whole target and copies nothing from the source. end() closes it; without
// that the patch is refused as damaged.
Bytes singlePatch() { return testing::format1::containerFor("fr", "es", OperationStream().insert("es").end()); }
Bytes bundlePatch() {
  // The two sources differ, so each release has a French digest of its own and a report that mixed
  // them up would fail.
  return testing::makeBundle({{"Steam 1.0.3", singlePatch()},
                              {"GOG", testing::format1::containerFor("fr2", "es2", OperationStream().insert("es2").end())}});
}

TEST(WriteInstallerTest, Arguments) {
  using Arguments = std::vector<std::string>;
  // For a row that is not valid only the refusal is compared; its other fields are fillers.
  struct Row {
    Arguments arguments;
    bool valid;
    InstallerKind kind;
    std::string base;
    Translation translation = {};
  };
  // The refused rows leave more or fewer than two arguments once the options are read. A repeated
  // option stops the reading and stays among the paths, and options after "p" are not read as
  // options at all. An empty --traduccion is accepted here because judging the text is left to
  // writeInstaller().
  const std::vector<Row> rows = {
      {{"p", "o"}, true, InstallerKind::windows, ""},
      {{"--linux", "p", "o"}, true, InstallerKind::linux, ""},
      {{"--base", "b", "p", "o"}, true, InstallerKind::windows, "b"},
      {{"--base", "b", "--linux", "p", "o"}, true, InstallerKind::linux, "b"},
      {{"--linux", "--base", "b", "p", "o"}, true, InstallerKind::linux, "b"},
      {{"p"}, false, {}, ""},
      {{"p", "o", "x"}, false, {}, ""},
      {{"--base", "p", "o"}, false, {}, ""},
      {{"--base", "", "p", "o"}, false, {}, ""},
      {{"--linux", "--linux", "p", "o"}, false, {}, ""},
      {{"--base", "a", "--base", "b", "p", "o"}, false, {}, ""},
      {{"--traduccion", "1.1", "--equipo", "E", "--linux", "p", "o"}, true, InstallerKind::linux, "", {"1.1", "E"}},
      {{"--equipo", "E", "p", "o"}, true, InstallerKind::windows, "", {std::nullopt, "E"}},
      {{"--traduccion", "", "p", "o"}, true, InstallerKind::windows, "", {"", std::nullopt}},
      {{"--traduccion", "1.1", "--traduccion", "1.2", "p", "o"}, false, {}, ""},
      {{"--equipo", "a", "--equipo", "b", "p", "o"}, false, {}, ""},
      {{"p", "o", "--traduccion", "1.1"}, false, {}, ""},
  };
  for (const Row& row : rows) {
    auto request = parseInstallerArguments(row.arguments);
    // An ASSERT, since the request is dereferenced below.
    ASSERT_EQ(request.has_value(), row.valid) << row.arguments.size();
    if (!row.valid) continue;
    EXPECT_EQ(request->kind, row.kind);
    EXPECT_EQ(request->basePath, row.base);
    // The accepted rows all end in "p" and "o", so a row doesn't need to hold the paths.
    EXPECT_EQ(request->patchPath, "p");
    EXPECT_EQ(request->outputPath, "o");
    EXPECT_EQ(request->translation, row.translation);
  }
  // The path style is an argument and not the platform's own, so both styles can be tested on
  // either system.
  EXPECT_EQ(basePathBeside(PathStyle::windows, "C:\\herramientas\\qlpatch.exe", InstallerKind::windows),
            "C:\\herramientas\\quillmere-parche-es.exe");
  // With no folder in the path, no separator may appear before the name.
  EXPECT_EQ(basePathBeside(PathStyle::windows, "qlpatch.exe", InstallerKind::linux), "quillmere-parche-es");
  EXPECT_EQ(basePathBeside(PathStyle::posix, "/opt/h/qlpatch", InstallerKind::linux), "/opt/h/quillmere-parche-es");
}

TEST(WriteInstallerTest, WritesTheInstallerAndPrintsWhatItServes) {
  TempDir dir;
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  testing::writeFile(dir / "base", base);
  testing::writeFile(dir / "bundle", bundlePatch());
  testing::CapturedOutput out;
  // The request ends before its translation, which stays empty: the version and team printed are
  // then the base's own.
  auto written = writeInstaller(realFileSystem(), {kind, dir / "base", dir / "bundle", dir / "out"}, out);
  ASSERT_TRUE(written.ok()) << written.error().message();
  const Bytes file = testing::readFile(dir / "out");
  // The file on disk must be, byte for byte, what the same inputs give in memory.
  EXPECT_EQ(file, *installerWithPayload(base, kind, bundlePatch()));
  auto releases = parsePayload(bundlePatch());
  // The whole report in its order, with one line for each release in the bundle's order. Size and
  // SHA-256 are worked out from the file on disk.
  std::vector<std::string> expected = {
                             "instalador " + kindName(kind) + ": " + (dir / "out"),
                             "versión francesa (Steam 1.0.3): " + hexDigest((*releases)[0].header.fromHash),
                             "versión francesa (GOG): " + hexDigest((*releases)[1].header.fromHash),
                             "tamaño: " + std::to_string(file.size()) + " bytes",
                             "SHA-256: " + hexDigest(sha256Of(file)),
                         };
  // What the base carries: on Windows the build's version and team, on Linux nothing.
  for (const std::string& line : describeTranslation(readInstaller(base, kind)->translation)) expected.push_back(line);
  EXPECT_EQ(out.lines(), expected);
  // The full listing also shows that no temporary file stays beside the output.
  EXPECT_EQ(testing::listDirectory(dir.path()), (std::vector<std::string>{"base", "bundle", "out"}));
}

TEST(WriteInstallerTest, TheTranslationsVersionAndTeamPrintedAndPassedOn) {
  TempDir dir;
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  testing::writeFile(dir / "base", base);
  testing::writeFile(dir / "bundle", bundlePatch());
  InstallerRequest request{kind, dir / "base", dir / "bundle", dir / "1.1"};
  request.translation = {"1.1", "Equipo Ñandú"};
  testing::CapturedOutput out;
  auto written = writeInstaller(realFileSystem(), request, out);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(testing::readFile(dir / "1.1"), *installerWithPayload(base, kind, bundlePatch(), request.translation));
  const std::vector<std::string> tail = {"versión de la traducción: 1.1", "equipo: Equipo Ñandú"};
  const std::vector<std::string> lines = out.lines();
  // These two lines come last only if no warning follows them, so this also tests that a
  // well-typed "Ñandú" is not taken for garbled text.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), tail);
  // The 1.1 as the base of a 1.2: the team is passed on.
  InstallerRequest next{kind, dir / "1.1", dir / "bundle", dir / "1.2"};
  // The team stays unset, so it can only come from the base. This base already holds the bundle,
  // so its payload has to be taken out before the new one goes in.
  next.translation.version = "1.2";
  testing::CapturedOutput nextOut;
  ASSERT_TRUE(writeInstaller(realFileSystem(), next, nextOut).ok());
  EXPECT_EQ(readInstaller(testing::readFile(dir / "1.2"), kind)->translation, (Translation{"1.2", "Equipo Ñandú"}));
  EXPECT_EQ(nextOut.lines().back(), "equipo: Equipo Ñandú");
  // A team typed in a .bat saved as UTF-8 is written as given, and warned of.
  InstallerRequest garbled{kind, dir / "base", dir / "bundle", dir / "garbled"};
  garbled.translation.team = "Equipo \u00c3\u2018and\u00c3\u00ba";
  testing::CapturedOutput garbledOut;
  ASSERT_TRUE(writeInstaller(realFileSystem(), garbled, garbledOut).ok());
  EXPECT_EQ(garbledOut.lines().back(), *garbledTextWarning("el nombre del equipo", "lo", *garbled.translation.team));
  // The line above compares the warning with the same function's own result; this one checks the
  // text itself for the field's name.
  EXPECT_NE(garbledOut.lines().back().find("el nombre del equipo"), std::string::npos);
}

TEST(WriteInstallerTest, RefusalsWriteNothing) {
  TempDir dir;
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  testing::writeFile(dir / "base", base);
  testing::writeFile(dir / "bundle", bundlePatch());
  Bytes cut = bundlePatch();
  // Without its last three bytes the bundle fails as a whole, so the message names the file. The
  // damaged stream below sits in a bundle that still parses, and there the message names the
  // release.
  cut.resize(cut.size() - 3);
  testing::writeFile(dir / "cut", cut);
  // A bundle whose second stream stops short of its end.
  const Bytes damagedStream = testing::makeBundle(
      {{"Steam 1.0.3", singlePatch()},
       {"GOG", testing::format1::containerFor("fr2", "es2", OperationStream().insert("es2"))}});
  testing::writeFile(dir / "damaged", damagedStream);
  testing::writeFile(dir / "text", "hola");
  testing::makeDirectory(dir / "sub");
  // The same file as "base" under another spelling, which comparing the two paths as text would
  // miss. The folder "sub" has to exist for the system to follow the path through it.
  const std::string sameBase = dir / "sub/../base";
  struct Row {
    std::string name;
    InstallerRequest request;
    std::string message;  // the start of the message
  };
  // Each row spoils one thing and leaves the rest good, so the refusal can only come from that.
  // The 33 digits are one over the limit of 32. The team on two lines comes with a valid version,
  // and its line break is expected as \x0a, which keeps the message on one line.
  const std::vector<Row> rows = {
      {"the output is the base", {kind, dir / "base", dir / "bundle", dir / "base"}, (dir / "base") + " es el instalador base"},
      {"the output names the base", {kind, dir / "base", dir / "bundle", sameBase}, sameBase + " es el instalador base"},
      {"the output is the patch", {kind, dir / "base", dir / "bundle", dir / "bundle"}, (dir / "bundle") + " es el parche"},
      {"a missing patch", {kind, dir / "base", dir / "missing", dir / "out"}, ""},
      {"a cut bundle", {kind, dir / "base", dir / "cut", dir / "out"}, quillmere::quoted(dir / "cut") + ": este parche está dañado"},
      {"a damaged stream", {kind, dir / "base", dir / "damaged", dir / "out"}, "\"GOG\": este parche está dañado"},
      {"a program as the patch", {kind, dir / "base", dir / "base", dir / "out"}, quillmere::quoted(dir / "base") + ": este parche está dañado"},
      {"a missing base", {kind, dir / "missing", dir / "bundle", dir / "out"}, ""},
      {"a base that is no installer", {kind, dir / "text", dir / "bundle", dir / "out"},
       "el instalador base " + quillmere::quoted(dir / "text") + ": no es el instalador"},
      {"a version with a space", {kind, dir / "base", dir / "bundle", dir / "out", {"1.1 beta", std::nullopt}},
       "la versión de la traducción \"1.1 beta\" no vale"},
      {"a version too long", {kind, dir / "base", dir / "bundle", dir / "out", {std::string(33, '1'), std::nullopt}},
       "la versión de la traducción \"" + std::string(33, '1') + "\" no vale: ha de tener de 1 a 32 caracteres"},
      {"an empty team", {kind, dir / "base", dir / "bundle", dir / "out", {std::nullopt, ""}},
       "el nombre del equipo \"\" no vale"},
      {"a team on two lines", {kind, dir / "base", dir / "bundle", dir / "out", {"1.1", "Equipo\nDos"}},
       "el nombre del equipo \"Equipo\\x0aDos\" no vale"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::CapturedOutput out;
    auto written = writeInstaller(realFileSystem(), row.request, out);
    // An ASSERT, since error() is read next.
    ASSERT_FALSE(written.ok());
    // rfind() from position 0 matches only at the start of the message. The empty text of the rows
    // with a missing file matches any error, so those rows test just the refusal and the untouched
    // folder.
    EXPECT_EQ(written.error().message().rfind(row.message, 0), 0u) << written.error().message();
    // The report starts only once the file is in place, so a refused run has printed no line.
    EXPECT_TRUE(out.lines().empty());
    // One folder serves all the rows, and neither "out" nor a temporary file may appear in it
    // after any of them.
    EXPECT_EQ(testing::listDirectory(dir.path()),
              (std::vector<std::string>{"base", "bundle", "cut", "damaged", "sub", "text"}));
    // The listing would not show a base that was overwritten, which is the danger in the two rows
    // whose output names it, so its bytes are compared too.
    EXPECT_EQ(testing::readFile(dir / "base"), base);
  }
}

}  // namespace
}  // namespace quillmere
