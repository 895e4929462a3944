// The console: whole lines out, lines in. UTF-8 inside the program; a real Windows
// console gets and gives UTF-16, redirected streams carry the bytes unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillmere {

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes `line` and a line feed.
  virtual void writeLine(std::string_view line) = 0;
  // Shows `figure` (a progress figure such as "  37 %", or a short status text) on a
  // line of its own, in place of the figure shown before; the next line written
  // replaces it. Only a terminal shows it: elsewhere nothing is written, so
  // transcripts hold only whole lines.
  virtual void showProgress(std::string_view figure) { (void)figure; }
  // Blanks the figure shown, if any, and leaves the cursor at the start of its line:
  // for a stream that other output follows without a line of its own.
  virtual void clearProgress() {}
};

// Raw text out: what lies behind standard output.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // UTF-8 text; a Windows console receives it as UTF-16.
  virtual void write(std::string_view text) = 0;
  // A real console or terminal, not a pipe or a file.
  virtual bool isTerminal() const = 0;
};

// Whole lines, and on a terminal one progress figure redrawn in place with a carriage
// return, padded with spaces over what a wider figure left (a Windows console does
// not know "erase to the end of the line" in every version). Before the next line,
// or on clearProgress(), the figure is blanked out completely, so the screen
// afterwards holds exactly the lines written.
class ConsoleWriter final : public LineWriter {
 public:
  explicit ConsoleWriter(OutputStream& out) : out_(out), terminal_(out.isTerminal()) {}
  void writeLine(std::string_view line) override;
  void showProgress(std::string_view figure) override;
  void clearProgress() override;

 private:
  OutputStream& out_;
  bool terminal_;
  size_t progressWidth_ = 0;  // characters of the widest figure on screen; 0 when none
};

class LineReader {
 public:
  virtual ~LineReader() = default;
  // Everything up to and including the next line feed; at the end of the input or
  // after a read failure, whatever was read before it (possibly nothing).
  virtual std::string readLine() = 0;
};

// A source of raw input bytes.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Up to buffer.size() bytes; 0 at the end of the input or after a failure.
  virtual size_t read(std::span<char> buffer) = 0;
  // True for a console or terminal, whose Enter may arrive as a lone carriage return
  // (line input switched off by a parent process, a terminal left in raw mode).
  virtual bool isConsole() const { return false; }
};

// The one buffered line reader over an input stream. Text typed ahead of a question
// stays in its buffer for the next readLine(). From a console a carriage return ends
// a line too, with a line feed right after it (even in the next read) taken as part
// of the same line end; redirected input ends lines at line feeds only.
class BufferedLineReader final : public LineReader {
 public:
  static constexpr size_t bufferSize = 4096;
  explicit BufferedLineReader(InputStream& input) : input_(input) {}
  std::string readLine() override;

 private:
  InputStream& input_;
  std::array<char, bufferSize> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  bool afterCarriageReturn_ = false;  // the last line ended at a CR, from a console
};

// The process's standard streams. Standard error carries the translators' tool's
// status line, apart from its output.
InputStream& standardInput();
LineWriter& standardOutput();
LineWriter& standardError();

}  // namespace quillmere
