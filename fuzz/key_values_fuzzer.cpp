// Steam's KeyValues files as the stores' search reads them: any bytes. What parses is
// written back in the plain quoted form and must parse to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patcher/stores/key_values.h"

namespace {

using quillmere::stores::KeyValue;

// Other control bytes and non-ASCII bytes pass through unchanged; only the quote, backslash,
// newline and tab are escaped.
std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // This adds only the escape; the last branch below still appends the character itself, so a"b
    // becomes a\"b.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string written(const std::vector<KeyValue>& pairs) {
  std::string out;
  for (const KeyValue& pair : pairs) {
    out += quotedText(pair.key);
    // A list's text and a plain pair's children are not written, so the round trip relies on the
    // parser leaving them empty.
    out += pair.isList ? " {\n" + written(pair.children) + "}\n" : " " + quotedText(pair.text) + "\n";
  }
  return out;
}

// Order matters: repeated keys are matched by position, and nested lists by recursion.
bool same(const std::vector<KeyValue>& a, const std::vector<KeyValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].isList != b[i].isList || a[i].text != b[i].text ||
        !same(a[i].children, b[i].children)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = quillmere::stores::parseKeyValues(text);
  if (!pairs) return 0;
  (void)quillmere::stores::findKey(*pairs, "libraryfolders");
  auto again = quillmere::stores::parseKeyValues(written(*pairs));
  // A refusal of the rewritten text aborts just as a changed pair does.
  if (!again || !same(*pairs, *again)) std::abort();
  return 0;
}
