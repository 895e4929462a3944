// The translation's version and team: what qlpatch accepts, the numbers of a numeric
// version, and the Linux installer's record.
#include "tools/qlpatch/installer/translation.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Each text goes through both checks, because many are a good team name but not a version: spaces,
// commas and accents separate the two.
TEST(TranslationTest, VersionsAndTeamsAcceptedAndRefused) {
  struct Row {
    std::string text;
    bool version;  // accepted as a version
    bool team;     // accepted as a team's name
  };
  // The repeated characters sit on each side of a limit: 32 and 33 for a version, 64 and 65 for a
  // team. The control characters cover the three refused kinds: below 0x20, 0x7F, and 0x80 to
  // 0x9F.
  const std::vector<Row> rows = {
      {"1.1", true, true},
      {"1.1.0-beta+2_x", true, true},
      {std::string(32, '9'), true, true},
      {std::string(33, '9'), false, true},
      {std::string(64, 'a'), false, true},
      {std::string(65, 'a'), false, false},
      {"Traducción de Quillmere al español", false, true},
      {std::string(32, 'n') + "ñ", false, true},  // 33 characters, 34 bytes
      {"1.1 beta", false, true},
      {"1,1", false, true},
      {"versión", false, true},
      {"", false, false},
      {"   ", false, false},
      {"Equipo\nDos", false, false},
      {"Equipo\x7f", false, false},
      {"Equipo \xc2\x85", false, false},  // U+0085, a C1 control
      {"Equipo \xff", false, false},      // not UTF-8
  };
  for (const Row& row : rows) {
    // Names the text in a failure, which would otherwise show only the line of the loop.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(checkVersion(row.text).ok(), row.version);
    EXPECT_EQ(checkTeam(row.text).ok(), row.team);
  }
  EXPECT_EQ(checkVersion("1.1 beta").error().message(),
            "la versión de la traducción \"1.1 beta\" no vale: ha de tener de 1 a 32 caracteres, solo letras sin "
            "acento, cifras, puntos, guiones, \"+\" o \"_\" (por ejemplo 1.1)");
  EXPECT_EQ(checkTeam("").error().message(),
            "el nombre del equipo \"\" no vale: ha de tener de 1 a 64 caracteres de una línea, sin caracteres de control");
}

TEST(TranslationTest, NumericVersions) {
  using Numbers = std::array<uint16_t, 4>;
  // Numbers left out read as 0, so "1.1" and "1.1.0" give the same result. "65536.0" passes the
  // five-digit limit and fails on its value, while "1..1", ".1" and "1." each contain an empty
  // part.
  const std::vector<std::pair<std::string, std::optional<Numbers>>> rows = {
      {"1.1", Numbers{1, 1, 0, 0}},
      {"1.1.0", Numbers{1, 1, 0, 0}},
      {"1.1.0.2", Numbers{1, 1, 0, 2}},
      {"2", Numbers{2, 0, 0, 0}},
      {"65535.0", Numbers{65535, 0, 0, 0}},
      {"65536.0", std::nullopt},
      {"1.1.0.2.3", std::nullopt},
      {"1..1", std::nullopt},
      {"1.1-beta", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
  };
  for (const auto& [text, numbers] : rows) EXPECT_EQ(numericVersion(text), numbers) << text;
}

TEST(TranslationTest, TheRecordReadsBackAndRefusesWhatQlpatchWouldNotWrite) {
  // Both fields, then each alone, so that a zero length is read back as absent on either side.
  const std::vector<Translation> translations = {
      {"1.1", "Equipo Ñandú"}, {"1.2-beta", std::nullopt}, {std::nullopt, "Otro equipo"}};
  for (const Translation& translation : translations) {
    const std::vector<uint8_t> record = encodeTranslationRecord(translation);
    EXPECT_EQ(decodeTranslationRecord(record), translation);
    std::vector<uint8_t> longer = record;
    // One byte more or one less breaks the exact size the decoder asks for, even when the extra
    // byte is zero.
    longer.push_back(0);
    EXPECT_EQ(decodeTranslationRecord(longer), std::nullopt);
    EXPECT_EQ(decodeTranslationRecord(std::span(record).first(record.size() - 1)), std::nullopt);
  }
  const std::vector<uint8_t> record = encodeTranslationRecord({"1.1", std::nullopt});
  // The length 15 is given because the literal holds NULs, and it is split before "1.1" because
  // "\01" would be read as a single octal escape.
  EXPECT_EQ(std::string(record.begin(), record.end()), std::string("QLTRAD01\x03\0\0\0" "1.1", 15));
  EXPECT_TRUE(encodeTranslationRecord({}).empty());
  // The encoder writes "1 1" without checking it; the decoder refuses it for its space.
  EXPECT_EQ(decodeTranslationRecord(encodeTranslationRecord({"1 1", std::nullopt})), std::nullopt);
  EXPECT_EQ(describeTranslation({"1.1", "Equipo"}),
            (std::vector<std::string>{"versión de la traducción: 1.1", "equipo: Equipo"}));
  EXPECT_TRUE(describeTranslation({}).empty());
}

}  // namespace
}  // namespace quillmere
