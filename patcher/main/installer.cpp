#include "patcher/main/installer.h"

#include <algorithm>
#include <optional>

#include "patcher/main/find_game.h"
#include "patcher/main/messages.h"
#include "patcher/main/progress_figure.h"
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

Error otherFileNamed(std::string_view name) {
  std::string message = joinWords(messages::otherFileNamedLead, quoted(name));
  message += messages::otherFileNamedTail;
  return Error(std::move(message));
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
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  void keep() { kept_ = true; }

 private:
  FileSystem& fileSystem_;
  std::string path_;
  bool kept_ = false;
};

Result<void> alreadyInstalled(Session& session, const std::string& gameDir) {
  session.output.writeLine(messages::alreadyInstalled);
  setLanguage(session.fileSystem, session.output, gameDir);
  return success();
}

// A change to the game folder that the system refused because access is denied
// means the folder itself is protected: the error says so by its own kind, and the
// dialogue explains it after the error line.
Error wrapInFolder(std::string_view context, const Error& cause) {
  return Error::wrap(context, cause,
                     cause.isKind(ErrorKind::accessDenied) ? ErrorKind::accessDenied : ErrorKind::other);
}

// The second phase, for a game whose digest is the patch's source: writes and
// verifies the patched file beside the game, then swaps it in so that a complete
// French executable stays on disk at every moment.
Result<void> installTranslation(Session& session, const std::string& gamePath,
                                const std::string& gameDir, const PatchHeader& header) {
  FileSystem& files = session.fileSystem;
  const std::string backupPath = joinPath(gameDir, backupFileName);
  const std::string temporaryPath = joinPath(gameDir, temporaryFileName);

  // The game found under the temporary file's name: writing the patched file there
  // would destroy its own source.
  if (files.isSameFile(gamePath, temporaryPath)) return otherFileNamed(temporaryFileName);

  // The game found under the backup's name: it is the French copy to keep, so the
  // Spanish executable goes beside it as "Quillmere.exe", if nothing holds that name.
  std::string game = gamePath;
  std::string targetPath = gamePath;
  bool gameIsBackup = files.isSameFile(gamePath, backupPath);
  if (gameIsBackup) {
    targetPath = joinPath(gameDir, gameFileName);
    if (files.isSameFile(gamePath, targetPath)) {
      // "Quillmere.exe" is another link to the backup: replace that link as usual.
      game = targetPath;
      gameIsBackup = false;
    } else if (files.stat(targetPath)) {
      // Given the backup after installing: "Quillmere.exe" may be its translation.
      auto installed = hashFile(files, targetPath);
      if (!installed) return Error::wrap(joinWords(messages::cannotRead, gameFileName), installed.error());
      if (*installed != header.toHash) return otherFileNamed(gameFileName);
      return alreadyInstalled(session, gameDir);
    }
  }

  const bool backupExisted = static_cast<bool>(files.stat(backupPath));
  // The verified backup's identity: what stands in for the French executable when
  // the game goes must be that very file, not just any file of that name.
  std::optional<FileIdentity> verifiedBackup;
  if (backupExisted && !gameIsBackup) {
    auto backup = files.openForReading(backupPath);
    if (!backup) return Error::wrap(joinWords(messages::cannotRead, backupFileName), backup.error());
    ProgressFigure progress(session.output);
    auto backupHash = hashOpenFile(**backup, progress.callback());
    if (!backupHash) {
      return Error::wrap(joinWords(messages::cannotRead, backupFileName), backupHash.error());
    }
    if (*backupHash != header.fromHash) return otherFileNamed(backupFileName);
    verifiedBackup = (*backup)->identity();
  }

  session.output.writeLine(messages::installing);
  TemporaryFileGuard temporary(files, temporaryPath);
  ProgressFigure progress(session.output);
  if (auto applied = apply(files, game, temporaryPath, header, progress.callback(), &temporary.state); !applied) {
    return wrapInFolder(messages::cannotCreatePatched, applied.error());
  }

  if (gameIsBackup) {
    // Nothing to move aside: the French executable already lies under the backup name.
  } else if (!backupExisted) {
    // Never over a file that appeared under the backup name since it was looked at.
    if (auto moved = files.moveNoReplace(game, backupPath); !moved) {
      if (moved.error().isKind(ErrorKind::alreadyExists)) return otherFileNamed(backupFileName);
      return wrapInFolder(messages::cannotRenameGame, moved.error());
    }
  } else {
    if (!verifiedBackup || files.identityOf(backupPath) != verifiedBackup) {
      return otherFileNamed(backupFileName);
    }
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
  }

  // Into the name the game had, or, for a game given as the backup, into the free
  // "Quillmere.exe", which nothing may have taken since.
  auto placed = gameIsBackup ? files.moveNoReplace(temporaryPath, targetPath)
                              : files.rename(temporaryPath, targetPath);
  if (!placed) {
    // With an earlier backup the French executable stays available under its name.
    if (!backupExisted) (void)files.moveNoReplace(backupPath, game);
    return wrapInFolder(messages::cannotPlacePatched, placed.error());
  }
  temporary.keep();

  setLanguage(files, session.output, gameDir);
  session.output.writeLine(messages::done);
  session.output.writeLine(messages::frenchKept);
  return success();
}

Error wrongRelease(std::span<const PatchEntry> releases, const Digest& found) {
  return Error(std::string(messages::wrongRelease) + messages::digestLines(releases, found));
}

// The installation; `gamePath` is set as soon as the game is found.
Result<void> runInstallation(Session& session, std::string& gamePath) {
  auto releases = parsePayload(session.payload);
  if (!releases) return releases.error();

  auto found = findGame(session);
  if (!found) return found.error();
  gamePath = *found;
  const std::string gameDir = directoryOf(gamePath);

  // One run at a time in a folder, from the check to the last rename. A folder that
  // cannot be locked (missing, say) can change no file either: the run goes on and
  // meets the real error where it reads the game.
  auto lock = session.fileSystem.lockFolder(gameDir);
  if (!lock && lock.error().isKind(ErrorKind::inUse)) {
    return Error(std::string(messages::anotherRunUnderWay));
  }

  session.output.writeLine(joinWords(messages::checking, gamePath));
  session.output.writeLine(messages::mayTakeAMinute);
  ProgressFigure progress(session.output);
  auto current = hashFile(session.fileSystem, gamePath, progress.callback());
  if (!current) return Error::wrap(messages::cannotReadGame, current.error());

  // Any release's translation counts as installed before any release's French
  // executable is considered.
  auto releaseWith = [&](Digest PatchHeader::*digest) {
    return std::find_if(releases->begin(), releases->end(),
                        [&](const PatchEntry& release) { return release.header.*digest == *current; });
  };
  if (releaseWith(&PatchHeader::toHash) != releases->end()) return alreadyInstalled(session, gameDir);
  auto release = releaseWith(&PatchHeader::fromHash);
  if (release == releases->end()) return wrongRelease(*releases, *current);
  return installTranslation(session, gamePath, gameDir, release->header);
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

Result<void> run(Session& session) {
  std::string gamePath;
  return runInstallation(session, gamePath);
}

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
