// How far long work has come, as a percentage redrawn in place on a terminal: the
// installer's figure while the game is hashed and while the Spanish executable is
// written, so that a slow disk does not look like a frozen window, and the
// translators' tool's status line while it makes a patch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "patcher/patch/progress.h"
#include "patcher/platform/console.h"

namespace quillmere {

// One phase's figure, from 0 to 100 %: drawn when the percentage changes, at most
// about ten times a second, never backwards, through LineWriter::showProgress(), so
// that only a terminal shows it and elsewhere nothing at all is written.
class ProgressFigure {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // What is shown for a percentage.
  using Text = std::function<std::string(int percent)>;
  // "  37 %": the percentage right-aligned in four columns, then " %".
  static std::string paddedPercent(int percent);

  explicit ProgressFigure(LineWriter& output, Clock now = std::chrono::steady_clock::now,
                          Text text = paddedPercent)
      : output_(output), now_(std::move(now)), text_(std::move(text)) {}

  void update(uint64_t done, uint64_t total);
  // A callback for hashFile() and apply() that updates this figure.
  ProgressCallback callback() {
    return [this](uint64_t done, uint64_t total) { update(done, total); };
  }

 private:
  LineWriter& output_;
  Clock now_;
  Text text_;
  int shown_ = -1;
  std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace quillmere
