#pragma once
// The unattended screen: every window is answered from the command-line options or with its
// defaults, message boxes go to standard error answered with OK, and a progress bar on the
// terminal follows the install window's gauge.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "platform/FileSystem.h"
#include "platform/Screen.h"

class UnattendedScreen : public Screen {
 public:
  UnattendedScreen(FileSystem& fs, CliOptions options, int codePage, std::ostream& err, bool terminal);

  int ShowModal(Window& window) override;
  void RunMainForm(Window& window) override;
  MessageAnswer MessageBox(const std::string& text, const std::string& caption, MessageButtons buttons) override;
  std::optional<std::string> BrowseForFolder(const FolderRequest& request) override;
  void Repaint(Window& window, const TControl* control) override;

  // Checks the options against what the windows will offer (the languages of lang.txt, the files
  // languages and the component titles of the packages, all ANSI), before the run writes anything.
  // Returns the usage error, or nothing. An empty list is not checked: its window is not shown.
  std::optional<std::string> CheckOptions(const std::vector<std::string>& languages,
                                          const std::vector<std::string>& filesLanguages,
                                          const std::vector<std::string>& components) const;

  // An option that named something the windows do not offer. The run has then been abandoned
  // through its own error handling (clean-up, log), and the program ends with a usage error.
  const std::optional<std::string>& UsageFailure() const { return usageFailure_; }

 private:
  // What the user would do in each window; the window then closes through its own protocol.
  void Answer(Window& window);
  [[noreturn]] void Refuse(const std::string& why);
  // Index of the entry an option names (the first entry without the option); refuses a name that
  // is not offered.
  std::optional<std::string> Unknown(const std::string& wanted, const std::vector<std::string>& items,
                                     const std::string& what, const std::string& offeredBy) const;
  int ChosenEntry(const std::optional<std::string>& wanted, const std::vector<std::string>& items,
                  const std::string& what, const std::string& offeredBy);
  void ShowProgress(int percent, const std::string& title);
  std::string Display(const std::string& ansi) const;
  std::string Ansi(const std::string& typed) const;

  FileSystem& fs_;
  CliOptions options_;
  int codePage_;
  std::ostream& err_;
  bool terminal_;
  bool gameDirOffered_ = false;
  int lastPercent_ = -1;
  bool barOpen_ = false;
  std::optional<std::string> usageFailure_;
};
