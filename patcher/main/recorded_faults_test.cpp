// Fault injection generated from a recording: each whole in-process run is recorded
// once, then rerun once per recorded file operation with exactly that one failing
// (a write both with nothing written and cut short halfway). A new operation in the
// code is covered without anyone adding a case.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "patcher/main/installer.h"
#include "patcher/platform/path.h"
#include "tests/support/dialogue.h"

namespace quillmere {
namespace {

using testing::bytesOf;
using testing::ByteVector;
using testing::Dialogue;
using testing::FileOperation;
using testing::format1::OperationStream;
using testing::RecordedCall;
using testing::TempDir;
using testing::WriteFault;

const std::string gameName = "Quillmere.exe";
const std::string backupName = "Quillmere (original FR).exe";
const std::string temporaryName = "Quillmere.exe.patching";
const std::string settingsTemporaryName = "config.sav.patching";
const std::string copyTemporaryName = "config.sav.antes-del-parche.patching";
const std::string frenchSettings = "langue\x94\x8c\x05" "fr-FR.";
const std::string spanishSettings = "langue\x94\x8c\x05" "es-ES.";

std::string frenchGame() {
  std::string game;
  for (int i = 0; i < 3000; ++i) game += static_cast<char>((i * 31) % 251);
  return game + "Bonjour, aventurier !";
}
std::string spanishGame() { return frenchGame().substr(0, 3000) + "¡Hola, aventurero!"; }

ByteVector translationPatch() {
  return testing::format1::containerFor(frenchGame(), spanishGame(),
                               OperationStream().copy(0, 3000).insert("¡Hola, aventurero!").end());
}

// The store's next French release, with its own translation; translation 1.0 of the
// first release.
std::string nextFrenchGame() { return "1.0.4" + frenchGame(); }
std::string nextSpanishGame() { return "1.0.4" + spanishGame(); }
std::string earlierSpanishGame() { return frenchGame().substr(0, 3000) + "¡Hola, aventurro!"; }

// Translation 1.1 for both releases, which updates translation 1.0.
ByteVector bundleWithEarlierTranslation() {
  const ByteVector next = testing::format1::containerFor(
      nextFrenchGame(), nextSpanishGame(), OperationStream().copy(0, 3005).insert("¡Hola, aventurero!").end());
  return testing::makeBundleWithEarlier({{"Steam 1.0.3", translationPatch()}, {"Steam 1.0.4", next}},
                                        {{"traducción 1.0", testing::digestOf(earlierSpanishGame()),
                                          earlierSpanishGame().size(), testing::digestOf(frenchGame())}});
}

std::filesystem::path native(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Every file under `folder` with its content, by relative path.
std::map<std::string, ByteVector> snapshot(const std::string& folder) {
  std::map<std::string, ByteVector> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(native(folder))) {
    if (!entry.is_regular_file()) continue;
    const std::u8string relative = std::filesystem::relative(entry.path(), native(folder)).generic_u8string();
    const std::string key(relative.begin(), relative.end());
    files[key] = testing::readFile(joinPath(folder, key));
  }
  return files;
}

enum class Game { french, spanish, earlierSpanish, nextFrench };

struct Scenario {
  const char* name;
  Game game;            // what "Quillmere.exe" holds (when the game is not the backup)
  bool withBackup;      // a verified French backup beside the game
  bool gameIsBackup;    // only the backup and a leftover temporary file, as a killed run leaves them
  bool withCopy;        // the settings' one-time copy exists
  bool nextToProgram;   // started next to the game, else given the folder
  bool givenAsFrenchCopy;  // given the French copy's own path
};

const Scenario scenarios[] = {
    {"installing with no backup", Game::french, false, false, false, true, false},
    {"installing with a verified backup", Game::french, true, false, true, false, false},
    {"the game path is the backup", Game::french, false, true, false, false, false},
    {"already installed", Game::spanish, true, false, false, false, false},
    {"updating an earlier translation", Game::earlierSpanish, true, false, false, false, false},
    {"updating, given the French copy", Game::earlierSpanish, true, false, false, false, true},
    {"a game updated by its store", Game::nextFrench, true, false, false, true, false},
};

std::string gameBytes(Game game) {
  switch (game) {
    case Game::french: return frenchGame();
    case Game::spanish: return spanishGame();
    case Game::earlierSpanish: return earlierSpanishGame();
    case Game::nextFrench: return nextFrenchGame();
  }
  return {};
}

void arrange(const Scenario& s, const TempDir& folder) {
  if (s.gameIsBackup) {
    testing::writeFile(folder / backupName, frenchGame());
    testing::writeFile(folder / temporaryName, spanishGame().substr(0, 1000));
  } else {
    testing::writeFile(folder / gameName, gameBytes(s.game));
    if (s.withBackup) testing::writeFile(folder / backupName, frenchGame());
  }
  testing::makeDirectory(folder / "sauvegardes");
  testing::writeFile(joinPath(folder / "sauvegardes", "config.sav"), frenchSettings);
  if (s.withCopy) testing::writeFile(joinPath(folder / "sauvegardes", "config.sav.antes-del-parche"), "antes");
}

Dialogue dialogueFor(const Scenario& s, const TempDir& folder, const TempDir& elsewhere) {
  Dialogue run;
  const bool bundle = s.game == Game::earlierSpanish || s.game == Game::nextFrench;
  run.payload = bundle ? bundleWithEarlierTranslation() : translationPatch();
  run.programDir = s.nextToProgram ? folder.path() : elsewhere.path();
  if (s.givenAsFrenchCopy) {
    run.arguments.push_back(folder / backupName);
  } else if (!s.nextToProgram) {
    run.arguments.push_back(folder.path());
  }
  return run;
}

bool isSettingsFile(const std::string& name) { return name.rfind("config.sav", 0) == 0; }

// What the program prints when exactly `call` fails with `message`: the "Error:"
// line, or the settings warning (the run then succeeds); nothing when the failure
// changes the way taken rather than ending it (a stat, the cleanup of the
// temporary file), which the invariants still check.
struct Expected {
  int status;
  std::string line;
};
std::optional<Expected> promised(const Scenario& s, const RecordedCall& call, const std::string& message) {
  const std::string game = s.gameIsBackup || s.givenAsFrenchCopy ? backupName : gameName;
  const auto error = [&](const std::string& context) { return Expected{1, "Error: " + context + ": " + message}; };
  const std::string cannotCreate = "no se ha podido crear el juego parcheado, así que no se ha cambiado nada";
  using Op = FileOperation;
  if (isSettingsFile(call.name)) {
    if (call.operation == Op::stat) return std::nullopt;
    return Expected{0, "Aviso: no se ha podido cambiar a español el idioma guardado: " + message};
  }
  if (call.operation == Op::open && call.name == game) {
    return error(call.occurrence == 1 ? "no se ha podido leer el juego" : cannotCreate);
  }
  // "Quillmere.exe" beside the French copy given, read to learn what it holds.
  if (call.operation == Op::open && call.name == gameName && s.givenAsFrenchCopy) {
    return error("no se ha podido leer " + gameName);
  }
  // The French copy is read to check it, then, for an update, as the patch's source.
  if (call.operation == Op::open && call.name == backupName) {
    return error(call.occurrence == 1 ? "no se ha podido leer " + backupName : cannotCreate);
  }
  if (call.name == temporaryName && call.operation != Op::remove && call.operation != Op::rename &&
      call.operation != Op::stat) {
    return error(cannotCreate);
  }
  if (call.operation == Op::rename && call.name == gameName) {
    return error("no se ha podido cambiar el nombre del juego. Ciérralo si está abierto y vuelve a "
                 "intentarlo. No se ha cambiado nada");
  }
  if (call.operation == Op::remove && call.name == gameName) {
    return error("no se ha podido sustituir el juego. Ciérralo si está abierto y vuelve a intentarlo. "
                 "No se ha cambiado nada");
  }
  if (call.operation == Op::rename && call.name == temporaryName) {
    if (s.game == Game::earlierSpanish) {
      return error("no se ha podido sustituir la versión anterior de la traducción. Cierra el juego si está "
                   "abierto y vuelve a intentarlo. No se ha cambiado nada");
    }
    return error("no se ha podido colocar el juego parcheado");
  }
  // The French copy of the store's earlier release, put aside.
  if (call.operation == Op::rename && call.name == backupName && s.game == Game::nextFrench) {
    return error("no se ha podido apartar la copia en francés de otra versión del juego, así que no se ha "
                 "cambiado nada");
  }
  return std::nullopt;
}

TEST(RecordedFaultsTest, EveryRecordedOperationFailingInTurnKeepsThePromises) {
  const ByteVector french = bytesOf(frenchGame());
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::vector<RecordedCall> recording;
    {
      TempDir folder;
      TempDir elsewhere;
      arrange(s, folder);
      Dialogue run = dialogueFor(s, folder, elsewhere);
      ASSERT_EQ(run.run().status, 0);
      recording = run.files.recorded();
      ASSERT_FALSE(recording.empty());
      // The settings switch is part of every recording.
      EXPECT_EQ(testing::readFile(joinPath(folder / "sauvegardes", "config.sav")), bytesOf(spanishSettings));
    }

    for (const RecordedCall& call : recording) {
      std::vector<WriteFault> modes = {WriteFault::nothingWritten};
      if (call.operation == FileOperation::write) modes.push_back(WriteFault::halfWritten);
      for (WriteFault mode : modes) {
        const std::string message = mode == WriteFault::halfWritten ? "escritura incompleta (inyectada)"
                                    : call.operation == FileOperation::write ? "disco lleno (inyectado)"
                                                                             : "falla inyectada";
        SCOPED_TRACE(call.text + " #" + std::to_string(call.occurrence) + ": " + message);
        TempDir folder;
        TempDir elsewhere;
        arrange(s, folder);
        const auto before = snapshot(folder.path());
        Dialogue run = dialogueFor(s, folder, elsewhere);
        run.files.fail(call.operation, call.name, Error(message), call.occurrence, mode);
        const auto result = run.run();
        const auto after = snapshot(folder.path());

        // The error printed is the one for that step.
        if (auto expected = promised(s, call, message)) {
          EXPECT_EQ(result.status, expected->status);
          EXPECT_NE(std::find(result.lines.begin(), result.lines.end(), expected->line), result.lines.end())
              << ::testing::PrintToString(result.lines);
        }
        // "No se ha cambiado nada" only when nothing changed (the temporary file is ours).
        bool saysNothingChanged = false;
        for (const std::string& line : result.lines) {
          if (line.find("No se ha cambiado nada") != std::string::npos ||
              line.find("no se ha cambiado nada") != std::string::npos) {
            saysNothingChanged = true;
          }
        }
        if (saysNothingChanged) {
          auto withoutTemporary = [](std::map<std::string, ByteVector> files) {
            files.erase(temporaryName);
            return files;
          };
          EXPECT_EQ(withoutTemporary(after), withoutTemporary(before));
        }
        // Files in the folder hold the French bytes, of every release that was there.
        std::vector<ByteVector> frenchReleases{french};
        if (s.game == Game::nextFrench) frenchReleases.push_back(bytesOf(nextFrenchGame()));
        for (const ByteVector& release : frenchReleases) {
          bool frenchKept = false;
          for (const auto& [name, content] : after) frenchKept = frenchKept || content == release;
          EXPECT_TRUE(frenchKept);
        }
        // An earlier translation stays in place until the new one replaces it whole.
        if (s.game == Game::earlierSpanish) {
          const ByteVector game = after.at(gameName);
          EXPECT_TRUE(game == bytesOf(earlierSpanishGame()) || game == bytesOf(spanishGame()));
          if (result.status != 0) {
            EXPECT_EQ(game, bytesOf(earlierSpanishGame()));
          }
        }
        // No temporary file is left where it is deleted. One left by an interrupted
        // run stays as it was until this run rewrites it; once rewritten, it goes.
        const bool cleanupFailed = call.operation == FileOperation::remove && call.name == temporaryName;
        if (!cleanupFailed && after.count(temporaryName) != 0) {
          EXPECT_TRUE(before.count(temporaryName) != 0 && after.at(temporaryName) == before.at(temporaryName));
        }
        if (call.name != settingsTemporaryName) {
          EXPECT_EQ(after.count("sauvegardes/" + settingsTemporaryName), 0u);
        }
        // The settings' one-time copy is absent or complete, never partial, and its
        // temporary file is gone unless deleting it is what failed.
        const std::string copyKey = "sauvegardes/config.sav.antes-del-parche";
        if (after.count(copyKey) != 0) {
          EXPECT_EQ(after.at(copyKey), before.count(copyKey) != 0 ? before.at(copyKey) : bytesOf(frenchSettings));
        }
        if (!(call.operation == FileOperation::remove && call.name == copyTemporaryName)) {
          EXPECT_EQ(after.count("sauvegardes/" + copyTemporaryName), 0u);
        }
        // The settings hold their old or their new content; a failed run leaves them old.
        const ByteVector settings = after.at("sauvegardes/config.sav");
        EXPECT_TRUE(settings == bytesOf(frenchSettings) || settings == bytesOf(spanishSettings));
        if (result.status != 0) {
          EXPECT_EQ(settings, bytesOf(frenchSettings));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmere
