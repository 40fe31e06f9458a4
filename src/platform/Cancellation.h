#pragma once
// A request to stop the installation (a signal, the Cancel button). It is honoured at the next
// safe point: before the next change to the game, never in the middle of one.
#include "platform/InstallError.h"

class InstallInterrupted : public InstallError {
 public:
  using InstallError::InstallError;
};

// Safe to call from a signal handler. signal: the signal number, or 0 for the Cancel button.
void RequestCancel(int signal);
bool CancelRequested();
int CancelSignal();  // the signal of the request, 0 when none or the button
void ClearCancel();
// Throws InstallInterrupted when a stop was asked for.
void ThrowIfCancelled();
