#pragma once
// The shell port: shortcut files and starting programs or documents. Paths are Windows paths.
#include <string>

class Shell {
 public:
  virtual ~Shell() = default;
  // Writes a shell-link file at linkPath pointing at target with the given working folder, no
  // arguments and no icon location. Returns false when the file cannot be saved.
  virtual bool CreateShortcut(const std::string& linkPath, const std::string& target,
                              const std::string& workingFolder) = 0;
  // Starts a program or opens a document without waiting. False when it could not be started.
  virtual bool Execute(const std::string& file, const std::string& workingFolder) = 0;
};
