// Finding the prefix that holds the game below a home folder: Steam (native, Flatpak, a second
// library), Lutris, Bottles and ~/.wine, built as small fake trees in a temporary HOME.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PrefixSearch.h"
#include "platform/WineRegistry.h"
#include "support/GameFixture.h"
#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The key MakePrefix writes AppPath under by default; the case table below shows a prefix is found
// whether AppPath sits under this key or under GameKey.
const char* const ModKey = "Software\\Tarnwell\\Valmora III\\3.5";
// The shipped test registry names the game under this key, so MakePrefix clears its AppPath before
// writing the key it was asked for.
const char* const GameKey = "Software\\Orvanex\\Valmora\xAE III\\1.0";

// A prefix with drive c: and the registry of a fresh prefix; the key (when given) names
// C:\Games\Valmora III\, which holds the game unless withGame is false.
void MakePrefix(const fs::path& prefix, const char* key = ModKey, bool withGame = true,
                const std::string& appPath = "C:\\Games\\Valmora III\\") {
  // Only drive c: is linked, through the relative link "../drive_c", so a path on any other letter
  // (the "drive the prefix lacks" case) maps to nothing.
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c" / "Games" / "Valmora III" / "Data");
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  for (const char* name : {"system.reg", "user.reg"}) {
    // The copies are made owner-writable so that WineRegistry can rewrite them below.
    fs::copy_file(fs::path(IB_TEST_DATA_DIR) / "wine-prefix" / name, prefix / name);
    fs::permissions(prefix / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The shipped registry names the game under its own key; only the key asked for names it here.
  WineRegistry registry(prefix.string(), 1252);
  // Without this deletion a prefix made with key nullptr would still name the game through the
  // shipped value, and the "no key" case would be found.
  registry.OpenKey(RootKey::LocalMachine, GameKey, true)->DeleteValue("AppPath");
  // appPath is stored as given; the case table shows the search needs an absolute path on a linked
  // drive that ends in a backslash.
  if (key != nullptr) registry.OpenKey(RootKey::LocalMachine, key, true)->WriteString("AppPath", appPath);
  // The game counts as present only with this file under Data; withGame false leaves the folder
  // empty, and that prefix is not found.
  if (withGame) WriteHostFile(prefix / "drive_c" / "Games" / "Valmora III" / "Data" / "V3Bitmap.lod", "lod");
}

fs::path GameIn(const fs::path& prefix) { return prefix / "drive_c" / "Games" / "Valmora III"; }

// The source labels in result order, so one comparison checks both which prefixes were found and
// their order.
std::vector<std::string> Sources(const PrefixSearchResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.found) out.push_back(f.source);
  return out;
}

// Removes an environment variable for its lifetime; the destructor restores the old value only if
// there was one.
class UnsetEnv {
 public:
  explicit UnsetEnv(const char* name) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::unsetenv(name);
  }
  ~UnsetEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }

 private:
  // Kept as a pointer, so the name passed in must outlive the object; here it is a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// Eight prefixes hold the game; app 300 and the Office bottle name no folder and are left out, and
// the Steam prefixes reached twice are listed once.
TEST(PrefixSearch, FindsTheGameInEveryKindOfPrefix) {
  TempDir home;
  const fs::path h = home.path();
  const fs::path steam = h / ".local/share/Steam";
  const fs::path library = h / "disks/games/SteamLibrary";
  MakePrefix(steam / "steamapps/compatdata/2450/pfx");
  // A key of nullptr leaves this prefix with no AppPath at all.
  MakePrefix(steam / "steamapps/compatdata/300/pfx", nullptr);  // another game's prefix
  MakePrefix(library / "steamapps/compatdata/9000/pfx", GameKey);
  // Folder "0" is the Steam folder itself and folder "1" a second library; app 9000 is found only
  // through this file.
  home.Write(".local/share/Steam/steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                 "\"\n\t\t\"apps\" { \"2450\" \"123\" }\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                 "\"\n\t}\n}\n");
  // The usual link of a native install: its prefixes are found once.
  fs::create_directories(h / ".steam");
  // ~/.steam/steam leads to the same Steam folder, and the expected list still holds one "Steam
  // app 2450" for it, apart from the Flatpak one.
  fs::create_directory_symlink(steam, h / ".steam/steam");
  MakePrefix(h / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/2450/pfx");

  MakePrefix(h / "Games/valmora-iii");
  // The source is named after the file's stem; the game section's "~" prefix is the one used, and
  // the system section's prefix is not.
  home.Write(".config/lutris/games/valmora-iii-1700000000.yml",
             "game:\n  exe: drive_c/Games/Valmora III/v3.exe\n  prefix: ~/Games/valmora-iii\n"
             "system:\n  prefix: /elsewhere\nwine:\n  version: lutris-7\n");
  MakePrefix(h / "Other Games/valmora");
  // Lutris files are also read below the data folder; here the prefix is a single-quoted value in
  // the wine section.
  home.Write(".local/share/lutris/games/valmora-1.yml",
             "wine:\n  prefix: '" + (h / "Other Games/valmora").string() + "'\n");
  // Not a .yml file; it names a prefix that is already found, and the expected list holds only two
  // Lutris games.
  home.Write(".config/lutris/games/notes.txt", "prefix: " + (h / "Games/valmora-iii").string() + "\n");

  MakePrefix(h / ".local/share/bottles/bottles/Valmora");
  // A bottle whose registry names no game folder yields no entry.
  MakePrefix(h / ".local/share/bottles/bottles/Office", nullptr);
  MakePrefix(h / ".var/app/com.usebottles.bottles/data/bottles/bottles/Games");
  MakePrefix(h / ".wine", GameKey);

  // The home folder is passed in; this call does not read HOME.
  const auto result = SearchGamePrefixes(h.string());
  EXPECT_TRUE(result.skipped.empty());
  EXPECT_EQ(Sources(result),
            (std::vector<std::string>{"Steam app 2450", "Steam app 9000", "Steam (Flatpak) app 2450",
                                      "Lutris game valmora-iii-1700000000", "Lutris game valmora-1",
                                      "Bottles bottle Valmora", "Bottles (Flatpak) bottle Games", "Wine (~/.wine)"}));
  ASSERT_EQ(result.found.size(), 8u);
  // Index 1 is the library's prefix: its path lies below the second library, not below the Steam
  // folder.
  EXPECT_EQ(fs::path(result.found[1].prefix), library / "steamapps/compatdata/9000/pfx");
  for (const auto& f : result.found) {
    // fs::equivalent rather than ==, since the reported folder may be spelled another way; it also
    // throws if either path is missing.
    EXPECT_TRUE(fs::equivalent(f.gameFolder, GameIn(f.prefix))) << f.gameFolder;
  }
}

TEST(PrefixSearch, APrefixCountsOnlyWhenItsKeyNamesAFolderThatHoldsTheGame) {
  struct Case {
    const char* name;
    const char* key;
    bool withGame;
    std::string appPath;
    bool found;
  };
  // Each case gets a home of its own holding just ~/.wine, so a count of 1 or 0 tells whether that
  // one registry value was accepted.
  const std::vector<Case> cases = {
      {"mod key", ModKey, true, "C:\\Games\\Valmora III\\", true},
      {"game key", GameKey, true, "C:\\Games\\Valmora III\\", true},
      {"no key", nullptr, true, "", false},
      {"folder without the game", ModKey, false, "C:\\Games\\Valmora III\\", false},
      {"relative path", ModKey, true, "Games\\Valmora III\\", false},
      {"no final backslash", ModKey, true, "C:\\Games\\Valmora III", false},
      {"drive the prefix lacks", ModKey, true, "Q:\\Games\\Valmora III\\", false},
  };
  for (const auto& c : cases) {
    TempDir home;
    MakePrefix(home.path() / ".wine", c.key, c.withGame, c.appPath);
    const auto result = SearchGamePrefixes(home.str());
    EXPECT_EQ(result.found.size(), c.found ? 1u : 0u) << c.name;
  }
}

TEST(PrefixSearch, DamagedConfigurationsAreSkippedWithALine) {
  TempDir home;
  const fs::path h = home.path();
  home.Write(".local/share/Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"/unclosed");
  MakePrefix(h / ".local/share/Steam/steamapps/compatdata/2450/pfx");
  const char badYaml[] = "\0\xff\x01game:\n\tprefix: \"\n  : : :\n";
  // The length is given so the leading NUL byte is kept; the const char* constructor would stop at
  // it and write an empty file.
  home.Write(".config/lutris/games/bad.yml", std::string(badYaml, sizeof badYaml - 1));
  // A prefix that does not exist yields no entry and is not in the expected sources.
  home.Write(".config/lutris/games/missing.yml", "game:\n  prefix: /no/such/prefix\n");
  MakePrefix(h / ".local/share/bottles/bottles/Broken", nullptr);
  // The bottle's system.reg is overwritten with damaged text after MakePrefix, so the registry
  // itself cannot be read.
  WriteHostFile(h / ".local/share/bottles/bottles/Broken/system.reg", "WINE REGISTRY Version 2\n[\xff\n\"\\\n[");
  MakePrefix(h / ".wine");

  const auto result = SearchGamePrefixes(h.string());
  // The prefixes of the damaged library file are still looked at: the Steam folder itself is one.
  EXPECT_EQ(Sources(result), (std::vector<std::string>{"Steam app 2450", "Wine (~/.wine)"}));
  ASSERT_FALSE(result.skipped.empty());
  // Only the first skipped line is checked; it reports the unclosed string of the library file.
  EXPECT_NE(result.skipped[0].find("libraryfolders.vdf: a string is not closed"), std::string::npos)
      << result.skipped[0];
}

TEST(PrefixSearch, SteamLibraryFoldersReadsTodaysAndOlderFiles) {
  struct Case {
    std::string vdf;
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"\"libraryfolders\" { \"0\" { \"path\" \"/a\" \"label\" \"\" } \"1\" { \"path\" \"/b\" } }", {"/a", "/b"}},
      {"\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n\t\"1\"\t\t\"/mnt/old\"\n}\n", {"/mnt/old"}},
      {"// comment\n\"libraryfolders\" { \"0\" { \"path\" \"/with \\\"quote\\\\\" } }", {"/with \"quote\\"}},
      {"libraryfolders { 0 { path /bare } 1 { PATH /bare } }", {"/bare"}},
      {"", {}},
  };
  // Cases: today's "path" entries, the old layout of numbered values, a comment and escaped
  // quotes, bare tokens with the key in any case (the repeated "/bare" is returned once), and an
  // empty file.
  for (const auto& c : cases) EXPECT_EQ(SteamLibraryFolders(c.vdf), c.folders) << c.vdf;
  // Unbalanced braces, a block with no name, an unclosed string and a name with no value all
  // throw.
  for (const char* bad : {"\"a\" {", "}", "\"a\" { \"b\" } }", "\"a\" \"", "{ }", "\"a\" { \"b\" }"})
    EXPECT_THROW(SteamLibraryFolders(bad), std::runtime_error) << bad;
}

TEST(PrefixSearch, LutrisPrefixReadsTheGameOrWineSection) {
  struct Case {
    std::string yaml;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"game:\n  exe: x.exe\n  prefix: /p/game\nwine:\n  prefix: /p/wine\n", "/p/game"},
      {"wine:\n    version: x\n    prefix: \"/p/it's here\"  \n", "/p/it's here"},
      {"wine:\n  prefix: '/p/it''s'\n", "/p/it's"},
      {"game:\n  prefix: ~/Games/v # the default\n", "/home/u/Games/v"},
      {"game:\n  options:\n    prefix: /p/deeper\n", ""},
      {"system:\n  prefix: /p/system\n", ""},
      {"game:\n  prefix: relative/folder\n", ""},
      {"game:\n  prefix:\n", ""},
      {"# game:\n#  prefix: /p/commented\n", ""},
  };
  // The game section wins over the wine section; only direct children of those two sections count,
  // quotes and trailing comments are removed, "~" takes the given home, and a relative or empty
  // prefix gives "".
  for (const auto& c : cases) EXPECT_EQ(LutrisPrefix(c.yaml, "/home/u"), c.prefix) << c.yaml;
}

// The command-line program over a home with two prefixes that hold the game.
class PrefixChoiceOfTheCli : public ::testing::Test {
 protected:
  TempDir home;
  TempDir work;
  // These members use home and work, which are declared above them and so are built first; in
  // reverse order the variables are restored before the folders are removed.
  ScopedEnv homeDir{"HOME", home.str()};
  ScopedEnv tmpdir{"TMPDIR", work.str()};
  ScopedEnv dataHome{"XDG_DATA_HOME", (home.path() / ".local/share").string()};
  ScopedEnv configHome{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  // Unset so the program must search; WineprefixStillDecides sets it again.
  UnsetEnv winePrefix{"WINEPREFIX"};
  // Real games with packages; Steam's and Bottles' folders link to their prefixes.
  GameFixture steamGame{work.path() / "steam"};
  // Made only by AddBottle, which adds a second prefix that holds the game.
  std::unique_ptr<GameFixture> bottlesGame;
  const std::string Cli = IB_BUILD_DIR "/src/cli/installbulwix-cli";

  void SetUp() override {
    fs::create_directories(home.path() / ".local/share/Steam/steamapps/compatdata/2450");
    // The Steam prefix is a link to the fixture's prefix, so the program finds the fixture's game
    // through Steam.
    fs::create_directory_symlink(steamGame.prefix, home.path() / ".local/share/Steam/steamapps/compatdata/2450/pfx");
    ComponentPackage p;
    p.title = "Maps";
    p.bitmaps = std::vector<std::string>{"MAP.PCX"};
    p.files = {{"MAP.PCX", "a map"}};
    // Gives the program a package to install, so a run that picks a prefix writes a log.
    steamGame.AddPackage("maps.Yrn", p);
  }

  void AddBottle() {
    bottlesGame = std::make_unique<GameFixture>(work.path() / "bottle");
    fs::create_directories(home.path() / ".local/share/bottles/bottles");
    fs::create_directory_symlink(bottlesGame->prefix, home.path() / ".local/share/bottles/bottles/Valmora");
  }

  // The program runs in the Steam game's package folder, with its own path as the first argument.
  int Run(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), Cli);
    return RunProgram(args, steamGame.packages, output);
  }
};

TEST_F(PrefixChoiceOfTheCli, TheOnePrefixThatHoldsTheGameIsUsedAndLogged) {
  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  const auto log = steamGame.SavedLog();
  ASSERT_FALSE(log.empty()) << output;
  EXPECT_EQ(log.front(), "Wine prefix: " + (home.path() / ".local/share/Steam/steamapps/compatdata/2450/pfx").string() +
                             " (the game is there, found in Steam app 2450)");
}

TEST_F(PrefixChoiceOfTheCli, SeveralPrefixesEndWithStatusTwoUntilOneIsChosen) {
  AddBottle();
  std::string output;
  // With two prefixes the program stops with status 2, lists both with their game folders, and
  // installs nothing.
  EXPECT_EQ(Run({}, &output), 2) << output;
  EXPECT_NE(output.find("several Wine prefixes hold the game"), std::string::npos) << output;
  EXPECT_NE(output.find("(Steam app 2450, game in " + steamGame.game.string()), std::string::npos) << output;
  EXPECT_NE(output.find("(Bottles bottle Valmora, game in " + bottlesGame->game.string()), std::string::npos) << output;
  EXPECT_TRUE(steamGame.SavedLog().empty());
  EXPECT_FALSE(fs::exists(steamGame.game / "UPDATE"));

  const fs::path chosen = home.path() / ".local/share/Steam/steamapps/compatdata/2450/pfx";
  EXPECT_EQ(Run({"--prefix", chosen.string()}, &output), 0) << output;
  const auto log = steamGame.SavedLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Wine prefix: " + chosen.string() + " (chosen with --prefix)");
  EXPECT_TRUE(bottlesGame->SavedLog().empty());

  // A --prefix naming a folder that does not exist also ends with status 2.
  EXPECT_EQ(Run({"--prefix", (work.path() / "none").string()}, &output), 2);
  EXPECT_NE(output.find("--prefix " + (work.path() / "none").string() + ": no such folder"), std::string::npos);
}

TEST_F(PrefixChoiceOfTheCli, WineprefixStillDecides) {
  AddBottle();
  ScopedEnv prefix{"WINEPREFIX", bottlesGame->prefix.string()};
  ComponentPackage p;
  p.title = "Maps";
  p.bitmaps = std::vector<std::string>{"M.PCX"};
  p.files = {{"M.PCX", "m"}};
  bottlesGame->AddPackage("maps.Yrn", p);
  std::string output;
  // Run in the bottle game's package folder; WINEPREFIX picks its prefix even though Steam's
  // prefix also holds the game.
  EXPECT_EQ(RunProgram({Cli}, bottlesGame->packages, &output), 0) << output;
  ASSERT_FALSE(bottlesGame->SavedLog().empty());
  EXPECT_EQ(bottlesGame->SavedLog().front(), "Wine prefix: " + bottlesGame->prefix.string() + " (WINEPREFIX)");
}
