// Runs the installer's whole dialogue in-process, against a game folder in a
// temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/main/installer.h"
#include "tests/support/container_builder.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"

namespace quillmere::testing {

struct DialogueResult {
  int status = -1;
  std::vector<std::string> lines;  // as printed, or as the terminal shows them
  std::string bytes;               // everything written to standard output
  int inputReads = 0;
  std::vector<std::string> relaunches;  // the arguments of each administrator run
};

// The program's collaborators, with the program itself in `programDir`.
struct Dialogue {
  ByteVector payload;
  std::vector<std::string> arguments{"quillmere-parche-es"};
  std::string programDir;
  std::string typed;  // what the player types, all of it
  FaultyFileSystem files;
  bool terminal = false;  // standard output is a real console
  // Administrator rights as the platform reports them; `relaunchStatus` is what an
  // administrator run ends with, or its error when it cannot start.
  bool administratorsExist = false;
  bool elevated = false;
  Result<int> relaunchStatus = 0;

  DialogueResult run() {
    StringInput input(typed);
    BufferedLineReader reader(input);
    RecordingStream stream(terminal);
    ConsoleWriter output(stream);
    const std::string program = programDir + "/quillmere-parche-es";
    DialogueResult result;
    AdministratorRights administrator{administratorsExist, elevated, nullptr};
    if (administratorsExist) {
      administrator.relaunch = [&](const std::string& argument) {
        result.relaunches.push_back(argument);
        return relaunchStatus;
      };
    }
    Session session{payload, arguments, [program]() -> Result<std::string> { return program; },
                    reader, output, files, administrator};
    result.status = runDialogue(session);
    result.bytes = stream.bytes();
    result.lines = terminal ? renderTerminal(result.bytes) : splitLines(result.bytes);
    result.inputReads = input.reads();
    // Every way out closes what it opened, readable and writable files alike.
    EXPECT_EQ(files.openFiles(), 0) << "a file opened by the run is still open";
    return result;
  }
};

}  // namespace quillmere::testing
