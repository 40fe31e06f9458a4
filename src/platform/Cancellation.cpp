/*
 * Keeps one pending stop request in two sig_atomic_t flags that RequestCancel can set from a
 * signal handler; ThrowIfCancelled turns it into InstallInterrupted until ClearCancel resets both.
 */
#include "platform/Cancellation.h"

#include <csignal>
#include <string>

namespace {
volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t signalNumber = 0;
}  // namespace

void RequestCancel(int signal) {
  signalNumber = signal;
  requested = 1;
}

bool CancelRequested() { return requested != 0; }
int CancelSignal() { return signalNumber; }

void ClearCancel() {
  requested = 0;
  signalNumber = 0;
}

void ThrowIfCancelled() {
  if (requested == 0) return;
  throw InstallInterrupted(signalNumber == 0 ? std::string("The installation was cancelled")
                                             : "The installation was stopped by signal " + std::to_string(signalNumber));
}
