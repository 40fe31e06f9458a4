// Menu and desktop entries of the shortcuts: where they go, that the desktop reads them and starts
// the link with every name intact, and that they leave with their shortcut (rollback, uninstall).
// Written by the installer itself in a bare prefix, by Wine's menu builder in a real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer.h"
#include "install/ComponentTransaction.h"
#include "platform/Codepage.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "platform/WinePrefix.h"
#include "platform/WineRegistry.h"
#include "platform/WineRegistryFile.h"
#include "support/DemoSandbox.h"
#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "support/RealWinePrefix.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string StartMenuWin = "C:\\users\\root\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
const std::string ProgramsWin = StartMenuWin + "\\Programs";
const std::string DesktopWin = "C:\\users\\root\\Desktop";

// Every file and folder below a folder, with its content (folders and links marked).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) tree[rel] = "(link)";
    else if (it->is_directory()) tree[rel] = "(folder)";
    else tree[rel] = ReadHostFile(it->path());
  }
  return tree;
}

std::string Difference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [k, v] : b)
    if (!a.count(k)) out += " new:" + k;
    else if (a.at(k) != v) out += " changed:" + k;
  for (const auto& [k, v] : a)
    if (!b.count(k)) out += " gone:" + k;
  return out;
}

// What desktop-file-validate says; empty when the file is valid.
std::string ValidationProblems(const fs::path& file) {
  std::string out;
  const int rc = RunProgram({"desktop-file-validate", file.string()}, {}, &out);
  return rc == 0 && out.empty() ? std::string() : "exit " + std::to_string(rc) + ": " + out;
}

// The prefix and arguments with which the desktop starts an entry: `gio launch` reads it as every
// desktop does, and a stand-in `wine` on PATH writes down what it got.
std::vector<std::string> Launch(const fs::path& entry, const fs::path& scratch) {
  const fs::path bin = scratch / "launch-bin";
  const fs::path got = scratch / "launched.txt";
  fs::create_directories(bin);
  fs::remove(got);
  WriteHostFile(bin / "wine", "#!/bin/sh\nprintf '%s\\n' \"WINEPREFIX=$WINEPREFIX\" \"$@\" > \"$LAUNCHED.part\"\n"
                              "mv \"$LAUNCHED.part\" \"$LAUNCHED\"\n");
  fs::permissions(bin / "wine", fs::perms::owner_all);
  std::string out;
  const int rc = RunWithEnvironment({"/usr/bin/gio", "launch", entry.string()},
                                    {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"LAUNCHED", got.string()},
                                     {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                                    scratch, &out);
  if (rc != 0) return {"gio launch failed: " + out};
  // gio hands the program over and returns: its record arrives a moment later.
  for (int i = 0; i < 500 && !fs::exists(got); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> lines;
  std::string text = fs::exists(got) ? ReadHostFile(got) : "";
  for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(text.substr(s, e - s));
  return lines;
}

std::string ValueOf(const std::string& entry, const std::string& key) {
  const std::string text = ReadHostFile(entry);
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "(none)";
  const std::size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// A bare prefix in Wine's layout with the shell folders of tests/data, and the user's XDG folders,
// all below the test's folder. Entries are written by the installer itself.
class MenuEntryPrefix : public ::testing::Test {
 protected:
  void SetUp() override { MakePrefix(dir.path() / "prefix"); }

  void MakePrefix(const fs::path& where) {
    prefix = where;
    fs::create_directories(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    fs::create_directories(prefix / "drive_c/users/root/Desktop");
    fs::create_directories(prefix / "drive_c/users/root/AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
    fs::create_directories(prefix / "drive_c/Games/Valmora III");
    WriteHostFile(prefix / "drive_c/Games/Valmora III/Game.exe", "MZ");
    fs::copy_file(IB_TEST_DATA_DIR "/wine-prefix/user.reg", prefix / "user.reg");
    WriteHostFile(prefix / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n");
    fs::create_directories(home());
    files = std::make_unique<LinuxFileSystem>(prefix.string(), 1252);
    registry = std::make_unique<WineRegistry>(prefix.string(), 1252);
    shell = std::make_unique<LinuxShell>(*files, prefix.string());
    shell->EnableMenuEntries(*registry, false);
  }

  fs::path home() const { return dir.path() / "home"; }
  fs::path data() const { return home() / ".local/share"; }
  fs::path config() const { return home() / ".config"; }
  fs::path desktop() const { return prefix / "drive_c/users/root/Desktop"; }
  fs::path programs() const { return prefix / "drive_c/users/root/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"; }

  TempDir dir;
  ScopedEnv homeEnv{"HOME", (dir.path() / "home").string()};
  ScopedEnv dataEnv{"XDG_DATA_HOME", (dir.path() / "home/.local/share").string()};
  ScopedEnv configEnv{"XDG_CONFIG_HOME", (dir.path() / "home/.config").string()};
  fs::path prefix;
  std::unique_ptr<LinuxFileSystem> files;
  std::unique_ptr<WineRegistry> registry;
  std::unique_ptr<LinuxShell> shell;
};

}  // namespace

TEST_F(MenuEntryPrefix, StartMenuAndDesktopLinksGetEntriesInWinesLayoutAndOthersNone) {
  fs::create_directories(programs() / "Yrn");
  ASSERT_TRUE(shell->CreateShortcut(ProgramsWin + "\\Yrn\\Play Yrn.lnk", "C:\\Games\\Valmora III\\Game.exe",
                                    "C:\\Games\\Valmora III\\"));
  const fs::path entry = data() / "applications/wine/Programs/Yrn/Play Yrn.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(ValidationProblems(entry), "");
  EXPECT_EQ(ValueOf(entry, "Name"), "Play Yrn");
  EXPECT_EQ(ValueOf(entry, "Type"), "Application");
  EXPECT_EQ(ValueOf(entry, "Path"), (prefix / "drive_c/Games/Valmora III").string());
  EXPECT_EQ(Launch(entry, dir.path()), (std::vector<std::string>{"WINEPREFIX=" + prefix.string(), "start", "/unix",
                                                                  (programs() / "Yrn/Play Yrn.lnk").string()}));
  // The sub-menus are named as Wine names them, and the .menu file puts the entry in the innermost.
  const fs::path directories = data() / "desktop-directories";
  for (const auto& [file, name] : std::vector<std::pair<std::string, std::string>>{
           {"wine-wine.directory", "Wine"}, {"wine-Programs.directory", "Programs"}, {"wine-Programs-Yrn.directory", "Yrn"}}) {
    ASSERT_TRUE(fs::is_regular_file(directories / file)) << file;
    EXPECT_EQ(ValidationProblems(directories / file), "") << file;
    EXPECT_EQ(ValueOf((directories / file).string(), "Name"), name);
  }
  const fs::path menu = config() / "menus/applications-merged/wine-Programs-Yrn-Play Yrn.menu";
  ASSERT_TRUE(fs::is_regular_file(menu));
  std::string out;
  EXPECT_EQ(RunProgram({"xmllint", "--noout", menu.string()}, {}, &out), 0) << out;
  const std::string menuText = ReadHostFile(menu);
  EXPECT_NE(menuText.find("<Directory>wine-Programs-Yrn.directory</Directory>\n    <Include>\n"
                          "      <Filename>wine-Programs-Yrn-Play Yrn.desktop</Filename>"),
            std::string::npos)
      << menuText;

  // On the desktop: one launcher beside the link, which desktops run only when it is executable.
  ASSERT_TRUE(shell->CreateShortcut(DesktopWin + "\\Play Yrn.lnk", "C:\\Games\\Valmora III\\Game.exe",
                                    "C:\\Games\\Valmora III\\"));
  const fs::path launcher = desktop() / "Play Yrn.desktop";
  ASSERT_TRUE(fs::is_regular_file(launcher));
  EXPECT_EQ(ValidationProblems(launcher), "");
  EXPECT_NE(fs::status(launcher).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(Launch(launcher, dir.path()).back(), (desktop() / "Play Yrn.lnk").string());

  // A link anywhere else is only a link.
  const auto homeBefore = Tree(home());
  const auto prefixBefore = Tree(prefix);
  ASSERT_TRUE(shell->CreateShortcut("C:\\Games\\Valmora III\\Play.lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
  EXPECT_EQ(Difference(homeBefore, Tree(home())), "");
  EXPECT_EQ(Difference(prefixBefore, Tree(prefix)), " new:drive_c/Games/Valmora III/Play.lnk");
}

// Whoever turned Wine's menu builder off gets no entries from the installer either.
TEST_F(MenuEntryPrefix, NoEntriesWhenWinesMenuBuilderIsTurnedOff) {
  struct Case {
    std::string overrides;                   // WINEDLLOVERRIDES
    std::optional<std::string> registryMode;  // HKCU\Software\Wine\DllOverrides "winemenubuilder.exe"
    bool entry;
  };
  const std::vector<Case> cases = {
      {"mscoree,mshtml=", std::nullopt, true},
      {"mscoree,winemenubuilder.exe=d", std::nullopt, false},
      {"winemenubuilder=;mshtml=b", std::nullopt, false},
      {"winemenubuilder.exe=b", std::nullopt, true},
      {"", "", false},
      {"", "builtin", true},
      {"winemenubuilder.exe=n,b", "", true},  // the environment decides over the prefix
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides + " / " + c.registryMode.value_or("(none)"));
    ScopedEnv overrides("WINEDLLOVERRIDES", c.overrides);
    registry->DeleteKey(RootKey::CurrentUser, "Software\\Wine\\DllOverrides");
    if (c.registryMode)
      registry->OpenKey(RootKey::CurrentUser, "Software\\Wine\\DllOverrides", true)->WriteString("winemenubuilder.exe", *c.registryMode);
    const std::string name = "Link " + std::to_string(++n);
    ASSERT_TRUE(shell->CreateShortcut(DesktopWin + "\\" + name + ".lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
    EXPECT_EQ(fs::exists(desktop() / (name + ".desktop")), c.entry);
  }
}

// Names and paths the desktop entry rules give a meaning to: each stays one argument, byte for
// byte, and runs nothing. The prefix's own path is awkward too.
TEST_F(MenuEntryPrefix, AwkwardNamesKeepEntriesValidAndThePathIntact) {
  fs::remove_all(prefix);
  MakePrefix(dir.path() / "a $HOME `id` 100% \"pre\\fix\"");
  const std::vector<std::string> names = {
      "Play Yrn",        "Say \"Hi\"",    "$HOME and ${PATH}", "`touch pwned`", "100% %f %%u", "It's; a & b | c > d",
      "#1 (best) ~x =y", " lead",         "Valmora\xAE III \xDC\xE9", "wine-Programs-x", "[Desktop Entry]",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string host = AnsiToUtf8(name, 1252);
    fs::create_directories(programs() / host);
    for (const std::string& folder : {ProgramsWin + "\\" + name, DesktopWin}) {
      ASSERT_TRUE(shell->CreateShortcut(folder + "\\" + name + ".lnk", "C:\\Games\\Valmora III\\Game.exe",
                                        "C:\\Games\\Valmora III\\"));
    }
    for (const auto& [entry, link] : std::vector<std::pair<fs::path, fs::path>>{
             {data() / "applications/wine/Programs" / host / (host + ".desktop"), programs() / host / (host + ".lnk")},
             {desktop() / (host + ".desktop"), desktop() / (host + ".lnk")}}) {
      ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
      EXPECT_EQ(ValidationProblems(entry), "") << entry;
      EXPECT_EQ(Launch(entry, dir.path()),
                (std::vector<std::string>{"WINEPREFIX=" + prefix.string(), "start", "/unix", link.string()}));
    }
    const fs::path menu = config() / "menus/applications-merged" / ("wine-Programs-" + host + "-" + host + ".menu");
    std::string out;
    EXPECT_EQ(RunProgram({"xmllint", "--noout", menu.string()}, {}, &out), 0) << out;
    EXPECT_EQ(ValidationProblems(data() / "desktop-directories" / ("wine-Programs-" + host + ".directory")), "");
  }
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) EXPECT_NE(e.path().filename(), "pwned");
}

// A component that fails takes its shortcuts' entries with it: what was there before stays, an
// entry it replaced or deleted comes back, the folders it made go once empty.
TEST_F(MenuEntryPrefix, RollbackOfAFailedComponentRemovesItsEntries) {
  // Another program's entry in the same sub-menu, and an earlier entry of the same name.
  fs::create_directories(programs() / "Yrn");
  ASSERT_TRUE(shell->CreateShortcut(ProgramsWin + "\\Yrn\\Other.lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
  ASSERT_TRUE(shell->CreateShortcut(DesktopWin + "\\Play Yrn.lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
  WriteHostFile(prefix / "drive_c/Games/Valmora III/yrn.txt", "");
  const auto homeBefore = Tree(home());
  const auto prefixBefore = Tree(prefix);

  ScriptedScreen screen;
  Installer ctx(*files, *registry, *shell, screen);
  ctx.state.GamePath() = "C:\\Games\\Valmora III\\";
  {
    ComponentTransaction component(ctx, "Yrn", "Yrn.Yrn");
    ASSERT_TRUE(ctx.fs.CreateDir(ProgramsWin + "\\Yrn Tools"));
    ASSERT_TRUE(ctx.fs.CreateDir(ProgramsWin + "\\Yrn Tools\\Sub"));
    ASSERT_TRUE(ctx.shell.CreateShortcut(ProgramsWin + "\\Yrn\\Play Yrn.lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
    ASSERT_TRUE(ctx.shell.CreateShortcut(ProgramsWin + "\\Yrn Tools\\Sub\\Editor.lnk", "C:\\Games\\Valmora III\\Game.exe", ""));
    ASSERT_TRUE(ctx.shell.CreateShortcut(DesktopWin + "\\Play Yrn.lnk", "C:\\Games\\Valmora III\\yrn.txt", ""));
    // A shortcut the component deletes loses its entry, until the component is taken back.
    ASSERT_TRUE(ctx.fs.DeleteFile(ProgramsWin + "\\Yrn\\Other.lnk"));
    EXPECT_FALSE(fs::exists(data() / "applications/wine/Programs/Yrn/Other.desktop"));
    EXPECT_FALSE(fs::exists(config() / "menus/applications-merged/wine-Programs-Yrn-Other.menu"));
    EXPECT_TRUE(fs::exists(data() / "applications/wine/Programs/Yrn Tools/Sub/Editor.desktop"));
    EXPECT_TRUE(fs::exists(config() / "menus/applications-merged/wine-Programs-Yrn-Play Yrn.menu"));
    EXPECT_NE(Difference(homeBefore, Tree(home())), "");
    // No commit: the component failed.
  }
  EXPECT_EQ(Difference(homeBefore, Tree(home())), "");
  std::map<std::string, std::string> prefixNow = Tree(prefix);
  for (auto it = prefixNow.begin(); it != prefixNow.end();) it = it->first.find("yrnlogs") != std::string::npos ? prefixNow.erase(it) : std::next(it);
  EXPECT_EQ(Difference(prefixBefore, prefixNow), "");
}

// Uninstalling a component takes out its shortcuts and their entries; listing says they are there.
// The demo's packages put one shortcut on the desktop and one in the Start Menu.
TEST(MenuEntriesOfTheDemo, UninstallRemovesTheEntriesWithTheShortcuts) {
  TempDir dir;
  DemoSandbox demo(dir.path());
  const fs::path prefix = dir.path() / "sandbox/prefix";
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  const auto homeBefore = Tree(home);
  const auto cli = [&](std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {IB_BUILD_DIR "/src/cli/installbulwix-cli", "--files-language", "Deutsch"});
    return RunWithEnvironment(args,
                              {{"WINEPREFIX", prefix.string()}, {"HOME", home.string()}, {"TMPDIR", demo.Scratch().string()},
                               {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}},
                              dir.path() / "sandbox/packages", out);
  };
  std::string out;
  ASSERT_EQ(cli({}, &out), 0) << out;
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.path().extension() == ".desktop") entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 2u) << out;
  for (const fs::path& e : entries) EXPECT_EQ(ValidationProblems(e), "") << e;
  EXPECT_TRUE(fs::exists(home / "data/applications/wine/Programs/Yrn/Yrn Readme.desktop"));
  EXPECT_TRUE(fs::exists(prefix / "drive_c/users/root/Desktop/Yrn Readme.desktop"));

  ASSERT_EQ(cli({"--list-installed"}, &out), 0) << out;
  EXPECT_NE(out.find("2 shortcuts (.lnk)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 menu entries of the shortcuts\n"), std::string::npos) << out;
  // Each title is the line before its package line; the newest is taken out first.
  std::vector<std::string> titles;
  for (std::size_t at = 0; (at = out.find("\n  package: ", at)) != std::string::npos; ++at) {
    const std::size_t start = at == 0 ? 0 : out.rfind('\n', at - 1) + 1;
    titles.push_back(out.substr(start, at - start));
  }
  ASSERT_EQ(titles.size(), 2u) << out;
  ASSERT_EQ(cli({"--uninstall", titles[1]}, &out), 0) << out;
  ASSERT_EQ(cli({"--uninstall", titles[0]}, &out), 0) << out;
  for (const fs::path& e : entries) EXPECT_FALSE(fs::exists(e)) << e;
  EXPECT_EQ(Difference(homeBefore, Tree(home)), "");
}

// With Wine: its own menu builder makes the entry, and it goes when the component is rolled back.
TEST(MenuEntriesThroughWine, TheMenuBuildersEntryAppearsValidatesAndLeavesWithTheShortcut) {
  if (!RealWinePrefix::WineInstalled()) GTEST_SKIP() << "Wine is not installed";
  RealWinePrefix& wine = RealWinePrefix::Shared();
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : wine.Environment()) env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
  const fs::path home = wine.home();
  const fs::path data = home / ".local/share";
  const int codePage = AnsiCodePageOfPrefix(wine.prefix().string());
  LinuxFileSystem files(wine.prefix().string(), codePage);
  WineRegistry registry(wine.prefix().string(), codePage);
  LinuxShell shell(files, wine.prefix().string());
  shell.EnableMenuEntries(registry);
  auto key = registry.OpenKey(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false);
  ASSERT_TRUE(key);
  const std::string programs = key->ReadString("Programs").value_or("");
  const std::string desktopWin = key->ReadString("Desktop").value_or("");
  ASSERT_FALSE(programs.empty());
  const fs::path desktop = fs::canonical(files.ToHost(desktopWin));
  const auto homeBefore = Tree(home);

  ScriptedScreen screen;
  Installer ctx(files, registry, shell, screen);
  fs::create_directories(wine.prefix() / "drive_c/Games/Valmora III");
  ctx.state.GamePath() = "C:\\Games\\Valmora III\\";
  {
    ComponentTransaction component(ctx, "Yrn", "Yrn.Yrn");
    ASSERT_TRUE(ctx.fs.CreateDir(programs + "\\Yrn Wine"));
    ASSERT_TRUE(ctx.shell.CreateShortcut(programs + "\\Yrn Wine\\Notes.lnk", "C:\\windows\\notepad.exe", "C:\\windows\\"));
    // A document has no icon of its own: the menu builder must not wait for one.
    WriteHostFile(wine.prefix() / "drive_c/Games/Valmora III/ReadMe.txt", "read me");
    ASSERT_TRUE(ctx.shell.CreateShortcut(desktopWin + "\\Notes.lnk", "C:\\Games\\Valmora III\\ReadMe.txt",
                                         "C:\\Games\\Valmora III\\"));
    const fs::path entry = data / "applications/wine/Programs/Yrn Wine/Notes.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(ValidationProblems(entry), "");
    // Wine's own entry runs the link through Wine, not through the installer's wine start line.
    EXPECT_EQ(ValueOf(entry.string(), "Exec").find("start /unix"), std::string::npos) << ReadHostFile(entry);
    EXPECT_TRUE(fs::exists(home / ".config/menus/applications-merged/wine-Programs-Yrn Wine-Notes.menu"));
    ASSERT_TRUE(fs::is_regular_file(desktop / "Notes.desktop"));
    EXPECT_EQ(ValidationProblems(desktop / "Notes.desktop"), "");
    EXPECT_EQ(ValueOf((desktop / "Notes.desktop").string(), "Exec").find("start /unix"), std::string::npos)
        << ReadHostFile(desktop / "Notes.desktop");
    // The menu builder's server may still hold the prefix: a registry value goes in all the same
    // (through Wine), and is taken out again with the rest.
    auto mine = ctx.registry.OpenKey(RootKey::CurrentUser, "Software\\Yrn Wine", true);
    ASSERT_TRUE(mine);
    mine->WriteString("Notes", "yes");
    EXPECT_NE(wine.RegQuery("HKCU\\Software\\Yrn Wine", "Notes").find("yes"), std::string::npos);
  }
  EXPECT_EQ(wine.RegQuery("HKCU\\Software\\Yrn Wine"), "");
  // The links, entries, sub-menus and icons are gone; so is what Wine made for them.
  EXPECT_EQ(Difference(homeBefore, Tree(home)), "");
  EXPECT_FALSE(fs::exists(desktop / "Notes.lnk"));
  wine.EndServer();
  EXPECT_EQ(winereg::RunningServerFolder(wine.prefix().string()), "");
}

// While a server of another Wine build holds the prefix, the wine on PATH does not talk to it: the
// menu builder runs through the wine beside that server, and the entry is still Wine's own.
TEST(MenuEntriesThroughWine, AServerOfAnotherBuildGetsItsEntriesFromTheWineBesideIt) {
  if (!RealWinePrefix::WineInstalled()) GTEST_SKIP() << "Wine is not installed";
  RealWinePrefix& wine = RealWinePrefix::Shared();
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : wine.Environment()) env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
  const fs::path data = wine.home() / ".local/share";
  const int codePage = AnsiCodePageOfPrefix(wine.prefix().string());
  LinuxFileSystem files(wine.prefix().string(), codePage);
  WineRegistry registry(wine.prefix().string(), codePage);
  LinuxShell shell(files, wine.prefix().string());
  shell.EnableMenuEntries(registry);
  const std::string programs =
      registry.OpenKey(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false)
          ->ReadString("Programs")
          .value_or("");
  ASSERT_FALSE(programs.empty());

  RealWinePrefix::BusyProgram busy(wine);
  ASSERT_NE(winereg::RunningServerFolder(wine.prefix().string()), "");
  TempDir onPath;
  MismatchedWine(onPath.path());
  ScriptedScreen screen;
  Installer ctx(files, registry, shell, screen);
  fs::create_directories(wine.prefix() / "drive_c/Games/Valmora III");
  ctx.state.GamePath() = "C:\\Games\\Valmora III\\";
  {
    ScopedEnv path("PATH", onPath.str() + ":" + ::getenv("PATH"));
    ComponentTransaction component(ctx, "Yrn", "Yrn.Yrn");
    ASSERT_TRUE(ctx.fs.CreateDir(programs + "\\Yrn Build"));
    ASSERT_TRUE(ctx.shell.CreateShortcut(programs + "\\Yrn Build\\Notes.lnk", "C:\\windows\\notepad.exe", "C:\\windows\\"));
    const fs::path entry = data / "applications/wine/Programs/Yrn Build/Notes.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(ValueOf(entry.string(), "Exec").find("start /unix"), std::string::npos) << ReadHostFile(entry);
    EXPECT_EQ(WineRuns(onPath.path()), 1);
  }
  EXPECT_FALSE(fs::exists(data / "applications/wine/Programs/Yrn Build/Notes.desktop"));
  wine.EndServer();
}
