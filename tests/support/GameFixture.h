#pragma once
// A game installed inside a Wine-style prefix, and the component packages to install on it: the
// whole machine of an end-to-end run, made of real files only. The prefix has drive c: and the
// registry files of tests/data/wine-prefix (a win64 prefix); the game folder holds small valid
// LOD and VID archives; packages are real RAR archives made with `rar`. Nothing here needs the
// test framework, so programs (the demo, benchmarks) may build their sandbox with it as well.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "platform/WineRegistry.h"
#include "support/LodBuilder.h"
#include "support/RarPackage.h"
#include "support/VidBuilder.h"

// Text file content: each line ended by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// One component package. The control files are made from the fields; `files` holds every other
// member (the files the lists name, language-specific control files, folders for UNRA...).
struct ComponentPackage {
  std::string title;
  std::string about;
  std::vector<std::string> languages;  // [MULTYLANGUAGE] lines, e.g. "English(@@@)", "Deutsch(GER)"
  std::optional<std::vector<std::string>> bitmaps = std::vector<std::string>{};  // V3bitmap.txt
  std::optional<std::vector<std::string>> sprites = std::vector<std::string>{};  // V3sprite.txt
  std::optional<std::vector<std::string>> videos;    // Video.txt, when the component has one
  std::optional<std::vector<std::string>> pictures;  // InstMult.txt: the names after [PICS]
  std::optional<std::string> action = std::string("[INSTALL]\r\n");  // action.txt as it stands
  std::vector<RarMember> files;

  // inform.txt as the package carries it.
  std::string Inform() const;
  // Every member of the package, control files first.
  std::vector<RarMember> Members() const;
};

// Lines of <game>\yrnlogs\YrnDebug<number>.txt, each ended by CR LF (a last line without one
// throws); nothing when the file is missing.
std::vector<std::string> ReadSavedLog(const std::filesystem::path& game, int number);

struct GameFixture {
  // The installer's view of the machine.
  static constexpr const char* GameWin = "C:\\Games\\Valmora III\\";
  static constexpr const char* ModKey = "Software\\Tarnwell\\Valmora III\\3.5";
  static constexpr const char* GameKey = "Software\\Orvanex\\Valmora\xAE III\\1.0";

  // Builds the prefix and the game below root (created when missing). With registerGame the mod's
  // registry key names the game folder, so the installer finds it at start-up; without it the
  // game is only found by browsing for it.
  explicit GameFixture(const std::filesystem::path& root, bool registerGame = true);

  // Host folders.
  std::filesystem::path root;
  std::filesystem::path prefix;
  std::filesystem::path driveC;
  std::filesystem::path game;
  std::filesystem::path packages;  // the folder the installer is started from
  std::filesystem::path desktop;
  std::filesystem::path programs;
  std::filesystem::path unpack;  // the installer's unpack folder, game + "InstallYrn.temp"

  // The game's archives as first written: Data\V3Bitmap.lod, Data\V3sprite.lod, Data\video.vid.
  std::vector<LodMember> bitmapMembers;
  std::vector<LodMember> spriteMembers;
  std::vector<VidMember> videoEntries;
  std::string bitmapLod, spriteLod, videoVid;  // their bytes

  std::filesystem::path BitmapLodFile() const { return game / "Data" / "V3Bitmap.lod"; }
  std::filesystem::path SpriteLodFile() const { return game / "Data" / "V3sprite.lod"; }
  std::filesystem::path VideoVidFile() const { return game / "Data" / "video.vid"; }

  // Writes a package into a host folder (default: packages) and returns its path.
  std::filesystem::path AddPackage(const std::string& fileName, const ComponentPackage& package,
                                   const std::filesystem::path& folder = {}) const;

  // The ports of one run over this prefix, and an installer context on a given screen.
  struct Run {
    Run(const std::filesystem::path& prefix, Screen& screen);
    LinuxFileSystem fs;
    WineRegistry registry;
    LinuxShell shell;
    Installer ctx;
  };
  std::unique_ptr<Run> NewRun(Screen& screen) const { return std::make_unique<Run>(prefix, screen); }

  // Windows path of a host path, as the installer names it.
  std::string WinOf(const std::filesystem::path& host) const;

  // Reading the results back.
  // Lines of game\yrnlogs\YrnDebug<number>.txt (each ended by CR LF); nothing when it is missing.
  std::vector<std::string> SavedLog(int number = 1) const;
  // The lines of a key's section of system.reg (the 32-bit view, under Wow6432Node), or nothing
  // when the key is missing. path names the key as the installer does ("Software\...").
  std::optional<std::vector<std::string>> MachineKey(const std::string& path) const;
  // A Wine registry value line as system.reg holds it, e.g. "\"Name\"=\"text\"".
  static std::string StringValueLine(const std::string& name, const std::string& value);
  static std::string DwordValueLine(const std::string& name, std::uint32_t value);
};

// Archive contents read back with the tests' own readers: member name -> content (LOD members
// inflated with zlib), in directory order.
std::vector<std::pair<std::string, std::string>> LodContents(const std::filesystem::path& archive);
std::vector<std::pair<std::string, std::string>> VidContents(const std::filesystem::path& archive);

// A shortcut file read back by `lnkinfo`: its "name : value" fields. Throws std::runtime_error
// when lnkinfo cannot read it.
std::map<std::string, std::string> LinkInfo(const std::filesystem::path& link);

// Wine's escapes for a key name or a string value of its registry files.
std::string WineRegEscape(const std::string& text);
