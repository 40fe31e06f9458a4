// What Wine itself reads back of the installer's work, in a real prefix made with wineboot.
#include <gtest/gtest.h>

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
#include "platform/WineRegistry.h"
#include "platform/WineRegistryFile.h"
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
