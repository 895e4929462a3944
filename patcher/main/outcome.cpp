#include "patcher/main/outcome.h"

#include "patcher/main/messages.h"
#include "patcher/main/session.h"

namespace quillmere {
namespace {

Error otherFileNamed(std::string_view name) { return Error(messages::otherFileNamed(name)); }

Error cannotRead(std::string_view name, const Error& cause) {
  std::string context(messages::cannotRead);
  context += ' ';
  context += name;
  return Error::wrap(context, cause);
}

Outcome refuse(Error refusal, const EarlierTranslation* earlier = nullptr) {
  Outcome outcome;
  outcome.action = Action::refuse;
  outcome.earlier = earlier;
  outcome.refusal = std::move(refusal);
  return outcome;
}

Outcome act(Action action, const PatchEntry* release, FrenchKept frenchKept = FrenchKept::moveGameAside) {
  Outcome outcome;
  outcome.action = action;
  outcome.release = release;
  outcome.frenchKept = frenchKept;
  return outcome;
}

// The game is an earlier translation: it is updated from the French copy of the
// release it was made from, and from nothing else.
Outcome decideUpdate(const Payload& payload, const InstallationFacts& facts,
                     const EarlierTranslation& earlier) {
  const PatchEntry* release = payload.releaseFrom(earlier.frenchHash);
  // Writing the new translation under the temporary name would destroy the game.
  if (facts.gameIsTemporary) return refuse(otherFileNamed(temporaryFileName), &earlier);
  // The game is the French copy's name holding a translation: no French copy is left.
  if (facts.gameIsFrenchCopy) return refuse(Error(messages::frenchCopyForeign(release->label)), &earlier);
  switch (facts.frenchCopy.state) {
    case FileSeen::State::notLookedAt:
    case FileSeen::State::absent:
      return refuse(Error(messages::frenchCopyMissing(release->label)), &earlier);
    case FileSeen::State::unreadable:
      return refuse(cannotRead(backupFileName, *facts.frenchCopy.error), &earlier);
    case FileSeen::State::read:
      break;
  }
  if (facts.frenchCopy.digest != earlier.frenchHash) {
    return refuse(Error(messages::frenchCopyForeign(release->label)), &earlier);
  }
  Outcome outcome = act(Action::update, release);
  outcome.earlier = &earlier;
  return outcome;
}

// The game is the release's French executable found under the French copy's name: the
// translation goes beside it as "Quillmere.exe", unless another file holds that name;
// an earlier translation of this release there is updated.
Outcome decideBesideFrenchCopy(const Payload& payload, const InstallationFacts& facts, const PatchEntry& release) {
  switch (facts.gameName.state) {
    case FileSeen::State::notLookedAt:
    case FileSeen::State::absent:
      return act(Action::install, &release, FrenchKept::alreadyKept);
    case FileSeen::State::unreadable:
      return refuse(cannotRead(gameFileName, *facts.gameName.error));
    case FileSeen::State::read:
      break;
  }
  // Given the French copy after installing: "Quillmere.exe" is its translation.
  if (facts.gameName.digest == release.header.toHash) return act(Action::alreadyInstalled, nullptr);
  const EarlierTranslation* earlier = payload.earlierTo(facts.gameName.digest);
  if (earlier && earlier->frenchHash == release.header.fromHash) {
    Outcome outcome = act(Action::update, &release);
    outcome.earlier = earlier;
    return outcome;
  }
  return refuse(otherFileNamed(gameFileName));
}

}  // namespace

bool needsNeighbours(const Payload& payload, const Digest& game) {
  return payload.releaseFrom(game) != nullptr || payload.earlierTo(game) != nullptr;
}

Outcome decide(const Payload& payload, const InstallationFacts& facts) {
  if (payload.releaseTo(facts.game)) return act(Action::alreadyInstalled, nullptr);
  if (const EarlierTranslation* earlier = payload.earlierTo(facts.game)) {
    return decideUpdate(payload, facts, *earlier);
  }
  const PatchEntry* release = payload.releaseFrom(facts.game);
  if (!release) {
    return refuse(Error(std::string(messages::wrongRelease) + messages::digestLines(payload.releases, facts.game)));
  }
  if (facts.gameIsTemporary) return refuse(otherFileNamed(temporaryFileName));
  if (facts.gameIsFrenchCopy) return decideBesideFrenchCopy(payload, facts, *release);

  switch (facts.frenchCopy.state) {
    case FileSeen::State::notLookedAt:
    case FileSeen::State::absent:
      return act(Action::install, release, FrenchKept::moveGameAside);
    case FileSeen::State::unreadable:
      return refuse(cannotRead(backupFileName, *facts.frenchCopy.error));
    case FileSeen::State::read:
      break;
  }
  // A French copy with the same bytes may stand in for the game.
  if (facts.frenchCopy.digest == release->header.fromHash) {
    return act(Action::install, release, FrenchKept::deleteGame);
  }
  // The French copy of another release, as a store's update leaves it: kept aside.
  if (const PatchEntry* older = payload.releaseFrom(facts.frenchCopy.digest)) {
    Outcome outcome = act(Action::keepOlderCopyAndInstall, release, FrenchKept::moveGameAside);
    outcome.olderRelease = older;
    return outcome;
  }
  return refuse(otherFileNamed(backupFileName));
}

std::string olderCopyName(std::string_view label, int attempt) {
  constexpr size_t longestLabel = 100;
  std::string safe;
  for (char c : label) {
    const bool forbidden = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                           std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    safe += forbidden ? '_' : c;
  }
  if (safe.size() > longestLabel) {
    size_t end = longestLabel;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(safe[end]) & 0xC0) == 0x80) --end;
    safe.resize(end);
  }
  if (safe.empty()) safe = "anterior";
  std::string name = "Quillmere (original FR, ";
  name += safe;
  name += ')';
  if (attempt > 1) {
    name += ' ';
    name += std::to_string(attempt);
  }
  name += ".exe";
  return name;
}

}  // namespace quillmere
