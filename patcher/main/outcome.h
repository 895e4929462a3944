// What the installation does in a game folder, decided in one place from a few facts:
// the game's digest, what lies under the French copy's name (or under the game's own
// name, when the game is the French copy), and what the payload knows. The procedure
// gathers the facts, decides, then carries the outcome out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "patcher/patch/bundle.h"
#include "patcher/platform/error.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// A file the installation looked at.
struct FileSeen {
  enum class State {
    notLookedAt,  // the decision did not need it
    absent,       // a stat of it failed (of any kind)
    read,         // `digest` is its digest
    unreadable,   // it exists but reading it failed with `error`
  };
  State state = State::notLookedAt;
  Digest digest{};
  std::optional<Error> error;
  // The file that was read, for the procedure to check later that the name still
  // holds it; the decision does not depend on it.
  std::optional<FileIdentity> identity;

  static FileSeen absent() { return {State::absent, {}, std::nullopt, std::nullopt}; }
  static FileSeen read(const Digest& digest) { return {State::read, digest, std::nullopt, std::nullopt}; }
  static FileSeen unreadable(Error error) { return {State::unreadable, {}, std::move(error), std::nullopt}; }
};

struct InstallationFacts {
  Digest game{};                  // the game's digest
  std::optional<FileIdentity> gameIdentity;  // the file hashed as the game
  bool gameIsTemporary = false;   // the game was found under "Quillmere.exe.patching"
  // The game was found under "Quillmere (original FR).exe" (and "Quillmere.exe" is no
  // other link to it): it is the French copy itself.
  bool gameIsFrenchCopy = false;
  FileSeen frenchCopy;  // "Quillmere (original FR).exe", when the game is not it
  FileSeen gameName;    // "Quillmere.exe", when the game is the French copy
};

enum class Action {
  alreadyInstalled,         // switch the saved language only
  install,                  // write the release's translation in place of the game
  keepOlderCopyAndInstall,  // put the French copy of another release aside, then install
  update,                   // write the release's translation from the French copy in place
                            // of the earlier translation (the game, or "Quillmere.exe"
                            // beside it when the game is the French copy)
  refuse,                   // stop with `refusal`; nothing is changed
};

// Where the French executable stays when the game is replaced.
enum class FrenchKept {
  moveGameAside,  // no French copy yet: the game becomes it
  deleteGame,     // the French copy holds the same bytes: the game itself can go
  alreadyKept,    // the game is the French copy: the translation goes beside it
};

struct Outcome {
  Action action = Action::refuse;
  const PatchEntry* release = nullptr;           // what install, keep and update apply
  FrenchKept frenchKept = FrenchKept::moveGameAside;  // for install and keep
  const PatchEntry* olderRelease = nullptr;      // keep: the release the French copy holds
  const EarlierTranslation* earlier = nullptr;   // update, and the refusals of an update
  std::optional<Error> refusal;                  // refuse: the error to report
};

// Whether deciding needs more than the game's digest: only a game that is a release's
// French executable or an earlier translation depends on the files beside it.
bool needsNeighbours(const Payload& payload, const Digest& game);

// The outcome for these facts. Any release's translation counts as installed before
// anything else; an earlier translation is updated only from a French copy with its
// release's exact digest; a release's French executable is installed, keeping a
// French copy of another of the payload's releases aside, and refusing a French copy
// that no release knows. `payload` must outlive the outcome, which points into it.
Outcome decide(const Payload& payload, const InstallationFacts& facts);

// The `attempt`-th name (1, 2, ...) under which the French copy of the release
// `label` is kept, in the game's folder: "Quillmere (original FR, Steam 1.0.3).exe",
// then "Quillmere (original FR, Steam 1.0.3) 2.exe", and so on. The label is made safe
// for Windows file names: each of <>:"/\|?* and any control character becomes "_",
// and it is cut to at most 100 bytes, at a character's boundary. A release without a
// label gives "Quillmere (original FR, anterior).exe".
std::string olderCopyName(std::string_view label, int attempt);
inline constexpr int olderCopyAttempts = 9;

}  // namespace quillmere
