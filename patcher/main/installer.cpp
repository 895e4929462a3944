#include "patcher/main/installer.h"

#include <algorithm>

#include "patcher/main/find_game.h"
#include "patcher/main/messages.h"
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
  if (backupExisted && !gameIsBackup) {
    auto backupHash = hashFile(files, backupPath);
    if (!backupHash) {
      return Error::wrap(joinWords(messages::cannotRead, backupFileName), backupHash.error());
    }
    if (*backupHash != header.fromHash) return otherFileNamed(backupFileName);
  }

  session.output.writeLine(messages::installing);
  TemporaryFileGuard temporary(files, temporaryPath);
  if (auto applied = apply(files, game, temporaryPath, header, &temporary.state); !applied) {
    return Error::wrap(messages::cannotCreatePatched, applied.error());
  }

  if (gameIsBackup) {
    // Nothing to move aside: the French executable already lies under the backup name.
  } else if (!backupExisted) {
    if (auto moved = files.rename(game, backupPath); !moved) {
      return Error::wrap(messages::cannotRenameGame, moved.error());
    }
  } else if (auto removed = files.remove(game); !removed) {
    // The verified backup holds the same bytes, so the game itself can go.
    return Error::wrap(messages::cannotReplaceGame, removed.error());
  }

  if (auto placed = files.rename(temporaryPath, targetPath); !placed) {
    // With an earlier backup the French executable stays available under its name.
    if (!backupExisted) (void)files.rename(backupPath, game);
    return Error::wrap(messages::cannotPlacePatched, placed.error());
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

}  // namespace

Result<void> run(Session& session) {
  auto releases = parsePayload(session.payload);
  if (!releases) return releases.error();

  auto gamePath = findGame(session);
  if (!gamePath) return gamePath.error();
  const std::string gameDir = directoryOf(*gamePath);

  session.output.writeLine(joinWords(messages::checking, *gamePath));
  session.output.writeLine(messages::mayTakeAMinute);
  auto current = hashFile(session.fileSystem, *gamePath);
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
  return installTranslation(session, *gamePath, gameDir, release->header);
}

int runDialogue(Session& session) {
  session.output.writeLine(messages::banner);
  auto result = run(session);
  if (!result) session.output.writeLine(joinWords(messages::errorPrefix, result.error().message()));
  session.output.writeLine(messages::pressEnter);
  (void)session.stdinReader.readLine();
  return result ? 0 : 1;
}

}  // namespace quillmere
