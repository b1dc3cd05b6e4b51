#include "system/signals.h"

#include <pthread.h>

namespace {

sigset_t cleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
  return set;
}

}  // namespace

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t set = cleanupSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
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
