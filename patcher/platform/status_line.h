// A status line on standard error that rewrites itself, for long work started from a
// terminal. When standard error is redirected nothing is shown at all, so logs and
// pipes get only the program's real output.
#pragma once

#include <string_view>

namespace quillmere {

class StatusLine {
 public:
  virtual ~StatusLine() = default;
  // Replaces what the line shows with `text` (UTF-8, one line).
  virtual void show(std::string_view text) = 0;
  // Blanks the line and puts the cursor back at its start.
  virtual void clear() = 0;
};

// The process's status line on standard error, or nullptr when standard error is not
// a terminal (a console window on Windows).
StatusLine* terminalStatusLine();

}  // namespace quillmere
