/*
 * Wraps the installation of each component in an undo journal. The constructor opens the next
 * numbered journal folder and points the journaled ports at it, Commit seals it, and the
 * destructor rolls back any journal that was not committed. A rollback hands the records that are
 * not files to UndoOtherRecords. At start-up, RecoverInterruptedComponents goes through the
 * journals in the order they were made: it finishes interrupted removals, rolls back uncommitted
 * installations and completes the video-archive shrink of the newest committed component.
 * FindInterruptedComponents reads the same journals without changing them, and TryLockGame keeps a
 * second installer out of the same game.
 */
#include "install/ComponentTransaction.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "archives/LodFormat.h"
#include "install/Uninstall.h"
#include "platform/InstallError.h"
#include "platform/MenuEntries.h"
#include "platform/Text.h"

namespace {

namespace stdfs = std::filesystem;

bool IsNumber(const std::string& s) {
  // Digits only, with no sign: "0012" passes, while "" and "-1" do not.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Journal folders of a root in the order they were made.
std::vector<stdfs::path> JournalFolders(const std::string& root) {
  std::vector<std::pair<unsigned long, stdfs::path>> found;
  // A root that cannot be listed, such as one not made yet, gives an empty list.
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    // Fewer than ten digits keeps std::stoul within a 32-bit unsigned long, and ordering by value
    // puts "10000" after "9999".
    if (IsNumber(name) && name.size() < 10) found.push_back({std::stoul(name), e.path()});
  }
  std::sort(found.begin(), found.end());
  std::vector<stdfs::path> folders;
  for (auto& f : found) folders.push_back(std::move(f.second));
  return folders;
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  char text[32];
  // Local time as year-month-day hours:minutes:seconds, stored as the journal's date.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return text;
}

// Rolls a journal back through the host registry and logs the outcome.
void RollBack(Installer& ctx, UndoJournal& journal, const std::string& title, bool quiet) {
  // Journaling is switched off first, so the writes of the undo are not themselves recorded.
  ctx.journaled.Start(nullptr, {});
  std::vector<std::string> programs;
  std::vector<std::string> problems;
  const std::vector<std::string> files = journal.Rollback(UndoOtherRecords(ctx, journal, programs, problems));
  // Files that could not be put back are listed before the other problems.
  problems.insert(problems.begin(), files.begin(), files.end());
  for (const std::string& p : problems) ctx.Log("Could not be put back: " + p);
  for (const std::string& p : programs) ctx.Log("A program that " + title + " started cannot be taken back: " + p);
  // A quiet probe logs only when something could not be put back.
  if (quiet && problems.empty()) return;
  ctx.Log(problems.empty() ? "Rolled back " + title + ": the game is as it was before this component"
                           : "Rolled back " + title + ", except what is listed above");
}

}  // namespace

bool RemoveUnpackFolder(Installer& ctx, const std::string& folder) {
  // Any folder whose last name is not UnpackFolderName is refused. The result is true only when
  // something was removed without an error.
  if (!SameTextAscii(ExtractFileName(folder), UnpackFolderName) || !ctx.fs.DirectoryExists(folder)) return false;
  std::error_code ec;
  return stdfs::remove_all(ctx.fs.ToHost(folder), ec) > 0 && !ec;
}

std::function<void(const UndoJournal::Record&)> UndoOtherRecords(Installer& ctx, std::vector<std::string>& programs,
                                                                 std::vector<std::string>& problems) {
  return [&ctx, &programs, &problems](const UndoJournal::Record& r) {
    if (r.kind == "exec") {
      // A started program cannot be undone, only named; its first field is taken as the name.
      if (!r.fields.empty()) programs.push_back(r.fields[0]);
      return;
    }
    if (r.kind == "menuentry") {
      for (std::string& p : RemoveMenuEntry(r.fields)) problems.push_back(std::move(p));
      return;
    }
    // Any other kind is undone as a registry record; a failure becomes a problem line and the walk
    // goes on.
    try {
      JournaledPorts::UndoRegistryRecord(ctx.registry, r);
    } catch (const std::exception& e) {
      problems.push_back(e.what());
    }
  };
}

std::function<void(const UndoJournal::Record&)> UndoOtherRecords(Installer& ctx, const UndoJournal& journal,
                                                                 std::vector<std::string>& programs,
                                                                 std::vector<std::string>& problems) {
  return [undoOther = UndoOtherRecords(ctx, programs, problems), &journal, &problems](const UndoJournal::Record& r) {
    // Records that are not kept video archives go to the first overload; kept ones are undone
    // against this journal.
    if (r.kind != KeptVideoRecord) return undoOther(r);
    const std::string problem = UndoKeptVideoArchive(journal, r);
    if (!problem.empty()) problems.push_back(problem);
  };
}

std::string JournalRoot(Installer& ctx, const std::string& gamePath) {
  // gamePath is joined without a separator, so it has to end in a backslash; callers catch an
  // InstallError from ToHost.
  return ctx.fs.ToHost(gamePath + "yrnlogs\\journal");
}

ComponentTransaction::ComponentTransaction(Installer& ctx, const std::string& title, const std::string& package,
                                           bool quiet)
    : ctx_(ctx), title_(title), quiet_(quiet) {
  const std::string& game = ctx.state.GamePath();
  const std::string root = JournalRoot(ctx, game);
  const auto existing = JournalFolders(root);
  unsigned long next = 1;
  // One past the highest existing number: folders 0001 and 0003 give 0004, and an empty root gives
  // 0001.
  if (!existing.empty()) next = std::stoul(existing.back().filename().string()) + 1;
  char name[16];
  // Padded to four digits, as in 0004; from 10000 on the name grows wider, and JournalFolders
  // still orders it by value.
  std::snprintf(name, sizeof name, "%04lu", next);
  journal_ = UndoJournal::Begin(root + "/" + name, {{"title", title}, {"package", package}, {"date", Now()},
                                                    {"quiet", quiet ? "1" : "0"}});
  // The game's log tree, which holds the journal itself, and the temp folder are exempt, so writes
  // there are not journaled.
  std::vector<std::string> exempt = {ctx.fs.ToHost(game + "yrnlogs")};
  if (!ctx.state.TempPath.empty()) exempt.push_back(ctx.fs.ToHost(ctx.state.TempPath));
  ctx.journaled.Start(journal_.get(), exempt);
}

ComponentTransaction::~ComponentTransaction() {
  // A journal left uncommitted, whether by an exception or an early return, is rolled back here;
  // the destructor logs errors instead of throwing.
  if (journal_ && !journal_->Committed()) {
    try {
      Rollback();
    } catch (const std::exception& e) {
      ctx_.Log(std::string("Could not be put back: ") + e.what());
    }
  }
  // Journaling is switched off in every case, committed or not.
  ctx_.journaled.Start(nullptr, {});
}

void ComponentTransaction::Commit() {
  // The directories of the LOD archives as the component leaves them: with the ones kept from
  // before, they tell which records it added or replaced, should it be taken out later.
  for (const std::string& host : LodArchivesWritten(*journal_)) journal_->KeepCopy("lodafter", host, 0, LodDataStart);
  journal_->Commit();
  // Once the journal is sealed, later writes are no longer recorded into it.
  ctx_.journaled.Start(nullptr, {});
  // Only now: a component that fails is put back from the old archive kept whole. The component
  // is in whatever happens here; at worst the old archive stays kept whole.
  std::vector<std::string> problems;
  try {
    problems = ShrinkKeptVideoArchives(*journal_);
  } catch (const std::exception& e) {
    problems.push_back(e.what());
  }
  for (const std::string& p : problems) ctx_.Log("The old video archive stays kept whole in the undo journal: " + p);
}

void ComponentTransaction::Rollback() {
  if (!journal_ || journal_->Committed()) return;
  // Moved out first, so the destructor or a second Rollback finds nothing to undo, even when
  // RollBack throws.
  auto journal = std::move(journal_);
  RollBack(ctx_, *journal, title_, quiet_);
}

void RecoverInterruptedComponents(Installer& ctx, bool withUnpackFolder) {
  const std::string& game = ctx.state.GamePath();
  if (game.empty()) return;
  std::string root;
  try {
    root = JournalRoot(ctx, game);
  } catch (const InstallError&) {
    return;
  }
  // The unpack folder of a run that died: only this installer writes there, and the game is locked.
  if (withUnpackFolder && RemoveUnpackFolder(ctx, game + UnpackFolderName))
    ctx.Log("Removed the unpack folder that an interrupted run left: " + game + UnpackFolderName);
  // Only committed journals that are not quiet replace it, so after the loop it holds the last of
  // them in creation order.
  std::unique_ptr<UndoJournal> newest;  // the last component installed
  for (const auto& folder : JournalFolders(root)) {
    std::unique_ptr<UndoJournal> journal;
    try {
      journal = UndoJournal::Open(folder.string());
    } catch (const InstallError&) {
      // Killed before its first record: it changed nothing.
      std::error_code ec;
      stdfs::remove_all(folder, ec);
      continue;
    }
    // A journal in uninstall mode belongs to an interrupted removal, which is finished rather than
    // rolled back.
    if (!journal->UninstallMode().empty()) {
      ctx.Log("An interrupted removal of " + journal->Info("title") + " was found: finishing it");
      FinishUninstall(ctx, *journal);
      continue;
    }
    if (journal->Committed()) {
      FinishKeptVideoShrink(*journal);
      if (journal->Info("quiet") != "1") newest = std::move(journal);
      continue;
    }
    const std::string title = journal->Info("title");
    const bool quiet = journal->Info("quiet") == "1";
    if (!quiet) ctx.Log("An interrupted installation of " + title + " was found: putting the game back as it was before it");
    RollBack(ctx, *journal, title, quiet);
  }
  // A kill right after the last component's commit left its old video archive kept whole: the
  // archive is still the one it wrote, so the shrink can be done now.
  if (newest) {
    try {
      ShrinkKeptVideoArchives(*newest);
    } catch (const std::exception&) {
      // Kept whole, as before: nothing is lost.
    }
  }
}

InterruptedComponents FindInterruptedComponents(Installer& ctx) {
  InterruptedComponents found;
  const std::string& game = ctx.state.GamePath();
  if (game.empty()) return found;
  std::string root;
  try {
    root = JournalRoot(ctx, game);
  } catch (const InstallError&) {
    return found;
  }
  for (const auto& folder : JournalFolders(root)) {
    std::unique_ptr<UndoJournal> journal;
    try {
      journal = UndoJournal::Open(folder.string());
    } catch (const InstallError&) {
      continue;  // killed before its first record: it changed nothing
    }
    // Removals are listed whatever their quiet flag; quiet probes are left out of installing
    // because they are rolled back without log lines.
    if (!journal->UninstallMode().empty())
      found.removing.push_back(journal->Info("title"));
    else if (!journal->Committed() && journal->Info("quiet") != "1")
      found.installing.push_back(journal->Info("title"));
  }
  return found;
}

bool TryLockGame(Installer& ctx) {
  const std::string& game = ctx.state.GamePath();
  // A folder without DATA\v3bitmap.lod counts as no game, so the result is true without taking a
  // lock.
  if (game.empty() || !ctx.fs.FileExists(game + "DATA\\v3bitmap.lod")) return true;  // no game to protect
  return ctx.gameLock.Take(ctx.fs.ToHost(game));
}

void ReportGameLocked(Installer& ctx) {
  ctx.screen.MessageBox("Another installation into this game is running (" + ctx.state.GamePath() +
                            "). Wait until it has finished, then start again.",
                        ctx.Msg(3), MessageButtons::Ok);
}
