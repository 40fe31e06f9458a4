#pragma once
// Components go in whole or not at all. Before a component changes the game, an undo journal is
// started in the game's "yrnlogs\journal\" folder; the ports record every change in it first. When
// the component fails, is cancelled or the run is killed, the journal puts the game back as it was
// before that component (at once, or at the next start). The journal of a finished component is
// kept: it tells what the component changed.
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "app/Installer.h"
#include "platform/UndoJournal.h"

class ComponentTransaction {
 public:
  // quiet: a probe of the game (the write test) that is always taken back, without log lines.
  ComponentTransaction(Installer& ctx, const std::string& title, const std::string& package, bool quiet = false);
  ComponentTransaction(const ComponentTransaction&) = delete;
  ComponentTransaction& operator=(const ComponentTransaction&) = delete;
  ~ComponentTransaction();

  void Commit();
  // Puts the game back as it was before the component and logs what could not be put back.
  void Rollback();

 private:
  Installer& ctx_;
  std::string title_;
  bool quiet_;
  std::unique_ptr<UndoJournal> journal_;
};

// The undo of a journal's records that are not files: registry values put back, menu entries
// taken out, programs started collected (they cannot be taken back), problems collected.
std::function<void(const UndoJournal::Record&)> UndoOtherRecords(Installer& ctx, std::vector<std::string>& programs,
                                                                 std::vector<std::string>& problems);
// The same, and the old video archives that journal keeps in parts made again.
std::function<void(const UndoJournal::Record&)> UndoOtherRecords(Installer& ctx, const UndoJournal& journal,
                                                                 std::vector<std::string>& programs,
                                                                 std::vector<std::string>& problems);

// The installer's own unpack folder below a game folder.
constexpr const char* UnpackFolderName = "InstallYrn.temp";
// Removes the installer's own unpack folder (named UnpackFolderName, no trailing backslash) with
// whatever is in it. False when there was none, or it is another folder.
bool RemoveUnpackFolder(Installer& ctx, const std::string& folder);

// The host folder that holds the journals of a game folder (a Windows path ending in "\").
std::string JournalRoot(Installer& ctx, const std::string& gamePath);

// Rolls back what a run that died left half installed in the game of GamePath, with a log line
// for each component put back. At start-up (withUnpackFolder), also removes the unpack folder it
// left.
void RecoverInterruptedComponents(Installer& ctx, bool withUnpackFolder = true);

// What RecoverInterruptedComponents would put back or finish, read from the journals without
// changing anything (no lock needed): the titles of the components a killed run left half
// installed, and of those it left half removed.
struct InterruptedComponents {
  std::vector<std::string> installing, removing;
};
InterruptedComponents FindInterruptedComponents(Installer& ctx);

// Takes the lock of the game in GamePath (nothing to lock when the folder holds no game). False
// when another installation into this game is running.
bool TryLockGame(Installer& ctx);
// Tells the user that another installation holds the game.
void ReportGameLocked(Installer& ctx);
