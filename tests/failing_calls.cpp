// A library the tests preload into a tool to make one call of one system
// function fail, as the kernel may, where no file or limit can make it fail,
// or to hold the run at one call while the test changes what is around it.
//
// FAILING_CALL="fchmod:2" makes the second call of fchmod fail; fchmod and
// fchown fail with EPERM, sigaction with EINVAL, "create" (an open that
// makes a new file, O_CREAT with O_EXCL, as a temporary file is made) with
// ENOSPC (no room for one more file) and rename (rename or renameat) with
// EIO.
//
// HELD_CALL="path-open:3" holds the run after the third open of a path
// descriptor (O_PATH, as an output's directory is held), "create:1" after
// the first open that makes a new file, "write-open:1" after the first open
// for writing of a file that is there (as a target written in place is
// opened), "seek:1" before the first lseek (as
// a file read twice goes back to its start): the library writes a line
// into the FIFO HELD_AT/held, then waits until the FIFO HELD_AT/release is
// opened for writing and closed again.
//
// RETARGET_NAME="out.dat" with RETARGET_AFTER="2:new.dat,4:other.dat" makes
// the name out.dat a symbolic link to new.dat right after the run's second
// look at it (a stat, lstat, fstatat or readlink of a path whose last
// component it is) and to other.dat right after the fourth, as
// `ln -sfn new.dat t && mv -T t out.dat` does in the name's directory;
// RETARGET_AT_OPEN="f005.tga" does the same just before each open of the
// name for writing. Every other call goes to the C library as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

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
std::atomic<int> createCalls{0};
std::atomic<int> renameCalls{0};
std::atomic<int> heldPathOpens{0};
std::atomic<int> heldCreates{0};
std::atomic<int> heldWriteOpens{0};
std::atomic<int> heldSeeks{0};

// True when `name:N` is HELD_CALL and this is its Nth call.
bool holdsNow(const char* name, std::atomic<int>& calls) {
  const char* wanted = std::getenv("HELD_CALL");
  if (wanted == nullptr) return false;
  const std::size_t length = std::strlen(name);
  if (std::strncmp(wanted, name, length) != 0 || wanted[length] != ':') return false;
  return ++calls == std::atoi(wanted + length + 1);
}

// Says the run is held, then waits for the test to let it go.
void hold() {
  const char* at = std::getenv("HELD_AT");
  if (at == nullptr) return;
  const std::string held = std::string(at) + "/held";
  const std::string release = std::string(at) + "/release";
  using Open = int (*)(const char*, int, ...);
  const auto plainOpen = next<Open>("open");
  int fd = plainOpen(held.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, "held\n", 5);
    ::close(fd);
  }
  fd = plainOpen(release.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
}

// The looks at RETARGET_NAME so far.
std::atomic<int> looks{0};

// True when the last component of `path` is RETARGET_NAME.
bool retargetedName(const char* path) {
  const char* name = std::getenv("RETARGET_NAME");
  if (name == nullptr || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash == nullptr ? path : slash + 1, name) == 0;
}

// Makes `path` (in `directory`) a link to `points`, in one rename.
void retarget(int directory, const char* path, const std::string& points) {
  const std::string name = path;
  const std::size_t slash = name.rfind('/');
  const std::string temporary =
      (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".retargeting";
  ::unlinkat(directory, temporary.c_str(), 0);
  if (::symlinkat(points.c_str(), directory, temporary.c_str()) != 0) return;
  next<int (*)(int, const char*, int, const char*)>("renameat")(directory, temporary.c_str(),
                                                                directory, path);
}

// Counts a look at `path` in `directory`, and retargets it when
// RETARGET_AFTER asks for it after this one.
void looked(int directory, const char* path) {
  if (!retargetedName(path)) return;
  const int look = ++looks;
  const char* after = std::getenv("RETARGET_AFTER");
  if (after == nullptr) return;
  const std::string steps = after;
  std::size_t at = 0;
  while (at < steps.size()) {
    std::size_t end = steps.find(',', at);
    if (end == std::string::npos) end = steps.size();
    const std::string step = steps.substr(at, end - at);
    const std::size_t colon = step.find(':');
    if (colon != std::string::npos && std::atoi(step.c_str()) == look)
      retarget(directory, path, step.substr(colon + 1));
    at = end + 1;
  }
}

// An open of `path` through the C library's `function`, open or open64
// (`directory` is then AT_FDCWD) or openat or openat64, failing or held as
// the environment asks.
int openThrough(const char* function, int directory, const char* path, int flags, mode_t mode) {
  const bool relative = std::strncmp(function, "openat", 6) == 0;
  const bool creates = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
  if (creates && failsNow("create", createCalls)) {
    errno = ENOSPC;
    return -1;
  }
  const char* atOpen = std::getenv("RETARGET_AT_OPEN");
  if (atOpen != nullptr && (flags & (O_WRONLY | O_RDWR)) != 0 && retargetedName(path))
    retarget(relative ? directory : AT_FDCWD, path, atOpen);
  int fd;
  if (relative) {
    fd = next<int (*)(int, const char*, int, ...)>(function)(directory, path, flags, mode);
  } else {
    fd = next<int (*)(const char*, int, ...)>(function)(path, flags, mode);
  }
  const int error = errno;
  if (fd >= 0 && (flags & O_PATH) != 0 && holdsNow("path-open", heldPathOpens)) hold();
  if (fd >= 0 && creates && holdsNow("create", heldCreates)) hold();
  if (fd >= 0 && (flags & (O_WRONLY | O_RDWR)) != 0 && (flags & O_CREAT) == 0 &&
      holdsNow("write-open", heldWriteOpens))
    hold();
  errno = error;
  return fd;
}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __file, …
extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openThrough("open", AT_FDCWD, path, flags, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __file, …
extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openThrough("open64", AT_FDCWD, path, flags, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __file, …
extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openThrough("openat", directory, path, flags, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __file, …
extern "C" int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openThrough("openat64", directory, path, flags, mode);
}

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

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __old, …
extern "C" int rename(const char* from, const char* to) noexcept {
  if (failsNow("rename", renameCalls)) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __oldfd, …
extern "C" int renameat(int fromDirectory, const char* from, int toDirectory,
                        const char* to) noexcept {
  if (failsNow("rename", renameCalls)) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(int, const char*, int, const char*)>("renameat")(fromDirectory, from,
                                                                       toDirectory, to);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
  if (holdsNow("seek", heldSeeks)) hold();
  return next<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}

extern "C" off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
  if (holdsNow("seek", heldSeeks)) hold();
  return next<off64_t (*)(int, off64_t, int)>("lseek64")(fd, offset, whence);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __file, …
extern "C" int stat(const char* path, struct stat* status) noexcept {
  const int result = next<int (*)(const char*, struct stat*)>("stat")(path, status);
  const int error = errno;
  looked(AT_FDCWD, path);
  errno = error;
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __file, …
extern "C" int lstat(const char* path, struct stat* status) noexcept {
  const int result = next<int (*)(const char*, struct stat*)>("lstat")(path, status);
  const int error = errno;
  looked(AT_FDCWD, path);
  errno = error;
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __fd, …
extern "C" int fstatat(int directory, const char* path, struct stat* status, int flags) noexcept {
  const int result =
      next<int (*)(int, const char*, struct stat*, int)>("fstatat")(directory, path, status, flags);
  const int error = errno;
  looked(directory, path);
  errno = error;
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): libc names them __path, …
extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
  const ssize_t result =
      next<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size);
  const int error = errno;
  looked(AT_FDCWD, path);
  errno = error;
  return result;
}
