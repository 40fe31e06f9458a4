#pragma once
// A real Wine prefix, made once per test program with wineboot in a temporary HOME, for tests that
// check with Wine itself what the installer wrote. Its server is ended when the program exits.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

class RealWinePrefix {
 public:
  // Whether `wine` and `wineserver` are on PATH (the tests of the Wine side skip without them).
  static bool WineInstalled();
  // The prefix the program's tests share, booted on first use (10 to 30 s). Throws when wineboot fails.
  static RealWinePrefix& Shared();

  ~RealWinePrefix();
  RealWinePrefix(const RealWinePrefix&) = delete;
  RealWinePrefix& operator=(const RealWinePrefix&) = delete;

  const std::filesystem::path& prefix() const { return prefix_; }
  const std::filesystem::path& home() const { return home_; }
  // WINEPREFIX, HOME, XDG folders below home, TMPDIR, WINEDEBUG=-all, no display: what every
  // program started against the prefix gets in addition to the test's own environment.
  const std::map<std::string, std::string>& Environment() const { return env_; }

  // Runs a program with Environment() and an argument list; stdout and stderr go to output.
  int Run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // What `wine reg query KEY [/v NAME]` prints (empty when the key or value does not exist).
  std::string RegQuery(const std::string& key, const std::string& value = "") const;
  // Ends the prefix's server and waits for it (`wineserver -k`, then `wineserver -w`).
  void EndServer() const;
  // Starts a server from that executable (a wineserver binary) that stays until EndServer, and
  // waits until it holds the prefix.
  void StartServer(const std::filesystem::path& executable) const;

  // A Wine program that keeps the prefix's server running until it is destroyed.
  class BusyProgram {
   public:
    explicit BusyProgram(const RealWinePrefix& prefix, int seconds = 60);
    ~BusyProgram();
    BusyProgram(const BusyProgram&) = delete;
    BusyProgram& operator=(const BusyProgram&) = delete;

   private:
    const RealWinePrefix& prefix_;
    pid_t pid_ = -1;
  };

 private:
  RealWinePrefix();

  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path prefix_;
  std::map<std::string, std::string> env_;
};

// A wine of another build than the server holding a prefix, in folder: it fails as Wine's client
// then does, in Wine's own words. Returns its path.
std::filesystem::path MismatchedWine(const std::filesystem::path& folder);
// How many times the one in folder ran.
int WineRuns(const std::filesystem::path& folder);
