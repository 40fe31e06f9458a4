/*
 * Builds real RAR packages by running the external `rar` program. RunProgram forks and execs with
 * captured output, MakeRar stages the members in a temporary folder and archives them from there,
 * and MakeRarVolumes calls MakeRar with a volume size and then copies the resulting parts under
 * new endings.
 */
#include "support/RarPackage.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/TempDir.h"

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd, std::string* output) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, stdout and stderr both go into the pipe and stdin comes from /dev/null, so the
  // program can never wait on the terminal.
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // A failed chdir and a failed execvp both exit with 127, so a missing `rar` shows up as status
    // 127.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // Reads until EOF before waiting, so a program that writes more than the pipe holds cannot block
  // against the parent.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  // A program ended by a signal reports 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void MakeRar(const std::filesystem::path& archive, const std::vector<RarMember>& members,
             const std::vector<std::string>& extraArgs) {
  TempDir source;
  std::vector<std::string> argv = {"rar", "a", "-idq", "-y", "-ma5"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // Made absolute because rar runs in the staging folder, not in the caller's directory.
  argv.push_back(std::filesystem::absolute(archive).string());
  for (const auto& m : members) {
    std::string rel = m.name;
    // Staged with '/' so that TempDir creates real subfolders and rar stores the relative path,
    // not a host path.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    source.Write(rel, m.content);
    argv.push_back(rel);
  }
  // Removes any earlier archive, since `rar a` would otherwise add to it.
  std::filesystem::remove(archive);
  std::string out;
  const int rc = RunProgram(argv, source.path(), &out);
  if (rc != 0) throw std::runtime_error("rar failed (" + std::to_string(rc) + "): " + out);
}

std::vector<std::filesystem::path> MakeRarVolumes(const std::filesystem::path& folder, const std::string& stem,
                                                  const std::string& ext, const std::vector<RarMember>& members,
                                                  const std::string& volumeSize) {
  TempDir made;
  MakeRar(made.path() / (stem + ".rar"), members, {"-v" + volumeSize});
  std::vector<std::filesystem::path> volumes;
  // Stops at the first part number that has no file; for example, with stem "pkg" and ext ".bin",
  // pkg.part1.rar is copied as pkg.part1.bin.
  for (int n = 1;; ++n) {
    const std::string name = stem + ".part" + std::to_string(n);
    const std::filesystem::path from = made.path() / (name + ".rar");
    if (!std::filesystem::exists(from)) break;
    volumes.push_back(folder / (name + ext));
    std::filesystem::copy_file(from, volumes.back(), std::filesystem::copy_options::overwrite_existing);
  }
  // A single part means the volume size did not split the members.
  if (volumes.size() < 2) throw std::runtime_error("rar made no volume set of " + stem);
  return volumes;
}
