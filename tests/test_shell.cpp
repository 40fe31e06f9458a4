#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "support/GameFixture.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A prefix with a c: drive holding the game, the user's desktop and Start-menu programs.
struct ShellPrefix : ::testing::Test {
  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path driveC = prefix / "drive_c";
  fs::path game = driveC / "Games" / "Valmora III";
  fs::path desktop = driveC / "users" / "root" / "Desktop";
  fs::path programs = driveC / "users" / "root" / "Start Menu" / "Programs";
  void SetUp() override {
    fs::create_directories(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_directories(game / "Docs");
    fs::create_directories(driveC / "Games" / "Valmora\xC2\xAE III");  // ® on the host is UTF-8
    fs::create_directories(desktop);
    fs::create_directories(programs);
    WriteHostFile(game / "Game.exe", std::string(1000, 'M'));
    WriteHostFile(game / "Setup.Bat", "@echo off\r\n");
  }
};

}  // namespace

TEST_F(ShellPrefix, ShortcutsReadBackWithTheirTargetAndWorkingFolder) {
  struct Case {
    std::string link, target, folder;  // Windows paths, CP1252
    fs::path file;                     // where the link must land
    std::string shownTarget, shownFolder, attributes;
  };
  const std::vector<Case> cases = {
      {"C:\\users\\root\\Desktop\\Valmora III.lnk", "C:\\Games\\Valmora III\\Game.exe", "C:\\Games\\Valmora III\\",
       desktop / "Valmora III.lnk", "C:\\Games\\Valmora III\\Game.exe", "C:\\Games\\Valmora III\\", "0x00000020"},
      // An empty program group leaves two backslashes: the link goes straight into Programs.
      {"C:\\users\\root\\Start Menu\\Programs\\\\Setup.lnk", "C:\\games\\VALMORA III\\Setup.Bat",
       "C:\\games\\VALMORA III\\", programs / "Setup.lnk", "C:\\games\\VALMORA III\\Setup.Bat",
       "C:\\games\\VALMORA III\\", "0x00000020"},
      // A folder as the target is its own working folder.
      {"C:\\users\\root\\Desktop\\Folder.lnk", "C:\\Games\\Valmora III\\Docs\\", "C:\\Games\\Valmora III\\Docs\\",
       desktop / "Folder.lnk", "C:\\Games\\Valmora III\\Docs\\", "C:\\Games\\Valmora III\\Docs\\", "0x00000010"},
      {"C:\\users\\root\\Desktop\\Editor \xAE.lnk", "C:\\Games\\Valmora\xAE III\\Editor.exe",
       "C:\\Games\\Valmora\xAE III\\", desktop / "Editor \xC2\xAE.lnk",
       "C:\\Games\\Valmora\xC2\xAE III\\Editor.exe", "C:\\Games\\Valmora\xC2\xAE III\\", "0x00000000"},
  };
  LinuxFileSystem lfs(prefix.string(), 1252);
  LinuxShell shell(lfs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_TRUE(shell.CreateShortcut(c.link, c.target, c.folder));
    ASSERT_TRUE(fs::is_regular_file(c.file));
    const auto info = LinkInfo(c.file);
    EXPECT_EQ(info.count("Local path") ? info.at("Local path") : "(none)", c.shownTarget);
    EXPECT_EQ(info.count("Working directory") ? info.at("Working directory") : "(none)", c.shownFolder);
    EXPECT_EQ(info.count("File attribute flags") ? info.at("File attribute flags") : "(none)", c.attributes);
    EXPECT_EQ(info.count("Command line arguments"), 0u);
    EXPECT_EQ(info.count("Icon location"), 0u);
  }
  EXPECT_EQ(LinkInfo(desktop / "Valmora III.lnk").at("File size"), "1000 bytes");
}

TEST_F(ShellPrefix, AShortcutReplacesAnExistingOneAndFailsWithoutItsFolder) {
  LinuxFileSystem lfs(prefix.string());
  LinuxShell shell(lfs);
  ASSERT_TRUE(shell.CreateShortcut("C:\\users\\root\\Desktop\\Valmora.lnk", "C:\\Games\\Old\\Game.exe", "C:\\Games\\Old\\"));
  ASSERT_TRUE(shell.CreateShortcut("C:\\users\\root\\desktop\\VALMORA.LNK", "C:\\Games\\Valmora III\\Game.exe",
                                   "C:\\Games\\Valmora III\\"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(desktop)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Valmora.lnk"});
  EXPECT_EQ(LinkInfo(desktop / "Valmora.lnk").at("Local path"), "C:\\Games\\Valmora III\\Game.exe");

  EXPECT_FALSE(shell.CreateShortcut("C:\\users\\root\\Start Menu\\Programs\\No Group\\Valmora.lnk",
                                    "C:\\Games\\Valmora III\\Game.exe", "C:\\Games\\Valmora III\\"));
  EXPECT_FALSE(fs::exists(programs / "No Group"));
  EXPECT_FALSE(shell.CreateShortcut("Q:\\Valmora.lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
}

namespace {

// Fake `wine` and `xdg-open` first on PATH: each writes its folder, arguments and WINEPREFIX, one a
// line, into the marker file, so the test sees exactly what was started, where and in which prefix.
struct ExecuteFixture : ShellPrefix {
  fs::path bin = dir.path() / "bin";
  fs::path marker = dir.path() / "started.txt";
  std::optional<std::string> savedPath;
  std::string startedPrefix;  // the WINEPREFIX the last started program saw
  void SetUp() override {
    ShellPrefix::SetUp();
    fs::create_directories(bin);
    const std::string script =
        "#!/bin/sh\n"
        "{ pwd -P; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; echo \"WINEPREFIX=${WINEPREFIX-}\"; }"
        " > \"$IB_MARKER.tmp\"\n"
        "mv \"$IB_MARKER.tmp\" \"$IB_MARKER\"\n";
    for (const char* name : {"wine", "xdg-open"}) {
      WriteHostFile(bin / name, script);
      fs::permissions(bin / name, fs::perms::owner_all);
    }
    if (const char* p = std::getenv("PATH")) savedPath = p;
    UsePath(bin.string() + ":/usr/bin:/bin");
    ::setenv("IB_MARKER", marker.c_str(), 1);
  }
  void TearDown() override {
    if (savedPath) ::setenv("PATH", savedPath->c_str(), 1);
    ::unsetenv("IB_MARKER");
  }
  static void UsePath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // The marker's lines once the started program has written them.
  std::vector<std::string> Started() {
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> lines;
    if (!fs::exists(marker)) return lines;
    const std::string text = ReadHostFile(marker);
    fs::remove(marker);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    if (!lines.empty()) {
      startedPrefix = lines.back().substr(std::string("WINEPREFIX=").size());
      lines.pop_back();
    }
    return lines;
  }
};

bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

TEST_F(ExecuteFixture, StartsWhatIsInThePrefixThroughWineAndTheRestThroughXdgOpen) {
  const std::string document = "Read me; $(touch pwned) `touch pwned2`.txt";
  WriteHostFile(game / "Docs" / document, "text");
  fs::create_directories(dir.path() / "outside");
  WriteHostFile(dir.path() / "outside" / "Notes.txt", "text");
  const std::string gameHost = fs::canonical(game).string();
  const std::string cwd = fs::canonical(dir.path()).string();
  const std::string outside = fs::canonical(dir.path() / "outside" / "Notes.txt").string();
  std::string outsideWin = "Z:" + outside;
  std::replace(outsideWin.begin(), outsideWin.end(), '/', '\\');
  const std::string wine = (bin / "wine").string();
  struct Case {
    std::string file, folder;
    std::vector<std::string> expected;  // folder, program, arguments
    bool inPrefix;                      // started with WINEPREFIX naming the prefix
  };
  const std::vector<Case> cases = {
      {"C:\\Games\\Valmora III\\Game.exe", "C:\\Games\\Valmora III\\",
       {gameHost, wine, "start", "/unix", gameHost + "/Game.exe"}, true},
      {"c:\\GAMES\\valmora iii\\SETUP.BAT", "C:\\Games\\Valmora III",
       {gameHost, wine, "start", "/unix", gameHost + "/Setup.Bat"}, true},
      // A bare name is found in the working folder.
      {"Game.exe", "C:\\Games\\Valmora III\\", {gameHost, wine, "start", "/unix", gameHost + "/Game.exe"}, true},
      // Found nowhere: Wine's own search path may know it.
      {"notepad.exe", "C:\\Games\\Valmora III\\", {gameHost, wine, "start", "notepad.exe"}, true},
      // A document on the prefix's drive opens with Wine's associations.
      {"C:\\Games\\Valmora III\\Docs\\" + document, "C:\\Games\\Valmora III\\",
       {gameHost, wine, "start", "/unix", gameHost + "/Docs/" + document}, true},
      // One outside every drive but the host's root opens as the desktop opens it.
      {outsideWin, "", {cwd, (bin / "xdg-open").string(), outside}, false},
      // No working folder, or a missing one: the current folder stays.
      {"C:\\Games\\Valmora III\\Docs\\" + document, "", {cwd, wine, "start", "/unix", gameHost + "/Docs/" + document}, true},
      {"C:\\Games\\Valmora III\\Game.exe", "C:\\Nowhere\\", {cwd, wine, "start", "/unix", gameHost + "/Game.exe"}, true},
  };
  ScopedCwd here(dir.path());
  ::setenv("WINEPREFIX", "/somewhere/else", 1);
  LinuxFileSystem lfs(prefix.string());
  LinuxShell shell(lfs, prefix.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.folder);
    ASSERT_TRUE(shell.Execute(c.file, c.folder));
    EXPECT_TRUE(NoChildLeft());  // nothing to reap later: the program was handed to init
    EXPECT_EQ(Started(), c.expected);
    EXPECT_EQ(startedPrefix, c.inPrefix ? prefix.string() : "/somewhere/else");
  }
  ::unsetenv("WINEPREFIX");
  // The name went over as one argument, never through a shell.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name != "pwned" && name != "pwned2") << e.path();
  }

  // Without Wine, documents anywhere open through xdg-open. Only our own folder is on PATH, so
  // that a Wine of the host is not found either.
  const fs::path noWine = dir.path() / "bin-without-wine";
  fs::create_directories(noWine);
  fs::copy_file(bin / "xdg-open", noWine / "xdg-open");
  fs::create_symlink(fs::canonical("/bin/mv"), noWine / "mv");
  UsePath(noWine.string());
  ASSERT_TRUE(shell.Execute("C:\\Games\\Valmora III\\Docs\\" + document, ""));
  EXPECT_EQ(Started(), (std::vector<std::string>{cwd, (noWine / "xdg-open").string(), gameHost + "/Docs/" + document}));
  EXPECT_FALSE(shell.Execute("notepad.exe", ""));
  EXPECT_FALSE(shell.Execute("C:\\Games\\Valmora III\\Game.exe", ""));
}

TEST_F(ExecuteFixture, ReportsWhatCannotBeStarted) {
  LinuxFileSystem lfs(prefix.string());
  LinuxShell shell(lfs);
  WriteHostFile(game / "Readme.txt", "text");
  EXPECT_FALSE(shell.Execute("C:\\Games\\Valmora III\\Missing.exe", "C:\\Games\\Valmora III\\"));
  EXPECT_FALSE(shell.Execute("C:\\Games\\Valmora III\\Missing.txt", ""));
  EXPECT_FALSE(shell.Execute("Q:\\Game.exe", ""));
  EXPECT_FALSE(shell.Execute("Docs\\Missing.exe", "C:\\Games\\Valmora III\\"));
  EXPECT_FALSE(shell.Execute("", ""));

  // Without wine or xdg-open on PATH nothing can start them.
  const fs::path empty = dir.path() / "empty-bin";
  fs::create_directories(empty);
  UsePath(empty.string());
  EXPECT_FALSE(shell.Execute("C:\\Games\\Valmora III\\Game.exe", "C:\\Games\\Valmora III\\"));
  EXPECT_FALSE(shell.Execute("C:\\Games\\Valmora III\\Readme.txt", "C:\\Games\\Valmora III\\"));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(NoChildLeft());
}
