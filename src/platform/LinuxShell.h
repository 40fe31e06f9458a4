#pragma once
// The shell adapter: shortcut files written through the file system, programs and documents
// started without a shell and without waiting. A Windows program (.exe, .com, .bat) runs through
// "wine start /unix"; any other file opens with xdg-open.
#include <string>

#include "platform/FileSystem.h"
#include "platform/Shell.h"

class LinuxShell : public Shell {
 public:
  explicit LinuxShell(FileSystem& fs) : fs_(fs) {}

  bool CreateShortcut(const std::string& linkPath, const std::string& target,
                      const std::string& workingFolder) override;
  bool Execute(const std::string& file, const std::string& workingFolder) override;

 private:
  FileSystem& fs_;
};

// The full path of a program found on $PATH, or "" when there is none.
std::string FindProgramOnPath(const std::string& name);
