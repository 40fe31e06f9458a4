#pragma once
// Finding the prefix that holds the game: players keep it in Steam's Proton prefixes, in Lutris or
// Bottles prefixes or in ~/.wine, and rarely say which through WINEPREFIX.
#include <optional>
#include <string>
#include <vector>

// A prefix whose registry names a folder that holds the game.
struct GamePrefix {
  std::string prefix;      // host folder of the prefix
  std::string gameFolder;  // host folder of the game
  std::string source;      // where the prefix was found, e.g. "Steam app 2450"
};

struct PrefixSearchResult {
  std::vector<GamePrefix> found;       // in a fixed order: Steam, Lutris, Bottles, Wine
  std::vector<std::string> skipped;    // a line for each file that could not be read (bad VDF, YAML)
};

// Looks below a home folder only; reads registry files, never writes anything.
PrefixSearchResult SearchGamePrefixes(const std::string& home);

// The game folder (a host path) that a prefix's registry names, when that folder holds the game.
std::optional<std::string> GameFolderInPrefix(const std::string& prefix);

// The library folders a Steam libraryfolders.vdf names. Throws std::runtime_error on a text that
// is no VDF (unbalanced braces, an open string).
std::vector<std::string> SteamLibraryFolders(const std::string& vdfText);

// The "prefix:" of the "wine:" (or "game:") section of a Lutris game configuration, "~" expanded
// against home; empty when it names none.
std::string LutrisPrefix(const std::string& yamlText, const std::string& home);

// The prefix one run works on, and why.
struct PrefixChoice {
  std::string prefix;                  // empty when the user has to pick one of the candidates
  std::string reason;                  // the installation log's line
  std::vector<GamePrefix> candidates;  // several prefixes hold the game
  std::vector<std::string> skipped;
};

// chosen: the --prefix of the command line (or the GUI's choice). Else WINEPREFIX; else the
// search below HOME; else ~/.wine or the installer's own prefix.
PrefixChoice ChooseWinePrefix(const std::optional<std::string>& chosen);
