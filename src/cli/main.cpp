// installbulwix-cli: the installation of the packages in the current folder, without a window.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "app/Installer.h"
#include "app/MainBlock.h"
#include "cli/CliOptions.h"
#include "cli/UnattendedScreen.h"
#include "platform/Cancellation.h"
#include "platform/HostPlatform.h"

namespace {

int Outcome(const TInstallLog& log) {
  for (const auto& line : log.Lines()) {
    if (line == "End installing without error") return ExitInstalled;
    if (line == "End installing with error") return ExitFailed;
  }
  return ExitNothingInstalled;
}

}  // namespace

// Ctrl-C, a terminal closed or a polite kill stop the installation at its next safe point, where
// the component under way is taken back; a closed output is no reason to stop at all.
void HandleSignals() {
  struct sigaction sa {};
  sa.sa_handler = [](int signal) { RequestCancel(signal); };
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int main(int argc, char** argv) {
  HandleSignals();
  CliOptions options;
  try {
    options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "installbulwix-cli: " << e.what() << "\n\n" << CliUsage;
    return ExitUsage;
  }
  if (options.help) {
    std::cout << CliUsage;
    return ExitInstalled;
  }
  if (options.version) {
    std::cout << "installbulwix-cli (" << ApplicationTitle << ") InstallBulwix Ver 2.0\n";
    return ExitInstalled;
  }
  try {
    HostPlatform host;
    UnattendedScreen screen(host.fs, options, host.codePage, std::cerr, ::isatty(2) != 0);
    Installer ctx(host.fs, host.registry, host.shell, screen);
    RunMainBlock(ctx);
    if (screen.UsageFailure()) {
      std::cerr << "installbulwix-cli: " << *screen.UsageFailure() << "\n\n" << CliUsage;
      return ExitUsage;
    }
    if (!ctx.state.SavedLogPath.empty()) std::cout << "Log: " << host.fs.ToHost(ctx.state.SavedLogPath) << '\n';
    if (CancelSignal() != 0) return 128 + CancelSignal();
    return Outcome(ctx.state.InstallLog);
  } catch (const UsageError& e) {
    std::cerr << "installbulwix-cli: " << e.what() << '\n';
    return ExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "installbulwix-cli: " << e.what() << '\n';
    return ExitFailed;
  }
}
