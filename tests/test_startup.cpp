// The main form's start-up (registry, free space, folders) and the saving of the installation log.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/MainForm.h"
#include "support/InstallerFixture.h"

namespace fs = std::filesystem;

namespace {

// Joins the gtest fixture with MachineFixture, which supplies the registry maps machine and user,
// the host folders, Start, Put and screen. Lines copies the installation log out of the
// installer's state.
struct Startup : ::testing::Test, MachineFixture {
  static std::vector<std::string> Lines(const Installer& ctx) { return ctx.state.InstallLog.Lines(); }
};

// Scans the whole log for an exact match, for lines whose position shifts from case to case.
bool HasLine(const Installer& ctx, const std::string& line) {
  for (const auto& l : ctx.state.InstallLog.Lines())
    if (l == line) return true;
  return false;
}

}  // namespace

// With both AppPath and Yrn_Version in the modification key, the log has exactly seven lines and
// no "Version: - New Install" line.
TEST_F(Startup, ModificationKeyGivesGameFolderVersionAndLogInOrder) {
  machine[ModKey]["AppPath"] = GameWin;
  machine[ModKey]["Yrn_Version"] = "3.58f";
  // Two leftovers of an earlier run, in mixed letter case, and one unrelated file. Only the
  // leftovers may be removed.
  Put(game / "InstallYrn.temp" / "V3bitmap.txt", "old");
  Put(game / "InstallYrn.temp" / "ACTION.TXT", "old");
  Put(game / "InstallYrn.temp" / "keep.txt", "mine");
  // The current folder is packages, which is not the game folder, so StartDir is that folder seen
  // through drive Z: and StartedInGameFolder stays false.
  ScopedCwd cwd(packages);
  Installer& ctx = Start();
  TInstallBulwix form(ctx);

  const auto& st = ctx.state;
  EXPECT_EQ(ctx.mainForm, &form);
  EXPECT_EQ(ctx.Informer1, &form.Informer1);
  EXPECT_EQ(st.MessageTable.size(), MessageCount);
  EXPECT_EQ(st.InstalledVersion, "3.58f");
  EXPECT_EQ(form.Caption, ctx.Msg(1) + "3.58f");
  EXPECT_EQ(st.PackageTable.GamePath, GameWin);
  // TempPath is GamePath followed by "InstallYrn.temp\", so GamePath has to end in a backslash.
  EXPECT_EQ(st.TempPath, std::string(GameWin) + "InstallYrn.temp\\");
  EXPECT_EQ(st.ProgramsPath, "C:\\users\\me\\Start Menu\\Programs\\");
  EXPECT_EQ(st.DesktopPath, "C:\\users\\me\\Desktop\\");
  EXPECT_EQ(st.LocaleCode, "00000409");
  EXPECT_TRUE(st.Proceed);
  EXPECT_EQ(st.ProgressTotal, 0u);
  EXPECT_EQ(st.StartDir, "Z:" + WinOf(packages));
  EXPECT_FALSE(st.StartedInGameFolder);

  const auto lines = Lines(ctx);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "InstallBulwix Ver 2.0");
  EXPECT_EQ(lines[1], "Lang.: 00000409");
  // rfind with position 0 is a starts-with test. Time and free space vary, so only their prefixes
  // are checked.
  EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("Freespace: ", 0), 0u);
  // substr(11) skips "Freespace: ", which is 11 characters. stoull throws on a value that is not a
  // number, and the test then fails.
  EXPECT_GT(std::stoull(lines[3].substr(11)), 0u);
  EXPECT_EQ(lines[4], "Installpath: C:\\Games\\Valmora III\\");
  EXPECT_EQ(lines[5], "Programs: C:\\users\\me\\Start Menu\\Programs\\");
  EXPECT_EQ(lines[6], "Desktop: C:\\users\\me\\Desktop\\");

  // UPDATE is made, the leftovers of an earlier run go (in any letter case), other files stay.
  EXPECT_TRUE(fs::is_directory(game / "UPDATE"));
  EXPECT_FALSE(fs::exists(game / "InstallYrn.temp" / "V3bitmap.txt"));
  EXPECT_FALSE(fs::exists(game / "InstallYrn.temp" / "ACTION.TXT"));
  EXPECT_TRUE(fs::exists(game / "InstallYrn.temp" / "keep.txt"));
}

// The registry files of a real win64 prefix: the modification's key holds a version but no path,
// the game's key the folder.
TEST_F(Startup, ShippedPrefixWithVersionButNoPath) {
  shipped = true;
  Installer& ctx = Start();
  TInstallBulwix form(ctx);
  const auto& st = ctx.state;
  EXPECT_EQ(st.InstalledVersion, "3.58f");
  EXPECT_EQ(form.Caption, ctx.Msg(1) + "3.58f");
  EXPECT_EQ(st.LocaleCode, "00000409");
  EXPECT_EQ(st.ProgramsPath, "C:\\users\\root\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\");
  EXPECT_EQ(st.DesktopPath, "C:\\users\\root\\Desktop\\");
  EXPECT_TRUE(HasLine(ctx, std::string("Installpath: ") + GameWin));
  EXPECT_EQ(st.PackageTable.GamePath, GameWin);
}

// A package may make the modification's key without "AppPath" (or leave a stale one): the game's
// own key still gives the folder, and the version stays the modification's.
TEST_F(Startup, ModificationKeyWithoutUsablePathReadsTheGameKey) {
  // Three modification keys that give no usable folder: no AppPath at all, an empty one, and a
  // folder without the game. In each, the folder comes from the game key.
  const std::vector<std::optional<std::string>> paths = {std::nullopt, "", "C:\\Games\\"};
  for (const auto& appPath : paths) {
    SCOPED_TRACE(appPath.value_or("(none)"));
    // Each pass starts from an empty modification key so that the previous pass's AppPath cannot
    // carry over.
    machine[ModKey].clear();
    if (appPath) machine[ModKey]["AppPath"] = *appPath;
    machine[ModKey]["Yrn_Version"] = "3.58f";
    Installer& ctx = Start();
    TInstallBulwix form(ctx);
    EXPECT_EQ(ctx.state.PackageTable.GamePath, GameWin);
    EXPECT_EQ(ctx.state.TempPath, std::string(GameWin) + "InstallYrn.temp\\");
    EXPECT_EQ(ctx.state.InstalledVersion, "3.58f");
    EXPECT_TRUE(HasLine(ctx, std::string("Installpath: ") + GameWin));
    // A version in the modification key means the run is not a new install, so the log gets no
    // "Version:" line.
    EXPECT_FALSE(HasLine(ctx, "Version: - New Install"));
  }
}

// Without Yrn_Version, the installed version is message 0 of the table, not an empty string. The
// run still counts as an update.
TEST_F(Startup, ModificationKeyWithoutVersionAssumesTheDefaultVersion) {
  machine[ModKey]["AppPath"] = GameWin;
  Installer& ctx = Start();
  TInstallBulwix form(ctx);
  EXPECT_EQ(ctx.state.InstalledVersion, ctx.Msg(0));
  EXPECT_EQ(form.Caption, ctx.Msg(1) + ctx.Msg(0));
  EXPECT_FALSE(HasLine(ctx, "Version: - New Install"));
}

TEST_F(Startup, GameKeyAloneIsANewInstall) {
  Installer& ctx = Start();
  TInstallBulwix form(ctx);
  EXPECT_EQ(ctx.state.PackageTable.GamePath, GameWin);
  EXPECT_EQ(ctx.state.InstalledVersion, "");
  EXPECT_EQ(form.Caption, "InstallBulwix");
  const auto lines = Lines(ctx);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Version: - New Install");
  EXPECT_EQ(lines[2], "Lang.: 00000409");
}

// A registry path that names no game folder falls back to the temporary folder; the log still
// shows the value as read.
TEST_F(Startup, UnusableAppPathFallsBackToTheTemporaryFolder) {
  // Each path is rejected for a different reason. The second case shows that a missing final
  // backslash is enough to reject an otherwise correct folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"folder without the game", "C:\\Games\\"},
      {"no final backslash", "C:\\Games\\Valmora III"},
      {"unmapped drive", "Q:\\Valmora III\\"},
      {"empty", ""},
  };
  for (const auto& [what, appPath] : cases) {
    SCOPED_TRACE(what);
    machine[GameKey]["AppPath"] = appPath;
    Installer& ctx = Start();
    TInstallBulwix form(ctx);
    EXPECT_EQ(ctx.state.PackageTable.GamePath, TempWin());
    EXPECT_EQ(ctx.state.TempPath, TempWin() + "InstallYrn.temp\\");
    // The log records the raw registry value, so the empty case logs exactly "Installpath: ".
    EXPECT_TRUE(HasLine(ctx, "Installpath: " + appPath));
    // The UPDATE folder is created in the temporary folder, because that is where the game path
    // now points.
    EXPECT_TRUE(fs::is_directory(temp / "UPDATE"));
  }
}

TEST_F(Startup, NothingInTheRegistry) {
  machine.clear();
  user.clear();
  Installer& ctx = Start();
  TInstallBulwix form(ctx);
  const auto& st = ctx.state;
  EXPECT_EQ(st.PackageTable.GamePath, TempWin());
  EXPECT_EQ(st.ProgramsPath, "\\");
  EXPECT_EQ(st.DesktopPath, "\\");
  EXPECT_EQ(st.LocaleCode, "");
  EXPECT_EQ(st.InstalledVersion, "");
  const auto lines = Lines(ctx);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Version: - New Install");
  EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);  // no "Lang.: " line
  EXPECT_TRUE(HasLine(ctx, "Installpath: "));
}

TEST_F(Startup, ZeroFreeSpaceInstallsFromCdIntoTheTemporaryFolder) {
  machine[ModKey]["AppPath"] = GameWin;  // a valid game folder does not matter
  Installer& ctx = Start(/*fullDrive=*/true);
  TInstallBulwix form(ctx);
  const auto lines = Lines(ctx);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "Freespace: 0");
  EXPECT_EQ(lines[4], "Installpath: C:\\Games\\Valmora III\\");
  EXPECT_EQ(lines[7], "Installing from CD");
  EXPECT_EQ(ctx.state.PackageTable.GamePath, TempWin());
  EXPECT_EQ(ctx.state.TempPath, TempWin() + "InstallYrn.temp\\");
}

// StartDir has no trailing backslash and differs in case from the registry path, yet the two are
// still taken as the same folder. GamePath keeps the registry's spelling.
TEST_F(Startup, StartedInTheGameFolderIgnoresLetterCase) {
  machine[ModKey]["AppPath"] = "c:\\GAMES\\valmora iii\\";
  ScopedCwd cwd(game);
  Installer& ctx = Start();
  TInstallBulwix form(ctx);
  EXPECT_EQ(ctx.state.StartDir, "C:\\Games\\Valmora III");
  EXPECT_EQ(ctx.state.PackageTable.GamePath, "c:\\GAMES\\valmora iii\\");
  EXPECT_TRUE(ctx.state.StartedInGameFolder);
}

// The game sits at the root of C:, and the start folder equals GamePath. Even so,
// StartedInGameFolder stays false.
TEST_F(Startup, StartedAtADriveRootIsNeverTheGameFolder) {
  MakeGame(driveC);
  machine[ModKey]["AppPath"] = "C:\\";
  ScopedCwd cwd(driveC);
  Installer& ctx = Start();
  TInstallBulwix form(ctx);
  EXPECT_EQ(ctx.state.PackageTable.GamePath, "C:\\");
  EXPECT_EQ(ctx.state.StartDir, "C:\\");
  EXPECT_FALSE(ctx.state.StartedInGameFolder);
}

// No entry may contain '@'. Every entry except 13, 34 and 44 must be non-empty.
TEST(MessageTable, HasEveryEntryAndNoLanguageFileMarks) {
  const auto table = DefaultMessageTable();
  ASSERT_EQ(table.size(), MessageCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].find('@'), std::string::npos) << i;
    if (i != 13 && i != 34 && i != 44) {
      EXPECT_FALSE(table[i].empty()) << i;
    }
  }
}

// Saving the log when the main form closes.
struct LogSaving : Startup {
  // The expected log folder in lower case. UsesTheLogFolderInAnyLetterCase checks that this path
  // is not created when another spelling exists.
  fs::path logs = game / "yrnlogs";
  Installer& StartInGame() {
    machine[ModKey]["AppPath"] = GameWin;
    return Start();
  }
  // The action starts as Hide. FormClose must not set it to None, which would refuse the close.
  static void Close(TInstallBulwix& form) {
    CloseAction action = CloseAction::Hide;
    form.FormClose(action);
    EXPECT_NE(action, CloseAction::None);
  }
};

TEST_F(LogSaving, WritesTheFirstFreeNumberWithCrLf) {
  struct Case {
    std::vector<int> present;
    int expected;
  };
  // The chosen number is the first gap, not the highest plus one. With {1, 3} present it is 2, and
  // with only {2} present it is 1.
  for (const Case& c : {Case{{}, 1}, Case{{1, 2}, 3}, Case{{2}, 1}, Case{{1, 3}, 2}}) {
    fs::remove_all(logs);
    for (int n : c.present) Put(logs / ("YrnDebug" + std::to_string(n) + ".txt"), "old");
    Installer& ctx = StartInGame();
    TInstallBulwix form(ctx);
    // Logs one more line so the test can check that the saved file ends with it.
    ctx.Log("last line");
    Close(form);
    const fs::path saved = logs / ("YrnDebug" + std::to_string(c.expected) + ".txt");
    ASSERT_TRUE(fs::exists(saved)) << c.expected;
    std::string expected;
    for (const auto& line : ctx.state.InstallLog.Lines()) expected += line + "\r\n";
    EXPECT_EQ(ReadHostFile(saved), expected);
    EXPECT_EQ(ctx.state.SavedLogPath, std::string(GameWin) + "yrnlogs\\YrnDebug" + std::to_string(c.expected) + ".txt");
    // The value 11 is the length of "last line\r\n", so the line must be the very end of the file.
    EXPECT_EQ(expected.rfind("last line\r\n"), expected.size() - 11);
    // Logs that already exist keep their contents.
    for (int n : c.present) EXPECT_EQ(ReadHostFile(logs / ("YrnDebug" + std::to_string(n) + ".txt")), "old");
    EXPECT_TRUE(screen.boxes.empty());
    EXPECT_TRUE(screen.browsePrompts.empty());
  }
}

// The existing "YrnLogs" folder is reused and no lower-case "yrnlogs" folder is made. Its
// YRNDEBUG1.TXT counts as taken, so the new file is number 2, written in the code's own spelling.
TEST_F(LogSaving, UsesTheLogFolderInAnyLetterCase) {
  Put(game / "YrnLogs" / "YRNDEBUG1.TXT", "old");
  Installer& ctx = StartInGame();
  TInstallBulwix form(ctx);
  Close(form);
  EXPECT_FALSE(fs::exists(logs));
  EXPECT_TRUE(fs::exists(game / "YrnLogs" / "YrnDebug2.txt"));
  EXPECT_EQ(ReadHostFile(game / "YrnLogs" / "YRNDEBUG1.TXT"), "old");
}

// After the second close, LogSaved still holds and there is no YrnDebug2.txt, so the log was
// written only once.
TEST_F(LogSaving, IsSavedOnceWhenTheFormClosesTwice) {
  Installer& ctx = StartInGame();
  TInstallBulwix form(ctx);
  Close(form);
  Close(form);
  EXPECT_TRUE(form.LogSaved());
  EXPECT_TRUE(fs::exists(logs / "YrnDebug1.txt"));
  EXPECT_FALSE(fs::exists(logs / "YrnDebug2.txt"));
}

// The game folder cannot take the log: a folder stands where the file should go.
TEST_F(LogSaving, FailedWriteAsksForAFolderAndKeepsTheNumber) {
  // A folder named YrnDebug1.txt makes the write fail without taking up number 1.
  fs::create_directories(logs / "YrnDebug1.txt");
  Put(packages / "YrnDebug1.txt", "taken");  // replaced: the number comes from yrnlogs
  Installer& ctx = StartInGame();
  TInstallBulwix form(ctx);
  // Queues the folder that the browse prompt will return.
  screen.Browse("Z:" + WinOf(packages));
  Close(form);
  ASSERT_EQ(screen.browsePrompts.size(), 1u);
  EXPECT_EQ(screen.browsePrompts[0], ctx.Msg(7));
  // The file at the chosen folder was overwritten and now starts with the log's first line.
  EXPECT_EQ(ReadHostFile(packages / "YrnDebug1.txt").rfind("InstallBulwix Ver 2.0\r\n", 0), 0u);
  EXPECT_EQ(ctx.state.SavedLogPath, "Z:" + WinOf(packages) + "\\YrnDebug1.txt");
  EXPECT_TRUE(screen.boxes.empty());
}

// No answer is queued, so the prompt acts as cancelled. The log is dropped without any message
// box.
TEST_F(LogSaving, FailedWriteAndCancelledBrowserLoseTheLogQuietly) {
  fs::create_directories(logs / "YrnDebug1.txt");
  Installer& ctx = StartInGame();
  TInstallBulwix form(ctx);
  Close(form);
  EXPECT_EQ(screen.browsePrompts.size(), 1u);
  EXPECT_TRUE(screen.boxes.empty());
}

// Both targets are folders, so both writes fail. A single box with caption message 3 names the
// file, and SavedLogPath stays empty.
TEST_F(LogSaving, FailedWriteToTheChosenFolderIsReported) {
  fs::create_directories(logs / "YrnDebug1.txt");
  fs::create_directories(packages / "YrnDebug1.txt");
  Installer& ctx = StartInGame();
  TInstallBulwix form(ctx);
  screen.Browse("Z:" + WinOf(packages));
  Close(form);
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_NE(screen.boxes[0].text.find("YrnDebug1.txt"), std::string::npos);
  EXPECT_EQ(screen.boxes[0].caption, ctx.Msg(3));
  // LogSaved is true even after the failure, so a later close makes no further attempt.
  EXPECT_TRUE(form.LogSaved());
  EXPECT_EQ(ctx.state.SavedLogPath, "");
}

TEST_F(LogSaving, WithoutGameFolderTheUserChoosesOne) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "drive root chosen");
    // Removes the previous pass's file so that the cancelled pass can show that nothing was
    // written.
    fs::remove(driveC / "YrnDebug1.txt");
    Installer& ctx = StartInGame();
    TInstallBulwix form(ctx);
    // Clears GamePath after start-up, leaving the rest of the state as the start-up set it.
    ctx.state.PackageTable.GamePath.clear();  // as the component choice leaves it without a game
    ScopedCwd cwd(packages);
    screen.Browse(cancel ? std::nullopt : std::optional<std::string>("C:\\"));
    Close(form);
    ASSERT_EQ(screen.browsePrompts.size(), 1u);
    EXPECT_EQ(screen.browsePrompts[0], ctx.Msg(8));
    EXPECT_EQ(fs::exists(driveC / "YrnDebug1.txt"), !cancel);
    EXPECT_FALSE(fs::exists(logs / "YrnDebug1.txt"));
    EXPECT_TRUE(screen.boxes.empty());
  }
}
