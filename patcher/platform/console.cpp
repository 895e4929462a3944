#include "patcher/platform/console.h"

#include <algorithm>

namespace quillmere {

std::string BufferedLineReader::readLine() {
  std::string line;
  const bool console = input_.isConsole();
  for (;;) {
    if (afterCarriageReturn_ && begin_ < end_) {
      // The line feed of a CR LF split across two reads belongs to the line before.
      if (buffer_[begin_] == '\n') ++begin_;
      afterCarriageReturn_ = false;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* newline = std::find_if(first, last, [console](char c) {
      return c == '\n' || (console && c == '\r');
    });
    if (newline != last) {
      if (*newline == '\r') {
        if (newline + 1 == last) {
          afterCarriageReturn_ = true;
        } else if (newline[1] == '\n') {
          ++newline;
        }
      }
      line.append(first, newline + 1);
      begin_ += static_cast<size_t>(newline + 1 - first);
      return line;
    }
    line.append(first, last);
    begin_ = end_ = 0;
    if (ended_) return line;
    const size_t n = input_.read(buffer_);
    if (n == 0) {
      ended_ = true;
      return line;
    }
    end_ = n;
  }
}

namespace {

// Characters as a terminal advances over them: UTF-8 continuation bytes take no
// column of their own.
size_t columnsOf(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

void ConsoleWriter::writeLine(std::string_view line) {
  clearProgress();
  std::string text(line);
  text += '\n';
  out_.write(text);
}

void ConsoleWriter::showProgress(std::string_view figure) {
  if (!terminal_) return;
  std::string text = "\r";
  text += figure;
  // A shorter figure must not leave the end of a longer one behind.
  const size_t width = columnsOf(figure);
  if (width < progressWidth_) text.append(progressWidth_ - width, ' ');
  out_.write(text);
  progressWidth_ = std::max(progressWidth_, width);
}

void ConsoleWriter::clearProgress() {
  if (progressWidth_ == 0) return;
  std::string blank = "\r";
  blank.append(progressWidth_, ' ');
  blank += '\r';
  out_.write(blank);
  progressWidth_ = 0;
}

}  // namespace quillmere
