// The command-line program, run as a real process on a game in a temp prefix.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/GameFixture.h"
#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The program under test, taken from the build tree; each Run starts it as a separate process.
const std::string Cli = IB_BUILD_DIR "/src/cli/installbulwix-cli";

// What one finished run leaves: its exit status and its captured output. Says is a plain substring
// search, so a message may sit anywhere in that output.
struct CliRun {
  int status;
  std::string output;
  bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// Each test gets two temporary folders: dir holds the game that MakeGame builds, and home stands
// in for the programs' temporary folder and home through the two ScopedEnv members.
class CommandLine : public ::testing::Test {
 protected:
  TempDir dir;
  // The programs' own temporary files and home stay in this test's folder.
  TempDir home;
  ScopedEnv tmpdir{"TMPDIR", home.str()};
  ScopedEnv homeDir{"HOME", home.str()};
  std::unique_ptr<GameFixture> game;

  // Tests call this first. Until then game is null, and Run falls back to a prefix path under dir
  // and runs from dir itself. With registerGame false the game is built without its registry
  // entry.
  void MakeGame(bool registerGame = true) { game = std::make_unique<GameFixture>(dir.path(), registerGame); }

  // Sets WINEPREFIX for one run only, so the child sees the fixture's prefix. Puts the program
  // path in front as argv[0] and runs it in the packages folder, which is the folder the
  // no-package message names.
  CliRun Run(std::vector<std::string> args) {
    ::setenv("WINEPREFIX", game ? game->prefix.c_str() : (dir.path() / "prefix").c_str(), 1);
    args.insert(args.begin(), Cli);
    CliRun run;
    run.status = RunProgram(args, game ? game->packages : dir.path(), &run.output);
    ::unsetenv("WINEPREFIX");
    return run;
  }

  // A minimal package with one member, whose text is derived from its name, so BitmapArchiveHolds
  // can tell which components went in. For example, Component("First", "ONE.TXT") adds ONE.TXT
  // holding "content of ONE.TXT".
  static ComponentPackage Component(const std::string& title, const std::string& member) {
    ComponentPackage p;
    p.title = title;
    p.bitmaps = std::vector<std::string>{member};
    p.files = {{member, "content of " + member}};
    return p;
  }

  // Nothing of a run is in the game folder: no log, no UPDATE, no unpack folder.
  void ExpectGameUntouched() const {
    EXPECT_FALSE(fs::exists(game->game / "yrnlogs"));
    EXPECT_FALSE(fs::exists(game->game / "UPDATE"));
    EXPECT_FALSE(fs::exists(game->unpack));
    // The bitmap archive must match the bytes the fixture wrote, byte for byte; holding the same
    // members is not enough.
    EXPECT_EQ(ReadHostFile(game->BitmapLodFile()), game->bitmapLod);
  }

  // Compares member names only, not contents. Runs within one test share the game, so a later
  // check also sees members that earlier runs added.
  bool BitmapArchiveHolds(const std::string& name) const {
    for (const auto& [n, content] : LodContents(game->BitmapLodFile()))
      if (n == name) return true;
    return false;
  }
};

// Status 2 marks a usage error: an unknown option, and --game-dir given without its value.
TEST_F(CommandLine, UsageErrorsHelpAndVersion) {
  MakeGame();
  EXPECT_EQ(Run({"--help"}).status, 0);
  EXPECT_TRUE(Run({"--help"}).Says("--game-dir DIR"));
  EXPECT_EQ(Run({"--version"}).status, 0);
  const auto unknown = Run({"--colour"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.Says("unknown argument: --colour"));
  EXPECT_EQ(Run({"--game-dir"}).status, 2);
}

TEST_F(CommandLine, InstallsEveryComponentAndTellsWhereTheLogIs) {
  MakeGame();
  game->AddPackage("one.Yrn", Component("First", "ONE.TXT"));
  game->AddPackage("two.Yrn", Component("Second", "TWO.TXT"));
  // With no arguments every package found is installed, and the run prints the path of its log in
  // the game's yrnlogs folder.
  const auto run = Run({});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Says("Log: " + (game->game / "yrnlogs" / "YrnDebug1.txt").string())) << run.output;
  EXPECT_TRUE(run.Says("100%"));
  EXPECT_TRUE(BitmapArchiveHolds("ONE.TXT"));
  EXPECT_TRUE(BitmapArchiveHolds("TWO.TXT"));
}

TEST_F(CommandLine, ComponentsOptionTicksOnlyTheNamedOnes) {
  MakeGame();
  game->AddPackage("one.Yrn", Component("First", "ONE.TXT"));
  game->AddPackage("two.Yrn", Component("Second", "TWO.TXT"));
  game->AddPackage("three.Yrn", Component("Third", "THREE.TXT"));
  // An unknown title is refused with status 2 and nothing is installed, not even the packages
  // whose titles are known.
  const auto unknown = Run({"--components", "Fourth"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.Says("unknown component Fourth")) << unknown.output;
  EXPECT_FALSE(BitmapArchiveHolds("ONE.TXT"));

  // Matching ignores letter case, so "second" finds the package titled Second; the --option=value
  // form is accepted as well.
  EXPECT_EQ(Run({"--components=second"}).status, 0);
  EXPECT_TRUE(BitmapArchiveHolds("TWO.TXT"));
  EXPECT_FALSE(BitmapArchiveHolds("ONE.TXT"));

  // Blanks around the titles, as a list is usually typed.
  const auto listed = Run({"--components", " third , First"});
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(BitmapArchiveHolds("ONE.TXT"));
  EXPECT_TRUE(BitmapArchiveHolds("THREE.TXT"));
}

// A name no window offers is refused before the run writes anything into the game.
TEST_F(CommandLine, UnknownNamesAreRefusedBeforeTheGameIsTouched) {
  MakeGame();
  auto p = Component("Multi", "TEXT.TXT");
  // Each language entry carries a code in brackets, but the error message below lists only the
  // names, English and Deutsch.
  p.languages = {"English(@@@)", "Deutsch(GER)"};
  game->AddPackage("multi.Yrn", p);
  // lang.txt holds only an English section, so Klingon is unknown to --language as well.
  WriteHostFile(game->packages / "lang.txt", "%[English]]\r\nskipped\r\nE0\r\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--components", "Fourth"}, "unknown component Fourth; the packages hold: Multi"},
      {{"--language", "Klingon"}, "unknown language Klingon; lang.txt offers: English"},
      {{"--files-language", "Klingon"}, "unknown files language Klingon; the packages offer: English, Deutsch"},
  };
  // All cases run on the same game, so the check after each one also shows that the earlier
  // refusals left nothing behind.
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args[0]);
    const auto run = Run(args);
    EXPECT_EQ(run.status, 2);
    // The message must carry the program's name in front and end its line, so the offered names
    // stop exactly where they are shown.
    EXPECT_TRUE(run.Says("installbulwix-cli: " + message + "\n")) << run.output;
    ExpectGameUntouched();
  }
}

TEST_F(CommandLine, GameDirThatHoldsNoGameEndsBeforeAnyChange) {
  MakeGame();
  game->AddPackage("one.Yrn", Component("First", "ONE.TXT"));
  fs::create_directories(dir.path() / "empty");
  // The third case names a file inside the game rather than a folder, and it gets the same message
  // as a path that does not exist.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir.path() / "missing", ": no such folder"},
      {dir.path() / "empty", " holds no game (no DATA\\v3bitmap.lod)"},
      {game->game / "Data" / "V3Bitmap.lod", ": no such folder"},
  };
  for (const auto& [folder, message] : cases) {
    SCOPED_TRACE(folder.string());
    const auto run = Run({"--game-dir", folder.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.Says("installbulwix-cli: --game-dir " + folder.string() + message)) << run.output;
    ExpectGameUntouched();
  }
}

// Another game than the one the registry names: what the start-up unpacked into the registered
// game's unpack folder (the information files) goes when the other is chosen.
TEST_F(CommandLine, GameDirOfAnotherGameLeavesNoUnpackFolderInTheRegisteredOne) {
  MakeGame();
  game->AddPackage("one.Yrn", Component("First", "ONE.TXT"));
  // The other game holds only copies of the two archives, and that is enough for the run to accept
  // it and end with status 0.
  const fs::path other = dir.path() / "other game";
  fs::create_directories(other / "Data");
  WriteHostFile(other / "Data" / "V3Bitmap.lod", game->bitmapLod);
  WriteHostFile(other / "Data" / "V3sprite.lod", game->spriteLod);
  const auto run = Run({"--game-dir", other.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  bool added = false;
  for (const auto& [name, content] : LodContents(other / "Data" / "V3Bitmap.lod")) added = added || name == "ONE.TXT";
  EXPECT_TRUE(added);
  EXPECT_FALSE(fs::exists(game->unpack)) << "left in the registered game";
  EXPECT_EQ(ReadHostFile(game->BitmapLodFile()), game->bitmapLod);
}

// Arguments are UTF-8, the packages' texts are in the prefix's code page (1251 here).
TEST_F(CommandLine, CyrillicNamesAreComparedAndShownInTheirOwnLetters) {
  MakeGame();
  // Switching the user locale from 00000409 to 00000419 makes the prefix's code page 1251. The
  // ASSERT makes sure the replacement has something to replace.
  std::string user = ReadHostFile(game->prefix / "user.reg");
  const std::string western = "\"Locale\"=\"00000409\"";
  ASSERT_NE(user.find(western), std::string::npos);
  user.replace(user.find(western), western.size(), "\"Locale\"=\"00000419\"");
  WriteHostFile(game->prefix / "user.reg", user);
  game->AddPackage("maps.Yrn", Component("\xCA\xE0\xF0\xF2\xFB", "MAPS.TXT"));  // "Карты" in 1251

  const auto unknown = Run({"--components", "Город"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.Says("unknown component Город; the packages hold: Карты")) << unknown.output;
  ExpectGameUntouched();

  // Names typed in another letter case are found as the user's locale folds Cyrillic: the
  // component, the interface language and the language of the files.
  const std::string russian = "\xD0\xF3\xF1\xF1\xEA\xE8\xE9";  // "Русский" in 1251
  // The package is written again under the same name, now with RUS-prefixed bitmap and sprite
  // lists, action script and member, next to the plain files.
  auto maps = Component("\xCA\xE0\xF0\xF2\xFB", "MAPS.TXT");
  maps.languages = {"English(@@@)", russian + "(RUS)"};
  maps.files.push_back({"RUSV3bitmap.txt", CrLf({"RUSMAPS.TXT"})});
  maps.files.push_back({"RUSV3sprite.txt", ""});
  maps.files.push_back({"RUSaction.txt", "[INSTALL]\r\n"});
  maps.files.push_back({"RUSMAPS.TXT", "russian maps"});
  game->AddPackage("maps.Yrn", maps);
  std::string lang;
  for (const std::string& name : {std::string("English"), russian}) {
    lang += "%[" + name + "]]\r\nskipped\r\n";
    for (int i = 0; i < 58; ++i) lang += (name == russian ? "R" : "E") + std::to_string(i) + "\r\n";
  }
  WriteHostFile(game->packages / "lang.txt", lang);
  // Each name is typed in a different case from the one the package uses: lowercase, uppercase,
  // then lowercase again.
  const auto run = Run({"--components", "карты", "--language", "РУССКИЙ", "--files-language", "русский"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Says("[R4] R5")) << run.output;
  std::string text = "(missing)";
  for (const auto& [name, content] : LodContents(game->BitmapLodFile()))
    if (name == "MAPS.TXT") text = content;
  EXPECT_EQ(text, "russian maps");
}

TEST_F(CommandLine, AFailingComponentGivesStatusOne) {
  MakeGame();
  auto broken = Component("Broken", "ONE.TXT");
  // A REGEDIT section in the action script makes this component fail; the run still ends with
  // status 1 and a saved log.
  broken.action = std::string("[REGEDIT]\r\nSoftware\\Yrn\r\n\"Bad\"=dword:0000000A\r\n");
  game->AddPackage("broken.Yrn", broken);
  const auto run = Run({});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(run.Says("ended with an error")) << run.output;
  const auto log = game->SavedLog();
  // The log must have at least two lines before it is searched for the line that closes an
  // installation with an error.
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(std::find(log.begin(), log.end(), "End installing with error"), log.end());
}

TEST_F(CommandLine, NothingInstalledGivesStatusThree) {
  MakeGame();
  // A game without packages gives status 3, and the run writes nothing into the game.
  const auto none = Run({});
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(none.Says("no installation package (*.Yrn) in " + game->packages.string())) << none.output;
  ExpectGameUntouched();

  // Packages but no game folder known: the choice cannot go on, so the run is abandoned.
  TempDir other;
  // Built without its registry entry; the game's own key then gets an empty AppPath, so neither
  // source names the folder.
  GameFixture unregistered(other.path(), false);
  // The game's own key would name the folder too.
  WineRegistry(unregistered.prefix.string(), 1252)
      .OpenKey(RootKey::LocalMachine, GameFixture::GameKey, true)
      ->WriteString("AppPath", "");
  unregistered.AddPackage("one.Yrn", Component("First", "ONE.TXT"));
  ::setenv("WINEPREFIX", unregistered.prefix.c_str(), 1);
  std::string output;
  EXPECT_EQ(RunProgram({Cli}, unregistered.packages, &output), 3) << output;
  EXPECT_NE(output.find("use --game-dir"), std::string::npos);
  // A folder that is no game is a usage error; the real one is taken.
  EXPECT_EQ(RunProgram({Cli, "--game-dir", other.str()}, unregistered.packages, &output), 2) << output;
  // With the real game folder the choice goes on and the package installs, so status 0.
  EXPECT_EQ(RunProgram({Cli, "--game-dir", unregistered.game.string()}, unregistered.packages, &output), 0)
      << output;
  ::unsetenv("WINEPREFIX");
}

// Choosing Deutsch puts the GER-prefixed lists and action script in place of the plain ones, so
// TEXT.TXT gets the content of GERTEXT.TXT.
TEST_F(CommandLine, FilesLanguageSelectsThePrefixedFiles) {
  MakeGame();
  auto p = Component("Multi", "TEXT.TXT");
  p.languages = {"English(@@@)", "Deutsch(GER)"};
  p.files.push_back({"GERV3bitmap.txt", CrLf({"GERTEXT.TXT"})});
  p.files.push_back({"GERV3sprite.txt", ""});
  p.files.push_back({"GERaction.txt", "[INSTALL]\r\n"});
  p.files.push_back({"GERTEXT.TXT", "deutscher Text"});
  game->AddPackage("multi.Yrn", p);
  const auto run = Run({"--files-language", "deutsch"});
  EXPECT_EQ(run.status, 0) << run.output;
  std::string text = "(missing)";
  for (const auto& [name, content] : LodContents(game->BitmapLodFile()))
    if (name == "TEXT.TXT") text = content;
  EXPECT_EQ(text, "deutscher Text");
}

TEST_F(CommandLine, LanguageOptionPicksTheInterfaceTexts) {
  MakeGame();
  game->AddPackage("one.Yrn", Component("First", "ONE.TXT"));
  std::string lang;
  // Each line is the section's first letter plus its index, E0 to E57 and D0 to D57, so the output
  // shows which section the texts came from.
  for (const std::string name : {"English", "Deutsch"}) {
    lang += "%[" + name + "]]\r\nskipped\r\n";
    for (int i = 0; i < 58; ++i) lang += name.substr(0, 1) + std::to_string(i) + "\r\n";
  }
  WriteHostFile(game->packages / "lang.txt", lang);

  // Without --language the English texts are shown.
  const auto english = Run({});
  EXPECT_EQ(english.status, 0) << english.output;
  EXPECT_TRUE(english.Says("[E4] E5")) << english.output;
  const auto german = Run({"--language", "deutsch"});
  EXPECT_EQ(german.status, 0) << german.output;
  EXPECT_TRUE(german.Says("[D4] D5")) << german.output;
}

}  // namespace
