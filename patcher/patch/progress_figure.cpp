#include "patcher/patch/progress_figure.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quillmere {

std::string ProgressFigure::paddedPercent(int percent) {
  std::string figure = std::to_string(percent);
  figure.insert(0, 4 - std::min<size_t>(figure.size(), 3), ' ');
  figure += " %";
  return figure;
}

void ProgressFigure::update(uint64_t done, uint64_t total) {
  if (total == 0) return;
  // done * 100 / total, without overflow for any 64-bit sizes, never past 100.
  const uint64_t whole = std::min(done, total);
  const uint64_t exact = total <= UINT64_MAX / 100 ? whole * 100 / total : whole / (total / 100);
  const int percent = static_cast<int>(std::min<uint64_t>(exact, 100));
  if (percent <= shown_) return;  // never backwards, and only when it changes
  const auto now = now_();
  if (shown_ >= 0 && now - drawnAt_ < std::chrono::milliseconds(100)) return;
  output_.showProgress(text_(percent));
  shown_ = percent;
  drawnAt_ = now;
}

}  // namespace quillmere
