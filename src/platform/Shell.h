#pragma once
// The shell port: shortcut files and starting programs or documents. Paths are Windows paths.
#include <optional>
#include <string>
#include <vector>

#include "platform/MenuEntries.h"

class Shell {
 public:
  virtual ~Shell() = default;
  // Writes a shell-link file at linkPath pointing at target with the given working folder, no
  // arguments and no icon location. Returns false when the file cannot be saved. A link in the
  // Start Menu or on the Desktop also gets its menu entry (see MenuEntries.h).
  virtual bool CreateShortcut(const std::string& linkPath, const std::string& target,
                              const std::string& workingFolder) = 0;
  // Starts a program or opens a document without waiting. False when it could not be started.
  virtual bool Execute(const std::string& file, const std::string& workingFolder) = 0;

  // Where the menu entry of a link at linkPath would go, before CreateShortcut writes it, so that an
  // undo journal can record it first; nullopt when the link gets none.
  virtual std::optional<MenuEntryLayout> MenuEntryOf(const std::string& /*linkPath*/) { return std::nullopt; }
  // What the last CreateShortcut's menu entry made beyond its layout (Wine's icons and folders).
  virtual std::vector<std::string> MenuEntryExtras() { return {}; }
};
