#pragma once
// Which wine program talks to the Wine server that holds a prefix. A Wine client refuses a server of
// another build, and players often run the game with a Wine build of its own (a compatibility tool,
// a runner) whose wine sits beside its wineserver; the wine on PATH is then the wrong one.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/InstallError.h"

namespace winereg {

// A run of Wine failed because its client and the running server are of different builds.
class WineClientMismatch : public InstallError {
 public:
  using InstallError::InstallError;
};

// The server process holding a server folder (the folder's lock names it; else the process working
// in it): its id and its executable as /proc shows it. nullopt when none is found.
struct ServerProcess {
  pid_t pid = 0;
  std::string executable;
};
std::optional<ServerProcess> ServerProcessOf(const std::string& serverFolder);

// The wine client in the folder of a server's executable: "wine", else "wine64"; "" when neither.
std::string ClientBesideServer(const std::string& serverExecutable);

// Whether a Wine client's output says that it and the server are of different builds.
bool SaysServerDoesNotMatch(std::string_view output);

// The choice of client. The wine on PATH is used as it always was; when a run of it
// says it does not match the server holding the prefix, the client beside that server is used from
// then on, for as long as that server runs. What was found for a server is shared by every choice in
// this process, so a mismatch costs one failed run once.
class WineClient {
 public:
  // pathWine: the client tried first (the one on PATH), "" for none.
  explicit WineClient(std::string pathWine) : pathWine_(std::move(pathWine)) {}

  // The client to run while the server with serverFolder holds the prefix ("" when none does): the
  // one found to talk to it, else pathWine, else the server's own. "" when there is none to try.
  std::string Program(const std::string& serverFolder);
  // After a run of `failed` ended with output saying it does not match the server: the client to
  // run instead, "" when none is left to try.
  std::string Next(const std::string& serverFolder, const std::string& failed, const std::string& output);
  // Why no client talks to the server, for messages; "" when none was found wanting.
  std::string WhyNone(const std::string& serverFolder) const;

  // Lines for the log: which Wine is used when it is not the one on PATH.
  void SetReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }
  const std::string& PathWine() const { return pathWine_; }

 private:
  void ReportUse(const std::string& key, const std::string& program, const std::string& why);

  std::string pathWine_;
  std::string reported_;  // the server whose client was last named in the log
  std::string lastWhy_;   // why none talked to a server whose program was not found
  std::function<void(const std::string&)> report_;
};

}  // namespace winereg
