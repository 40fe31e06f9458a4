#pragma once
// Base of every window model. The modal protocol is the same under every screen:
// FormShow, FormActivate, FormPaint, then timers and user events; a request to close (a button
// with a ModalResult, the close box, or Close()) asks FormClose, which may refuse.
#include <string>
#include <vector>

#include "platform/Controls.h"

enum class CloseAction { None, Hide, Free };

class Window {
 public:
  explicit Window(std::string className) : className_(std::move(className)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& ClassName() const { return className_; }

  std::string Caption;
  int Left = 0;
  int Top = 0;
  int Width = 640;
  int Height = 480;
  bool Visible = false;
  int ModalResult = mrNone;  // not mrNone: the window is asked to close

  virtual void FormCreate() {}
  virtual void FormShow() {}
  virtual void FormActivate() {}
  virtual void FormPaint() {}
  virtual void FormClose(CloseAction& action) { (void)action; }

  // The window closes itself (or the user pressed the close box): the modal loop asks FormClose.
  void Close() { ModalResult = mrCancel; }

  // A user click: the handler runs, then a button with a ModalResult asks to close the window.
  void ClickButton(TButton& button);

  // Shared step of every modal loop: when a close was asked, run FormClose. True when the window
  // closed; false when it stays open (nothing asked, or FormClose refused).
  bool ProcessCloseRequest();

  // Shared first step of a screen without real windows: the window is shown, its show, activate
  // and paint handlers run, then every enabled timer fires once.
  void OpenAndRunTimers();

  // Whether the user may act on the window while its own handler runs (the install window's Cancel
  // button); a screen then lets user input through when the handler repaints.
  virtual bool TakesInputWhileBusy() const { return false; }

  // Timers of the window that a screen drives while it is shown.
  virtual std::vector<TTimer*> Timers() { return {}; }

 private:
  std::string className_;
};
