#include "patcher/platform/console.h"

#include <algorithm>

namespace quillmere {

std::string BufferedLineReader::readLine() {
  std::string line;
  for (;;) {
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* newline = std::find(first, last, '\n');
    if (newline != last) {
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

}  // namespace quillmere
