// A console for in-process dialogue tests: typed input from a string, printed lines
// captured.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "patcher/platform/console.h"

namespace quillmere::testing {

enum class InputKind { redirected, console };

// Hands out its text in reads of at most `chunk` bytes, then reports the end.
class StringInput final : public InputStream {
 public:
  explicit StringInput(std::string text, size_t chunk = 4096, InputKind kind = InputKind::redirected)
      : text_(std::move(text)), chunk_(chunk), kind_(kind) {}
  bool isConsole() const override { return kind_ == InputKind::console; }
  size_t read(std::span<char> buffer) override {
    ++reads_;
    const size_t n = std::min({buffer.size(), chunk_, text_.size() - at_});
    std::memcpy(buffer.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }
  int reads() const { return reads_; }

 private:
  std::string text_;
  size_t chunk_;
  InputKind kind_;
  size_t at_ = 0;
  int reads_ = 0;
};

class CapturedOutput final : public LineWriter {
 public:
  void writeLine(std::string_view line) override {
    text_ += line;
    text_ += '\n';
  }
  // Everything printed, split into lines (a message holding line feeds gives several).
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        lines.push_back(text_.substr(start, i - start));
        start = i + 1;
      }
    }
    return lines;
  }

 private:
  std::string text_;
};

}  // namespace quillmere::testing
