// The installation's decision, as a table: each row is a set of facts about a game
// folder and the outcome they must give.
#include "patcher/main/outcome.h"

#include <gtest/gtest.h>

#include "tests/support/container_builder.h"

namespace quillmere {
namespace {

using testing::ByteVector;
using testing::format1::makeContainer;

// Every byte of the digest gets the same value, so digests made from different numbers can never
// compare equal, and a row can be followed by its small numbers alone.
Digest filled(uint8_t byte) {
  Digest digest;
  digest.fill(byte);
  return digest;
}

// Two releases, Steam (French 1, Spanish 2) and GOG (French 3, Spanish 4), and
// translation 1.0 of Steam (Spanish 5) and of GOG (Spanish 6).
const Digest steamFrench = filled(1), steamSpanish = filled(2), gogFrench = filled(3), gogSpanish = filled(4);
// The value 9 appears in no release and no earlier translation below, so every lookup of it in the
// payload finds nothing. It must stay unused there, or the refusal rows that rely on it would
// reach another branch.
const Digest steamEarlier = filled(5), gogEarlier = filled(6), unknown = filled(9);

// These constants are initialised in the order they are written, so the digests have to stay above
// the containers built from them. The first digest is the one a release is applied to and the
// second the one it produces. The body can be empty because the decision compares digests and
// applies no patch.
const ByteVector steamContainer = makeContainer(steamFrench, 10, steamSpanish, 20, {});
const ByteVector gogContainer = makeContainer(gogFrench, 30, gogSpanish, 40, {});

// The order of the releases matters twice: the tests take Steam as entry 0 and GOG as entry 1, and
// the refusal of an unknown game lists the expected digests in this order.
Payload twoReleases() {
  Payload payload;
  payload.releases.push_back({"Steam 1.0.3", *parseHeader(steamContainer)});
  payload.releases.push_back({"GOG 1.0.3", *parseHeader(gogContainer)});
  // Both earlier translations carry the same label, so only their digests tell them apart. The
  // last digest ties each one to its release: decideUpdate looks the release up by it and reads
  // its label at once, so it must be the French digest of a release added above.
  payload.earlier.push_back({"traducción 1.0", steamEarlier, 25, steamFrench});
  payload.earlier.push_back({"traducción 1.0", gogEarlier, 45, gogFrench});
  return payload;
}

// The wording is written out here instead of being taken from messages.h, so that a changed text
// there makes the rows fail. A row puts the file name between the two halves, with its quotation
// marks.
const std::string otherFileLead = "ya hay otro archivo llamado ";
const std::string otherFileTail =
    ". Muévelo o cámbiale el nombre y vuelve a ejecutar este parche. No se ha cambiado nada";

TEST(OutcomeTest, EachSetOfFactsHasOneOutcome) {
  const Payload payload = twoReleases();
  // decide returns pointers into the payload, so the rows expect addresses, not equal contents.
  // The payload is const and outlives every outcome, which keeps these addresses valid through the
  // loop.
  const PatchEntry* steam = &payload.releases[0];
  const PatchEntry* gog = &payload.releases[1];
  const EarlierTranslation* steamOne = &payload.earlier[0];
  const EarlierTranslation* gogOne = &payload.earlier[1];
  const FileSeen absent = FileSeen::absent();
  // The cause given here must come out at the end of the refusal, after the sentence and the file
  // name that cannotRead puts before it.
  const FileSeen unreadable = FileSeen::unreadable(Error("open x: falla"));
  auto holding = [](const Digest& digest) { return FileSeen::read(digest); };
  // A file passed as {} stays notLookedAt, which decide handles like an absent one. The temporary
  // flag comes last, so a row that sets it has to spell out the two arguments before it.
  auto facts = [](Digest game, FileSeen frenchCopy, bool gameIsFrenchCopy = false, FileSeen gameName = {},
                  bool gameIsTemporary = false) {
    InstallationFacts f;
    f.game = game;
    f.frenchCopy = std::move(frenchCopy);
    f.gameIsFrenchCopy = gameIsFrenchCopy;
    f.gameName = std::move(gameName);
    f.gameIsTemporary = gameIsTemporary;
    return f;
  };
  const std::string missingSteam =
      "falta la copia en francés del juego (Steam 1.0.3), \"Quillmere (original FR).exe\", que hace falta para "
      "actualizar la traducción. No se ha cambiado nada";
  const std::string foreignSteam =
      "\"Quillmere (original FR).exe\" no es la copia en francés del juego (Steam 1.0.3) que hace falta para "
      "actualizar la traducción. No se ha cambiado nada";
  // The release named is the one the earlier translation was made from, not the one whose copy was
  // found: translation 6 beside French copy 1 asks for the GOG copy.
  const std::string foreignGog =
      "\"Quillmere (original FR).exe\" no es la copia en francés del juego (GOG 1.0.3) que hace falta para "
      "actualizar la traducción. No se ha cambiado nada";

  const struct {
    const char* name;
    InstallationFacts facts;
    Action action;
    // Null for alreadyInstalled and for every refusal, since neither applies a release.
    const PatchEntry* release;
    // Compared only for install. The other rows hold moveGameAside, the value an Outcome starts
    // with.
    FrenchKept frenchKept;
    const PatchEntry* olderRelease;
    // Set for updates and for the refusals decideUpdate makes. It stays null when the game is the
    // French copy and "Quillmere.exe" holds another release's earlier translation, because
    // decideBesideFrenchCopy refuses that without passing it on.
    const EarlierTranslation* earlier;
    // The whole text is compared, including the line feeds before the digests.
    std::string refusal;  // the error's message for a refusal
  } cases[] = {
      // Installed already, whatever lies beside it.
      {"a release's translation", facts(gogSpanish, {}), Action::alreadyInstalled, nullptr,
       FrenchKept::moveGameAside, nullptr, nullptr, ""},
      // Installing.
      {"a French release, no French copy", facts(steamFrench, absent), Action::install, steam,
       FrenchKept::moveGameAside, nullptr, nullptr, ""},
      {"a French release and its French copy", facts(gogFrench, holding(gogFrench)), Action::install, gog,
       FrenchKept::deleteGame, nullptr, nullptr, ""},
      {"the game is the French copy", facts(steamFrench, {}, true, absent), Action::install, steam,
       FrenchKept::alreadyKept, nullptr, nullptr, ""},
      {"the French copy given after installing", facts(steamFrench, {}, true, holding(steamSpanish)),
       Action::alreadyInstalled, nullptr, FrenchKept::moveGameAside, nullptr, nullptr, ""},
      // A store's update: the French copy is another release's.
      {"the French copy of another release", facts(gogFrench, holding(steamFrench)),
       Action::keepOlderCopyAndInstall, gog, FrenchKept::moveGameAside, steam, nullptr, ""},
      // Updating an earlier translation.
      {"an earlier translation and its French copy", facts(steamEarlier, holding(steamFrench)), Action::update,
       steam, FrenchKept::moveGameAside, nullptr, steamOne, ""},
      {"another release's earlier translation", facts(gogEarlier, holding(gogFrench)), Action::update, gog,
       FrenchKept::moveGameAside, nullptr, gogOne, ""},
      {"the French copy given, translation 1.0 beside it", facts(steamFrench, {}, true, holding(steamEarlier)),
       Action::update, steam, FrenchKept::moveGameAside, nullptr, steamOne, ""},
      // Refusals.
      {"an unknown game", facts(unknown, {}), Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr, nullptr,
       "esta no es la versión del juego para la que se hizo este parche. No se ha cambiado nada.\n"
       "SHA-256 esperado (Steam 1.0.3): " + hexDigest(steamFrench) + "\n"
       "SHA-256 esperado (GOG 1.0.3): " + hexDigest(gogFrench) + "\n"
       "SHA-256 encontrado: " + hexDigest(unknown)},
      {"the French copy holds bytes no release knows", facts(steamFrench, holding(unknown)), Action::refuse,
       nullptr, FrenchKept::moveGameAside, nullptr, nullptr,
       otherFileLead + "\"Quillmere (original FR).exe\"" + otherFileTail},
      {"the French copy holds a translation", facts(steamFrench, holding(steamSpanish)), Action::refuse, nullptr,
       FrenchKept::moveGameAside, nullptr, nullptr, otherFileLead + "\"Quillmere (original FR).exe\"" + otherFileTail},
      {"an unreadable French copy", facts(steamFrench, unreadable), Action::refuse, nullptr,
       FrenchKept::moveGameAside, nullptr, nullptr, "no se ha podido leer Quillmere (original FR).exe: open x: falla"},
      {"the game under the temporary name", facts(steamFrench, {}, false, {}, true), Action::refuse, nullptr,
       FrenchKept::moveGameAside, nullptr, nullptr, otherFileLead + "\"Quillmere.exe.patching\"" + otherFileTail},
      {"the game is the French copy, another Quillmere.exe", facts(steamFrench, {}, true, holding(unknown)),
       Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr, nullptr,
       otherFileLead + "\"Quillmere.exe\"" + otherFileTail},
      {"the French copy given, another release's translation 1.0 beside it",
       facts(steamFrench, {}, true, holding(gogEarlier)), Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr,
       nullptr, otherFileLead + "\"Quillmere.exe\"" + otherFileTail},
      {"the game is the French copy, Quillmere.exe unreadable", facts(steamFrench, {}, true, unreadable),
       Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr, nullptr,
       "no se ha podido leer Quillmere.exe: open x: falla"},
      {"an earlier translation without a French copy", facts(steamEarlier, absent), Action::refuse, nullptr,
       FrenchKept::moveGameAside, nullptr, steamOne, missingSteam},
      {"an earlier translation, a foreign French copy", facts(steamEarlier, holding(unknown)), Action::refuse,
       nullptr, FrenchKept::moveGameAside, nullptr, steamOne, foreignSteam},
      {"an earlier translation, another release's French copy", facts(gogEarlier, holding(steamFrench)),
       Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr, gogOne, foreignGog},
      {"an earlier translation, an unreadable French copy", facts(steamEarlier, unreadable), Action::refuse,
       nullptr, FrenchKept::moveGameAside, nullptr, steamOne,
       "no se ha podido leer Quillmere (original FR).exe: open x: falla"},
      {"an earlier translation under the French copy's name", facts(steamEarlier, {}, true, absent),
       Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr, steamOne, foreignSteam},
      {"an earlier translation under the temporary name", facts(steamEarlier, {}, false, {}, true),
       Action::refuse, nullptr, FrenchKept::moveGameAside, nullptr, steamOne,
       otherFileLead + "\"Quillmere.exe.patching\"" + otherFileTail},
  };
  for (const auto& c : cases) {
    // All rows share one test, so the row's name is what identifies a failure.
    SCOPED_TRACE(c.name);
    const Outcome outcome = decide(payload, c.facts);
    EXPECT_EQ(outcome.action, c.action);
    EXPECT_EQ(outcome.release, c.release);
    if (c.action == Action::install) {
      EXPECT_EQ(outcome.frenchKept, c.frenchKept);
    }
    EXPECT_EQ(outcome.olderRelease, c.olderRelease);
    EXPECT_EQ(outcome.earlier, c.earlier);
    // This checks both directions: a refusal always carries an error, and no other action does.
    // Being an ASSERT, it ends the test at the first mismatch, so later rows do not run.
    ASSERT_EQ(outcome.refusal.has_value(), c.action == Action::refuse);
    if (outcome.refusal) {
      EXPECT_EQ(outcome.refusal->message(), c.refusal);
    }
  }
}

// Only a release's French executable or an earlier translation makes the files beside
// the game matter; an installed or unknown game is decided by its digest alone.
TEST(OutcomeTest, TheNeighboursAreReadOnlyWhenTheyMatter) {
  const Payload payload = twoReleases();
  EXPECT_TRUE(needsNeighbours(payload, steamFrench));
  EXPECT_TRUE(needsNeighbours(payload, gogEarlier));
  // A release's own translation is neither a French executable nor an earlier translation; decide
  // answers alreadyInstalled before it considers any other file.
  EXPECT_FALSE(needsNeighbours(payload, steamSpanish));
  EXPECT_FALSE(needsNeighbours(payload, unknown));
}

TEST(OutcomeTest, TheOlderCopysNames) {
  const struct {
    std::string label;
    // The first attempt adds no number; from the second on, it follows the closing bracket.
    int attempt;
    std::string name;
  } cases[] = {
      {"Steam 1.0.3", 1, "Quillmere (original FR, Steam 1.0.3).exe"},
      {"Steam 1.0.3", 2, "Quillmere (original FR, Steam 1.0.3) 2.exe"},
      {"GOG 1.0.3 (edición coleccionista)", 1, "Quillmere (original FR, GOG 1.0.3 (edición coleccionista)).exe"},
      {"a<b>c:d\"e/f\\g|h?i*j", 1, "Quillmere (original FR, a_b_c_d_e_f_g_h_i_j).exe"},
      {"", 1, "Quillmere (original FR, anterior).exe"},
      {std::string(120, 'x'), 1, "Quillmere (original FR, " + std::string(100, 'x') + ").exe"},
      // 99 bytes and then a two-byte letter that would end past the 100th: cut before it.
      {std::string(99, 'x') + "ñ", 1, "Quillmere (original FR, " + std::string(99, 'x') + ").exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // For 99 letters and "ñ" the label has 101 bytes. The cut starts at 100, finds the second byte
    // of "ñ" there, a continuation byte, and steps back to 99, where the letter begins, so the
    // whole letter is dropped. Forbidden characters are replaced one byte for one before the cut,
    // so they do not alter the length.
    EXPECT_EQ(olderCopyName(c.label, c.attempt), c.name);
  }
}

}  // namespace
}  // namespace quillmere
