/*
 * Feeds parseKeyValues() texts from tables and compares either the parsed pairs, flattened to one
 * line by shape(), or the error with what each case expects. One test takes texts that must parse,
 * the next texts that must be refused. Another cuts a library list at every length, and the last
 * looks up keys with findKey() in the older list.
 */
#include "patcher/stores/key_values.h"

#include <gtest/gtest.h>

namespace quillmere::stores {
namespace {

// A compact picture of parsed pairs: key=text, key{...}, separated by spaces.
std::string shape(const std::vector<KeyValue>& pairs) {
  std::string out;
  for (const KeyValue& pair : pairs) {
    if (!out.empty()) out += ' ';
    out += pair.key;
    // Children go through the same function, so nesting shows as nested braces. An empty list
    // gives "apps{}" and an empty text "label=", which keeps the two apart. Texts are not escaped:
    // for "{x}" under k the result is "k={x}", and only the "=" tells it from a list.
    out += pair.isList ? "{" + shape(pair.children) + "}" : "=" + pair.text;
  }
  return out;
}

// Steam's library list as it writes it today: tabs, escaped backslashes, nested lists.
constexpr std::string_view libraryFolders = R"("libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
		"label"		""
		"contentid"		"4211929406217411111"
		"totalsize"		"0"
		"apps"
		{
			"228980"		"524236445"
		}
	}
	"1"
	{
		"path"		"/run/media/mmcblk0p1"
		"apps"
		{
		}
	}
}
)";

// The older form: a plain text for each library, beside other fields.
constexpr std::string_view olderLibraryFolders = "\"LibraryFolders\"\r\n{\r\n"
                                                 "\t\"TimeNextStatsReport\"\t\t\"1700000000\"\r\n"
                                                 "\t\"ContentStatsID\"\t\t\"-123\"\r\n"
                                                 "\t\"1\"\t\t\"D:\\\\SteamLibrary\"\r\n}\r\n";

constexpr std::string_view appManifest = R"("AppState"
{
	"appid"		"2400110"
	"Universe"		"1"
	"name"		"Quillmere"
	"StateFlags"		"4"
	"installdir"		"Quillmere"
	"UserConfig"
	{
		"language"		"french"
	}
}
)";

// Conditions in brackets are read past whatever they say: with [$WIN32] after one pair and [!$OSX]
// after the next, both pairs stay. Of the escapes, \", \\, \n and \t are decoded, while the
// unknown \q keeps its backslash.
TEST(KeyValuesTest, ReadsTheFilesAsSteamWritesThem) {
  struct {
    std::string_view name;
    std::string_view text;
    std::string shape;
  } cases[] = {
      {"library list", libraryFolders,
       "libraryfolders{0{path=C:\\Program Files (x86)\\Steam label= contentid=4211929406217411111 totalsize=0 "
       "apps{228980=524236445}} 1{path=/run/media/mmcblk0p1 apps{}}}"},
      {"older library list", olderLibraryFolders,
       "LibraryFolders{TimeNextStatsReport=1700000000 ContentStatsID=-123 1=D:\\SteamLibrary}"},
      {"app manifest", appManifest,
       "AppState{appid=2400110 Universe=1 name=Quillmere StateFlags=4 installdir=Quillmere UserConfig{language=french}}"},
      {"empty", "", ""},
      {"only space and a comment", " \r\n\t// nada\n", ""},
      {"byte-order mark", "\xEF\xBB\xBF\"a\" \"b\"", "a=b"},
      {"bare words and comments", "root { // comentario\n key value\n other \"x y\" }", "root{key=value other=x y}"},
      {"escapes", R"("k" "a\"b\\c\nd\te\q")", "k=a\"b\\c\nd\te\\q"},
      {"a condition after a pair", "\"k\" \"v\" [$WIN32]\n\"l\" { } [!$OSX]", "k=v l{}"},
      {"no space between tokens", "\"a\"{\"b\"\"c\"}\"d\"\"e\"", "a{b=c} d=e"},
      {"text with a brace inside quotes", "\"k\" \"{x}\"", "k={x}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pairs = parseKeyValues(c.text);
    ASSERT_TRUE(pairs.ok()) << pairs.error().message();
    EXPECT_EQ(shape(*pairs), c.shape);
  }
}

TEST(KeyValuesTest, RefusesDamagedFiles) {
  // Each round adds six bytes, so nested.size() - 2 is the offset of the last "{". That brace is
  // the one refused: keyValuesMaxDepth lists inside each other are already too many.
  std::string nested;
  for (size_t i = 0; i < keyValuesMaxDepth; ++i) nested += "\"k\" { ";
  std::string many;
  // The "<=" makes one pair more than the limit. At four bytes a pair, the first one over it
  // starts at byte 4 * keyValuesMaxPairs, where the error must point.
  for (size_t i = 0; i <= keyValuesMaxPairs; ++i) many += "a b\n";
  struct {
    std::string_view name;
    // Owned strings, because some texts and messages are joined on the spot and a view of them
    // would dangle once the table is built.
    std::string text;
    std::string message;  // "" for "unexpected EOF"
  } cases[] = {
      {"a key without a value", "\"k\"", ""},
      {"an unclosed list", "\"k\" { \"a\" \"b\"", ""},
      {"an unclosed quote", "\"k\" \"va", ""},
      {"a backslash at the very end", "\"k\" \"va\\", ""},
      {"an unclosed condition", "\"k\" \"v\" [$WIN32", ""},
      {"a closing brace alone", "}", "KeyValues byte 0: \"}\" without \"{\""},
      {"a list where a key belongs", "{ }", "KeyValues byte 0: \"{\" where a key belongs"},
      {"a closing brace as a value", "\"root\" { \"k\" }", "KeyValues byte 13: \"}\" where a value belongs"},
      {"a condition alone", "[$WIN32]", "KeyValues byte 0: condition without a pair"},
      {"the library list cut short", std::string(libraryFolders.substr(0, 120)), ""},
      {"nested too deeply", nested + "}", "KeyValues byte " + std::to_string(nested.size() - 2) +
                                              ": lists nested too deeply"},
      {"too many pairs", many, "KeyValues byte " + std::to_string(4 * keyValuesMaxPairs) + ": too many pairs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pairs = parseKeyValues(c.text);
    // shape(*pairs) is evaluated only when the assertion fails, which is when there are pairs to
    // show.
    ASSERT_FALSE(pairs.ok()) << shape(*pairs);
    if (c.message.empty()) {
      EXPECT_TRUE(pairs.error().is(errUnexpectedEOF())) << pairs.error().message();
    } else {
      EXPECT_EQ(pairs.error().message(), c.message);
    }
  }
}

// Every cut of a real file either parses or fails cleanly, never reading past it.
TEST(KeyValuesTest, EveryPrefixOfARealFileEndsCleanly) {
  for (size_t length = 0; length <= libraryFolders.size(); ++length) {
    const std::string cut(libraryFolders.substr(0, length));  // its own allocation, for the sanitizer
    auto pairs = parseKeyValues(cut);
    // Success is allowed too, since the empty prefix and the whole text both parse; a refusal only
    // has to carry a message.
    if (!pairs) {
      EXPECT_FALSE(pairs.error().message().empty());
    }
  }
}

TEST(KeyValuesTest, FindsKeysInAnyLetterCase) {
  auto pairs = parseKeyValues(olderLibraryFolders);
  ASSERT_TRUE(pairs.ok());
  // The file spells it "LibraryFolders", and steamLibraries() asks for it in lower case, so it
  // relies on this to read older lists.
  const KeyValue* root = findKey(*pairs, "libraryfolders");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isList);
  ASSERT_NE(findKey(root->children, "TIMENEXTSTATSREPORT"), nullptr);
  EXPECT_EQ(findKey(root->children, "TimeNextStatsReport")->text, "1700000000");
  EXPECT_EQ(findKey(root->children, "path"), nullptr);
}

}  // namespace
}  // namespace quillmere::stores
