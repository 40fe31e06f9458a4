#pragma once
// A machine for the main form's tests: a temp folder holding a Wine-style prefix (drive c:, its
// system.reg and user.reg), a game folder on c:, a packages folder and the temporary folder that
// $TMPDIR names. The registry files are written in Wine's format from the values a test sets.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Installer.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "platform/WineRegistry.h"
#include "support/GameFixture.h"
#include "support/LodBuilder.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

// A file system whose current drive reports no free space, like a CD.
class FullDriveFileSystem : public LinuxFileSystem {
 public:
  using LinuxFileSystem::LinuxFileSystem;
  std::uint64_t FreeBytesCurrentDrive() override { return 0; }
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct MachineFixture {
  // Registry contents: key path (as the installer names it) -> value name -> text.
  using Keys = std::map<std::string, std::map<std::string, std::string>>;

  static constexpr const char* ModKey = "Software\\Tarnwell\\Valmora III\\3.5";
  static constexpr const char* GameKey = "Software\\Orvanex\\Valmora\xAE III\\1.0";
  static constexpr const char* ShellKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  static constexpr const char* IntlKey = "Control Panel\\International";
  static constexpr const char* GameWin = "C:\\Games\\Valmora III\\";

  TempDir dir;
  std::filesystem::path prefix = dir.path() / "prefix";
  std::filesystem::path driveC = prefix / "drive_c";
  std::filesystem::path game = driveC / "Games" / "Valmora III";
  std::filesystem::path packages = dir.path() / "packages";
  std::filesystem::path temp = dir.path() / "tmp";
  ScopedEnv tmpdir{"TMPDIR", temp.string()};

  Keys machine;  // HKEY_LOCAL_MACHINE, 32-bit view
  Keys user;     // HKEY_CURRENT_USER

  MachineFixture() {
    namespace fs = std::filesystem;
    fs::create_directories(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_directories(packages);
    fs::create_directories(temp);
    MakeGame(game);
    machine[GameKey]["AppPath"] = GameWin;
    user[ShellKey]["Programs"] = "C:\\users\\me\\Start Menu\\Programs";
    user[ShellKey]["Desktop"] = "C:\\users\\me\\Desktop";
    user[IntlKey]["Locale"] = "00000409";
  }

  // A game folder: Data with both LOD archives, each holding one member.
  static void MakeGame(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "Data");
    WriteHostFile(folder / "Data" / "V3Bitmap.lod", BuildLod({{"game.txt", "bitmaps"}}));
    WriteHostFile(folder / "Data" / "V3Sprite.lod", BuildLod({{"game.txt", "sprites"}}));
  }

  // Writes a host file, parents made.
  static void Put(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    WriteHostFile(file, content);
  }

  // The temporary folder as the installer sees it.
  std::string TempWin() const { return "Z:" + WinOf(temp) + "\\"; }
  static std::string WinOf(const std::filesystem::path& host) {
    std::string s = host.string();
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }

  // Writes system.reg (a win64 prefix: the 32-bit view is Wow6432Node) and user.reg.
  // With shipped set, the prefix gets the registry files of tests/data/wine-prefix instead.
  bool shipped = false;
  void WriteRegistry() const {
    if (shipped) {
      for (const char* name : {"system.reg", "user.reg"})
        std::filesystem::copy_file(std::filesystem::path(IB_TEST_DATA_DIR) / "wine-prefix" / name, prefix / name,
                                   std::filesystem::copy_options::overwrite_existing);
      return;
    }
    std::string system = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
    for (const auto& [key, values] : machine) {
      std::string path = key;
      if (path.rfind("Software\\", 0) == 0) path = "Software\\Wow6432Node\\" + path.substr(9);
      system += "\n[" + WineRegEscape(path) + "] 1797120840\n#time=1dd8a96da8ee01a\n";
      for (const auto& [name, value] : values) system += "\"" + WineRegEscape(name) + "\"=\"" + WineRegEscape(value) + "\"\n";
    }
    std::string usr = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    for (const auto& [key, values] : user) {
      usr += "\n[" + WineRegEscape(key) + "] 1797120699\n#time=1dd8a96868433ee\n";
      for (const auto& [name, value] : values) usr += "\"" + WineRegEscape(name) + "\"=\"" + WineRegEscape(value) + "\"\n";
    }
    WriteHostFile(prefix / "system.reg", system);
    WriteHostFile(prefix / "user.reg", usr);
  }

  // One run's ports and context, made from the fixture's current values.
  std::unique_ptr<FileSystem> fileSystem;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<Shell> shell;
  ScriptedScreen screen;
  std::unique_ptr<Installer> ctx;

  // Every start is a fresh run with a fresh screen.
  Installer& Start(bool fullDrive = false) {
    ctx.reset();
    screen = ScriptedScreen();
    WriteRegistry();
    if (fullDrive) fileSystem = std::make_unique<FullDriveFileSystem>(prefix.string(), 1252);
    else fileSystem = std::make_unique<LinuxFileSystem>(prefix.string(), 1252);
    registry = std::make_unique<WineRegistry>(prefix.string(), 1252);
    shell = std::make_unique<LinuxShell>(*fileSystem);
    ctx = std::make_unique<Installer>(*fileSystem, *registry, *shell, screen);
    return *ctx;
  }
};
