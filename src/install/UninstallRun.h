#pragma once
// Taking several installed components back out in one go, as the uninstall window does: the
// ticked ones newest first, each under its own lock, journal and log, with what happened to each
// collected for the summary.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "install/Uninstall.h"

struct UninstallRunHooks {
  // A removal was refused: conflicts name what later components changed again. True removes it
  // anyway, leaving those as the later components left them; without the hook it stays refused.
  std::function<bool(const InstalledComponent& component, const std::vector<std::string>& conflicts)> removeAnyway;
  // How far the whole run has come, in thousandths, and the component under way.
  std::function<void(const InstalledComponent& component, int permille)> progress;
  // After each component whose removal was tried (whatever came of it).
  std::function<void(const InstalledComponent& component, const UninstallResult& result)> finished;
};

struct UninstallRefusal {
  std::string title;
  std::vector<std::string> conflicts;
};

struct UninstallRunResult {
  std::vector<std::string> removed;         // titles, in the order they went
  std::vector<UninstallRefusal> refused;    // left installed
  std::vector<std::string> notRestored;     // "title: what", of the removals forced or not clean
  std::vector<std::string> notes;           // archives left with dead space
  std::vector<std::string> logs;            // the numbered log of each removal (Windows paths)
  bool locked = false;                      // another installation holds the game: the run stopped
  std::string error;                        // the text of the error that stopped the run
};

// The indexes of the ticked components of a list that is oldest first, newest first: a later
// component may have changed what an earlier one did, so it has to go first.
std::vector<std::size_t> RemovalOrder(const std::vector<bool>& ticked);

// Removes the ticked components of installed (the list of ListInstalledComponents) newest first,
// one after another. A refused one is asked about through the hooks; the run goes on with the
// others. It stops at a locked game or an error. The game's lock is let go at the end.
UninstallRunResult RemoveComponents(Installer& ctx, const std::vector<InstalledComponent>& installed,
                                    const std::vector<bool>& ticked, const UninstallRunHooks& hooks);

// The summary of a run for the user: what went, what was refused and why, what was not put back,
// and the logs.
std::string UninstallSummary(const UninstallRunResult& result);

// One line about an installed component: package, date, what it changed and what its journal keeps.
std::string DescribeInstalled(const InstalledComponent& component);
