#pragma once
// Options of the command-line program.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct CliOptions {
  std::optional<std::string> gameDir;       // host folder, as if picked with the browse button
  std::optional<std::string> prefix;        // the Wine prefix, when several hold the game
  std::vector<std::string> components;      // titles to tick; empty: all
  std::optional<std::string> language;      // interface language from lang.txt
  std::optional<std::string> filesLanguage; // language of multi-language files
  bool listInstalled = false;               // list the components installed into the game
  std::optional<std::string> uninstall;     // title of the component to take back out
  bool force = false;                       // uninstall even what later components changed again
  bool help = false;
  bool version = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError for an unknown option or a missing value. Texts are as typed (UTF-8).
CliOptions ParseCliOptions(const std::vector<std::string>& args);

extern const char* const CliUsage;

// Exit statuses.
constexpr int ExitInstalled = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNothingInstalled = 3;
