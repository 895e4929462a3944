// Valve's text KeyValues format, as Steam writes its library list
// (steamapps/libraryfolders.vdf) and its app manifests (appmanifest_*.acf):
//
//   "libraryfolders"
//   {
//       "0"  { "path" "C:\\Program Files (x86)\\Steam"  "apps" { "228980" "1" } }
//   }
//
// A file is a list of pairs; a pair's key is followed by a text or by a braced list.
// Keys and texts are double-quoted (with \\, \", \n and \t as escapes) or bare words;
// "//" starts a comment to the end of the line; a "[$WIN32]"-style condition after a
// pair is skipped. The files are the stores' own and may be anything, so the parser
// checks every byte, and refuses deep nesting and huge counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere::stores {

struct KeyValue {
  std::string key;
  std::string text;               // for a pair with a text
  std::vector<KeyValue> children;  // for a pair with a braced list
  bool isList = false;
};

inline constexpr size_t keyValuesMaxDepth = 16;
inline constexpr size_t keyValuesMaxPairs = 100000;

// The pairs of `text` (a byte-order mark before them is skipped), or an error naming
// the offset of the token where the file stops making sense: "unexpected EOF" for a file cut short,
// "KeyValues byte N: ..." otherwise. Never reads outside `text`.
Result<std::vector<KeyValue>> parseKeyValues(std::string_view text);

// The first pair of `pairs` whose key is `key` in any ASCII letter case (Steam writes
// "LibraryFolders" in older files and "libraryfolders" in newer ones), or nullptr.
const KeyValue* findKey(const std::vector<KeyValue>& pairs, std::string_view key);

}  // namespace quillmere::stores
