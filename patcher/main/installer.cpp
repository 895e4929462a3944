#include "patcher/main/installer.h"

#include <optional>

#include "patcher/main/find_game.h"
#include "patcher/main/messages.h"
#include "patcher/main/outcome.h"
#include "patcher/patch/progress_figure.h"
#include "patcher/patch/apply.h"
#include "patcher/patch/bundle.h"
#include "patcher/patch/container.h"
#include "patcher/patch/hash_file.h"
#include "patcher/platform/path.h"
#include "patcher/settings/set_language.h"

namespace quillmere {
namespace {

std::string joinWords(std::string_view first, std::string_view second) {
  std::string line(first);
  line += ' ';
  line += second;
  return line;
}

// Deletes the temporary file on every way out, unless it has been put in place, or
// unless this run never created it (a name it could not open stays as found).
class TemporaryFileGuard {
 public:
  TemporaryFileGuard(FileSystem& fileSystem, std::string path)
      : fileSystem_(fileSystem), path_(std::move(path)) {}
  ~TemporaryFileGuard() {
    if (!kept_ && state == OutputState::created) (void)fileSystem_.remove(path_);
  }
  OutputState state = OutputState::notCreated;
  std::optional<FileIdentity> identity;  // of the file this run wrote, through its handle
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  void keep() { kept_ = true; }
  // Whether the name still holds the file this run wrote. An older installer, built
  // before the folder lock, writes under the same fixed name: its file is never
  // renamed into place, nor deleted, by this run.
  bool holdsWhatWasWritten() {
    if (!identity || fileSystem_.identityOf(path_) == identity) return true;
    kept_ = true;  // another's: left as it is
    return false;
  }

 private:
  FileSystem& fileSystem_;
  std::string path_;
  bool kept_ = false;
};

// A change to the game folder that the system refused because access is denied
// means the folder itself is protected: the error says so by its own kind, and the
// dialogue explains it after the error line.
Error wrapInFolder(std::string_view context, const Error& cause) {
  return Error::wrap(context, cause,
                     cause.isKind(ErrorKind::accessDenied) ? ErrorKind::accessDenied : ErrorKind::other);
}

// The French copy of another release, put aside under a free name of its own; on
// every way out before keep() it goes back under the French copy's name, where it
// was found, unless something else lies there by then.
class OlderCopyGuard {
 public:
  OlderCopyGuard(FileSystem& fileSystem, std::string gameDir)
      : fileSystem_(fileSystem), gameDir_(std::move(gameDir)), backupPath_(joinPath(gameDir_, backupFileName)) {}
  ~OlderCopyGuard() {
    if (!kept_ && !name_.empty()) (void)fileSystem_.moveNoReplace(joinPath(gameDir_, name_), backupPath_);
  }
  OlderCopyGuard(const OlderCopyGuard&) = delete;
  OlderCopyGuard& operator=(const OlderCopyGuard&) = delete;

  // Finds the first free name for `label`, before anything is written. With none
  // free, fails naming the last of them, the file in the way.
  Result<void> findFreeName(std::string_view label) {
    for (int attempt = 1; attempt <= olderCopyAttempts; ++attempt) {
      auto seen = fileSystem_.stat(joinPath(gameDir_, olderCopyName(label, attempt)));
      if (!seen && seen.error().isKind(ErrorKind::notFound)) {
        firstFree_ = attempt;
        return success();
      }
    }
    return Error(messages::otherFileNamed(olderCopyName(label, olderCopyAttempts)));
  }

  // Moves the French copy to the first free name for `label`, from the one found
  // free. With none free by now, fails with the error for the name in the way, as
  // nothing has changed.
  Result<void> putAside(std::string_view label) {
    for (int attempt = firstFree_; attempt <= olderCopyAttempts; ++attempt) {
      std::string name = olderCopyName(label, attempt);
      auto moved = fileSystem_.moveNoReplace(backupPath_, joinPath(gameDir_, name));
      if (moved) {
        name_ = std::move(name);
        return success();
      }
      if (!moved.error().isKind(ErrorKind::alreadyExists)) {
        return wrapInFolder(messages::cannotMoveOlderCopy, moved.error());
      }
    }
    return Error(messages::otherFileNamed(olderCopyName(label, olderCopyAttempts)));
  }
  // The name it went to; empty when it was not put aside.
  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  FileSystem& fileSystem_;
  std::string gameDir_;
  std::string backupPath_;
  std::string name_;
  int firstFree_ = 1;
  bool kept_ = false;
};

// A folder under the temporary name can never be written: it is named as what is in
// the way, before anything is written.
Result<void> refuseFolderAtTemporaryName(FileSystem& files, const std::string& temporaryPath) {
  if (auto seen = files.stat(temporaryPath); seen && seen->isDirectory) {
    return Error(messages::otherFileNamed(temporaryFileName));
  }
  return success();
}

// The French copies of other releases left under their own names, as a store's update
// leaves them (or a run ended when it had just put one aside): each is told where it
// is, as when it is put aside.
void tellOlderCopies(Session& session, const Payload& payload, const PatchEntry& installed,
                     const std::string& gameDir) {
  for (const PatchEntry& release : payload.releases) {
    if (&release == &installed) continue;
    for (int attempt = 1; attempt <= olderCopyAttempts; ++attempt) {
      const std::string name = olderCopyName(release.label, attempt);
      if (session.fileSystem.stat(joinPath(gameDir, name))) {
        session.output.writeLine(messages::olderCopyKept(release.label, name));
      }
    }
  }
}

Result<void> alreadyInstalled(Session& session, const std::string& gameDir) {
  session.output.writeLine(messages::alreadyInstalled);
  setLanguage(session.fileSystem, session.output, gameDir);
  return success();
}

// The settings switch and the closing lines of every installation.
Result<void> finish(Session& session, const std::string& gameDir) {
  setLanguage(session.fileSystem, session.output, gameDir);
  session.output.writeLine(messages::done);
  session.output.writeLine(messages::frenchKept);
  return success();
}

// Writes and verifies the release's translation beside the game, then swaps it in so
// that a complete French executable stays on disk at every moment: the game becomes
// the French copy, or goes when the French copy holds the same bytes, or is itself
// the French copy and stays. A French copy of another release is first put aside
// under a name of its own, and goes back on any failure. `verifiedCopy` is the
// identity of the French copy whose digest was checked: only that very file may stand
// in for the game when the game goes.
Result<void> installTranslation(Session& session, const Payload& payload, const std::string& game,
                                const std::string& gameDir, const Outcome& outcome,
                                const std::optional<FileIdentity>& verifiedCopy,
                                const std::optional<FileIdentity>& verifiedGame) {
  FileSystem& files = session.fileSystem;
  const std::string backupPath = joinPath(gameDir, backupFileName);
  const std::string temporaryPath = joinPath(gameDir, temporaryFileName);
  const std::string targetPath =
      outcome.frenchKept == FrenchKept::alreadyKept ? joinPath(gameDir, gameFileName) : game;

  OlderCopyGuard olderCopy(files, gameDir);
  if (outcome.action == Action::keepOlderCopyAndInstall) {
    if (auto free = olderCopy.findFreeName(outcome.olderRelease->label); !free) return free.error();
  }
  if (auto refused = refuseFolderAtTemporaryName(files, temporaryPath); !refused) return refused.error();
  session.output.writeLine(messages::installing);
  TemporaryFileGuard temporary(files, temporaryPath);
  ProgressFigure progress(session.output);
  if (auto applied = apply(files, game, temporaryPath, outcome.release->header, progress.callback(),
                           &temporary.state, &temporary.identity);
      !applied) {
    return wrapInFolder(messages::cannotCreatePatched, applied.error());
  }
  if (!temporary.holdsWhatWasWritten()) return Error(std::string(messages::anotherInstallerUnderWay));
  // Only the game that was hashed may be moved aside or deleted: a store's updater may
  // have put a new release under its name since.
  const auto gameIsWhatWasHashed = [&] { return !verifiedGame || files.identityOf(game) == verifiedGame; };

  if (outcome.action == Action::keepOlderCopyAndInstall) {
    if (auto putAside = olderCopy.putAside(outcome.olderRelease->label); !putAside) return putAside.error();
  }

  switch (outcome.frenchKept) {
    case FrenchKept::alreadyKept:
      break;  // the French executable already lies under the backup name
    case FrenchKept::moveGameAside:
      if (!gameIsWhatWasHashed()) return Error(std::string(messages::gameChanged));
      // Never over a file that appeared under the backup name since it was looked at.
      if (auto moved = files.moveNoReplace(game, backupPath); !moved) {
        if (moved.error().isKind(ErrorKind::alreadyExists)) {
          return Error(messages::otherFileNamed(backupFileName));
        }
        return wrapInFolder(messages::cannotRenameGame, moved.error());
      }
      break;
    case FrenchKept::deleteGame:
      if (!verifiedCopy || files.identityOf(backupPath) != verifiedCopy) {
        return Error(messages::otherFileNamed(backupFileName));
      }
      if (!gameIsWhatWasHashed()) return Error(std::string(messages::gameChanged));
      // The verified backup holds the same bytes, so the game itself can go, even when
      // it is marked read-only (as a copy made from the backup often is). Windows
      // refuses to delete a running game with "access denied" too, so this failure
      // never reads as a protected folder: closing the game is the advice.
      if (auto cleared = files.clearReadOnly(game); !cleared) {
        return Error::wrap(messages::cannotReplaceGame, cleared.error());
      }
      if (auto removed = files.remove(game); !removed) {
        return Error::wrap(messages::cannotReplaceGame, removed.error());
      }
      break;
  }

  // Into the name the game had, or, for a game given as the backup, into the free
  // "Quillmere.exe", which nothing may have taken since; and only the file this run
  // wrote and verified.
  if (!temporary.holdsWhatWasWritten()) {
    if (outcome.frenchKept == FrenchKept::moveGameAside) (void)files.moveNoReplace(backupPath, game);
    return Error(std::string(messages::anotherInstallerUnderWay));
  }
  auto placed = outcome.frenchKept == FrenchKept::alreadyKept ? files.moveNoReplace(temporaryPath, targetPath)
                                                              : files.rename(temporaryPath, targetPath);
  if (!placed) {
    // With an earlier backup the French executable stays available under its name.
    if (outcome.frenchKept == FrenchKept::moveGameAside) (void)files.moveNoReplace(backupPath, game);
    // Beside the French copy given, "Quillmere.exe" was free when it was looked at; a
    // name there now (a dangling link looks free) is what is in the way.
    if (outcome.frenchKept == FrenchKept::alreadyKept && placed.error().isKind(ErrorKind::alreadyExists)) {
      return Error(messages::otherFileNamed(gameFileName));
    }
    return wrapInFolder(messages::cannotPlacePatched, placed.error());
  }
  temporary.keep();
  olderCopy.keep();
  if (!olderCopy.name().empty()) {
    session.output.writeLine(messages::olderCopyKept(outcome.olderRelease->label, olderCopy.name()));
  } else {
    tellOlderCopies(session, payload, *outcome.release, gameDir);
  }
  return finish(session, gameDir);
}

// Writes and verifies the release's translation from the French copy, which is only
// read, then puts it in place of the earlier translation, `earlierPath`: on any
// failure the earlier translation stays as it was.
Result<void> updateTranslation(Session& session, const std::string& earlierPath, const std::string& gameDir,
                               const PatchEntry& release, const std::optional<FileIdentity>& verifiedEarlier) {
  FileSystem& files = session.fileSystem;
  const std::string backupPath = joinPath(gameDir, backupFileName);
  const std::string temporaryPath = joinPath(gameDir, temporaryFileName);

  if (auto refused = refuseFolderAtTemporaryName(files, temporaryPath); !refused) return refused.error();
  TemporaryFileGuard temporary(files, temporaryPath);
  ProgressFigure progress(session.output);
  if (auto applied = apply(files, backupPath, temporaryPath, release.header, progress.callback(),
                           &temporary.state, &temporary.identity);
      !applied) {
    return wrapInFolder(messages::cannotCreatePatched, applied.error());
  }
  // Only what was verified is replaced: the earlier translation that was hashed (a
  // store's updater may have put its new French executable there since), by the file
  // this run wrote.
  if (!temporary.holdsWhatWasWritten()) return Error(std::string(messages::anotherInstallerUnderWay));
  if (verifiedEarlier && files.identityOf(earlierPath) != verifiedEarlier) {
    return Error(std::string(messages::gameChanged));
  }
  // A player may have marked the translated game read-only to keep the store from
  // overwriting it; Windows refuses to replace it then, however often it is tried.
  if (auto cleared = files.clearReadOnly(earlierPath); !cleared) {
    return Error::wrap(messages::cannotReplaceEarlier, cleared.error());
  }
  // A running game cannot be replaced on Windows, with "access denied" too: closing
  // it is the advice, as for deleting the game.
  if (auto placed = files.rename(temporaryPath, earlierPath); !placed) {
    return Error::wrap(messages::cannotReplaceEarlier, placed.error());
  }
  temporary.keep();
  return finish(session, gameDir);
}

// A file beside the game, by what it holds, with the identity of the file read.
FileSeen look(FileSystem& files, const std::string& path, const ProgressCallback& progress = {}) {
  if (!files.stat(path)) return FileSeen::absent();
  auto file = files.openForReading(path);
  if (!file) return FileSeen::unreadable(file.error());
  auto digest = hashOpenFile(**file, progress);
  if (!digest) return FileSeen::unreadable(digest.error());
  FileSeen seen = FileSeen::read(*digest);
  seen.identity = (*file)->identity();
  return seen;
}

// Hashes the game and, when the outcome depends on them, looks at the files beside
// it, with progress for each hash. `game` becomes "Quillmere.exe" when that is
// another link to the French copy the game was found as: that link is replaced as
// the game.
Result<InstallationFacts> learnFacts(Session& session, const Payload& payload, std::string& game,
                                     const std::string& gameDir) {
  FileSystem& files = session.fileSystem;
  InstallationFacts facts;
  {
    ProgressFigure progress(session.output);
    auto file = files.openForReading(game);
    if (!file) return Error::wrap(messages::cannotReadGame, file.error());
    auto digest = hashOpenFile(**file, progress.callback());
    if (!digest) return Error::wrap(messages::cannotReadGame, digest.error());
    facts.game = *digest;
    facts.gameIdentity = (*file)->identity();
  }
  if (!needsNeighbours(payload, facts.game)) return facts;
  // An earlier translation is announced before its French copy is checked, whatever
  // the outcome.
  if (const EarlierTranslation* earlier = payload.earlierTo(facts.game)) {
    session.output.writeLine(messages::earlierFound(earlier->label));
  }

  facts.gameIsTemporary = files.isSameFile(game, joinPath(gameDir, temporaryFileName));
  if (facts.gameIsTemporary) return facts;
  const std::string backupPath = joinPath(gameDir, backupFileName);
  if (files.isSameFile(game, backupPath)) {
    const std::string gameName = joinPath(gameDir, gameFileName);
    if (!files.isSameFile(game, gameName)) {
      facts.gameIsFrenchCopy = true;
      facts.gameName = look(files, gameName);
      // "Quillmere.exe" beside it is a release of the payload (a store's update put a
      // new one there): as for the folder, that is the game, and the file given is
      // its French copy.
      const FileSeen& beside = facts.gameName;
      if (beside.state == FileSeen::State::read &&
          (payload.releaseFrom(beside.digest) != nullptr || payload.releaseTo(beside.digest) != nullptr)) {
        FileSeen copy = FileSeen::read(facts.game);
        copy.identity = facts.gameIdentity;
        facts.game = beside.digest;
        facts.gameIdentity = beside.identity;
        facts.frenchCopy = std::move(copy);
        facts.gameName = FileSeen{};
        facts.gameIsFrenchCopy = false;
        game = gameName;
        return facts;
      }
      // "Quillmere.exe" beside it may be an earlier translation made from it.
      const EarlierTranslation* earlier =
          facts.gameName.state == FileSeen::State::read ? payload.earlierTo(facts.gameName.digest) : nullptr;
      if (earlier && earlier->frenchHash == facts.game) {
        session.output.writeLine(messages::earlierFound(earlier->label));
      }
      return facts;
    }
    game = gameName;
  }
  ProgressFigure progress(session.output);
  facts.frenchCopy = look(files, backupPath, progress.callback());
  return facts;
}

Result<void> carryOut(Session& session, const Payload& payload, const Outcome& outcome,
                      const InstallationFacts& facts, const std::string& game, const std::string& gameDir) {
  switch (outcome.action) {
    case Action::refuse:
      return *outcome.refusal;
    case Action::alreadyInstalled:
      return alreadyInstalled(session, gameDir);
    case Action::install:
    case Action::keepOlderCopyAndInstall:
      return installTranslation(session, payload, game, gameDir, outcome, facts.frenchCopy.identity,
                                facts.gameIdentity);
    case Action::update:
      // The earlier translation is the game, or lies beside the French copy given.
      if (facts.gameIsFrenchCopy) {
        return updateTranslation(session, joinPath(gameDir, gameFileName), gameDir, *outcome.release,
                                 facts.gameName.identity);
      }
      return updateTranslation(session, game, gameDir, *outcome.release, facts.gameIdentity);
  }
  return success();
}

// The installation: find the game, lock its folder, learn the facts, decide, carry
// the outcome out. `gamePath` is set as soon as the game is found.
Result<void> runInstallation(Session& session, std::string& gamePath) {
  auto payload = readPayload(session.payload);
  if (!payload) return payload.error();

  auto found = findGame(session);
  if (!found) return found.error();
  gamePath = *found;
  const std::string gameDir = directoryOf(gamePath);

  // One run at a time in a folder, from the check to the last rename. A folder that
  // cannot be locked (missing, say) can change no file either: the run goes on and
  // meets the real error where it reads the game.
  auto lock = session.fileSystem.lockFolder(gameDir);
  if (!lock && lock.error().isKind(ErrorKind::inUse)) {
    return Error(std::string(messages::anotherInstallerUnderWay));
  }

  session.output.writeLine(joinWords(messages::checking, gamePath));
  session.output.writeLine(messages::mayTakeAMinute);
  std::string game = gamePath;
  auto facts = learnFacts(session, *payload, game, gameDir);
  if (!facts) return facts.error();
  return carryOut(session, *payload, decide(*payload, *facts), *facts, game, gameDir);
}

// What to do about a protected game folder, after the error line. Returns the exit
// status: the administrator run's when there was one, otherwise 1.
int adviseOnProtectedFolder(Session& session, const std::string& gamePath) {
  const AdministratorRights& administrator = session.administrator;
  LineWriter& output = session.output;
  if (!administrator.exist) {
    output.writeLine(messages::folderProtected);
    output.writeLine(messages::checkPermissions);
    return 1;
  }
  if (administrator.held) {
    // Already elevated: asking again could only loop.
    output.writeLine(messages::folderProtectedFromAdministrator);
    output.writeLine(messages::checkReadOnly);
    return 1;
  }
  output.writeLine(messages::folderNeedsAdministrator);
  output.writeLine(messages::runAsAdministrator);
  if (!administrator.relaunch) return 1;
  output.writeLine(messages::offerAdministrator);
  const std::string line = session.stdinReader.readLine();
  const std::string_view answer = trimSpace(line);
  if (answer != "S" && answer != "s") return 1;

  // The folder for the game under its own name, as a player would drop it; the file
  // itself for a game found under any other name.
  const std::string argument =
      baseName(nativePathStyle(), gamePath) == gameFileName ? directoryOf(gamePath) : gamePath;
  auto status = administrator.relaunch(argument);
  if (!status) {
    output.writeLine(joinWords(messages::administratorRunNotStarted, status.error().message()));
    return 1;
  }
  output.writeLine(*status == 0 ? messages::administratorRunInstalled : messages::administratorRunFailed);
  return *status;
}

}  // namespace

int runDialogue(Session& session) {
  session.output.writeLine(messages::banner);
  std::string gamePath;
  auto result = runInstallation(session, gamePath);
  int status = result ? 0 : 1;
  if (!result) {
    session.output.writeLine(joinWords(messages::errorPrefix, result.error().message()));
    if (result.error().kind() == ErrorKind::accessDenied) status = adviseOnProtectedFolder(session, gamePath);
  }
  session.output.writeLine(messages::pressEnter);
  (void)session.stdinReader.readLine();
  return status;
}

}  // namespace quillmere
