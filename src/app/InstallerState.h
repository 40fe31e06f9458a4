#pragma once
// The state that every window of one installation run shares: the package table and the
// installer's globals, the installation log and the message table.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

constexpr std::size_t MaxPackages = 150;
constexpr std::size_t MaxLanguages = 11;
constexpr std::size_t MessageCount = 58;

// Record type of PackageTable. Arrays are indexed from 1 like the packages they describe;
// index 0 is unused.
struct installType {
  std::uint32_t PackageCount = 0;
  std::string GamePath;
  std::array<ShortString<255>, MaxPackages + 1> PackageFile;
  std::array<ShortString<120>, MaxPackages + 1> PackageTitle;
  std::array<ShortString<250>, MaxPackages + 1> PackageAbout;
  std::array<std::array<ShortString<50>, MaxLanguages>, MaxPackages + 1> LanguageNames;
  std::array<std::array<ShortString<3>, MaxLanguages>, MaxPackages + 1> LanguagePrefixes;
  bool MultiLanguageFound = false;
  std::array<std::uint8_t, MaxPackages + 1> PackageSelected{};
};

// The installation log: lines are only ever appended.
class TInstallLog {
 public:
  void Add(const std::string& line) { lines_.push_back(line); }
  const std::vector<std::string>& Lines() const { return lines_; }
  std::size_t Count() const { return lines_.size(); }
  // One line per log line, each ended by CR LF.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

struct InstallerState {
  installType PackageTable;  // holds GamePath as well
  std::string TempPath;
  std::string ProgramsPath;
  std::string DesktopPath;
  std::string InstalledVersion;
  std::string LocaleCode;
  std::string StartDir;
  bool StartedInGameFolder = false;
  bool Proceed = true;
  bool KeepNoLog = false;  // another installation holds the game: this run leaves nothing in it
  std::string LastError;   // the text of the error that ended the installation
  TInstallLog InstallLog;
  std::vector<std::string> MessageTable;  // 58 entries, 0..57
  std::string MultiLanguageChoice;
  std::uint32_t ProgressTotal = 0;
  std::string SavedLogPath;  // where the main form saved the log (empty: not saved)

  std::string& GamePath() { return PackageTable.GamePath; }
  const std::string& Message(std::size_t index) const;  // empty text past the table
};

// The 58 start texts of the message table (the main form's memo1 form data).
std::vector<std::string> DefaultMessageTable();
