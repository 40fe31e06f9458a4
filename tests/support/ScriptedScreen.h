#pragma once
// The tests' screen: each test says what the user does in which window and how each message box
// and folder browser is answered; every box shown is recorded.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Screen.h"

class ScriptedScreen : public Screen {
 public:
  struct Box {
    std::string text;
    std::string caption;
    MessageButtons buttons;
    MessageAnswer answer;
  };
  using Step = std::function<void(Window&)>;

  // User events for the next showings of a window class, consumed one step at a time until the
  // window closes. A window left open when its steps run out fails the test.
  void Script(const std::string& className, Step step) { steps_[className].push_back(std::move(step)); }
  // Answers of the next OK/Cancel questions, in order; without a queued answer: OK.
  void Answer(MessageAnswer a) { answers_.push_back(a); }
  // Answers of the next folder browsers (nothing = cancel); without one the browser is cancelled.
  void Browse(std::optional<std::string> folder) { folders_.push_back(std::move(folder)); }

  int ShowModal(Window& window) override;
  void RunMainForm(Window& window) override;
  MessageAnswer MessageBox(const std::string& text, const std::string& caption, MessageButtons buttons) override;
  std::optional<std::string> BrowseForFolder(const FolderRequest& request) override;
  void Repaint(Window& window, const TControl* control) override;

  std::vector<Box> boxes;                  // every message box, in order
  std::vector<std::string> shown;          // class names of the windows shown modally, in order
  std::vector<std::string> browsePrompts;  // prompts of the folder browsers
  int repaints = 0;
  // Called on every repaint (window, control or null), e.g. to watch the gauge.
  std::function<void(Window&, const TControl*)> onRepaint;
  // Called when a modal window has closed, before ShowModal returns (e.g. to stand in for what
  // the window leaves behind).
  std::function<void(Window&)> onClosed;

 private:
  int RunModal(Window& window);
  std::map<std::string, std::deque<Step>> steps_;
  std::deque<MessageAnswer> answers_;
  std::deque<std::optional<std::string>> folders_;
};
