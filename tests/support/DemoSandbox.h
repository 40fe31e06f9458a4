#pragma once
// The demo's sandbox (a prefix with a game and two packages, made by the demo-sandbox program) and
// the command-line installer run on it as the demo runs it, all below one folder. The programs get
// TMPDIR and HOME inside that folder.
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Runs a program with TMPDIR and HOME (and more variables) set for it alone; output gets stdout
// and stderr together.
int RunWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                       const std::filesystem::path& cwd, std::string* output);

class DemoSandbox {
 public:
  explicit DemoSandbox(const std::filesystem::path& folder);
  // installbulwix-cli --files-language Deutsch in the packages folder; throws when it fails.
  void Install() const;
  std::filesystem::path Data() const;  // the game's Data folder
  std::filesystem::path Scratch() const { return root_ / "scratch"; }  // TMPDIR and HOME of the programs

 private:
  std::filesystem::path root_;
};
