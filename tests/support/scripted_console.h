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

// The lines of `text`, each ended by a line feed; nothing else is interpreted.
inline std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// What a program wrote to standard output, byte for byte, and whether that output
// is a terminal.
class RecordingStream final : public OutputStream {
 public:
  explicit RecordingStream(bool terminal = false) : terminal_(terminal) {}
  void write(std::string_view text) override { bytes_ += text; }
  bool isTerminal() const override { return terminal_; }
  const std::string& bytes() const { return bytes_; }

 private:
  bool terminal_;
  std::string bytes_;
};

// `bytes` as a terminal shows them: a carriage return goes back to the start of the
// line, later characters overwrite earlier ones, and each line loses its trailing
// spaces. Characters are counted as UTF-8 code points.
inline std::vector<std::string> renderTerminal(std::string_view bytes) {
  std::vector<std::vector<std::string>> screen(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == '\n') {
      screen.emplace_back();
      column = 0;
      ++i;
      continue;
    }
    if (c == '\r') {
      column = 0;
      ++i;
      continue;
    }
    size_t length = 1;
    while (i + length < bytes.size() && (static_cast<unsigned char>(bytes[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    auto& line = screen.back();
    if (line.size() <= column) line.resize(column + 1, " ");
    line[column++] = std::string(bytes.substr(i, length));
    i += length;
  }
  std::vector<std::string> lines;
  for (const auto& cells : screen) {
    std::string line;
    for (const auto& cell : cells) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the last line feed
  return lines;
}

class CapturedOutput final : public LineWriter {
 public:
  void writeLine(std::string_view line) override {
    text_ += line;
    text_ += '\n';
  }
  // Everything printed, split into lines (a message holding line feeds gives several).
  std::vector<std::string> lines() const { return splitLines(text_); }

 private:
  std::string text_;
};

}  // namespace quillmere::testing
