#pragma once
// Taking an installed component back out of the game, from the undo journal its installation kept.
//
// When the component is the last to have changed each thing it changed, its journal is rolled back
// (archives cut back to their old length, files and registry values as before). What a component
// installed later changed again is left alone and named: the removal is refused unless forced.
// A LOD archive that a later component appended to is not cut: its directory is rewritten without
// the records the component added and with the ones it replaced, so their data stays as dead space.
//
// The journal is marked before anything changes, so that a run killed part-way is finished at the
// next start (RecoverInterruptedComponents).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "platform/UndoJournal.h"

struct InstalledComponent {
  std::string title;
  std::string package;
  std::string date;
  std::string journalFolder;           // host folder
  std::vector<std::string> changes;    // one line for each kind of change
  std::uint64_t keptBytes = 0;         // what the journal keeps of old data
};

// The components installed into the game of GamePath, oldest first.
std::vector<InstalledComponent> ListInstalledComponents(Installer& ctx);

struct UninstallResult {
  enum class Status { Removed, NotInstalled, Refused, Locked };
  Status status = Status::NotInstalled;
  std::vector<std::string> conflicts;    // what later components changed again, each naming one
  std::vector<std::string> notRestored;  // left as it is (forced), or could not be put back
  std::vector<std::string> notes;        // archives left with dead space
};

// How far a removal has come: done of total steps (the records put back, the archives rewritten).
using UninstallProgress = std::function<void(std::size_t done, std::size_t total)>;

// Removes the newest installation of title from the game of GamePath; force: even when later
// components changed the same things. Takes the game's lock and saves a numbered log.
UninstallResult UninstallComponent(Installer& ctx, const std::string& title, bool force,
                                   const UninstallProgress& progress = {});

// Carries out the removal that journal is marked for (also after a kill) and deletes it.
UninstallResult FinishUninstall(Installer& ctx, UndoJournal& journal, const UninstallProgress& progress = {});

// Host paths of the LOD archives whose directory the journal guards (its before-image at offset 0).
std::vector<std::string> LodArchivesWritten(const UndoJournal& journal);

// A video archive written anew is kept by a second name for the old file ("replace"). Once the
// component is committed, that is swapped for what makes the old archive again from the one the
// component left: the old count and directory, the old data of the entries the new archive does
// not hold byte for byte, and a list telling for each old entry where its data comes from and
// the checksum of those taken from the archive. Fields: archive, the old file's name while it is
// still there, directory, entries' data, list.
constexpr const char* KeptVideoRecord = "vidparts";

// Shrinks what the committed journal keeps of each video archive it replaced, when the old
// archive can be made again that way; otherwise the old file stays kept whole. Returns what
// could not be done (the journal stays as it was then, and correct).
std::vector<std::string> ShrinkKeptVideoArchives(UndoJournal& journal);
// Finishes a shrink a kill cut short: the old file of a rewritten record, and files no record names.
void FinishKeptVideoShrink(UndoJournal& journal);
// Puts back the old archive of a KeptVideoRecord: from the whole old file while it is still there,
// else made again beside the archive and renamed over it. Empty when done, else the problem.
std::string UndoKeptVideoArchive(const UndoJournal& journal, const UndoJournal::Record& r);

