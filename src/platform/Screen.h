#pragma once
// The screen port: shows window models and asks the user. Three screens implement it: the Qt
// screen, the scripted screen of the tests and the unattended screen of the command-line program.
#include <optional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Window.h"

enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

// A folder the browser offers beside its tree: a Windows path and a short name ("C:"), or no name
// when the folder's own will do.
struct FolderPlace {
  std::string folder;
  std::string label;
};

// What the folder browser is asked. Folders are Windows paths; the screen maps them to its host.
struct FolderRequest {
  std::string prompt;
  std::string startFolder;          // empty: the user's home folder
  std::vector<FolderPlace> places;  // in the order they are offered
};

class Screen {
 public:
  virtual ~Screen() = default;

  // Shows the window modally and runs the modal protocol (Window.h) until it closes.
  // Returns the window's ModalResult.
  virtual int ShowModal(Window& window) = 0;
  // Shows the main form and runs until it has closed (its FormClose ran and accepted).
  virtual void RunMainForm(Window& window) = 0;

  virtual MessageAnswer MessageBox(const std::string& text, const std::string& caption,
                                   MessageButtons buttons) = 0;
  // The folder browser: the chosen folder as a Windows path (no trailing backslash except at a
  // drive root), or nothing when the user cancels.
  virtual std::optional<std::string> BrowseForFolder(const FolderRequest& request) = 0;

  // Repaints one control (or the whole window when control is null) at once, without running
  // the window's paint handler.
  virtual void Repaint(Window& window, const TControl* control = nullptr) = 0;
};
