/*
 * Holds the cleanup signals back by scope: the constructor saves the calling thread's mask and the
 * destructor restores it, so both must run in the same thread.
 */
#include "system/signals.h"

#include <pthread.h>

#include <cerrno>

namespace {

sigset_t cleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
  return set;
}

}  // namespace

int changeSignalAction(int signalNumber, const struct sigaction* action,
                       struct sigaction* previous) {
  return ::sigaction(signalNumber, action, previous) != 0 ? errno : 0;
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t set = cleanupSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  // Restoring the saved mask, rather than unblocking the set, keeps an inner guard from ending an
  // outer one's block.
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool CleanupSignalsBlocked::interrupted() const {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  for (int s : CLEANUP_SIGNALS)
    if (sigismember(&pending, s) == 1) return true;
  return false;
}
