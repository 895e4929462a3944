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

// A console with line input switched off delivers Enter as "\r" alone: that ends the
// line without another read (which, on a console, would wait for more keys).
TEST(BufferedLineReaderTest, ALoneCarriageReturnEndsALineFromAConsole) {
  StringInput input("C:\\juego\r", 4096, testing::InputKind::console);
  BufferedLineReader reader(input);
  EXPECT_EQ(reader.readLine(), "C:\\juego\r");
  EXPECT_EQ(input.reads(), 1);

  // CR LF stays one line end, also when a read ends between the two (the line then
  // ends at the CR, and its LF is passed over at the start of the next read).
  auto content = [](std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
  };
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    StringInput typed("a\r\nb\rc\r\r\nd\n\ne", chunk, testing::InputKind::console);
    BufferedLineReader lines(typed);
    for (const char* expected : {"a", "b", "c", "", "d", "", "e", ""}) {
      EXPECT_EQ(content(lines.readLine()), expected);
    }
  }
  StringInput whole("a\r\nb", 4096, testing::InputKind::console);
  BufferedLineReader wholeLines(whole);
  EXPECT_EQ(wholeLines.readLine(), "a\r\n");

  // Redirected input ends lines at line feeds only.
  StringInput redirected("a\rb\r\nc");
  BufferedLineReader bytes(redirected);
  EXPECT_EQ(bytes.readLine(), "a\rb\r\n");
  EXPECT_EQ(bytes.readLine(), "c");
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

// The translators' tool's status line: a text with accented letters, redrawn over by
// a longer one, then blanked with nothing written after it. The padding counts
// characters, not bytes, so that no stray space is left over nor the line overrun.
TEST(ConsoleWriterTest, AStatusTextIsPaddedByCharactersAndClearedOnItsOwn) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    RecordingStream stream(terminal);
    ConsoleWriter console(stream);
    console.showProgress("haciendo el parche: 100 % del archivo español");
    console.showProgress("ñ");
    console.clearProgress();
    console.clearProgress();  // nothing shown: nothing written
    if (!terminal) {
      EXPECT_EQ(stream.bytes(), "");
      continue;
    }
    EXPECT_EQ(stream.bytes(), "\rhaciendo el parche: 100 % del archivo español\r\xc3\xb1" + std::string(44, ' ') +
                                  "\r" + std::string(45, ' ') + "\r");
    EXPECT_EQ(renderTerminal(stream.bytes()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillmere
