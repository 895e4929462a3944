#include "patcher/stores/store_games.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "patcher/platform/path.h"
#include "patcher/stores/key_values.h"

namespace quillmere::stores {

std::string_view storeName(Store store) {
  switch (store) {
    case Store::steam:
      return "Steam";
    case Store::gog:
      return "GOG";
    case Store::epic:
      return "Epic";
    case Store::heroic:
      return "Heroic";
  }
  return "";
}

StorePlatform nativeStorePlatform() {
  return nativePathStyle() == PathStyle::windows ? StorePlatform::windows : StorePlatform::linux;
}

StoreAccess realStoreAccess(FileSystem& fileSystem) {
  const auto deadline = std::chrono::steady_clock::now() + storeTimeBudget;
  return StoreAccess{fileSystem,
                     readRegistryText,
                     registrySubkeys,
                     environmentVariable,
                     listFolder,
                     [deadline] { return std::chrono::steady_clock::now() >= deadline; }};
}

namespace {

// The game file's name and the French copy's; the same as the installer's own.
constexpr std::string_view gameName = "Quillmere.exe";
constexpr std::string_view frenchCopyName = "Quillmere (original FR).exe";

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                      return lower(a) == lower(b);
                    });
}

// A folder name from a manifest that stays inside the folder it is joined to.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// The deepest nesting of arrays and objects in a JSON text, counted before the
// library builds anything from it, so that "[[[[..." of a few megabytes is skipped
// instead of turned into millions of values.
size_t jsonDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

constexpr size_t jsonMaxDepth = 32;

// "/home/deck/x" on POSIX; "C:\x", "c:/x" or "\\server\share\x" on Windows (not "C:x",
// which is relative to that drive's current folder).
bool isAbsolute(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (nativePathStyle() == PathStyle::posix) return path.starts_with('/');
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && separator(path[2]);
}

class Search {
 public:
  explicit Search(StoreAccess& access) : access_(access) {}

  std::vector<FoundGame> take() { return std::move(found_); }

  // Counts one more read, listing or look into a folder; false once the time or the
  // count is used up, and from then on.
  bool spend() {
    if (stopped_) return false;
    if (++operations_ > storeOperationLimit || access_.outOfTime()) stopped_ = true;
    return !stopped_;
  }

  // A store's file as text: a regular file, no larger than the cap; nothing otherwise.
  std::optional<std::string> readList(const std::string& path) {
    if (!spend()) return std::nullopt;
    auto bytes = access_.fileSystem.readWholeFile(path, storeFileLimit);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  std::vector<std::string> namesIn(const std::string& folder) {
    if (!spend()) return {};
    auto names = access_.listFolder(folder, folderEntryLimit);
    if (!names) return {};
    std::sort(names->begin(), names->end());  // the same order on every system
    return std::move(*names);
  }

  std::optional<std::vector<KeyValue>> readKeyValues(const std::string& path) {
    auto text = readList(path);
    if (!text) return std::nullopt;
    auto pairs = parseKeyValues(*text);
    if (!pairs) return std::nullopt;
    return std::move(*pairs);
  }

  std::optional<nlohmann::json> readJson(const std::string& path) {
    auto text = readList(path);
    if (!text || jsonDepth(*text) > jsonMaxDepth) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  // Records `folder` when it holds the game and was not found before. A relative
  // path would be looked for in the current folder, which no store lists.
  void check(Store store, std::string_view folder) {
    if (!isAbsolute(folder)) return;
    const std::string cleaned = cleanPath(nativePathStyle(), folder);
    if (std::find(checked_.begin(), checked_.end(), cleaned) != checked_.end()) return;
    if (!spend()) return;
    checked_.push_back(cleaned);
    FileSystem& files = access_.fileSystem;
    std::string game = joinPath(cleaned, gameName);
    if (auto info = files.stat(game); !info || info->isDirectory) {
      game = joinPath(cleaned, frenchCopyName);
      if (auto copy = files.stat(game); !copy || copy->isDirectory) return;
    }
    // The same game through two names (~/.steam/steam is a link to Steam's folder).
    const std::optional<FileIdentity> identity = files.identityOf(game);
    if (identity) {
      if (std::find(identities_.begin(), identities_.end(), *identity) != identities_.end()) return;
      identities_.push_back(*identity);
    }
    found_.push_back(FoundGame{store, cleaned});
  }

  std::optional<std::string> registry(RegistryRoot root, std::string_view key, std::string_view name) {
    if (!spend()) return std::nullopt;
    return access_.registryText(root, key, name);
  }
  std::vector<std::string> subkeys(RegistryRoot root, std::string_view key) {
    if (!spend()) return {};
    return access_.registrySubkeys(root, key, folderEntryLimit);
  }
  std::optional<std::string> environment(std::string_view name) { return access_.environment(name); }

 private:
  StoreAccess& access_;
  std::vector<FoundGame> found_;
  std::vector<std::string> checked_;
  std::vector<FileIdentity> identities_;
  size_t operations_ = 0;
  bool stopped_ = false;
};

// The libraries a Steam installation lists, itself first. Newer files give each
// library as a list with a "path"; older ones as a plain text.
std::vector<std::string> steamLibraries(Search& search, const std::string& steam) {
  std::vector<std::string> libraries = {steam};
  auto pairs = search.readKeyValues(joinPath(steam, "steamapps", "libraryfolders.vdf"));
  if (!pairs) return libraries;
  const KeyValue* root = findKey(*pairs, "libraryfolders");
  if (root == nullptr || !root->isList) return libraries;
  for (const KeyValue& entry : root->children) {
    if (libraries.size() >= steamLibraryLimit) break;
    if (entry.key.empty() || !std::all_of(entry.key.begin(), entry.key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;  // "TimeNextStatsReport" and the like in older files
    }
    std::string path = entry.text;
    if (entry.isList) {
      const KeyValue* listed = findKey(entry.children, "path");
      if (listed == nullptr || listed->isList) continue;
      path = listed->text;
    }
    if (path.empty()) continue;
    if (std::find(libraries.begin(), libraries.end(), path) == libraries.end()) libraries.push_back(path);
  }
  return libraries;
}

// In each library: the install folders its app manifests name, then every folder of
// steamapps/common.
void searchSteam(Search& search, const std::string& steam) {
  if (!isAbsolute(steam)) return;
  for (const std::string& library : steamLibraries(search, steam)) {
    if (!isAbsolute(library)) continue;  // it would be looked for in the current folder
    const std::string apps = joinPath(library, "steamapps");
    const std::string common = joinPath(apps, "common");
    for (const std::string& name : search.namesIn(apps)) {
      if (!name.starts_with("appmanifest_") || !endsWithNoCase(name, ".acf")) continue;
      auto manifest = search.readKeyValues(joinPath(apps, name));
      if (!manifest) continue;
      const KeyValue* state = findKey(*manifest, "AppState");
      if (state == nullptr || !state->isList) continue;
      const KeyValue* folder = findKey(state->children, "installdir");
      if (folder == nullptr || folder->isList || !isPlainName(folder->text)) continue;
      search.check(Store::steam, joinPath(common, folder->text));
    }
    for (const std::string& name : search.namesIn(common)) search.check(Store::steam, joinPath(common, name));
  }
}

void searchWindows(Search& search) {
  std::vector<std::string> steams;
  if (auto path = search.registry(RegistryRoot::currentUser, "Software\\Valve\\Steam", "SteamPath")) {
    steams.push_back(*path);
  }
  if (auto path = search.registry(RegistryRoot::localMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath")) {
    steams.push_back(*path);
  }
  std::vector<std::string> seen;
  for (const std::string& steam : steams) {
    // The current user's path is written with "/" and in lower case.
    const std::string cleaned = cleanPath(nativePathStyle(), steam);
    if (std::find(seen.begin(), seen.end(), cleaned) != seen.end()) continue;
    seen.push_back(cleaned);
    searchSteam(search, cleaned);
  }

  constexpr std::string_view gogGames = "SOFTWARE\\WOW6432Node\\GOG.com\\Games";
  for (const std::string& game : search.subkeys(RegistryRoot::localMachine, gogGames)) {
    if (auto path = search.registry(RegistryRoot::localMachine, std::string(gogGames) + "\\" + game, "path")) {
      search.check(Store::gog, *path);
    }
  }

  if (auto programData = search.environment("ProgramData")) {
    const std::string manifests =
        joinPath(joinPath(*programData, "Epic", "EpicGamesLauncher"), "Data", "Manifests");
    for (const std::string& name : search.namesIn(manifests)) {
      if (!endsWithNoCase(name, ".item")) continue;
      auto manifest = search.readJson(joinPath(manifests, name));
      if (!manifest || !manifest->is_object()) continue;
      auto location = manifest->find("InstallLocation");
      if (location != manifest->end() && location->is_string()) {
        search.check(Store::epic, location->get<std::string>());
      }
    }
  }
}

// Heroic's GOG list: {"installed": [{"install_path": ...}, ...]}.
void searchHeroicGog(Search& search, const std::string& path) {
  auto list = search.readJson(path);
  if (!list || !list->is_object()) return;
  auto installed = list->find("installed");
  if (installed == list->end() || !installed->is_array()) return;
  for (const auto& game : *installed) {
    if (!game.is_object()) continue;
    auto folder = game.find("install_path");
    if (folder != game.end() && folder->is_string()) search.check(Store::heroic, folder->get<std::string>());
  }
}

// Legendary's Epic list: {"AppName": {"install_path": ...}, ...}.
void searchHeroicEpic(Search& search, const std::string& path) {
  auto list = search.readJson(path);
  if (!list || !list->is_object()) return;
  for (const auto& game : *list) {
    if (!game.is_object()) continue;
    auto folder = game.find("install_path");
    if (folder != game.end() && folder->is_string()) search.check(Store::heroic, folder->get<std::string>());
  }
}

void searchLinux(Search& search) {
  auto home = search.environment("HOME");
  if (!home) return;
  // Steam's folder, the link to it that Steam keeps (another installation when it
  // points elsewhere), and its Flatpak's; a Steam Deck's SD card is one
  // of the libraries they list.
  for (std::string_view steam :
       {".local/share/Steam", ".steam/steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    searchSteam(search, joinPath(*home, steam));
  }
  // Heroic, installed from a package or from Flatpak; legendary is the Epic part of
  // it, also run on its own.
  for (std::string_view config : {".config", ".var/app/com.heroicgameslauncher.hgl/config"}) {
    const std::string heroic = joinPath(*home, config, "heroic");
    searchHeroicGog(search, joinPath(heroic, "gog_store", "installed.json"));
    searchHeroicEpic(search, joinPath(heroic, "legendaryConfig/legendary", "installed.json"));
  }
  searchHeroicEpic(search, joinPath(*home, ".config/legendary", "installed.json"));
}

}  // namespace

std::vector<FoundGame> findInStores(StoreAccess& access, StorePlatform platform) {
  Search search(access);
  if (platform == StorePlatform::windows) {
    searchWindows(search);
  } else {
    searchLinux(search);
  }
  return search.take();
}

}  // namespace quillmere::stores
