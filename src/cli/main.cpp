// installbulwix-cli: the installation of the packages in the current folder, without a window.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/FilesLanguageDialog.h"
#include "app/Installer.h"
#include "app/InterfaceLanguageDialog.h"
#include "app/MainBlock.h"
#include "app/MainForm.h"
#include "app/Packages.h"
#include "cli/CliOptions.h"
#include "cli/UnattendedScreen.h"
#include "install/ComponentTransaction.h"
#include "install/Uninstall.h"
#include "platform/Cancellation.h"
#include "platform/HostPlatform.h"
#include "platform/PrefixSearch.h"
#include "platform/Text.h"

namespace {

// Scans the log from its first line, and the first end marker found decides. A log with neither
// marker, as when nothing was installed, gives ExitNothingInstalled.
int Outcome(const TInstallLog& log) {
  for (const auto& line : log.Lines()) {
    if (line == "End installing without error") return ExitInstalled;
    if (line == "End installing with error") return ExitFailed;
  }
  return ExitNothingInstalled;
}

// A folder of our own in the host's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  // mkdtemp fills in the trailing XXXXXX in place and creates the folder, so path_ is set only
  // once the folder exists. An unset or empty TMPDIR falls back to /tmp. A failure throws, and
  // main's general handler turns that into ExitFailed.
  ScratchFolder() {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/installbulwix-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder in " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    // Errors are swallowed because a destructor must not throw; a folder that cannot be removed is
    // left where it is.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Everything an option can name wrong is looked at before the run writes anything into the game
// (its UPDATE and unpack folders, its log): the packages' information files are read into a
// folder of our own. Returns an exit status when the run must not start.
std::optional<int> CheckBeforeRun(HostPlatform& host, const CliOptions& options, UnattendedScreen& screen) {
  // The given folder must exist and hold DATA\v3bitmap.lod. Both failures return a usage error
  // before any Installer is built.
  if (options.gameDir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.gameDir, ec)) {
      std::cerr << "installbulwix-cli: --game-dir " << *options.gameDir << ": no such folder\n";
      return ExitUsage;
    }
    std::string folder = host.fs.FromHost(std::filesystem::absolute(*options.gameDir, ec).string());
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    if (!host.fs.FileExists(folder + "DATA\\v3bitmap.lod")) {
      std::cerr << "installbulwix-cli: --game-dir " << *options.gameDir
                << " holds no game (no DATA\\v3bitmap.lod)\n";
      return ExitUsage;
    }
  }

  // A second, silent screen: the checks show nothing of their own.
  std::ostringstream quiet;
  // This screen writes into a string stream and reports no terminal, so anything shown while the
  // packages are read goes nowhere. The caller's screen is used only for CheckOptions.
  UnattendedScreen silent(host.fs, options, host.codePage, quiet, false);
  Installer scratch(host.fs, host.registry, host.shell, silent);
  InstallerState& st = scratch.state;
  st.MessageTable = DefaultMessageTable();
  st.GamePath() = RegisteredGameFolder(scratch);
  st.StartDir = host.fs.CurrentFolder();
  // StartDir gets a backslash because the game path compared against it ends with one, and both
  // sides are upper-cased. The result decides where packages are searched, which the error message
  // below mirrors.
  st.StartedInGameFolder = !st.GamePath().empty() && UpperAscii(st.StartDir + "\\") == UpperAscii(st.GamePath());

  const Tlang lang(scratch);
  if (!SearchNewResFile(scratch)) {
    const std::string searched = st.StartedInGameFolder ? st.GamePath() + "UPDATE" : st.StartDir;
    std::cerr << "installbulwix-cli: no installation package (*.Yrn) in " << host.fs.ToHost(searched) << '\n';
    return ExitNothingInstalled;
  }
  // The information files are unpacked into this scratch folder, not the game's unpack folder. The
  // folder is removed on every return from this function.
  ScratchFolder unpack;
  st.TempPath = host.fs.FromHost(unpack.path()) + "\\";
  std::vector<std::string> titles;
  TYrnlang filesLanguages(scratch);
  // Package titles are indexed from 1. The loop stops at MaxPackages even when PackageCount claims
  // more.
  if (ExtractInfoResFile(scratch)) {
    for (std::uint32_t k = 1; k <= st.PackageTable.PackageCount && k <= MaxPackages; ++k)
      titles.push_back(st.PackageTable.PackageTitle[k]);
    MLangTest(scratch, filesLanguages);
  } else {
    // An empty list makes CheckOptions skip the files-language option.
    filesLanguages.RG1.Items.clear();  // a damaged package: the run itself reports it
  }
  if (auto refused = screen.CheckOptions(lang.RG1.Items, filesLanguages.RG1.Items, titles)) {
    std::cerr << "installbulwix-cli: " << *refused << "\n\n" << CliUsage;
    return ExitUsage;
  }
  return std::nullopt;
}

// --list-installed and --uninstall: the game of --game-dir, else the one the registry names.
int RunInstalledCommands(HostPlatform& host, const CliOptions& options) {
  // Listing and removal print only through std::cout and std::cerr here; the screen's own output
  // is discarded.
  std::ostringstream quiet;
  UnattendedScreen silent(host.fs, options, host.codePage, quiet, false);
  Installer ctx(host.fs, host.registry, host.shell, silent);
  ctx.state.MessageTable = DefaultMessageTable();
  std::string game;
  // Unlike CheckBeforeRun, a given --game-dir is only made absolute here; its existence is tested
  // by the DATA file check below.
  if (options.gameDir) {
    std::error_code ec;
    game = host.fs.FromHost(std::filesystem::absolute(*options.gameDir, ec).string());
    if (game.empty() || game.back() != '\\') game += '\\';
  } else {
    game = RegisteredGameFolder(ctx);
  }
  // The folder from either source must hold DATA\v3bitmap.lod; an empty registry answer also ends
  // here.
  if (game.empty() || !host.fs.FileExists(game + "DATA\\v3bitmap.lod")) {
    std::cerr << "installbulwix-cli: no game folder (give --game-dir)\n";
    return ExitUsage;
  }
  ctx.state.GamePath() = game;
  // Listing and removal can be combined: the list is printed first, then control falls through to
  // the removal.
  if (options.listInstalled) {
    const auto list = ListInstalledComponents(ctx);
    if (list.empty()) std::cout << "No component is installed in " << host.fs.ToHost(game) << '\n';
    for (const InstalledComponent& c : list) {
      std::cout << c.title << '\n' << "  package: " << c.package << '\n' << "  installed: " << c.date << '\n';
      for (const std::string& line : c.changes) std::cout << "  " << line << '\n';
      std::cout << "  kept for uninstalling: " << c.keptBytes << " bytes\n";
    }
    // Recovery needs the game's lock, which listing does not take: it is only told of.
    const InterruptedComponents interrupted = FindInterruptedComponents(ctx);
    for (const std::string& title : interrupted.installing)
      std::cout << "Interrupted: the installation of " << title << " is taken back at the next start\n";
    for (const std::string& title : interrupted.removing)
      std::cout << "Interrupted: the removal of " << title << " is finished at the next start\n";
    // With listing alone, the run ends here with the success status.
    if (!options.uninstall) return ExitInstalled;
  }
  // This is reached only with options.uninstall set, because main calls this function only when
  // listInstalled or uninstall is given.
  const UninstallResult r = UninstallComponent(ctx, *options.uninstall, options.force);
  // Locked and Refused exit as failures, an unknown component exits as a usage error, and only
  // Removed goes on to the report.
  switch (r.status) {
    case UninstallResult::Status::Locked:
      std::cerr << "installbulwix-cli: another installation into this game is running\n";
      return ExitFailed;
    case UninstallResult::Status::NotInstalled:
      std::cerr << "installbulwix-cli: " << *options.uninstall << " is not installed in " << host.fs.ToHost(game) << '\n';
      return ExitUsage;
    case UninstallResult::Status::Refused:
      std::cerr << "installbulwix-cli: " << *options.uninstall
                << " cannot be removed: components installed after it changed the same things; remove in reverse "
                   "order (or use --force, which leaves these as they are):\n";
      for (const std::string& c : r.conflicts) std::cerr << "  " << c << '\n';
      return ExitFailed;
    case UninstallResult::Status::Removed:
      break;
  }
  for (const std::string& n : r.notes) std::cout << n << '\n';
  if (!r.notRestored.empty()) {
    std::cout << "Not put back:\n";
    for (const std::string& p : r.notRestored) std::cout << "  " << p << '\n';
  }
  std::cout << "Removed " << *options.uninstall << '\n';
  if (!ctx.state.SavedLogPath.empty()) std::cout << "Log: " << host.fs.ToHost(ctx.state.SavedLogPath) << '\n';
  // A removal that left anything not put back exits with ExitFailed, even after "Removed" has been
  // printed.
  return r.notRestored.empty() ? ExitInstalled : ExitFailed;
}

}  // namespace

// Ctrl-C, a terminal closed or a polite kill stop the installation at its next safe point, where
// the component under way is taken back; a closed output is no reason to stop at all.
void HandleSignals() {
  struct sigaction sa {};
  // The handler passes the signal number to RequestCancel. The empty mask blocks no other signal
  // while it runs.
  sa.sa_handler = [](int signal) { RequestCancel(signal); };
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int main(int argc, char** argv) {
  // The handlers are installed before anything else, so a signal at any later point goes through
  // cancellation.
  HandleSignals();
  CliOptions options;
  try {
    options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "installbulwix-cli: " << e.what() << "\n\n" << CliUsage;
    return ExitUsage;
  }
  // Help and version return before any prefix is searched, with the success status.
  if (options.help) {
    std::cout << CliUsage;
    return ExitInstalled;
  }
  if (options.version) {
    std::cout << "installbulwix-cli (" << ApplicationTitle << ") InstallBulwix Ver 2.0\n";
    return ExitInstalled;
  }
  try {
    // The prefix is checked and then made absolute, so ChooseWinePrefix receives a full path.
    if (options.prefix) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*options.prefix, ec)) {
        std::cerr << "installbulwix-cli: --prefix " << *options.prefix << ": no such folder\n";
        return ExitUsage;
      }
      options.prefix = std::filesystem::absolute(*options.prefix, ec).string();
    }
    const PrefixChoice prefix = ChooseWinePrefix(options.prefix);
    for (const auto& line : prefix.skipped) std::cerr << "installbulwix-cli: " << line << '\n';
    // An empty choice means several candidates were found. Each one is printed as a ready --prefix
    // option for the user to repeat.
    if (prefix.prefix.empty()) {
      std::cerr << "installbulwix-cli: several Wine prefixes hold the game; choose one with --prefix:\n";
      for (const auto& found : prefix.candidates)
        std::cerr << "  --prefix " << found.prefix << "  (" << found.source << ", game in " << found.gameFolder << ")\n";
      return ExitUsage;
    }
    HostPlatform host(prefix.prefix);
    // Listing and removal skip the option checks and the main run.
    if (options.listInstalled || options.uninstall) return RunInstalledCommands(host, options);
    // The progress bar is drawn only when standard error (descriptor 2) is a terminal.
    UnattendedScreen screen(host.fs, options, host.codePage, std::cerr, ::isatty(2) != 0);
    // This must come before the real Installer runs, so that a wrong option ends the program
    // before anything is written into the game.
    if (auto status = CheckBeforeRun(host, options, screen)) return *status;
    Installer ctx(host.fs, host.registry, host.shell, screen);
    ctx.Log(prefix.reason);
    RunMainBlock(ctx);
    // A refusal raised during the run is reported first, ahead of the log path and any signal.
    if (screen.UsageFailure()) {
      std::cerr << "installbulwix-cli: " << *screen.UsageFailure() << "\n\n" << CliUsage;
      return ExitUsage;
    }
    if (!ctx.state.SavedLogPath.empty()) std::cout << "Log: " << host.fs.ToHost(ctx.state.SavedLogPath) << '\n';
    // The exit status is 128 plus the signal number; for example, Ctrl-C (SIGINT, 2) gives 130.
    if (CancelSignal() != 0) {
      std::cerr << "installbulwix-cli: stopped by signal " << CancelSignal()
                << "; a component under way was taken back out of the game (the log says which)\n";
      return 128 + CancelSignal();
    }
    return Outcome(ctx.state.InstallLog);
  } catch (const UsageError& e) {
    std::cerr << "installbulwix-cli: " << e.what() << '\n';
    return ExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "installbulwix-cli: " << e.what() << '\n';
    return ExitFailed;
  }
}
