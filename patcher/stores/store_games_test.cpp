/*
 * Runs findInStores() against made-up machines and compares the games found, order included, with
 * what each layout says. A layout fills a FakeMachine with real files in a temporary folder and
 * with registry and environment values in maps, and returns the expected list;
 * FakeMachine::search() then wraps all of it in a StoreAccess. File reads go through a
 * FaultyFileSystem, whose records show that the search changed nothing and left nothing open.
 * Folder listings take another way and are recorded by the machine itself. The machine must be
 * arranged before the search starts.
 */
#include "patcher/stores/store_games.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "patcher/platform/path.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace quillmere::stores {
namespace {

using testing::TempDir;

// A player's machine in a temporary folder: a home for the Linux stores, a registry
// and %ProgramData% for the Windows ones.
class FakeMachine {
 public:
  std::string home() const { return dir_ / "home"; }
  // Only builds the path. Folders come into being through makeAll(), so a name used just here
  // stays missing, which the layouts with stale or absent folders need.
  std::string operator/(std::string_view name) const { return dir_ / name; }

  // `folder` holding the game (or, with `frenchCopyOnly`, only the French copy).
  void game(const std::string& folder, bool frenchCopyOnly = false) {
    makeAll(folder);
    // The content does not matter: the search looks at the file's name, kind and identity and does
    // not open it.
    testing::writeFile(joinPath(folder, frenchCopyOnly ? "Quillmere (original FR).exe" : "Quillmere.exe"), "MZ");
  }
  // A file with its folders.
  void file(const std::string& path, std::string_view content) {
    makeAll(directoryOf(path));
    testing::writeFile(path, content);
  }
  // Steam's library list in the installation `steam`, naming `libraries`.
  void libraryList(const std::string& steam, const std::vector<std::string>& libraries) {
    // Entries are keyed "0", "1" and so on by position, since steamLibraries() passes over keys
    // that are not all digits. The installation itself is listed only if the caller names it.
    std::string text = "\"libraryfolders\"\n{\n";
    for (size_t i = 0; i < libraries.size(); ++i) {
      std::string escaped;
      // The parser decodes escapes, so a backslash must be doubled: "C:\temp" written as it is
      // would come back with a tab in place of "\t".
      for (char c : libraries[i]) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + escaped +
              "\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n";
    }
    file(joinPath(steam, "steamapps", "libraryfolders.vdf"), text + "}\n");
  }
  // searchSteam() picks the file by its "appmanifest_" start and ".acf" end and takes only
  // "installdir" from it; the id just keeps the names of several manifests apart.
  void manifest(const std::string& library, std::string_view id, std::string_view installdir) {
    file(joinPath(library, "steamapps", "appmanifest_" + std::string(id) + ".acf"),
         "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(id) + "\"\n\t\"installdir\"\t\t\"" +
             std::string(installdir) + "\"\n}\n");
  }

  // Root and key path lead to the key's values by name. Lookups here are exact, unlike in the real
  // registry, where letter case does not count, so a test must spell keys and value names just as
  // searchWindows() does.
  std::map<std::pair<RegistryRoot, std::string>, std::map<std::string, std::string>> registry;
  std::map<std::string, std::string> environment;
  // Read anew each time the search asks, through the captured `this`.
  bool outOfTime = false;
  int listings = 0;
  // Like `listings`, this grows over all searches of one machine and is not reset between them.
  std::vector<std::string> listed;  // the folders listed

  std::vector<FoundGame> search(StorePlatform platform, testing::FaultyFileSystem& files) {
    // Without a HOME of its own a test gets the temporary one. The search sees only this map, so
    // the home of whoever runs the tests is not touched.
    if (!environment.contains("HOME")) environment["HOME"] = home();
    // The functions are given by position and must follow the order of StoreAccess's members. They
    // capture `this`, which is fine because `access` does not outlive the call.
    StoreAccess access{
        files,
        [this](RegistryRoot root, std::string_view key, std::string_view name) -> std::optional<std::string> {
          auto values = registry.find({root, std::string(key)});
          if (values == registry.end()) return std::nullopt;
          auto value = values->second.find(std::string(name));
          if (value == values->second.end()) return std::nullopt;
          return value->second;
        },
        [this](RegistryRoot root, std::string_view key, size_t limit) {
          std::vector<std::string> names;
          // The closing backslash keeps out the key itself and keys that merely begin alike, and
          // cutting the prefix off leaves the bare name: "...\GOG.com\Games\1207664643" gives
          // "1207664643". The rest is not cut at a further backslash, so tests register direct
          // subkeys only. Names come in the map's sorted order.
          const std::string prefix = std::string(key) + "\\";
          for (const auto& [place, values] : registry) {
            if (place.first == root && place.second.starts_with(prefix) && names.size() < limit) {
              names.push_back(place.second.substr(prefix.size()));
            }
          }
          return names;
        },
        [this](std::string_view name) -> std::optional<std::string> {
          auto value = environment.find(std::string(name));
          if (value == environment.end()) return std::nullopt;
          return value->second;
        },
        [this](const std::string& path, size_t limit) {
          // Counted before the call, so that a listing that fails, as for a missing folder, is
          // recorded too.
          ++listings;
          listed.push_back(path);
          return listFolder(path, limit);
        },
        [this] { return outOfTime; }};
    return findInStores(access, platform);
  }

  // `folder` with the folders it lies in.
  void makeAll(const std::string& folder) {
    // Ends the recursion at the nearest folder that exists; the missing ones are then made from
    // the outermost inwards, because each needs its parent first.
    if (testing::exists(folder)) return;
    makeAll(directoryOf(folder));
    testing::makeDirectory(folder);
  }

 private:
  TempDir dir_;
};

// `text` inside a JSON string: Windows paths have backslashes.
std::string jsonEscaped(const std::string& text) {
  // Only backslashes are doubled, so `text` must hold no quotes or control characters.
  std::string escaped;
  for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

std::string common(const std::string& library, std::string_view game = "Quillmere") {
  return joinPath(library, "steamapps/common", game);
}

// check() stores cleaned paths and FoundGame compares them as text, so the expected folder has to
// be cleaned in the same way or equal folders would differ by spelling.
FoundGame steam(const std::string& folder) { return {Store::steam, cleanPath(nativePathStyle(), folder)}; }
FoundGame heroic(const std::string& folder) { return {Store::heroic, cleanPath(nativePathStyle(), folder)}; }

std::string describe(const std::vector<FoundGame>& found) {
  std::string text;
  for (const FoundGame& game : found) text += std::string(storeName(game.store)) + ": " + game.folder + "\n";
  return text;
}

// The Linux stores, in a home of their own.
TEST(FindInStoresTest, LinuxLayouts) {
  struct Layout {
    std::string_view name;
    // Sets the machine up and returns the games in the order the search must give them.
    std::function<std::vector<FoundGame>(FakeMachine&)> arrange;  // gives what is to be found
  };
  const Layout layouts[] = {
      {"nothing installed", [](FakeMachine&) { return std::vector<FoundGame>{}; }},
      {"one library",
       [](FakeMachine& m) {
         // No library list is written: steamLibraries() starts with the installation itself, which
         // is enough to find the game.
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         m.game(common(steamRoot));
         // The file lies one level too deep: check() looks directly in each folder of common/ and
         // does not go down into "bin".
         m.game(common(steamRoot, "Otro juego") + "/bin");  // another game: not a match
         return std::vector{steam(common(steamRoot))};
       }},
      {"the game in the second library, an SD card",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         // The installation is in its own list, as Steam writes it. steamLibraries() already holds
         // it and skips the second mention.
         m.libraryList(steamRoot, {steamRoot, m / "run/media/mmcblk0p1"});
         m.game(common(m / "run/media/mmcblk0p1"));
         return std::vector{steam(common(m / "run/media/mmcblk0p1"))};
       }},
      {"several libraries, the game in two",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         m.libraryList(steamRoot, {steamRoot, m / "lib1", m / "lib2"});
         m.game(common(m / "lib2"));
         // The folder's name plays no part, only the file in it. This game is expected first
         // although it is made last, because the installation is searched before the other
         // libraries; "lib1" was never created and just yields no names.
         m.game(common(steamRoot, "Quillmere Beta"));
         return std::vector{steam(common(steamRoot, "Quillmere Beta")), steam(common(m / "lib2"))};
       }},
      {"a listed library that is missing",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         m.libraryList(steamRoot, {steamRoot, m / "no-existe", m / "lib"});
         m.game(common(m / "lib"));
         return std::vector{steam(common(m / "lib"))};
       }},
      {"a damaged library list: Steam's own library still counts",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         // The text ends inside a quote, so the parser refuses all of it and no library but the
         // installation is known.
         m.file(joinPath(steamRoot, "steamapps/libraryfolders.vdf"), "\"libraryfolders\" { \"1\" { \"path\" \"");
         m.game(common(steamRoot));
         // A game that must not turn up, as nothing readable names this library.
         m.game(common(m / "lib"));
         return std::vector{steam(common(steamRoot))};
       }},
      {"a library list larger than the cap",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         m.libraryList(steamRoot, {m / "lib"});
         m.game(common(m / "lib"));
         const std::string list = joinPath(steamRoot, "steamapps/libraryfolders.vdf");
         auto text = testing::readFile(list);
         // Spaces at the end leave the list valid, so its size is the only reason to refuse it: 4
         // MiB plus one byte, one more than readList() accepts. The game in "lib" then stays
         // unknown.
         text.resize(storeFileLimit + 1, ' ');
         testing::writeFile(list, text);
         return std::vector<FoundGame>{};
       }},
      {"only the French copy",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         // With "Quillmere.exe" absent, check() tries the French copy's name before it gives the
         // folder up.
         m.game(common(steamRoot), true);
         return std::vector{steam(common(steamRoot))};
       }},
      {"an app manifest names a folder that common/ does not list first",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         // Manifests are read before common/ is listed, so "Zz Quillmere" comes first. The sorted
         // listing then gives "Aa Quillmere" and "Zz Quillmere" again, and the repeat is dropped
         // as already checked.
         m.manifest(steamRoot, "2400110", "Zz Quillmere");
         m.game(common(steamRoot, "Zz Quillmere"));
         m.game(common(steamRoot, "Aa Quillmere"));
         return std::vector{steam(common(steamRoot, "Zz Quillmere")), steam(common(steamRoot, "Aa Quillmere"))};
       }},
      {"an app manifest that leads out of the library is not followed",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".local/share/Steam");
         // isPlainName() refuses a name with "/", "\" or ":" in it, so neither manifest gets as
         // far as check().
         m.manifest(steamRoot, "1", "../../../../fuera");
         m.manifest(steamRoot, "2", m / "fuera");
         m.game(m / "fuera");
         return std::vector<FoundGame>{};
       }},
      {"Steam's Flatpak",
       [](FakeMachine& m) {
         const std::string steamRoot = joinPath(m.home(), ".var/app/com.valvesoftware.Steam/.local/share/Steam");
         m.game(common(steamRoot));
         return std::vector{steam(common(steamRoot))};
       }},
      {"Heroic's GOG and Epic lists, after Steam",
       [](FakeMachine& m) {
         m.game(common(joinPath(m.home(), ".steam/steam")));
         // The first entry's folder does not exist and is passed over without ending the list.
         m.file(joinPath(m.home(), ".config/heroic/gog_store/installed.json"),
                R"({"installed": [{"platform": "windows", "install_path": ")" + jsonEscaped(m / "Games/Heroic/Otro") +
                    R"("}, {"platform": "windows", "install_path": ")" + jsonEscaped(m / "Games/Heroic/Quillmere") +
                    R"(", "appName": "1207664643"}]})");
         // "raro" is a number where an object belongs: searchHeroicEpic() skips that entry and
         // keeps the others.
         m.file(joinPath(m.home(), ".config/legendary/installed.json"),
                R"({"Quillmere": {"app_name": "Quillmere", "install_path": ")" + jsonEscaped(m / "Epic/Quillmere") +
                    R"(", "title": "Quillmere"}, "raro": 3})");
         m.game(m / "Games/Heroic/Quillmere");
         m.game(m / "Epic/Quillmere");
         return std::vector{steam(common(joinPath(m.home(), ".steam/steam"))), heroic(m / "Games/Heroic/Quillmere"),
                            heroic(m / "Epic/Quillmere")};
       }},
      {"damaged and odd JSON lists are skipped",
       [](FakeMachine& m) {
         // The game does exist, and two of the lists below contain its path, so an empty result
         // means that the lists were dropped.
         m.game(m / "Games/Quillmere");
         const std::string heroicPath = joinPath(m.home(), ".config/heroic");
         // Cut off inside the string, so the JSON does not parse. The parser is called with
         // exceptions off, and readJson() turns the discarded value into nothing.
         m.file(joinPath(heroicPath, "gog_store/installed.json"), R"({"installed": [{"install_path": ")" + jsonEscaped(m / "Games/Quillmere"));
         // A hundred nested arrays exceed jsonMaxDepth, which is 32, so readJson() gives up before
         // parsing.
         m.file(joinPath(heroicPath, "legendaryConfig/legendary/installed.json"),
                std::string(100, '[') + "\"" + jsonEscaped(m / "Games/Quillmere") + "\"" + std::string(100, ']'));
         // Valid JSON with wrong types: a number and a null for the path, and an array for the
         // game. Each has to be tested for its type before it is read.
         m.file(joinPath(m.home(), ".config/legendary/installed.json"),
                R"({"a": {"install_path": 7}, "b": ["install_path"], "c": {"install_path": null}})");
         return std::vector<FoundGame>{};
       }},
      {"Heroic's Flatpak",
       [](FakeMachine& m) {
         m.game(m / "Games/Quillmere");
         m.file(joinPath(m.home(), ".var/app/com.heroicgameslauncher.hgl/config/heroic/gog_store/installed.json"),
                R"({"installed": [{"install_path": ")" + jsonEscaped(m / "Games/Quillmere") + R"("}]})");
         return std::vector{heroic(m / "Games/Quillmere")};
       }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // A new machine for each layout, so that no files or registry values carry over to the next.
    FakeMachine machine;
    const std::vector<FoundGame> expected = layout.arrange(machine);
    testing::FaultyFileSystem files;
    const std::vector<FoundGame> found = machine.search(StorePlatform::linux, files);
    EXPECT_EQ(found, expected) << describe(found);
    // The layout's own files were written past `files`, so anything recorded here would come from
    // the search.
    EXPECT_TRUE(files.changes().empty());
    EXPECT_EQ(files.openFiles(), 0);
  }
}

// The Windows stores, with the registry and %ProgramData% faked.
TEST(FindInStoresTest, WindowsLayouts) {
  // Written exactly as searchWindows() asks for them, letter case included, because the fake
  // registry compares keys as plain text.
  const std::pair<RegistryRoot, std::string> steamUser{RegistryRoot::currentUser, "Software\\Valve\\Steam"};
  const std::pair<RegistryRoot, std::string> steamMachine{RegistryRoot::localMachine,
                                                          "SOFTWARE\\WOW6432Node\\Valve\\Steam"};
  // Ends in a backslash so that a game's id can be appended: adding "1207664643" gives the full
  // subkey.
  const std::string gogGames = "SOFTWARE\\WOW6432Node\\GOG.com\\Games\\";
  const std::string epicManifests = "Epic/EpicGamesLauncher/Data/Manifests";
  struct Layout {
    std::string_view name;
    std::function<std::vector<FoundGame>(FakeMachine&)> arrange;
  };
  const Layout layouts[] = {
      {"nothing installed", [](FakeMachine&) { return std::vector<FoundGame>{}; }},
      {"Steam of the current user, the game in its second library",
       [&](FakeMachine& m) {
         m.registry[steamUser]["SteamPath"] = m / "Steam";
         m.libraryList(m / "Steam", {m / "Steam", m / "SteamLibrary"});
         m.game(common(m / "SteamLibrary"));
         return std::vector{steam(common(m / "SteamLibrary"))};
       }},
      {"Steam of the machine when the user's path is stale",
       [&](FakeMachine& m) {
         // This folder is never created. Its library list and folders cannot be read, and the
         // search goes on to the machine's installation.
         m.registry[steamUser]["SteamPath"] = m / "borrado";
         m.registry[steamMachine]["InstallPath"] = m / "Steam";
         m.game(common(m / "Steam"));
         return std::vector{steam(common(m / "Steam"))};
       }},
      {"GOG Galaxy, one game of two",
       [&](FakeMachine& m) {
         m.registry[{RegistryRoot::localMachine, gogGames + "1207664643"}]["path"] = m / "GOG Games/Quillmere";
         m.registry[{RegistryRoot::localMachine, gogGames + "1111111111"}]["path"] = m / "GOG Games/Otro";
         // A subkey without a "path" value: the lookup gives nothing and the loop moves on.
         m.registry[{RegistryRoot::localMachine, gogGames + "2222222222"}]["exe"] = "sin ruta";
         m.game(m / "GOG Games/Quillmere");
         // The game lies below the registered folder, not in it, so "Otro" does not count.
         m.game(m / "GOG Games/Otro" + "/sub");
         return std::vector{FoundGame{Store::gog, cleanPath(nativePathStyle(), m / "GOG Games/Quillmere")}};
       }},
      {"Epic's manifests, a damaged one skipped",
       [&](FakeMachine& m) {
         // Layouts that leave this variable unset have no Epic part, since searchWindows() skips
         // it then.
         m.environment["ProgramData"] = m / "ProgramData";
         const std::string manifests = joinPath(m / "ProgramData", epicManifests);
         // Names are sorted, so this damaged manifest is read first and must not keep the next one
         // from being read.
         m.file(joinPath(manifests, "0A1B.item"), R"({"FormatVersion": 0, "InstallLocation": )");
         m.file(joinPath(manifests, "9F8E.item"),
                R"({"FormatVersion": 0, "DisplayName": "Quillmere", "InstallLocation": ")" +
                    jsonEscaped(m / "Epic Games/Quillmere") + R"("})");
         // Sound JSON naming a folder that does hold the game: only the ".txt" ending keeps it
         // out.
         m.file(joinPath(manifests, "9F8E.txt"),
                R"({"InstallLocation": ")" + jsonEscaped(m / "Epic Games/Otra") + R"("})");
         m.game(m / "Epic Games/Quillmere");
         m.game(m / "Epic Games/Otra");
         return std::vector{FoundGame{Store::epic, cleanPath(nativePathStyle(), m / "Epic Games/Quillmere")}};
       }},
      {"all three stores, in order",
       [&](FakeMachine& m) {
         m.registry[steamUser]["SteamPath"] = m / "Steam";
         m.game(common(m / "Steam"));
         m.registry[{RegistryRoot::localMachine, gogGames + "1207664643"}]["path"] = m / "GOG";
         m.game(m / "GOG");
         m.environment["ProgramData"] = m / "ProgramData";
         m.file(joinPath(joinPath(m / "ProgramData", epicManifests), "A.item"),
                R"({"InstallLocation": ")" + jsonEscaped(m / "Epic") + R"("})");
         m.game(m / "Epic");
         return std::vector{steam(common(m / "Steam")), FoundGame{Store::gog, cleanPath(nativePathStyle(), m / "GOG")},
                            FoundGame{Store::epic, cleanPath(nativePathStyle(), m / "Epic")}};
       }},
      {"one folder listed by two stores is offered once",
       [&](FakeMachine& m) {
         m.registry[steamUser]["SteamPath"] = m / "Steam";
         m.game(common(m / "Steam"));
         // The same folder in another spelling. check() meets it a second time and drops it, and
         // Steam, searched before GOG, keeps the find.
         m.registry[{RegistryRoot::localMachine, gogGames + "1"}]["path"] = common(m / "Steam") + "/.";
         return std::vector{steam(common(m / "Steam"))};
       }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    FakeMachine machine;
    const std::vector<FoundGame> expected = layout.arrange(machine);
    testing::FaultyFileSystem files;
    // The platform is an argument, so the Windows stores are tested on Linux as well; the paths in
    // the fake registry are then native POSIX ones.
    const std::vector<FoundGame> found = machine.search(StorePlatform::windows, files);
    EXPECT_EQ(found, expected) << describe(found);
    EXPECT_TRUE(files.changes().empty());
    EXPECT_EQ(files.openFiles(), 0);
  }
}

// ~/.steam/steam is Steam's own link to its folder: the game is offered once.
TEST(FindInStoresTest, SteamsLinkToItsFolderGivesTheGameOnce) {
  if (nativePathStyle() == PathStyle::windows) GTEST_SKIP() << "the link is Linux's";
  FakeMachine machine;
  const std::string steamRoot = joinPath(machine.home(), ".local/share/Steam");
  machine.game(common(steamRoot));
  machine.makeAll(joinPath(machine.home(), ".steam"));
  // The search visits both ".local/share/Steam" and ".steam/steam". The two paths differ as text,
  // so comparing cleaned paths does not help; check() recognizes the game by the file's identity
  // and keeps the path visited first.
  std::filesystem::create_directory_symlink(steamRoot, joinPath(machine.home(), ".steam/steam"));
  testing::FaultyFileSystem files;
  EXPECT_EQ(machine.search(StorePlatform::linux, files), std::vector{steam(common(steamRoot))});
}

// A relative path in a store's list would name a folder in the current one, which no
// store lists: it is not followed.
TEST(FindInStoresTest, RelativePathsInTheListsAreNotFollowed) {
  FakeMachine machine;
  // The current folder belongs to the whole process, so it is put back at the end. The checks in
  // between are EXPECT and not ASSERT, which would return early on failure and leave later tests
  // in this folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(machine / "");
  const std::string steamRoot = joinPath(machine.home(), ".local/share/Steam");
  machine.libraryList(steamRoot, {"lib"});
  // Just where "lib" would lead from the current folder, as "Games/Quillmere" below is for the
  // other lists. If a relative path were followed, the game would be found.
  machine.game(machine / "lib/steamapps/common/Quillmere");
  machine.game(machine / "Games/Quillmere");
  machine.file(joinPath(machine.home(), ".config/heroic/gog_store/installed.json"),
               R"({"installed": [{"install_path": "Games/Quillmere"}]})");
  machine.registry[{RegistryRoot::currentUser, "Software\\Valve\\Steam"}]["SteamPath"] = "lib";
  machine.registry[{RegistryRoot::localMachine, "SOFTWARE\\WOW6432Node\\GOG.com\\Games\\1"}]["path"] =
      "Games/Quillmere";
  // One machine serves both: the Linux search meets the library list and Heroic's, the Windows
  // search the two registry values.
  for (StorePlatform platform : {StorePlatform::linux, StorePlatform::windows}) {
    testing::FaultyFileSystem files;
    const std::vector<FoundGame> found = machine.search(platform, files);
    EXPECT_TRUE(found.empty()) << describe(found);
    // Finding no game is not enough: a listing of "lib/steamapps" would show that the path was
    // followed, and it does not start with the temporary folder.
    for (const std::string& folder : machine.listed) EXPECT_TRUE(folder.starts_with(machine / "")) << folder;
  }
  std::filesystem::current_path(before);
}

// A used-up time budget stops the search before it reads anything.
TEST(FindInStoresTest, NothingIsReadOnceTheTimeIsUp) {
  for (StorePlatform platform : {StorePlatform::linux, StorePlatform::windows}) {
    FakeMachine machine;
    machine.game(common(joinPath(machine.home(), ".local/share/Steam")));
    // Points the Windows search at the same installation, so that either platform would find the
    // game if it had time.
    machine.registry[{RegistryRoot::currentUser, "Software\\Valve\\Steam"}]["SteamPath"] =
        joinPath(machine.home(), ".local/share/Steam");
    machine.outOfTime = true;
    testing::FaultyFileSystem files;
    EXPECT_TRUE(machine.search(platform, files).empty());
    // spend() asks the clock before each operation, so not even the first file is looked at.
    EXPECT_TRUE(files.calls().empty());
    // Listings do not pass through `files`, so they need a check of their own.
    EXPECT_EQ(machine.listings, 0);
  }
}

}  // namespace
}  // namespace quillmere::stores
