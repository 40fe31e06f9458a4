#pragma once
// TInstallBulwix: the main form. Creating it probes the machine and opens the installation log;
// its timer DelayStarter runs the stage sequence of one installation run; closing it saves the log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "platform/Window.h"

// The game folder the start-up takes from the registry (the modification's key, else the game's),
// or empty when neither names a game folder. Only reads.
std::string RegisteredGameFolder(Installer& ctx);

// Removes what a run unpacked into the unpack folder temp (a Windows path ending in a backslash),
// and the folder with it.
void CleanUpUnpackFolder(Installer& ctx, const std::string& temp);

class Tlang;
class TYrnlang;

class TInstallBulwix : public Window {
 public:
  // Sets ctx.mainForm and ctx.Informer1, binds the RAR component's OnListFile and runs FormCreate.
  explicit TInstallBulwix(Installer& ctx);
  ~TInstallBulwix() override;

  // Controls. memo1 (the message texts of the form data) is DefaultMessageTable().
  TPanel Informer1;     // status panel, centred by FormResize
  TTimer DelayStarter;  // fires once, soon after the form is shown

  // The language dialogs, created by the main block and handed over; the stage sequence destroys
  // them (Tlang in its language step when lang.txt exists, TYrnlang in its multi-language step).
  std::unique_ptr<Tlang> lang;
  std::unique_ptr<TYrnlang> Yrnlang;

  void FormCreate() override;
  void FormResize();
  void FormClose(CloseAction& action) override;
  void DelayStarterTimer();
  std::vector<TTimer*> Timers() override { return {&DelayStarter}; }

  // Operations of the main form, over the shared state.
  bool SearchNewResFile();
  bool ExtractInfoResFile();
  bool CheckPath(const std::string& folder);
  bool CheckPathTakenBack();
  bool MLangTest();
  void RARListFile(const RARHeaderDataEx& header);
  void ActionList();
  void Excutor(const std::string& line);
  std::intptr_t ExecuteFile(const std::string& fileName, const std::string& parameters,
                            const std::string& folder, int showMode);

  // True once the log has been written (or the user declined a folder for it): it is saved once.
  bool LogSaved() const { return logSaved_; }

  Installer& ctx;

 private:
  void RunStages();  // steps 2 to 11 of the stage sequence
  void SaveLog();
  void CleanUpTempPath();
  bool WriteLog(const std::string& path);
  bool logSaved_ = false;
};

// The locale codes that the installer's texts are made for.
bool IsSupportedLocale(const std::string& localeCode);
