#pragma once
// The shell adapter: shortcut files written through the file system, programs and documents
// started without a shell and without waiting. When Wine is installed, Windows programs (.exe,
// .com, .bat), files on the prefix's own drives and bare names found nowhere else go to
// "wine start" in the prefix, so that Wine's search path and file associations apply; other files
// open with xdg-open.
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/Shell.h"

class LinuxShell : public Shell {
 public:
  // prefixDir: the prefix the programs run in (their WINEPREFIX); empty: the one of the environment.
  explicit LinuxShell(FileSystem& fs, std::string prefixDir = "") : fs_(fs), prefix_(std::move(prefixDir)) {}

  bool CreateShortcut(const std::string& linkPath, const std::string& target,
                      const std::string& workingFolder) override;
  bool Execute(const std::string& file, const std::string& workingFolder) override;

 private:
  // True when a host path lies on one of the prefix's drives other than the host's root.
  bool OnPrefixDrive(const std::string& host) const;

  FileSystem& fs_;
  std::string prefix_;
};

// The full path of a program found on $PATH, or "" when there is none.
std::string FindProgramOnPath(const std::string& name);
