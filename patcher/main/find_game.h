// Locating the game's executable.
#pragma once

#include <string>
#include <string_view>

#include "patcher/main/session.h"

namespace quillmere {

// A typed line without the white space around it (its CR LF included, Unicode's
// such as a no-break space, and a leading byte-order mark).
std::string_view trimSpace(std::string_view text);

// A text from the player as a path: white space (a typed line's CR LF included, and
// Unicode's, such as a no-break space, and a leading byte-order mark) and then every
// leading and trailing double quote are removed; an existing folder
// becomes that folder joined with "Quillmere.exe" (or with "Quillmere (original
// FR).exe" when only that one lies there, as an interrupted installation leaves it);
// a missing "Quillmere.exe" (in any letter case) whose folder holds only that French
// copy becomes the French copy the same way; anything else is returned as trimmed, to
// fail later when it is read. Never fails.
std::string resolve(FileSystem& fileSystem, std::string_view text);

// The first argument if there is one; else "Quillmere.exe" next to the program when
// a stat of it succeeds, or the backup there when only the backup is left; else the
// game's folder in the player's store libraries, offered to the player, who takes it
// with Enter (one of several by its number) or types another; else one folder typed
// or pasted by the player. Fails with
// "no se ha indicado la carpeta del juego" for a blank answer, or with the error of
// finding the program's own path.
Result<std::string> findGame(Session& session);

}  // namespace quillmere
