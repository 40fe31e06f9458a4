#include "platform/WineClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <vector>

#include "platform/WineRegistryFile.h"

namespace winereg {
namespace {

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

bool IsServer(pid_t pid) {
  const auto comm = ReadHost("/proc/" + std::to_string(pid) + "/comm");
  return comm && comm->rfind("wineserver", 0) == 0;
}

// A Wine server mostly works in its server folder (it visits the prefix to load and save the
// registry): the process named wineserver* whose folder it is.
pid_t ServerWorkingIn(const std::string& folder) {
  const auto server = FindRunningServer([&](const std::string& dir) { return dir == folder; });
  return server ? server->first : 0;
}

bool IsProgram(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The line of Wine's output that names the mismatch, for messages.
std::string MismatchLine(const std::string& output) {
  const std::size_t at = output.find("version mismatch");
  if (at == std::string::npos) return {};
  const std::size_t start = output.rfind('\n', at);
  const std::size_t first = start == std::string::npos ? 0 : start + 1;
  std::string line = output.substr(first, output.find('\n', at) - first);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// What was found for one server: the client that talks to it ("" for none), the clients that did
// not, and why none does.
struct Verdict {
  std::string program;
  std::vector<std::string> refused;
  std::string why;
  std::string reason;  // why program is used rather than the wine on PATH
};

std::mutex verdictsMutex;
// Keyed by server (folder, process, executable) and the client tried first. Servers come and go
// a few times in a run: the table is small and is emptied when it grows.
std::map<std::string, Verdict> verdicts;

std::string KeyOf(const std::string& serverFolder, const ServerProcess& server, const std::string& pathWine) {
  return serverFolder + '\n' + std::to_string(server.pid) + '\n' + server.executable + '\n' + pathWine;
}

}  // namespace

std::optional<ServerProcess> ServerProcessOf(const std::string& serverFolder) {
  if (serverFolder.empty()) return std::nullopt;
  pid_t pid = QueryLock(serverFolder + "/lock").pid;
  // The kernel names a process's folder by its real path.
  if (pid <= 0 || !IsServer(pid)) pid = ServerWorkingIn(RealPath(serverFolder));
  if (pid <= 0) return std::nullopt;
  std::string exe = ReadLink("/proc/" + std::to_string(pid) + "/exe");
  if (exe.empty()) return std::nullopt;
  return ServerProcess{pid, std::move(exe)};
}

std::string ClientBesideServer(const std::string& serverExecutable) {
  const std::size_t slash = serverExecutable.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = serverExecutable.substr(0, slash + 1);
  for (const char* name : {"wine", "wine64"})
    if (IsProgram(folder + name)) return folder + name;
  return {};
}

bool SaysServerDoesNotMatch(std::string_view output) {
  // Wine's client: "wine client error:N: version mismatch A/B. ... Or maybe the wrong wineserver
  // is still running?"
  return output.find("version mismatch") != std::string_view::npos &&
         (output.find("wine client error") != std::string_view::npos ||
          output.find("wrong wineserver") != std::string_view::npos);
}

std::string WineClient::Program(const std::string& serverFolder) {
  if (serverFolder.empty()) return pathWine_;
  {
    // Nothing found wanting yet: the wine on PATH, with no look at the server.
    std::lock_guard<std::mutex> lock(verdictsMutex);
    if (verdicts.empty() && !pathWine_.empty()) return pathWine_;
  }
  const auto server = ServerProcessOf(serverFolder);
  if (!server) return pathWine_;
  const std::string key = KeyOf(serverFolder, *server, pathWine_);
  Verdict verdict;
  {
    std::lock_guard<std::mutex> lock(verdictsMutex);
    const auto found = verdicts.find(key);
    if (found == verdicts.end() && !pathWine_.empty()) return pathWine_;
    if (found != verdicts.end()) {
      verdict = found->second;
    } else {
      // No wine on PATH: the server's own, if it has one.
      verdict.program = ClientBesideServer(server->executable);
      verdict.reason = "no wine is on PATH";
      if (verdict.program.empty())
        verdict.why = "no wine program is on PATH, nor beside its server " + server->executable;
      if (verdicts.size() > 32) verdicts.clear();
      verdicts[key] = verdict;
    }
  }
  if (!verdict.program.empty()) ReportUse(key, verdict.program, verdict.reason);
  return verdict.program;
}

std::string WineClient::Next(const std::string& serverFolder, const std::string& failed, const std::string& output) {
  const std::string line = MismatchLine(output);
  const auto server = ServerProcessOf(serverFolder);
  if (!server) {
    lastWhy_ = "no wine program talks to its server: " + failed + " says \"" + line +
               "\", and the server's own program was not found";
    return {};
  }
  const std::string key = KeyOf(serverFolder, *server, pathWine_);
  const std::string beside = ClientBesideServer(server->executable);
  Verdict verdict;
  {
    std::lock_guard<std::mutex> lock(verdictsMutex);
    if (verdicts.size() > 32) verdicts.clear();
    Verdict& known = verdicts[key];
    if (std::find(known.refused.begin(), known.refused.end(), failed) == known.refused.end())
      known.refused.push_back(failed);
    bool tried = false;
    for (const auto& r : known.refused) tried = tried || RealPath(r) == RealPath(beside);
    if (!beside.empty() && !tried) {
      known.program = beside;
      known.reason = (failed == pathWine_ ? "the wine on PATH, " + failed : failed) + ", does not match it";
    } else {
      known.program.clear();
      std::string names;
      for (std::size_t i = 0; i < known.refused.size(); ++i)
        names += (i == 0 ? "" : i + 1 == known.refused.size() ? " and " : ", ") + known.refused[i];
      known.why = "no wine program talks to its server " + server->executable + ": " + names +
                  (known.refused.size() > 1 ? " say \"" : " says \"") + line + "\"" +
                  (beside.empty() ? ", and none lies beside the server" : "");
    }
    verdict = known;
  }
  if (!verdict.program.empty()) ReportUse(key, verdict.program, verdict.reason);
  return verdict.program;
}

std::string WineClient::WhyNone(const std::string& serverFolder) const {
  const auto server = ServerProcessOf(serverFolder);
  if (!server) return lastWhy_;
  std::lock_guard<std::mutex> lock(verdictsMutex);
  const auto found = verdicts.find(KeyOf(serverFolder, *server, pathWine_));
  return found == verdicts.end() || found->second.why.empty() ? lastWhy_ : found->second.why;
}

void WineClient::ReportUse(const std::string& key, const std::string& program, const std::string& reason) {
  if (!report_ || reported_ == key) return;
  reported_ = key;
  report_("Wine's programs run through " + program + ", beside the Wine server holding the prefix: " + reason);
}

}  // namespace winereg
