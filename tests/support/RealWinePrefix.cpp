#include "support/RealWinePrefix.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/LinuxShell.h"
#include "platform/WineRegistryFile.h"

namespace {

// fork + exec with extra environment; stdin from /dev/null, stdout/stderr into outFd when given.
pid_t Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int outFd) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  for (const auto& [name, value] : env) {
    if (value.empty())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) ::dup2(devnull, 0);
  const int out = outFd >= 0 ? outFd : devnull;
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool RealWinePrefix::WineInstalled() {
  return !FindProgramOnPath("wine").empty() && !FindProgramOnPath("wineserver").empty();
}

RealWinePrefix& RealWinePrefix::Shared() {
  static RealWinePrefix shared;
  return shared;
}

RealWinePrefix::RealWinePrefix() : home_(root_.path() / "home"), prefix_(root_.path() / "prefix") {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(root_.path() / "tmp");
  env_ = {
      {"WINEPREFIX", prefix_.string()},
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_DESKTOP_DIR", (home_ / "Desktop").string()},
      {"TMPDIR", (root_.path() / "tmp").string()},
      {"WINEDEBUG", "-all"},
      // No Mono or Gecko installer dialogs at boot; no window on a display the test may have.
      {"WINEDLLOVERRIDES", "mscoree,mshtml="},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
  };
  std::string out;
  const int rc = Run({"wineboot", "-i"}, &out);
  // wineboot's server lingers a few seconds; a test starts from a prefix no server holds.
  EndServer();
  if (rc != 0 || !std::filesystem::exists(prefix_ / "system.reg"))
    throw std::runtime_error("wineboot failed (" + std::to_string(rc) + "): " + out);
}

RealWinePrefix::~RealWinePrefix() { EndServer(); }

int RealWinePrefix::Run(const std::vector<std::string>& argv, std::string* output) const {
  // Output goes to a file, not a pipe: a Wine server that the program starts inherits the
  // descriptors and outlives it, so a pipe would stay open until the server ends.
  const auto file = root_.path() / "tmp" / "run-output.txt";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  const pid_t pid = Start(argv, env_, fd);
  ::close(fd);
  const int rc = Wait(pid);
  if (output != nullptr) *output = ReadHostFile(file);
  return rc;
}

std::string RealWinePrefix::RegQuery(const std::string& key, const std::string& value) const {
  std::vector<std::string> argv = {"wine", "reg", "query", key};
  if (!value.empty()) {
    argv.push_back("/v");
    argv.push_back(value);
  }
  std::string out;
  return Run(argv, &out) == 0 ? out : std::string();
}

void RealWinePrefix::EndServer() const {
  if (!std::filesystem::exists(prefix_)) return;
  Wait(Start({"wineserver", "-k"}, env_, -1));
  Wait(Start({"wineserver", "-w"}, env_, -1));
}

void RealWinePrefix::StartServer(const std::filesystem::path& executable) const {
  // A server that was just told to end may hold its lock a moment longer; the new one would not start.
  for (int i = 0; i < 300 && !winereg::RunningServerFolder(prefix_.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // -p: persistent; the server goes into the background once it holds the prefix.
  Wait(Start({executable.string(), "-p"}, env_, -1));
  for (int i = 0; i < 300 && winereg::RunningServerFolder(prefix_.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

RealWinePrefix::BusyProgram::BusyProgram(const RealWinePrefix& prefix, int seconds) : prefix_(prefix) {
  // cmd's ping waits about a second between echoes: the server stays up as long as it runs.
  pid_ = Start({"wine", "cmd", "/c", "ping", "-n", std::to_string(seconds), "127.0.0.1"},
               prefix.Environment(), -1);
  // Wait until a server has the prefix open, the state the tests are about.
  for (int i = 0; i < 300 && winereg::RunningServerFolder(prefix.prefix().string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

RealWinePrefix::BusyProgram::~BusyProgram() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    Wait(pid_);
  }
}

std::filesystem::path MismatchedWine(const std::filesystem::path& folder) {
  const auto wine = folder / "wine";
  WriteHostFile(wine, "#!/bin/sh\necho run >> '" + (folder / "runs").string() +
                          "'\nprintf 'wine client error:0: version mismatch 756/758.\\nYour wineserver binary was not "
                          "upgraded correctly,\\nor you have an older one somewhere in your PATH.\\nOr maybe the "
                          "wrong wineserver is still running?\\n' >&2\nexit 1\n");
  std::filesystem::permissions(wine, std::filesystem::perms::owner_all);
  return wine;
}

int WineRuns(const std::filesystem::path& folder) {
  const auto runs = folder / "runs";
  const std::string text = std::filesystem::exists(runs) ? ReadHostFile(runs) : "";
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}
