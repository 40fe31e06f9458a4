/*
 * Drives the installer's windows without a user, answering each one from CliOptions. ShowModal
 * opens a window and lets Answer choose the language, files language, components or game folder
 * and press the right button; if the window stays open, it closes it. BrowseForFolder hands out
 * --game-dir once. Typed names are UTF-8 and are converted to the texts' code page before
 * comparison. Messages and a progress bar go to err, and a refusal throws UsageError after keeping
 * the text in usageFailure_.
 */
#include "cli/UnattendedScreen.h"

#include <algorithm>

#include "app/FilesLanguageDialog.h"
#include "app/InterfaceLanguageDialog.h"
#include "install/InstallWindow.h"
#include "platform/Codepage.h"
#include "platform/Text.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace {

// Index of the entry named like name (case ignored as the user's locale ignores it), or -1.
int FindEntry(const std::vector<std::string>& entries, const std::string& name, int codePage) {
  // The first match wins, so duplicate entries resolve to the lowest index.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (SameTextAnsi(entries[i], name, codePage)) return static_cast<int>(i);
  return -1;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  // Gives A, B, C; an empty list gives an empty string.
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

UnattendedScreen::UnattendedScreen(FileSystem& fs, CliOptions options, int codePage, std::ostream& err,
                                   bool terminal)
    : fs_(fs), options_(std::move(options)), codePage_(codePage), err_(err), terminal_(terminal) {}

std::string UnattendedScreen::Display(const std::string& ansi) const { return AnsiToUtf8(ansi, codePage_); }
std::string UnattendedScreen::Ansi(const std::string& typed) const { return Utf8ToAnsi(typed, codePage_); }

void UnattendedScreen::Refuse(const std::string& why) {
  // usageFailure_ keeps the UTF-8 text, while the thrown copy is converted to the code page.
  usageFailure_ = why;
  // The run's error trap shows the text in a message box, which takes the texts' code page.
  throw UsageError(Ansi(why));
}

// A window gets three chances to close: after it opens and runs its timers, after Answer, and
// after an explicit Close. One still open after that throws, which stops the run instead of
// looping.
int UnattendedScreen::ShowModal(Window& window) {
  window.OpenAndRunTimers();
  if (window.ProcessCloseRequest()) return window.ModalResult;
  Answer(window);
  if (window.ProcessCloseRequest()) return window.ModalResult;
  // A window that stays open after its answer (nothing ticked, no game folder...): the user
  // closes it, and the window's own question is answered with OK.
  window.Close();
  if (window.ProcessCloseRequest()) return window.ModalResult;
  throw std::runtime_error("window " + window.ClassName() + " cannot be closed unattended");
}

// The option is typed in UTF-8 and printed as typed; it is compared in the texts' code page.
std::optional<std::string> UnattendedScreen::Unknown(const std::string& wanted, const std::vector<std::string>& items,
                                                     const std::string& what, const std::string& offeredBy) const {
  // Returns nothing when wanted is offered; otherwise the message ends with every offered entry
  // converted for display, as in unknown language X; lang.txt offers: A, B.
  if (FindEntry(items, Ansi(wanted), AnsiCodePageOf(fs_)) >= 0) return std::nullopt;
  return "unknown " + what + " " + wanted + "; " + offeredBy + ": " + Display(Joined(items));
}

std::optional<std::string> UnattendedScreen::CheckOptions(const std::vector<std::string>& languages,
                                                          const std::vector<std::string>& filesLanguages,
                                                          const std::vector<std::string>& components) const {
  // An empty offer checks nothing, so an option is accepted when nothing is offered; the first
  // refusal found is returned.
  if (options_.language && !languages.empty())
    if (auto refused = Unknown(*options_.language, languages, "language", "lang.txt offers")) return refused;
  if (options_.filesLanguage && !filesLanguages.empty())
    if (auto refused = Unknown(*options_.filesLanguage, filesLanguages, "files language", "the packages offer"))
      return refused;
  if (!components.empty())
    for (const auto& title : options_.components)
      if (auto refused = Unknown(title, components, "component", "the packages hold")) return refused;
  return std::nullopt;
}

int UnattendedScreen::ChosenEntry(const std::optional<std::string>& wanted, const std::vector<std::string>& items,
                                  const std::string& what, const std::string& offeredBy) {
  // Without the option the first entry, index 0, is chosen. An unknown value throws through
  // Refuse, so the FindEntry result is never -1 here.
  if (!wanted) return 0;
  if (auto refused = Unknown(*wanted, items, what, offeredBy)) Refuse(*refused);
  return FindEntry(items, Ansi(*wanted), AnsiCodePageOf(fs_));
}

void UnattendedScreen::Answer(Window& window) {
  if (auto* lang = dynamic_cast<Tlang*>(&window)) {
    lang->RG1.ItemIndex = ChosenEntry(options_.language, lang->RG1.Items, "language", "lang.txt offers");
    lang->ClickButton(lang->Button1);
  } else if (auto* multi = dynamic_cast<TYrnlang*>(&window)) {
    multi->RG1.ItemIndex =
        ChosenEntry(options_.filesLanguage, multi->RG1.Items, "files language", "the packages offer");
    multi->ClickButton(multi->Button1);
  } else if (auto* welcome = dynamic_cast<Tbulwix_1*>(&window)) {
    welcome->ClickButton(welcome->BitBtn1);
  } else if (auto* choice = dynamic_cast<Tbulwix_2*>(&window)) {
    if (options_.gameDir) choice->ClickButton(choice->Button1);
    // Every title is checked before any box changes, so one unknown component stops the run with
    // nothing ticked.
    for (const auto& title : options_.components)
      if (auto refused = Unknown(title, choice->CLB1.Items, "component", "the packages hold")) Refuse(*refused);
    const int codePage = AnsiCodePageOf(fs_);
    // Each box is set and its click handler called, so the window reacts as if the user had
    // clicked; without --components every box is ticked.
    for (std::size_t k = 0; k < choice->CLB1.Items.size(); ++k) {
      const bool wanted = options_.components.empty() ||
                          std::any_of(options_.components.begin(), options_.components.end(),
                                      [&](const std::string& t) { return SameTextAnsi(Ansi(t), choice->CLB1.Items[k], codePage); });
      choice->CLB1.Checked[k] = wanted;
      choice->CLB1ClickCheck(static_cast<int>(k));
    }
    // The warning only explains what follows; BitBtn1 is clicked either way.
    if (!choice->BitBtn1.Enabled) err_ << "installbulwix-cli: no game folder; use --game-dir\n";
    choice->ClickButton(choice->BitBtn1);
  } else if (dynamic_cast<TBulwixInstall*>(&window) == nullptr) {
    window.Close();
  }
}

void UnattendedScreen::RunMainForm(Window& window) {
  window.OpenAndRunTimers();
  if (window.ProcessCloseRequest()) return;
  window.Close();
  window.ProcessCloseRequest();
}

MessageAnswer UnattendedScreen::MessageBox(const std::string& text, const std::string& caption, MessageButtons) {
  // A terminal bar drawn with \r has no line end, so one is written first and the message starts
  // its own line.
  if (barOpen_) {
    err_ << '\n';
    barOpen_ = false;
  }
  err_ << "[" << Display(caption) << "] " << Display(text) << '\n';
  return MessageAnswer::Ok;
}

std::optional<std::string> UnattendedScreen::BrowseForFolder(const FolderRequest&) {
  // The --game-dir folder is offered once; asking again (the folder was refused) is a cancel.
  if (!options_.gameDir || gameDirOffered_) return std::nullopt;
  gameDirOffered_ = true;
  return fs_.FromHost(*options_.gameDir);
}

void UnattendedScreen::Repaint(Window& window, const TControl* control) {
  auto* install = dynamic_cast<TBulwixInstall*>(&window);
  // Only repaints of the whole install window or of its Gu control update the bar.
  if (install == nullptr || (control != nullptr && control != &install->Gu)) return;
  ShowProgress(install->Gu.Progress, install->l2.Caption);
}

void UnattendedScreen::ShowProgress(int percent, const std::string& title) {
  // A repeated percentage is ignored. Without a terminal, a line is written only for a new tens
  // step or for 100: after 3, a 7 is skipped and a 12 is printed.
  percent = std::clamp(percent, 0, 100);
  if (percent == lastPercent_) return;
  if (!terminal_ && percent / 10 == lastPercent_ / 10 && percent != 100) return;
  lastPercent_ = percent;
  constexpr int width = 30;
  // With 30 columns, 45% fills 45*30/100 = 13 of them.
  const int filled = percent * width / 100;
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), ' ') + "] " +
                    std::to_string(percent) + "% " + Display(title);
  if (terminal_) {
    // \r returns to the line start and ESC [K clears the rest, so a shorter title leaves nothing
    // behind; barOpen_ marks an unfinished line for MessageBox.
    err_ << '\r' << bar << "\x1b[K" << std::flush;
    barOpen_ = percent < 100;
    if (percent == 100) err_ << '\n';
  } else {
    err_ << bar << '\n';
  }
}
