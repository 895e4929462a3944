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

namespace quillmere {
namespace {

using testing::RecordingStream;
using testing::renderTerminal;

TEST(ConsoleWriterTest, ProgressOnlyOnATerminalAndGoneBeforeTheNextLine) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    RecordingStream stream(terminal);
    ConsoleWriter console(stream);
    console.writeLine("Puede tardar hasta un minuto.");
    console.showProgress("   5 %");
    console.showProgress("  37 %");
    console.showProgress("1 %");  // shorter: the end of the longer figure must not stay
    console.writeLine("La versión del juego es correcta.");
    console.showProgress(" 100 %");
    console.writeLine("Error: falla");
    if (!terminal) {
      EXPECT_EQ(stream.bytes(), "Puede tardar hasta un minuto.\nLa versión del juego es correcta.\nError: falla\n");
      continue;
    }
    EXPECT_EQ(stream.bytes(),
              "Puede tardar hasta un minuto.\n\r   5 %\r  37 %\r1 %   \r      \rLa versión del juego es "
              "correcta.\n\r 100 %\r      \rError: falla\n");
    EXPECT_EQ(renderTerminal(stream.bytes()),
              (std::vector<std::string>{"Puede tardar hasta un minuto.", "La versión del juego es correcta.",
                                        "Error: falla"}));
  }
}

}  // namespace
}  // namespace quillmere
