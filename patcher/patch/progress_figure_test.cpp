/*
 * Drives the percentage figure with a hand-made clock and records what it draws. Since the clock
 * is the test's own, the limit on redrawing is checked without waiting. The cases cover
 * throttling, extreme totals and a custom text.
 */
#include "patcher/patch/progress_figure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillmere {
namespace {

// Keeps a copy of each figure shown, in order, and ignores ordinary lines.
class FigureLog final : public LineWriter {
 public:
  void writeLine(std::string_view) override {}
  void showProgress(std::string_view figure) override { figures.emplace_back(figure); }
  std::vector<std::string> figures;
};

TEST(ProgressFigureTest, DrawnWhenItChangesAtMostTenTimesASecondNeverBackwards) {
  FigureLog log;
  std::chrono::steady_clock::time_point now{};
  ProgressFigure figure(log, [&] { return now; });
  const uint64_t total = 1000;
  figure.update(0, total);
  figure.update(3, total);    // still 0 %
  now += std::chrono::milliseconds(150);
  figure.update(370, total);
  now += std::chrono::milliseconds(50);
  // Only 50 ms after 37 % was drawn, so it is dropped and 37 stays the last shown.
  figure.update(500, total);  // too soon after the last one
  now += std::chrono::milliseconds(60);
  figure.update(200, total);  // backwards: never shown
  // Now 110 ms have passed since that drawing, and 2000 is capped at 1000.
  figure.update(2000, total);  // more than the total reads as complete
  now += std::chrono::milliseconds(100);
  figure.update(1000, total);
  EXPECT_EQ(log.figures, (std::vector<std::string>{"   0 %", "  37 %", " 100 %"}));
}

TEST(ProgressFigureTest, AnySizeWithoutOverflowAndNothingForAnEmptyTotal) {
  FigureLog log;
  std::chrono::steady_clock::time_point now{};
  // Each look at the clock moves it a second on, so throttling never hides a figure here.
  ProgressFigure figure(log, [&] { return now += std::chrono::seconds(1); });
  figure.update(0, 0);
  // Multiplying by 100 would overflow here, so the total is divided by 100 first, which still
  // gives 50.
  figure.update(UINT64_MAX / 2, UINT64_MAX);
  figure.update(UINT64_MAX, UINT64_MAX);
  EXPECT_EQ(log.figures, (std::vector<std::string>{"  50 %", " 100 %"}));
}

TEST(ProgressFigureTest, ATextOfItsOwnForEachPercentage) {
  FigureLog log;
  std::chrono::steady_clock::time_point now{};
  ProgressFigure figure(log, [&] { return now += std::chrono::seconds(1); },
                        [](int percent) { return "haciendo el parche: " + std::to_string(percent) + " %"; });
  figure.update(5, 100);
  figure.update(5, 100);  // the same percentage: not drawn again
  figure.update(100, 100);
  EXPECT_EQ(log.figures, (std::vector<std::string>{"haciendo el parche: 5 %", "haciendo el parche: 100 %"}));
  EXPECT_EQ(ProgressFigure::paddedPercent(7), "   7 %");
  EXPECT_EQ(ProgressFigure::paddedPercent(100), " 100 %");
}

}  // namespace
}  // namespace quillmere
