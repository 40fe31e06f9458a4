#include "platform/LinuxShell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "platform/ShellLink.h"
#include "platform/WineClient.h"
#include "platform/WineRegistryFile.h"
#include "platform/Text.h"

extern char** environ;

namespace {

int CodePageOf(FileSystem& fs) {
  return fs.CodePage();
}

std::uint64_t FileTime(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 10000000ULL + static_cast<std::uint64_t>(t.tv_nsec) / 100 +
         116444736000000000ULL;
}

// What the link records of its target, when the target is there.
void DescribeTarget(FileSystem& fs, ShellLinkData& link) {
  std::string host;
  try {
    host = fs.ToHost(link.target);
  } catch (const InstallError&) {
    return;
  }
  struct stat st{};
  if (::stat(host.c_str(), &st) != 0) return;
  link.fileAttributes = S_ISDIR(st.st_mode) ? kLinkAttributeDirectory : kLinkAttributeArchive;
  link.fileSize = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint32_t>(st.st_size & 0xFFFFFFFF);
  link.creationTime = FileTime(st.st_mtim);  // the host keeps no creation time
  link.accessTime = FileTime(st.st_atim);
  link.writeTime = FileTime(st.st_mtim);
}

bool IsWindowsProgram(const std::string& file) {
  const std::string name = ExtractFileName(file);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = UpperAscii(name.substr(dot));
  return ext == ".EXE" || ext == ".COM" || ext == ".BAT";
}

bool IsAbsoluteWindowsPath(const std::string& p) {
  return (p.size() >= 2 && p[1] == ':') || (!p.empty() && (p[0] == '\\' || p[0] == '/'));
}

void ReportAndExit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// The environment with WINEPREFIX naming the prefix; made before the fork, where setenv is unsafe.
std::vector<std::string> EnvironmentWithPrefix(const std::string& prefix) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "WINEPREFIX=", 11) != 0) env.emplace_back(*e);
  env.push_back("WINEPREFIX=" + prefix);
  return env;
}

// Starts argv[0] with the argument list in folder (empty: the current one), detached: the middle
// process exits at once, so the program is adopted by init and no zombie stays behind. True when
// the program was executed. env: the program's whole environment; none: this process's.
bool Spawn(const std::vector<std::string>& args, const std::string& folder,
           const std::optional<std::vector<std::string>>& env = std::nullopt) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  int report[2];  // closed by a successful exec, else carries errno
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    const pid_t program = ::fork();
    if (program < 0) ReportAndExit(report[1], errno);
    if (program > 0) ::_exit(0);
    ::setsid();
    RestoreDefaultSignals();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ReportAndExit(report[1], errno);
    if (env) ::execve(argv[0], argv.data(), envp.data());
    else ::execv(argv[0], argv.data());
    ReportAndExit(report[1], errno);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t r;
  do {
    r = ::read(report[0], &error, sizeof error);
  } while (r < 0 && errno == EINTR);
  ::close(report[0]);
  return r == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void RestoreDefaultSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
}

std::string FindProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;  // empty entry: current folder
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

bool LinuxShell::CreateShortcut(const std::string& linkPath, const std::string& target,
                                const std::string& workingFolder) {
  extras_.clear();
  // Written beside the link and renamed over it: a failed save leaves no half-written link.
  const std::string temp = linkPath + ".new";
  try {
    ShellLinkData link;
    link.target = target;
    link.workingFolder = workingFolder;
    DescribeTarget(fs_, link);
    const std::string bytes = BuildShellLink(link, CodePageOf(fs_));
    WriteWholeFile(fs_, temp, bytes);
    if (fs_.ReplaceFile(temp, linkPath)) {
      AddMenuEntry(linkPath, workingFolder);
      return true;
    }
  } catch (const InstallError&) {
  }
  fs_.DeleteFile(temp);
  return false;
}

void LinuxShell::EnableMenuEntries(Registry& shellFolders, bool useMenuBuilder) {
  menus_ = std::make_unique<MenuEntries>(fs_, shellFolders, prefix_);
  menus_->UseMenuBuilder(useMenuBuilder);
}

std::optional<MenuEntryLayout> LinuxShell::MenuEntryOf(const std::string& linkPath) {
  if (!menus_) return std::nullopt;
  return menus_->LayoutOf(linkPath);
}

// The link is saved whether or not its entry can be written: the entry only shows it in the menu.
void LinuxShell::AddMenuEntry(const std::string& linkPath, const std::string& workingFolder) {
  extras_.clear();
  if (!menus_) return;
  if (const auto layout = menus_->LayoutOf(linkPath)) extras_ = menus_->Write(*layout, linkPath, workingFolder);
}

bool LinuxShell::OnPrefixDrive(const std::string& host) const {
  const auto* files = dynamic_cast<const LinuxFileSystem*>(&fs_);
  if (files == nullptr) return false;
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::weakly_canonical(host, ec);
  if (ec) return false;
  for (const auto& [letter, folder] : files->Drives()) {
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
    // Z: is the whole host: a file reached only through it is the host's, not the prefix's.
    if (ec || root == root.root_path()) continue;
    const auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (r == root.end()) return true;
  }
  return false;
}

std::string LinuxShell::WineForPrefix() const {
  const std::string onPath = FindProgramOnPath("wine");
  if (prefix_.empty()) return onPath;
  // A program started here never reports back: only what is known of the running server counts
  // (the registry or the menu builder found its wine), else the wine on PATH, else the server's own.
  winereg::WineClient client(onPath);
  return client.Program(winereg::RunningServerFolder(prefix_));
}

bool LinuxShell::Execute(const std::string& file, const std::string& workingFolder) {
  if (file.empty()) return false;
  std::string host;
  try {
    // A bare name is looked for in the working folder first.
    std::string path = file;
    if (!IsAbsoluteWindowsPath(file) && !workingFolder.empty()) {
      std::string candidate = workingFolder;
      if (candidate.back() != '\\') candidate += '\\';
      candidate += file;
      if (fs_.FileExists(candidate)) path = candidate;
    }
    host = fs_.ToHost(path);
  } catch (const InstallError&) {
    return false;
  }
  struct stat st{};
  const bool found = ::stat(host.c_str(), &st) == 0;

  std::string folder;
  if (!workingFolder.empty()) {
    try {
      const std::string dir = fs_.ToHost(workingFolder);
      if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folder = dir;
    } catch (const InstallError&) {
    }
  }

  const std::string wine = WineForPrefix();
  std::optional<std::vector<std::string>> env;
  if (!wine.empty() && !prefix_.empty()) env = EnvironmentWithPrefix(prefix_);
  std::vector<std::string> args;
  if (!found) {
    // notepad.exe, regedit.exe: names that only Wine's search path knows.
    const bool bareName = file.find_first_of("\\/:") == std::string::npos;
    if (wine.empty() || !bareName) return false;
    args = {wine, "start", file};
  } else if (!wine.empty() && (IsWindowsProgram(file) || OnPrefixDrive(host))) {
    args = {wine, "start", "/unix", host};
  } else if (IsWindowsProgram(file)) {
    return false;
  } else {
    const std::string opener = FindProgramOnPath("xdg-open");
    if (opener.empty()) return false;
    args = {opener, host};
    env.reset();
  }
  return Spawn(args, folder, env);
}
