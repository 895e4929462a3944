// The installation procedure and the dialogue around it.
#pragma once

#include "patcher/main/session.h"

namespace quillmere {

// The whole dialogue: the banner; the installation (it checks the built-in container,
// finds the game, proves its release by digest and, for the right release, installs
// the translation and switches the saved language, printing progress and outcome lines
// but never its error); the "Error:" line after a failure; and the wait for Enter.
// Returns the exit status: 0 after success, 1 after a failure.
int runDialogue(Session& session);

}  // namespace quillmere
