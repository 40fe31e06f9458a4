#pragma once
// The shell adapter: shortcut files written through the file system, programs and documents
// started without a shell and without waiting. When Wine is installed, Windows programs (.exe,
// .com, .bat), files on the prefix's own drives and bare names found nowhere else go to
// "wine start" in the prefix, so that Wine's search path and file associations apply; other files
// open with xdg-open. With menu entries enabled, a shortcut in the Start Menu or on the Desktop
// also gets its entry in the desktop's menu.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/MenuEntries.h"
#include "platform/Registry.h"
#include "platform/Shell.h"

class LinuxShell : public Shell {
 public:
  // prefixDir: the prefix the programs run in (their WINEPREFIX); empty: the one of the environment.
  explicit LinuxShell(FileSystem& fs, std::string prefixDir = "") : fs_(fs), prefix_(std::move(prefixDir)) {}

  bool CreateShortcut(const std::string& linkPath, const std::string& target,
                      const std::string& workingFolder) override;
  bool Execute(const std::string& file, const std::string& workingFolder) override;
  std::optional<MenuEntryLayout> MenuEntryOf(const std::string& linkPath) override;
  std::vector<std::string> MenuEntryExtras() override { return extras_; }

  // From now on shortcuts get menu entries; shellFolders: the registry that says where the Start
  // Menu and the Desktop are. useMenuBuilder: false leaves Wine's menu builder out.
  void EnableMenuEntries(Registry& shellFolders, bool useMenuBuilder = true);

 private:
  // The wine that starts programs in the prefix: the one on PATH, unless it is known not to match
  // the server holding the prefix (see WineClient.h).
  std::string WineForPrefix() const;
  // True when a host path lies on one of the prefix's drives other than the host's root.
  bool OnPrefixDrive(const std::string& host) const;
  void AddMenuEntry(const std::string& linkPath, const std::string& workingFolder);

  FileSystem& fs_;
  std::string prefix_;
  std::unique_ptr<MenuEntries> menus_;
  std::vector<std::string> extras_;
};

// The full path of a program found on $PATH, or "" when there is none.
std::string FindProgramOnPath(const std::string& name);

// In a child between fork and exec: no blocked signals, and SIGPIPE back to its default (the
// command-line program ignores it, which a started program would otherwise inherit).
void RestoreDefaultSignals();
