// The signals after which the tools remove what they have not finished, a
// guard that holds them back while that must not be seen half done, and the
// setting of a signal's action, its failure given as system_io.h gives it.
#pragma once

#include <signal.h>

// The signals after which an unfinished output is removed.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// sigaction(2): sets the action of `signalNumber` to `action` (unless it is
// null) and gives the one before it in `previous` (unless that is null).
// Returns 0, or the errno.
int changeSignalAction(int signalNumber, const struct sigaction* action,
                       struct sigaction* previous);

// Blocks the cleanup signals in this thread for as long as it lives; leaving
// restores the mask, which delivers a signal that came meanwhile. (Worker
// threads keep them blocked throughout.)
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

  // True when a cleanup signal waits to be delivered.
  bool interrupted() const;

 private:
  sigset_t previous_{};
};
