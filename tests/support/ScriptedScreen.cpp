/*
 * A Screen implementation that replays scripted user steps per window class, queued message-box
 * answers and queued folder choices, and records what was shown. ShowModal and RunMainForm run the
 * same step loop; only ShowModal logs the class name and calls onClosed.
 */
#include "support/ScriptedScreen.h"

int ScriptedScreen::ShowModal(Window& window) {
  // onClosed runs only when the window actually closed, because RunModal throws otherwise.
  const int result = RunModal(window);
  if (onClosed) onClosed(window);
  return result;
}

int ScriptedScreen::RunModal(Window& window) {
  shown.push_back(window.ClassName());
  window.OpenAndRunTimers();
  // A window that closes while opening, for example from a timer, consumes no steps.
  if (window.ProcessCloseRequest()) return window.ModalResult;
  // The queue is keyed by class name, so later showings of the same class continue with the
  // remaining steps.
  auto& steps = steps_[window.ClassName()];
  while (!steps.empty()) {
    Step step = std::move(steps.front());
    steps.pop_front();
    step(window);
    if (window.ProcessCloseRequest()) return window.ModalResult;
  }
  throw std::runtime_error("the test left window " + window.ClassName() + " open");
}

void ScriptedScreen::RunMainForm(Window& window) {
  window.OpenAndRunTimers();
  // The main form is not added to `shown`.
  if (window.ProcessCloseRequest()) return;
  auto& steps = steps_[window.ClassName()];
  while (!steps.empty()) {
    Step step = std::move(steps.front());
    steps.pop_front();
    step(window);
    if (window.ProcessCloseRequest()) return;
  }
  // The user closes the main window.
  window.Close();
  if (!window.ProcessCloseRequest()) throw std::runtime_error("the main form refused to close");
}

MessageAnswer ScriptedScreen::MessageBox(const std::string& text, const std::string& caption,
                                         MessageButtons buttons) {
  MessageAnswer answer = MessageAnswer::Ok;
  // Only OK/Cancel boxes consume a queued answer; every other kind gets OK and leaves the queue
  // unchanged.
  if (buttons == MessageButtons::OkCancel && !answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  boxes.push_back({text, caption, buttons, answer});
  return answer;
}

std::optional<std::string> ScriptedScreen::BrowseForFolder(const FolderRequest& request) {
  // The prompt is recorded even when the browser is cancelled, and a queued nullopt also cancels.
  browsePrompts.push_back(request.prompt);
  if (folders_.empty()) return std::nullopt;
  auto folder = std::move(folders_.front());
  folders_.pop_front();
  return folder;
}

void ScriptedScreen::Repaint(Window& window, const TControl* control) {
  // The count includes whole-window repaints, where the control is null.
  ++repaints;
  if (onRepaint) onRepaint(window, control);
}
