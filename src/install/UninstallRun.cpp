/*
 * Runs the removal of several ticked components one after another and turns what came of it into
 * text for the user. RemoveComponents walks the indexes RemovalOrder gives, newest first, refuses
 * any whose title was installed again later and not yet removed, and otherwise calls
 * UninstallComponent, trying again with force when the removeAnyway hook agrees. Before each
 * attempt the install log is reset to what it held when the run began, so each removal saves a log
 * of its own. The game's lock is released however the run ends.
 */
#include "install/UninstallRun.h"

#include <cstdio>
#include <exception>
#include <set>

namespace {

// Decimal units with one decimal: 1 gives "1 byte", 999 gives "999 bytes", 1500 gives "1.5 kB",
// 2500000 gives "2.5 MB"; anything from a million up stays in MB.
std::string Size(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char text[32];
  std::snprintf(text, sizeof text, bytes < 1000000 ? "%.1f kB" : "%.1f MB",
                static_cast<double>(bytes) / (bytes < 1000000 ? 1e3 : 1e6));
  return text;
}

// The separator goes only between items, so {"a","b"} with "; " gives "a; b", and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

}  // namespace

// Walks the indexes from the last down, so {true,false,true} gives {2,0}; the i-- > 0 test stops
// after index 0 without wrapping the unsigned counter.
std::vector<std::size_t> RemovalOrder(const std::vector<bool>& ticked) {
  std::vector<std::size_t> order;
  for (std::size_t i = ticked.size(); i-- > 0;)
    if (ticked[i]) order.push_back(i);
  return order;
}

UninstallRunResult RemoveComponents(Installer& ctx, const std::vector<InstalledComponent>& installed,
                                    const std::vector<bool>& ticked, const UninstallRunHooks& hooks) {
  UninstallRunResult run;
  // ticked may differ in length from installed: extra ticks are dropped and missing ones count as
  // unticked, so every index in order is valid for installed.
  std::vector<bool> within(installed.size(), false);
  for (std::size_t i = 0; i < installed.size() && i < ticked.size(); ++i) within[i] = ticked[i];
  const std::vector<std::size_t> order = RemovalOrder(within);
  // Indexes removed in this run, so a newer installation of the same title removed earlier in the
  // run no longer blocks an older one.
  std::set<std::size_t> gone;
  // Each removal gets a log of its own, as each run of the command-line program does, beginning
  // with what the log held before the run (the prefix and the game).
  const TInstallLog opening = ctx.state.InstallLog;
  // The window stays open after the run: another installer may have the game then, even when a
  // hook threw.
  struct AfterRun {
    Installer& ctx;
    const TInstallLog& opening;
    // The destructor runs on every way out of the function, including an exception, so the log
    // goes back to its opening state and the lock is released.
    ~AfterRun() {
      ctx.state.InstallLog = opening;
      ctx.gameLock.Release();
    }
  } afterRun{ctx, opening};
  const auto report = [&](const InstalledComponent& c, std::size_t k, std::size_t done, std::size_t total) {
    if (!hooks.progress || order.empty()) return;
    // Each component takes an equal share of 0..1000 that done/total fills: with 4 components, the
    // second (k 1) halfway through gives (1000 + 500) / 4 = 375. A total of 0 counts as finished,
    // so there is no division by zero.
    const std::size_t part = total == 0 ? 1000 : 1000 * done / total;
    hooks.progress(c, static_cast<int>((1000 * k + part) / order.size()));
  };

  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t at = order[k];
    const InstalledComponent& c = installed[at];
    report(c, k, 0, 1);
    UninstallResult result;
    // Removal goes by title and takes its newest installation: an older one of the same title
    // cannot be reached while the newer one stays.
    std::size_t newer = at;
    // The last matching entry not yet gone wins, so newer ends on the newest remaining
    // installation, whose date the refusal names.
    for (std::size_t j = at + 1; j < installed.size(); ++j)
      if (installed[j].title == c.title && gone.count(j) == 0) newer = j;
    if (newer != at) {
      result.status = UninstallResult::Status::Refused;
      result.conflicts.push_back("installed again later (" + installed[newer].date + "): remove that installation first");
      run.refused.push_back({c.title, result.conflicts});
      if (hooks.finished) hooks.finished(c, result);
      continue;
    }
    try {
      const auto removal = [&](bool force) {
        // Each attempt, the forced one too, starts from the opening log and an empty saved path,
        // so a log is collected only when this attempt saved one.
        ctx.state.InstallLog = opening;
        ctx.state.SavedLogPath.clear();
        UninstallResult r = UninstallComponent(ctx, c.title, force, [&](std::size_t done, std::size_t total) {
          report(c, k, done, total);
        });
        if (!ctx.state.SavedLogPath.empty()) run.logs.push_back(ctx.state.SavedLogPath);
        return r;
      };
      result = removal(false);
      // Only a first refusal goes to the hook; a forced attempt that is refused again stays
      // refused.
      if (result.status == UninstallResult::Status::Refused && hooks.removeAnyway &&
          hooks.removeAnyway(c, result.conflicts))
        result = removal(true);
    } catch (const std::exception& e) {
      // An exception from the removal or the removeAnyway hook stops the run; the component
      // reaches the finished hook as not installed and is added to no list.
      run.error = e.what();
      result.status = UninstallResult::Status::NotInstalled;
    }
    // An error skips the final progress report for this component.
    if (!run.error.empty()) {
      if (hooks.finished) hooks.finished(c, result);
      break;
    }
    switch (result.status) {
      case UninstallResult::Status::Removed:
        gone.insert(at);
        run.removed.push_back(c.title);
        for (const std::string& p : result.notRestored) run.notRestored.push_back(c.title + ": " + p);
        for (const std::string& n : result.notes) run.notes.push_back(n);
        break;
      case UninstallResult::Status::Refused:
        run.refused.push_back({c.title, result.conflicts});
        break;
      case UninstallResult::Status::NotInstalled:
        run.notes.push_back(c.title + " was no longer installed");
        break;
      case UninstallResult::Status::Locked:
        // The run stops after this component's hooks have run; later components are not tried.
        run.locked = true;
        break;
    }
    // Fills this component's share of the bar whatever the outcome.
    report(c, k, 1, 1);
    if (hooks.finished) hooks.finished(c, result);
    if (run.locked) break;
  }
  return run;
}

// Sections are separated by a blank line and empty ones left out; each refused title is followed
// by its conflicts indented further. The error and the locked flag are not part of this text.
std::string UninstallSummary(const UninstallRunResult& run) {
  std::string text;
  const auto section = [&](const std::string& head, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    if (!text.empty()) text += "\n\n";
    text += head;
    for (const std::string& line : lines) text += "\n  " + line;
  };
  section("Removed:", run.removed);
  std::vector<std::string> refused;
  for (const UninstallRefusal& r : run.refused) {
    refused.push_back(r.title);
    for (const std::string& c : r.conflicts) refused.push_back("  " + c);
  }
  section("Not removed (components installed after it changed the same things; remove in reverse order):", refused);
  section("Not put back (left as the later components left them):", run.notRestored);
  section("Notes:", run.notes);
  section("Logs:", run.logs);
  if (text.empty()) text = "Nothing was removed.";
  return text;
}

std::string DescribeInstalled(const InstalledComponent& c) {
  const std::string changes = c.changes.empty() ? "no changes recorded" : Joined(c.changes, "; ");
  // With changes {"3 files","1 archive"} and 1500 kept bytes this reads "pkg, installed date: 3
  // files; 1 archive; its journal keeps 1.5 kB".
  return c.package + ", installed " + c.date + ": " + changes + "; its journal keeps " + Size(c.keptBytes);
}
