/*
 * Finds the Wine prefixes on this host that hold the game, and picks the prefix the installer
 * works in. Candidates gathers possible prefixes in a fixed order: Steam compatdata prefixes,
 * including other libraries named in libraryfolders.vdf, then prefixes named in Lutris YAML files,
 * then Bottles bottles, then ~/.wine. SearchGamePrefixes drops duplicates and asks
 * GameFolderInPrefix whether each one has the game installed. A configuration or prefix that
 * cannot be read becomes a "Skipped" message and the search goes on. ChooseWinePrefix tries
 * --prefix first, then WINEPREFIX, then this search, then FindWinePrefix.
 */
#include "platform/PrefixSearch.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "platform/WinePrefix.h"
#include "platform/WineRegistry.h"

namespace fs = std::filesystem;

namespace {

// The keys the installer reads at start-up (ANSI: the game's name has a registered sign).
const char* const ModKey = "Software\\Tarnwell\\Valmora III\\3.5";
const char* const GameKey = "Software\\Orvanex\\Valmora\xAE III\\1.0";

// A configuration file is a few kilobytes; a huge one is no configuration and is not read whole.
constexpr std::uintmax_t MaxConfigBytes = 4 * 1024 * 1024;

// A possible prefix (a host path) and the label that names where it was found, used in messages
// and results.
struct Candidate {
  fs::path prefix;
  std::string source;
};

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Entries of a folder sorted by name, so that the result never follows the host's listing order.
std::vector<fs::path> SortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Throws runtime_error with a short reason, which callers append after "Skipped <path>: ".
std::string ReadConfig(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw std::runtime_error("cannot read it");
  if (size > MaxConfigBytes) throw std::runtime_error("too large for a configuration file");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Reaching end of file is expected; only a failure other than EOF counts as a read error.
  if (!in && !in.eof()) throw std::runtime_error("cannot read it");
  return text.str();
}

// Byte-wise ASCII comparison that also needs both strings to end together: "Path" matches "path",
// but "paths" does not.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == '\0';
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// VDF: quoted (or bare) strings, braces and // comments.
struct VdfToken {
  enum Kind { Text, Open, Close } kind;
  std::string text;
};

// Throws on an unclosed quoted string. A single '/' starts a bare token such as /mnt/games; only
// "//" starts a comment.
std::vector<VdfToken> VdfTokens(const std::string& s) {
  std::vector<VdfToken> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '{' || c == '}') {
      tokens.push_back({c == '{' ? VdfToken::Open : VdfToken::Close, {}});
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i;; ++i) {
        if (i >= s.size()) throw std::runtime_error("a string is not closed");
        if (s[i] == '"') break;
        // A backslash keeps the next character literally, except \n and \t, so "C:\\\\Games" gives
        // C:\Games. A backslash as the last byte is kept, and the string then fails as unclosed.
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char e = s[++i];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          text += s[i];
        }
      }
      ++i;
      tokens.push_back({VdfToken::Text, std::move(text)});
    } else {
      std::string text;
      while (i < s.size() && std::string_view(" \t\r\n{}\"").find(s[i]) == std::string_view::npos) text += s[i++];
      tokens.push_back({VdfToken::Text, std::move(text)});
    }
  }
  return tokens;
}

// Strips spaces, tabs and CR but not newlines, because getline has already removed them. A blank
// line gives "".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A YAML scalar as Lutris writes one: plain, 'single' or "double" quoted.
std::string YamlScalar(std::string value) {
  value = Trim(value);
  // In single quotes a doubled quote stands for one: 'it''s' gives i, t, then ' with the second '
  // skipped, then s, so it's.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      out += value[i];
      if (value[i] == '\'' && value[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      // A backslash is dropped and the next character kept as is, so "a\"b" gives a"b. The i + 2
      // bound stops it from escaping the closing quote.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  // Plain scalars lose a trailing " #" comment: /home/u/pfx # main gives /home/u/pfx. The values ~
  // and null give empty.
  if (const auto comment = value.find(" #"); comment != std::string::npos) value = Trim(value.substr(0, comment));
  if (value == "~" || value == "null") return {};
  return value;
}

std::size_t Indent(const std::string& line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// "prefix:" directly under a top-level section.
std::string YamlSectionPrefix(const std::vector<std::string>& lines, const std::string& section) {
  bool inside = false;
  std::size_t childIndent = 0;
  for (const auto& raw : lines) {
    const std::string line = Trim(raw).empty() || Trim(raw)[0] == '#' ? std::string() : raw;
    if (line.empty()) continue;
    const std::size_t indent = Indent(line);
    if (indent == 0) {
      inside = Trim(line) == section + ":";
      childIndent = 0;
      continue;
    }
    if (!inside) continue;
    if (childIndent == 0) childIndent = indent;
    if (indent != childIndent) continue;
    const std::string entry = line.substr(indent);
    if (entry.rfind("prefix:", 0) == 0) return YamlScalar(entry.substr(7));
  }
  return {};
}

// A root counts only if it has steamapps, and it is always searched first. An unreadable vdf is
// recorded as skipped, but the root's own compatdata is still listed. Roots repeated across
// libraries are removed later by the seen set.
void AddSteamCandidates(const fs::path& root, const std::string& label, std::vector<Candidate>& out,
                        std::vector<std::string>& skipped) {
  if (!IsDirectory(root / "steamapps")) return;
  std::vector<fs::path> libraries = {root};
  const fs::path vdf = root / "steamapps" / "libraryfolders.vdf";
  std::error_code ec;
  if (fs::exists(vdf, ec)) {
    try {
      for (const auto& folder : SteamLibraryFolders(ReadConfig(vdf))) libraries.emplace_back(folder);
    } catch (const std::exception& e) {
      skipped.push_back("Skipped " + vdf.string() + ": " + e.what());
    }
  }
  for (const auto& library : libraries) {
    for (const auto& app : SortedEntries(library / "steamapps" / "compatdata")) {
      if (IsDirectory(app / "pfx")) out.push_back({app / "pfx", label + " app " + app.filename().string()});
    }
  }
}

// ~/.wine is added whether or not it exists; SearchGamePrefixes checks each candidate is a folder.
std::vector<Candidate> Candidates(const fs::path& home, std::vector<std::string>& skipped) {
  std::vector<Candidate> out;
  AddSteamCandidates(home / ".steam" / "steam", "Steam", out, skipped);
  AddSteamCandidates(home / ".local" / "share" / "Steam", "Steam", out, skipped);
  AddSteamCandidates(home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
                     "Steam (Flatpak)", out, skipped);

  for (const auto& folder : {home / ".config" / "lutris" / "games", home / ".local" / "share" / "lutris" / "games"}) {
    for (const auto& config : SortedEntries(folder)) {
      if (config.extension() != ".yml") continue;
      try {
        const std::string prefix = LutrisPrefix(ReadConfig(config), home.string());
        if (!prefix.empty()) out.push_back({prefix, "Lutris game " + config.stem().string()});
      } catch (const std::exception& e) {
        skipped.push_back("Skipped " + config.string() + ": " + e.what());
      }
    }
  }

  // Each label ends in a space so that the bottle's folder name follows it directly.
  const std::pair<fs::path, const char*> bottles[] = {
      {home / ".local" / "share" / "bottles" / "bottles", "Bottles bottle "},
      {home / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles", "Bottles (Flatpak) bottle "}};
  for (const auto& [folder, label] : bottles)
    for (const auto& bottle : SortedEntries(folder))
      if (IsDirectory(bottle)) out.push_back({bottle, label + bottle.filename().string()});

  out.push_back({home / ".wine", "Wine (~/.wine)"});
  return out;
}

}  // namespace

// Strings alternate as key and value, and a key followed by '{' names a block. In "libraryfolders"
// { "0" { "path" "/a" } }, "path" is met at depth 2 and /a is kept. In the older form
// "LibraryFolders" { "1" "/mnt/g" }, the digit key at depth 1 keeps /mnt/g. Each folder is listed
// once.
std::vector<std::string> SteamLibraryFolders(const std::string& vdfText) {
  std::vector<std::string> folders;
  std::optional<std::string> key;
  int depth = 0;
  for (const auto& token : VdfTokens(vdfText)) {
    if (token.kind == VdfToken::Open) {
      if (!key) throw std::runtime_error("a block has no name");
      key.reset();
      ++depth;
    } else if (token.kind == VdfToken::Close) {
      if (depth == 0 || key) throw std::runtime_error("a closing brace has no block");
      --depth;
    } else if (!key) {
      key = token.text;
    } else {
      // Today's files say "path"; older ones list the folders as "1" "/path" directly.
      const bool older = depth == 1 && AllDigits(*key) && !token.text.empty() && token.text[0] == '/';
      if ((EqualsNoCase(*key, "path") || older) &&
          std::find(folders.begin(), folders.end(), token.text) == folders.end())
        folders.push_back(token.text);
      key.reset();
    }
  }
  // An unclosed block, or a key left without a value, means the file is cut short.
  if (depth != 0 || key) throw std::runtime_error("the file ends inside a block");
  return folders;
}

// The game section's prefix wins over the wine section's. With home /home/u, "~/Games/x" gives
// /home/u/Games/x and a lone "~" gives /home/u.
std::string LutrisPrefix(const std::string& yamlText, const std::string& home) {
  std::vector<std::string> lines;
  std::istringstream in(yamlText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string prefix = YamlSectionPrefix(lines, "game");
  if (prefix.empty()) prefix = YamlSectionPrefix(lines, "wine");
  if (prefix == "~") return home;
  if (prefix.rfind("~/", 0) == 0) return (fs::path(home) / prefix.substr(2)).string();
  // A relative prefix has no folder it is relative to.
  return !prefix.empty() && prefix[0] == '/' ? prefix : std::string();
}

namespace {

// A player may have hundreds of Proton prefixes of a few megabytes each: one that never names the
// makers of the game or of the modification is not parsed at all.
bool MayNameTheGame(const fs::path& systemReg) {
  std::ifstream in(systemReg, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("tarnwell") != std::string::npos || text.find("orvanex") != std::string::npos;
}

}  // namespace

// The prefix's ANSI code page is used for both the registry and the file names, so the ANSI key
// names can match. The modification's key is tried before the game's. An InstallError skips that
// key; any other exception reaches SearchGamePrefixes, which records the prefix as skipped.
std::optional<std::string> GameFolderInPrefix(const std::string& prefix) {
  if (!MayNameTheGame(fs::path(prefix) / "system.reg")) return std::nullopt;
  const int codePage = AnsiCodePageOfPrefix(prefix);
  WineRegistry registry(prefix, codePage);
  LinuxFileSystem files(prefix, codePage);
  for (const char* keyPath : {ModKey, GameKey}) {
    std::optional<std::string> appPath;
    try {
      if (auto key = registry.OpenKey(RootKey::LocalMachine, keyPath, false)) appPath = key->ReadString("AppPath");
    } catch (const InstallError&) {
      continue;
    }
    // Only a path with a drive: a relative one would depend on where the installer was started.
    if (!appPath || appPath->size() < 3 || (*appPath)[1] != ':' || (*appPath)[2] != '\\') continue;
    try {
      if (files.FileExists(*appPath + "DATA\\v3bitmap.lod")) return files.ToHost(*appPath);
    } catch (const InstallError&) {
    }
  }
  return std::nullopt;
}

PrefixSearchResult SearchGamePrefixes(const std::string& home) {
  PrefixSearchResult result;
  std::set<fs::path> seen;
  for (const auto& candidate : Candidates(home, result.skipped)) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(candidate.prefix, ec);
    // ~/.steam/steam is most often a link to ~/.local/share/Steam: the same prefix once.
    if (!IsDirectory(candidate.prefix) || !seen.insert(ec ? candidate.prefix : real).second) continue;
    try {
      if (auto game = GameFolderInPrefix(candidate.prefix.string()))
        result.found.push_back({candidate.prefix.string(), *game, candidate.source});
    } catch (const std::exception& e) {
      result.skipped.push_back("Skipped " + candidate.prefix.string() + ": " + e.what());
    }
  }
  return result;
}

// With two or more found prefixes, only candidates is filled and prefix and reason stay empty.
// skipped is filled only when the search ran.
PrefixChoice ChooseWinePrefix(const std::optional<std::string>& chosen) {
  PrefixChoice choice;
  if (chosen) {
    choice.prefix = *chosen;
    choice.reason = "Wine prefix: " + *chosen + " (chosen with --prefix)";
    return choice;
  }
  if (const char* env = std::getenv("WINEPREFIX"); env != nullptr && *env != '\0') {
    choice.prefix = env;
    choice.reason = "Wine prefix: " + choice.prefix + " (WINEPREFIX)";
    return choice;
  }
  PrefixSearchResult search = SearchGamePrefixes(UserHomeFolder());
  choice.skipped = std::move(search.skipped);
  if (search.found.size() == 1) {
    choice.prefix = search.found.front().prefix;
    choice.reason = "Wine prefix: " + choice.prefix + " (the game is there, found in " + search.found.front().source + ")";
  } else if (search.found.size() > 1) {
    choice.candidates = std::move(search.found);
  } else {
    // The reason says whether the fallback is ~/.wine, by comparing paths rather than strings.
    choice.prefix = FindWinePrefix();
    choice.reason = "Wine prefix: " + choice.prefix + " (no prefix holds the game; " +
                    (fs::path(choice.prefix) == fs::path(UserHomeFolder()) / ".wine" ? "~/.wine" : "the installer's own") +
                    ")";
  }
  return choice;
}
