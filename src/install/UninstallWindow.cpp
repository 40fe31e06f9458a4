/*
 * Shows a checked list of the game's installed components, oldest first, and a Remove button that
 * hands the ticked ones to RemoveComponents. RunUninstallWindow first settles the game folder from
 * the argument, the registry or a folder browser, accepting only a folder that holds
 * DATA\v3bitmap.lod, then shows the window modally and turns its last run into an exit code. While
 * a run is under way, running_ disables the controls, the hooks update the status label and the
 * gauge in thousandths, and after each component the list is read again from the game with the
 * same journals kept ticked.
 */
#include "install/UninstallWindow.h"

#include <filesystem>

#include "app/FolderBrowser.h"
#include "app/MainForm.h"
#include "install/ComponentTransaction.h"

namespace {

// The file name is appended directly, so folder must already end in a backslash; an empty folder
// never holds the game.
bool HoldsGame(Installer& ctx, const std::string& folder) {
  return !folder.empty() && ctx.fs.FileExists(folder + "DATA\\v3bitmap.lod");
}

// An empty folder stays empty, so HoldsGame still rejects it.
std::string WithBackslash(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

TBulwixUninstall::TBulwixUninstall(Installer& context) : Window("TBulwixUninstall"), ctx(context) {
  Caption = "Remove installed components";
  Width = 640;
  Height = 480;
  // The gauge runs 0..1000 to match the thousandths RemoveComponents reports.
  Gu.MinValue = 0;
  Gu.MaxValue = 1000;
  RemoveButton.Caption = "Remove";
  RemoveButton.OnClick = [this] { RemoveButtonClick(); };
  CloseButton.Caption = "Close";
  CloseButton.ModalResult = mrOk;
  FillList({});
}

void TBulwixUninstall::FormShow() {
  // The hint shows only when there is something to tick.
  l2.Caption = installed_.empty() ? "" : "Tick the components to remove.";
  UpdateControls();
}

// Ticks are kept by journal folder, not by index: after a removal the list is shorter and indexes
// move, while each remaining installation keeps its journal folder. A selection past the new end
// is cleared to -1.
void TBulwixUninstall::FillList(const std::set<std::string>& tickedJournals) {
  installed_ = ListInstalledComponents(ctx);
  CLB1.Items.clear();
  CLB1.Checked.clear();
  for (const InstalledComponent& c : installed_) {
    CLB1.AddItem(c.title + "\n" + DescribeInstalled(c));
    CLB1.Checked.back() = tickedJournals.count(c.journalFolder) != 0;
  }
  if (CLB1.ItemIndex >= static_cast<int>(CLB1.Items.size())) CLB1.ItemIndex = -1;
  Label1.Caption = installed_.empty()
                       ? "No component is installed in " + ctx.state.GamePath()
                       : "Components installed in " + ctx.state.GamePath() +
                             ", oldest first. The ticked ones are removed newest first.";
  UpdateControls();
}

void TBulwixUninstall::UpdateControls() {
  bool ticked = false;
  for (bool b : CLB1.Checked) ticked = ticked || b;
  // Remove needs at least one tick and no run under way; Close and the list are locked during a
  // run as well.
  RemoveButton.Enabled = ticked && !running_;
  CloseButton.Enabled = !running_;
  CLB1.Enabled = !running_;
}

void TBulwixUninstall::CLB1ClickCheck(int index) {
  (void)index;
  UpdateControls();
}

bool TBulwixUninstall::RemoveAnyway(const InstalledComponent& c, const std::vector<std::string>& conflicts) {
  std::string text = c.title +
                     " cannot be removed: components installed after it changed the same things. Remove those "
                     "first, in reverse order:\n";
  for (const std::string& line : conflicts) text += "\n  " + line;
  text += "\n\nRemove " + c.title +
          " anyway? What is listed above cannot be put back: it stays as the later components left it.";
  // OK forces the removal; Cancel leaves it refused.
  return ctx.screen.MessageBox(text, "Remove anyway?", MessageButtons::OkCancel) == MessageAnswer::Ok;
}

void TBulwixUninstall::RemoveButtonClick() {
  // A click during a run is ignored.
  if (running_) return;
  // Copies the list and the ticks because the finished hook calls FillList, which replaces
  // installed_ and CLB1.Checked while RemoveComponents is still reading what it was given.
  const std::vector<InstalledComponent> list = installed_;
  const std::vector<bool> ticked = CLB1.Checked;
  std::set<std::string> stillTicked;
  for (std::size_t i = 0; i < list.size() && i < ticked.size(); ++i)
    if (ticked[i]) stillTicked.insert(list[i].journalFolder);

  running_ = true;
  Gu.Progress = 0;
  UpdateControls();
  ctx.screen.Repaint(*this);

  UninstallRunHooks hooks;
  hooks.removeAnyway = [this](const InstalledComponent& c, const std::vector<std::string>& conflicts) {
    return RemoveAnyway(c, conflicts);
  };
  hooks.progress = [this](const InstalledComponent& c, int permille) {
    const std::string status = "Removing " + c.title + "...";
    // Repaints only what changed, so repeated reports for the same component and thousandth do not
    // redraw.
    if (l2.Caption != status) {
      l2.Caption = status;
      ctx.screen.Repaint(*this, &l2);
    }
    if (Gu.Progress != permille) {
      Gu.Progress = permille;
      ctx.screen.Repaint(*this, &Gu);
    }
  };
  // After each removal the list shows the game as it is now; what is still there stays ticked (a
  // refused one too, so that forcing it later is one click).
  hooks.finished = [&](const InstalledComponent&, const UninstallResult&) {
    // stillTicked is captured by reference; it lives until this method returns, after
    // RemoveComponents is done.
    FillList(stillTicked);
    ctx.screen.Repaint(*this, &CLB1);
  };

  try {
    lastRun_ = RemoveComponents(ctx, list, ticked, hooks);
  } catch (...) {
    // When an exception leaves the run, the controls are enabled again before it goes on up; the
    // list is not refilled then.
    running_ = false;
    UpdateControls();
    throw;
  }
  running_ = false;
  FillList(stillTicked);
  // A full gauge even when the run stopped early.
  Gu.Progress = Gu.MaxValue;
  l2.Caption = std::to_string(lastRun_.removed.size()) + " removed, " + std::to_string(lastRun_.refused.size()) +
               " not removed";
  ctx.screen.Repaint(*this);

  // The lock report and the error box come first; the summary shows only when something was
  // removed, refused or noted, so a run that only failed shows just the error.
  if (lastRun_.locked) ReportGameLocked(ctx);
  if (!lastRun_.error.empty()) ctx.screen.MessageBox(lastRun_.error, ctx.Msg(3), MessageButtons::Ok);
  if (!lastRun_.removed.empty() || !lastRun_.refused.empty() || !lastRun_.notes.empty())
    ctx.screen.MessageBox(UninstallSummary(lastRun_), "Removal finished", MessageButtons::Ok);
}

int RunUninstallWindow(Installer& ctx, const std::string& gameArgument) {
  // Error boxes take their caption from ctx.Msg(3), so a default table is put in place when none
  // is loaded.
  if (ctx.state.MessageTable.empty()) ctx.state.MessageTable = DefaultMessageTable();
  std::string game;
  if (!gameArgument.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A file given instead of a folder stands for its parent folder; the error_code overloads keep
    // a bad path from throwing here.
    fs::path path = fs::absolute(gameArgument, ec);
    if (!fs::is_directory(path, ec)) path = path.parent_path();
    game = WithBackslash(ctx.fs.FromHost(path.string()));
    if (!HoldsGame(ctx, game)) {
      ctx.screen.MessageBox(gameArgument + " holds no game (no DATA\\v3bitmap.lod).", ctx.Msg(3), MessageButtons::Ok);
      // Exit code 2: the argument names no game.
      return 2;
    }
  } else {
    game = RegisteredGameFolder(ctx);
  }
  // As in the component choice: a game the registry does not name is looked for by the user.
  while (game.empty()) {
    const auto folder = BrowseForFolder(ctx, "Choose the folder of the game to remove components from:");
    // Cancelling the browser ends with 0 and nothing shown; a folder without the game asks again.
    if (!folder) return 0;
    if (HoldsGame(ctx, WithBackslash(*folder))) game = WithBackslash(*folder);
    else ctx.screen.MessageBox(*folder + " holds no game (no DATA\\v3bitmap.lod).", ctx.Msg(3), MessageButtons::Ok);
  }
  // Set before the window is made, because its constructor lists the components of GamePath.
  ctx.state.GamePath() = game;
  ctx.Log("Game folder: " + game);

  TBulwixUninstall window(ctx);
  ctx.screen.ShowModal(window);
  const UninstallRunResult& last = window.LastRun();
  // Exit code 1 when the last run met a locked game or an error, else 0.
  return last.locked || !last.error.empty() ? 1 : 0;
}
