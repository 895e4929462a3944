// The percentage shown while the game is hashed and while the Spanish executable is
// written, so that a slow disk does not look like a frozen window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "patcher/patch/progress.h"
#include "patcher/platform/console.h"

namespace quillmere {

// One phase's figure, "  37 %", from 0 to 100: drawn when the percentage changes, at
// most about ten times a second. The console draws it only on a terminal.
class ProgressFigure {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressFigure(LineWriter& output, Clock now = std::chrono::steady_clock::now)
      : output_(output), now_(std::move(now)) {}

  void update(uint64_t done, uint64_t total);
  // A callback for hashFile() and apply() that updates this figure.
  ProgressCallback callback() {
    return [this](uint64_t done, uint64_t total) { update(done, total); };
  }

 private:
  LineWriter& output_;
  Clock now_;
  int shown_ = -1;
  std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace quillmere
