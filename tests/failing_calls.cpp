// A library the tests preload into a tool to make one call of one system
// function fail, as the kernel may, where no file or limit can make it fail.
//
// FAILING_CALL="fchmod:2" makes the second call of fchmod fail; fchmod and
// fchown fail with EPERM, sigaction with EINVAL, mkostemp with ENOSPC (no
// room for one more file) and rename with EIO. Every other call goes to the
// C library as usual.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Counts a call of `name`; true when it is the one FAILING_CALL names.
bool failsNow(const char* name, std::atomic<int>& calls) {
  const int call = ++calls;
  const char* wanted = std::getenv("FAILING_CALL");
  if (wanted == nullptr) return false;
  const std::size_t length = std::strlen(name);
  return std::strncmp(wanted, name, length) == 0 && wanted[length] == ':' &&
         std::atoi(wanted + length + 1) == call;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::atomic<int> fchmodCalls{0};
std::atomic<int> fchownCalls{0};
std::atomic<int> sigactionCalls{0};
std::atomic<int> mkostempCalls{0};
std::atomic<int> renameCalls{0};

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (failsNow("fchmod", fchmodCalls)) {
    errno = EPERM;
    return -1;
  }
  return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept {
  if (failsNow("fchown", fchownCalls)) {
    errno = EPERM;
    return -1;
  }
  return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __sig, …
extern "C" int sigaction(int signalNumber, const struct sigaction* action,
                         struct sigaction* previous) noexcept {
  if (failsNow("sigaction", sigactionCalls)) {
    errno = EINVAL;
    return -1;
  }
  return next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction")(
      signalNumber, action, previous);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc's __template, …
extern "C" int mkostemp(char* pattern, int flags) {
  if (failsNow("mkostemp", mkostempCalls)) {
    errno = ENOSPC;
    return -1;
  }
  return next<int (*)(char*, int)>("mkostemp")(pattern, flags);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __old, …
extern "C" int rename(const char* from, const char* to) noexcept {
  if (failsNow("rename", renameCalls)) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}
