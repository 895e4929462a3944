#include "patcher/platform/console.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_console.h"

namespace quillmere {
namespace {

using testing::StringInput;

TEST(BufferedLineReaderTest, LinesKeepTheirLineFeedAndTheEndGivesWhatIsLeft) {
  StringInput input("primera\r\nsegunda\nsin final");
  BufferedLineReader reader(input);
  EXPECT_EQ(reader.readLine(), "primera\r\n");
  EXPECT_EQ(reader.readLine(), "segunda\n");
  EXPECT_EQ(reader.readLine(), "sin final");
  EXPECT_EQ(reader.readLine(), "");
  EXPECT_EQ(reader.readLine(), "");
}

TEST(BufferedLineReaderTest, TextTypedAheadStaysForTheNextRead) {
  // One read delivers both lines; the second must not be lost.
  StringInput input("C:\\juego\n\n");
  BufferedLineReader reader(input);
  EXPECT_EQ(reader.readLine(), "C:\\juego\n");
  EXPECT_EQ(reader.readLine(), "\n");
  EXPECT_EQ(input.reads(), 1);
}

TEST(BufferedLineReaderTest, LinesLongerThanTheBufferAndSplitAcrossReads) {
  const std::string longLine(3 * BufferedLineReader::bufferSize + 17, 'x');
  StringInput input(longLine + "\nfin\n", 5);
  BufferedLineReader reader(input);
  EXPECT_EQ(reader.readLine(), longLine + "\n");
  EXPECT_EQ(reader.readLine(), "fin\n");
}

TEST(BufferedLineReaderTest, AnEmptyInputEndsAtOnce) {
  StringInput input("");
  BufferedLineReader reader(input);
  EXPECT_EQ(reader.readLine(), "");
  EXPECT_EQ(reader.readLine(), "");
  EXPECT_EQ(input.reads(), 1);  // the end is remembered
}

}  // namespace
}  // namespace quillmere
