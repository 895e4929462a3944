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
  std::vector<std::string> lines;
  int inputReads = 0;
};

// The program's collaborators, with the program itself in `programDir`.
struct Dialogue {
  ByteVector payload;
  std::vector<std::string> arguments{"quillmere-parche-es"};
  std::string programDir;
  std::string typed;  // what the player types, all of it
  FaultyFileSystem files;

  DialogueResult run() {
    StringInput input(typed);
    BufferedLineReader reader(input);
    CapturedOutput output;
    const std::string program = programDir + "/quillmere-parche-es";
    Session session{payload, arguments, [program]() -> Result<std::string> { return program; },
                    reader, output, files};
    DialogueResult result;
    result.status = runDialogue(session);
    result.lines = output.lines();
    result.inputReads = input.reads();
    // Every way out closes what it opened, readable and writable files alike.
    EXPECT_EQ(files.openFiles(), 0) << "a file opened by the run is still open";
    return result;
  }
};

}  // namespace quillmere::testing
