/*
 * Runs the modal steps every screen shares: a click sets ModalResult, which ProcessCloseRequest
 * later passes to FormClose.
 */
#include "platform/Window.h"

void Window::ClickButton(TButton& button) {
  if (!button.Enabled || !button.Visible) return;
  if (button.OnClick) button.OnClick();
  if (button.ModalResult != mrNone) ModalResult = button.ModalResult;
}

bool Window::ProcessCloseRequest() {
  if (ModalResult == mrNone) return false;
  // Hide by default: a FormClose leaving action alone closes the window; None keeps it open.
  CloseAction action = CloseAction::Hide;
  FormClose(action);
  if (action == CloseAction::None) {
    ModalResult = mrNone;
    return false;
  }
  Visible = false;
  return true;
}

void Window::OpenAndRunTimers() {
  ModalResult = mrNone;
  Visible = true;
  FormShow();
  FormActivate();
  FormPaint();
  for (TTimer* timer : Timers())
    if (timer->Enabled && timer->OnTimer) timer->OnTimer();
}
