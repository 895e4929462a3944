/*
 * Turns KeyValues text into a tree of pairs in one forward pass, and looks keys up in the result.
 * The parser's list function drives the work: it takes tokens from next, calls itself for a braced
 * value and skips a condition after the pair. These steps share one read position, so their order
 * decides what each sees. The first error travels up through the recursion, and the pairs gathered
 * until then are dropped.
 */
#include "patcher/stores/key_values.h"

#include <algorithm>

namespace quillmere::stores {
namespace {

// Spelled out instead of calling std::isspace, which depends on the locale and is undefined for
// negative char values, as UTF-8 bytes can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A bare word ends at white space, a quote, a brace or a condition's bracket.
bool endsBareWord(char c) { return isSpace(c) || c == '"' || c == '{' || c == '}' || c == '['; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::vector<KeyValue>> file() {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    // Error offsets still count the mark: a "}" right after it is reported at byte 3.
    if (text_.starts_with(byteOrderMark)) at_ = byteOrderMark.size();
    std::vector<KeyValue> pairs;
    if (auto listed = list(pairs, 0); !listed) return listed.error();
    return pairs;
  }

 private:
  enum class Token { end, open, close, word };

  Error fault(std::string_view what) const {
    return Error("KeyValues byte " + std::to_string(tokenStart_) + ": " + std::string(what));
  }

  // Skips white space and comments.
  void skipSpace() {
    while (at_ < text_.size()) {
      if (isSpace(text_[at_])) {
        ++at_;
      } else if (text_.substr(at_).starts_with("//")) {
        const size_t lineEnd = text_.find('\n', at_);
        // A comment on a last line without a line break takes the rest of the text.
        at_ = lineEnd == std::string_view::npos ? text_.size() : lineEnd + 1;
      } else {
        return;
      }
    }
  }

  // The next token; a word's text goes to `word`.
  Result<Token> next(std::string& word) {
    skipSpace();
    tokenStart_ = at_;
    if (at_ >= text_.size()) return Token::end;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      return Token::open;
    }
    if (c == '}') {
      ++at_;
      return Token::close;
    }
    // The caller may have moved the string away after the previous token, which leaves its content
    // unspecified, so it is emptied before being filled.
    word.clear();
    if (c == '"') {
      ++at_;
      while (true) {
        if (at_ >= text_.size()) return errUnexpectedEOF();
        const char d = text_[at_++];
        if (d == '"') return Token::word;
        // The escaped character is consumed together with its backslash, so a doubled backslash
        // before an n gives one backslash and an n, not a line break. The size check keeps the
        // look ahead inside the text.
        if (d == '\\' && at_ < text_.size()) {
          const char e = text_[at_];
          if (e == '\\' || e == '"') {
            word += e;
            ++at_;
            continue;
          }
          if (e == 'n' || e == 't') {
            word += e == 'n' ? '\n' : '\t';
            ++at_;
            continue;
          }
        }
        word += d;  // any other backslash stays as written
      }
    }
    // With this case gone, the first byte cannot end a bare word, so the loop below takes at least
    // one byte and the parser moves on.
    if (c == '[') return fault("condition without a pair");
    while (at_ < text_.size() && !endsBareWord(text_[at_])) word += text_[at_++];
    return Token::word;
  }

  // A "[$WIN32]" after a pair: skipped.
  Result<void> skipCondition() {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != '[') return success();
    const size_t close = text_.find(']', at_);
    if (close == std::string_view::npos) return errUnexpectedEOF();
    at_ = close + 1;
    return success();
  }

  // Pairs up to the end of the text (depth 0) or to the closing brace of a list.
  Result<void> list(std::vector<KeyValue>& pairs, size_t depth) {
    std::string word;
    while (true) {
      auto token = next(word);
      if (!token) return token.error();
      if (*token == Token::end) {
        if (depth > 0) return errUnexpectedEOF();
        return success();
      }
      if (*token == Token::close) {
        if (depth == 0) return fault("\"}\" without \"{\"");
        return success();
      }
      if (*token == Token::open) return fault("\"{\" where a key belongs");
      // Counts over the whole file, nested lists included, so many small lists cannot get past the
      // limit together.
      if (++pairs_ > keyValuesMaxPairs) return fault("too many pairs");
      KeyValue pair;
      pair.key = std::move(word);
      auto value = next(word);
      if (!value) return value.error();
      switch (*value) {
        case Token::end:
          return errUnexpectedEOF();
        case Token::close:
          return fault("\"}\" where a value belongs");
        case Token::word:
          pair.text = std::move(word);
          break;
        case Token::open:
          // Bounds the recursion. The top list has depth 0, so a brace in a list of depth 14 opens
          // depth 15 and is accepted, while one in depth 15 would open 16 and is refused.
          if (depth + 1 >= keyValuesMaxDepth) return fault("lists nested too deeply");
          pair.isList = true;
          if (auto inner = list(pair.children, depth + 1); !inner) return inner.error();
          break;
      }
      if (auto skipped = skipCondition(); !skipped) return skipped.error();
      pairs.push_back(std::move(pair));
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t tokenStart_ = 0;  // where the last token began, for the error
  size_t pairs_ = 0;
};

// Changes ASCII letters only; the bytes of accented UTF-8 letters must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<std::vector<KeyValue>> parseKeyValues(std::string_view text) { return Parser(text).file(); }

// Repeated keys stay in the parsed list in file order, and the first one wins here. The pointer
// leads into `pairs`, so it is valid only while that vector lives unchanged.
const KeyValue* findKey(const std::vector<KeyValue>& pairs, std::string_view key) {
  for (const KeyValue& pair : pairs) {
    if (std::equal(pair.key.begin(), pair.key.end(), key.begin(), key.end(),
                   [](char a, char b) { return lower(a) == lower(b); })) {
      return &pair;
    }
  }
  return nullptr;
}

}  // namespace quillmere::stores
