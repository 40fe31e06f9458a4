// What Wine itself reads back of the installer's work, in a real prefix made with wineboot.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/ActionScript.h"
#include "install/ComponentTransaction.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "platform/WineClient.h"
#include "platform/WineRegistry.h"
#include "platform/WineRegistryFile.h"
#include "support/InstallerFixture.h"
#include "support/RealWinePrefix.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealWinePrefix::WineInstalled()) GTEST_SKIP() << "Wine is not installed (scripts/setup-deps --tests)";
  }
  void TearDown() override {
    if (RealWinePrefix::WineInstalled()) RealWinePrefix::Shared().EndServer();
  }
};

// The prefix's environment (HOME, TMPDIR, ...) for this process while it lives, so that the Wine
// programs the installer starts stay in the test's folders.
class PrefixEnvironment {
 public:
  explicit PrefixEnvironment(const RealWinePrefix& wine) {
    for (const auto& [name, value] : wine.Environment()) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      if (value.empty()) ::unsetenv(name.c_str());
      else ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~PrefixEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  PrefixEnvironment(const PrefixEnvironment&) = delete;
  PrefixEnvironment& operator=(const PrefixEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An installer on the shared prefix: a game folder on its drive c:, the unpack folder, and the
// host's adapters as the programs make them.
struct WineInstall {
  explicit WineInstall(RealWinePrefix& prefix)
      : wine(prefix),
        environment(prefix),
        game(prefix.prefix() / "drive_c" / "Games" / "Valmora III"),
        temp(game / "InstallYrn.temp"),
        fs(prefix.prefix().string(), 1252),
        registry(prefix.prefix().string(), 1252),
        shell(fs, prefix.prefix().string()),
        ctx(fs, registry, shell, screen) {
    fs::create_directories(temp);
    ctx.state.MessageTable = DefaultMessageTable();
    ctx.state.GamePath() = "C:\\Games\\Valmora III\\";
    ctx.state.TempPath = ctx.state.GamePath() + "InstallYrn.temp\\";
  }
  ~WineInstall() {
    std::error_code ec;
    fs::remove_all(game, ec);
  }

  void RunScript(const std::string& script) {
    WriteHostFile(temp / "action.txt", script);
    ActionList(ctx);
  }
  bool Logged(const std::string& line) const {
    const auto& log = ctx.state.InstallLog.Lines();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::string ServerFolder() const { return winereg::RunningServerFolder(wine.prefix().string()); }

  RealWinePrefix& wine;
  PrefixEnvironment environment;
  fs::path game, temp;
  LinuxFileSystem fs;
  WineRegistry registry;
  LinuxShell shell;
  ScriptedScreen screen;
  Installer ctx;
};

// The lines `reg query` prints for a key, values only, with their runs of blanks made one.
std::vector<std::string> QueriedValues(const RealWinePrefix& wine, const std::string& key) {
  std::vector<std::string> values;
  const std::string out = wine.RegQuery(key);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("    ", 0) != 0) continue;
    std::string squeezed;
    for (const char c : line.substr(4))
      if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    values.push_back(squeezed);
  }
  std::sort(values.begin(), values.end());
  return values;
}

// Whether a Windows program of that name runs in the prefix: a host process whose command line
// starts with it (Wine puts the Windows path there) and whose WINEPREFIX is the prefix.
bool ProgramRunsInPrefix(const std::string& program, const fs::path& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is looked at.
    std::string first = winereg::ReadHost(entry.path() / "cmdline").value_or("");
    first = first.substr(0, first.find('\0'));
    for (char& c : first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (first.size() < program.size() || first.compare(first.size() - program.size(), program.size(), program) != 0)
      continue;
    const std::string environ = winereg::ReadHost(entry.path() / "environ").value_or("");
    if (environ.find(std::string("WINEPREFIX=") + prefix.string() + '\0') != std::string::npos) return true;
  }
  return false;
}

// Waits until the program runs in the prefix (at most a minute). A server ended before the
// programs started have reached it would leave them waiting for it for ever.
bool SeenRunning(const std::string& program, const fs::path& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProgramRunsInPrefix(program, prefix)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST_F(WineTest, APrefixBootsAndAWineProgramHoldsItsServer) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  EXPECT_TRUE(winereg::RunningServerFolder(wine.prefix().string()).empty());
  EXPECT_NE(wine.RegQuery("HKCU\\Software").find("HKEY_CURRENT_USER\\Software\\Wine"), std::string::npos);
  {
    RealWinePrefix::BusyProgram busy(wine);
    EXPECT_FALSE(winereg::RunningServerFolder(wine.prefix().string()).empty());
  }
  wine.EndServer();
  EXPECT_TRUE(winereg::RunningServerFolder(wine.prefix().string()).empty());
}

TEST_F(WineTest, ValuesWrittenWhileAWineProgramRunsGoThroughWineAndStay) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  WineInstall install(wine);
  const std::string key = "Software\\Yrn\\Through Wine";
  const std::string queried = "HKLM\\Software\\Wow6432Node\\Yrn\\Through Wine";
  // A value the installer deletes, there before Wine runs.
  install.registry.OpenKey(RootKey::LocalMachine, key, true)->WriteString("Gone", "old");
  {
    RealWinePrefix::BusyProgram busy(wine);
    ASSERT_FALSE(install.ServerFolder().empty());
    // The section of a package: one import, read back.
    install.RunScript("[REGEDIT]\r\n" + key +
                      "\r\n\"Path\"=\"C:\\Games\\Valmora III\\\"\r\n\"Text\"=\"Caf\xE9 \xAE\"\r\n"
                      "\"Count\"=dword:$000002A\r\n");
    EXPECT_TRUE(install.Logged("Registry values of " + key +
                               " written through Wine's regedit: Wine is running on the prefix"));
    // The other types, as an undo writes them back: in the form of Wine's registry files.
    auto k = install.registry.OpenKey(RootKey::LocalMachine, key, false);
    ASSERT_TRUE(k);
    k->WriteRaw("Binary", "hex:00,01,ff");
    k->WriteRaw("Expand", "str(2):\"%SystemRoot%\\\\Yrn\"");
    k->WriteRaw("Multi", "hex(7):61,00,00,00,62,00,00,00,00,00");
    k->DeleteValue("Gone");
    EXPECT_FALSE(install.ServerFolder().empty()) << "the server ended while the values went in";
    // The wine on PATH talks to its own server: nothing else is looked for.
    for (const auto& line : install.ctx.state.InstallLog.Lines())
      EXPECT_EQ(line.rfind("Wine's programs run through", 0), std::string::npos) << line;

    const auto values = QueriedValues(wine, queried);
    for (const char* line : {"Binary REG_BINARY 0001FF", "Count REG_DWORD 0x2a", "Expand REG_EXPAND_SZ %SystemRoot%\\Yrn",
                             "Multi REG_MULTI_SZ a\\0b", "Path REG_SZ C:\\Games\\Valmora III\\"})
      EXPECT_NE(std::find(values.begin(), values.end(), line), values.end()) << line;
    // reg prints text past ASCII in the console's code page: the text itself is checked below.
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values.back().rfind("Text REG_SZ Caf", 0), 0u) << values.back();
    // Read back through Wine while it runs, the text past ASCII as written.
    WineRegistry reader(wine.prefix().string(), 1252);
    auto again = reader.OpenKey(RootKey::LocalMachine, key, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadString("Text"), "Caf\xE9 \xAE");
    EXPECT_EQ(again->ReadDword("Count"), 42u);
    EXPECT_EQ(again->ReadString("Gone"), std::nullopt);
  }
  // And in the prefix's files once the server has saved them.
  wine.EndServer();
  WineRegistry files(wine.prefix().string(), 1252);
  files.SetWineProgram("");
  auto saved = files.OpenKey(RootKey::LocalMachine, key, false);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ReadString("Text"), "Caf\xE9 \xAE");
  EXPECT_EQ(saved->ReadString("Path"), "C:\\Games\\Valmora III\\");
  EXPECT_EQ(saved->ReadDword("Count"), 42u);
  EXPECT_EQ(saved->ReadRaw("Binary"), "hex:00,01,ff\n");
  EXPECT_EQ(saved->ReadRaw("Expand"), "str(2):\"%SystemRoot%\\\\Yrn\"\n");
  EXPECT_EQ(saved->ReadRaw("Gone"), std::nullopt);
  // No file for regedit is left behind.
  for (const auto& entry : fs::directory_iterator(wine.Environment().at("TMPDIR")))
    EXPECT_EQ(entry.path().filename().string().rfind("installbulwix-regedit", 0), std::string::npos) << entry.path();
}

TEST_F(WineTest, AFailedComponentIsTakenBackThroughWineWhileItRuns) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  WineInstall install(wine);
  const std::string key = "Software\\Yrn\\Rollback";
  const std::string queried = "HKLM\\Software\\Wow6432Node\\Yrn\\Rollback";
  install.registry.OpenKey(RootKey::LocalMachine, key, true)->WriteString("Version", "3.58");

  RealWinePrefix::BusyProgram busy(wine);
  ASSERT_FALSE(install.ServerFolder().empty());
  {
    ComponentTransaction component(install.ctx, "Yrn Patch", "Patch.Yrn");
    install.RunScript("[REGEDIT]\r\n" + key + "\r\n\"Version\"=\"3.60\"\r\n\"Added\"=dword:$0000001\r\n");
    EXPECT_EQ(QueriedValues(wine, queried),
              (std::vector<std::string>{"Added REG_DWORD 0x1", "Version REG_SZ 3.60"}));
    component.Rollback();
  }
  EXPECT_EQ(QueriedValues(wine, queried), std::vector<std::string>{"Version REG_SZ 3.58"});
  EXPECT_TRUE(install.Logged("Registry value \"Version\" of " + key + " written through Wine's regedit"));
  EXPECT_TRUE(install.Logged("Registry value \"Added\" of " + key + " removed through Wine's regedit"));

  // A key the component made goes again.
  {
    ComponentTransaction component(install.ctx, "Yrn Maps", "Maps.Yrn");
    install.RunScript("[REGEDIT]\r\nSoftware\\Yrn\\Made By Maps\r\n\"Maps\"=\"1\"\r\n");
    EXPECT_NE(wine.RegQuery("HKLM\\Software\\Wow6432Node\\Yrn\\Made By Maps"), "");
    component.Rollback();
  }
  EXPECT_EQ(wine.RegQuery("HKLM\\Software\\Wow6432Node\\Yrn\\Made By Maps"), "");
  EXPECT_FALSE(install.ServerFolder().empty()) << "the server ended: the undo was not tested while it ran";
}

TEST_F(WineTest, ExecStartsAProgramThatOnlyWinesSearchPathKnows) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  WineInstall install(wine);
  install.RunScript("[INSTALL]\r\nEXEC \"notepad.exe\" W \"\"\r\n");
  EXPECT_TRUE(install.Logged("Execute notepad.exe"));
  // Without a display Wine's notepad may end soon after it started: it is looked for closely.
  const bool seen = SeenRunning("\\notepad.exe", wine.prefix());
  EXPECT_TRUE(seen) << "no notepad.exe started in the prefix";
  wine.EndServer();
}

TEST_F(WineTest, AShortcutTheInstallerWroteIsOpenedByWineStart) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  WineInstall install(wine);
  // A real Windows program in the game folder: Wine's notepad under another name.
  fs::copy_file(wine.prefix() / "drive_c" / "windows" / "notepad.exe", install.game / "Yrn.exe");
  install.RunScript("[INSTALL]\r\nMDIR \"Yrn\" P \"\"\r\nICON \"Play Yrn\" P \"Yrn.exe\"\r\n");
  std::optional<fs::path> link;
  for (const auto& entry : fs::recursive_directory_iterator(wine.prefix() / "drive_c" / "users"))
    if (entry.path().filename() == "Play Yrn.lnk") link = entry.path();
  ASSERT_TRUE(link) << "the shortcut was not written";
  std::string out;
  EXPECT_EQ(wine.Run({"wine", "start", "/unix", link->string()}, &out), 0) << out;
  EXPECT_TRUE(SeenRunning("\\yrn.exe", wine.prefix())) << "the shortcut's program did not start";
  wine.EndServer();
  fs::remove_all(link->parent_path());
}

TEST(WineClientText, WinesOwnWordsForAClientOfAnotherBuildAreTold) {
  const struct {
    const char* output;
    bool mismatch;
  } cases[] = {
      {"wine client error:0: version mismatch 756/758.\nYour wineserver binary was not upgraded correctly,\n"
       "or you have an older one somewhere in your PATH.\nOr maybe the wrong wineserver is still running?\n",
       true},
      {"wine client error:1c: version mismatch 790/772.\nYour wine binary was not upgraded correctly,\n", true},
      {"0024:err:module:import_dll Library MSVCR100.dll not found\n", false},
      {"regedit: Unable to open the registry key 'HKEY_LOCAL_MACHINE\\Software\\Yrn'\n", false},
      {"The file has a version mismatch of its own\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winereg::SaysServerDoesNotMatch(c.output), c.mismatch) << c.output;
}

TEST_F(WineTest, WhileAServerOfAnotherBuildHoldsThePrefixValuesAndProgramsGoThroughTheWineBesideIt) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  WineInstall install(wine);
  TempDir onPath;
  const fs::path standIn = MismatchedWine(onPath.path());
  const std::string key = "Software\\Yrn\\Other Build";
  const std::string queried = "HKLM\\Software\\Wow6432Node\\Yrn\\Other Build";

  RealWinePrefix::BusyProgram busy(wine);
  const std::string server = install.ServerFolder();
  ASSERT_FALSE(server.empty());
  const auto process = winereg::ServerProcessOf(server);
  ASSERT_TRUE(process) << "no process holds " << server;
  {
    ScopedEnv path("PATH", onPath.str() + ":" + ::getenv("PATH"));
    install.RunScript("[REGEDIT]\r\n" + key + "\r\n\"Version\"=\"3.60\"\r\n");
    // Read back and changed again through the client found, the wrong one not tried again.
    auto k = install.registry.OpenKey(RootKey::LocalMachine, key, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ReadString("Version"), "3.60");
    k->WriteDword("Count", 7);
    // A program the package starts goes to the same wine.
    install.RunScript("[INSTALL]\r\nEXEC \"notepad.exe\" W \"\"\r\n");
    EXPECT_TRUE(SeenRunning("\\notepad.exe", wine.prefix())) << "no notepad.exe started in the prefix";
  }
  EXPECT_EQ(install.ServerFolder(), server) << "the server ended: the values did not go in while it ran";
  EXPECT_EQ(WineRuns(onPath.path()), 1);
  EXPECT_EQ(QueriedValues(wine, queried), (std::vector<std::string>{"Count REG_DWORD 0x7", "Version REG_SZ 3.60"}));
  EXPECT_TRUE(install.Logged("Registry values of " + key + " written through Wine's regedit: Wine is running on the prefix"));
  // The log names the wine used: the one in the folder of the server's program.
  const std::string folder = fs::path(process->executable).parent_path().string() + "/";
  const auto& log = install.ctx.state.InstallLog.Lines();
  const auto named = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.rfind("Wine's programs run through " + folder, 0) == 0;
  });
  ASSERT_NE(named, log.end()) << "no line names the wine in " << folder;
  EXPECT_NE(named->find("the wine on PATH, " + standIn.string() + ", does not match it"), std::string::npos) << *named;
}

TEST_F(WineTest, WithNoWineThatTalksToTheServerAWriteWaitsForItToEndThenWritesTheFiles) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  WineInstall install(wine);
  const std::string key = "Software\\Yrn\\No Client";
  // A server of a build of its own: Wine's server program copied into the test's folder, with a
  // wine beside it that does not talk to it either.
  fs::path executable;
  {
    RealWinePrefix::BusyProgram busy(wine);
    const auto process = winereg::ServerProcessOf(install.ServerFolder());
    ASSERT_TRUE(process);
    executable = process->executable;
  }
  wine.EndServer();
  TempDir onPath, build;
  MismatchedWine(onPath.path());
  MismatchedWine(build.path());
  const fs::path copy = build.path() / executable.filename();
  fs::copy_file(executable, copy);
  wine.StartServer(copy);
  const std::string server = install.ServerFolder();
  ASSERT_FALSE(server.empty());
  const auto process = winereg::ServerProcessOf(server);
  ASSERT_TRUE(process);
  ASSERT_EQ(process->executable, copy.string());

  const fs::path system = wine.prefix() / "system.reg";
  const std::string before = ReadHostFile(system);
  {
    ScopedEnv path("PATH", onPath.str() + ":" + ::getenv("PATH"));
    install.registry.SetServerPatience(std::chrono::seconds(1));
    // The server stays: the write fails, naming why.
    try {
      install.registry.WriteValues(RootKey::LocalMachine, key, {{"Version", "3.61"}});
      ADD_FAILURE() << "the write went through";
    } catch (const InstallError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("did not close within 1 s, and no wine program talks to its server " + copy.string() + ": " +
                          (onPath.path() / "wine").string() + " and " + (build.path() / "wine").string() +
                          " say \"wine client error:0: version mismatch 756/758.\". Close the Wine programs"),
                std::string::npos)
          << what;
    }
    EXPECT_EQ(ReadHostFile(system), before);
    // The server ends a second into the wait: the values go into the files.
    install.registry.SetServerPatience(std::chrono::seconds(30));
    std::thread ending([pid = process->pid] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ::kill(pid, SIGTERM);
    });
    EXPECT_NO_THROW(install.registry.WriteValues(RootKey::LocalMachine, key, {{"Version", "3.61"}}));
    ending.join();
  }
  EXPECT_EQ(WineRuns(onPath.path()), 1);
  EXPECT_EQ(WineRuns(build.path()), 1);
  EXPECT_TRUE(install.Logged("Wine has closed: the registry files are written directly"));
  EXPECT_EQ(QueriedValues(wine, "HKLM\\Software\\Wow6432Node\\Yrn\\No Client"),
            std::vector<std::string>{"Version REG_SZ 3.61"});
}
