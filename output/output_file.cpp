#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "output/system_io.h"

namespace {

// The file a signal must remove, kept where an async-signal-safe handler can
// reach it: a fixed buffer and a flag, never a std::string.
char pendingRemovalPath[PATH_MAX + 1];
volatile sig_atomic_t pendingRemovalArmed = 0;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void removePendingAndDie(int signalNumber) {
  if (pendingRemovalArmed) ::unlink(pendingRemovalPath);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Blocks the cleanup signals in this thread while the pending-removal record
// and the file system disagree, so a signal never sees half of a change.
// (Other threads keep them blocked throughout.)
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

void armRemoval(const std::string& path) {
  if (path.size() > PATH_MAX) return;
  std::memcpy(pendingRemovalPath, path.c_str(), path.size() + 1);
  pendingRemovalArmed = 1;
}

void disarmRemoval() { pendingRemovalArmed = 0; }

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives the fresh temporary file `fd` the owner and group of `replaced` (when
// it replaces a file) and `mode`, and checks that it has them: a change may
// be refused, and a set-group-ID bit is dropped without a word for a group
// the runner is not in. Returns whether the file has all three.
bool takeOverAttributes(int fd, const struct stat* replaced, mode_t mode) {
  // Owner first: a change of owner may clear the set-ID bits.
  if (replaced && ::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) return false;
  if (::fchmod(fd, mode) != 0) return false;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode) return false;
  return !replaced || (now.st_uid == replaced->st_uid && now.st_gid == replaced->st_gid);
}

}  // namespace

std::optional<OutputFile> OutputFile::create(const std::string& target, mode_t newFileMode,
                                             std::string& error) {
  OutputFile file;
  file.target_ = target == "-" ? "standard output" : target;
  // An empty name names no file; a temporary file beside it could never be
  // renamed into place.
  if (target.empty()) {
    error = "could not create an output without a name: " + std::string(std::strerror(ENOENT));
    return std::nullopt;
  }
  if (namesStandardOutput(target)) {
    file.standardOutput_ = true;
    struct stat status {};
    file.regularTarget_ = ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    file.fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (file.fd_ < 0) {
      error = "could not write " + file.target_ + ": " + std::strerror(errno);
      return std::nullopt;
    }
    file.buffer_.reserve(OUTPUT_BUFFER_BYTES);
    return std::optional<OutputFile>(std::move(file));
  }
  if (std::optional<std::string> landing = landingPath(target)) {
    file.resolvedPath_ = std::move(*landing);
  } else {
    error = "could not create " + target + ": " + std::strerror(errno);
    return std::nullopt;
  }

  struct stat given {};
  struct stat existing {};
  const bool givenExists = ::stat(target.c_str(), &given) == 0;
  const bool exists = ::stat(file.resolvedPath_.c_str(), &existing) == 0;
  // Links that the kernel resolves by itself (/proc/self/fd/N leading to a
  // pipe or to an open file) name no path that could be replaced: such a
  // target is written through the name as given.
  const bool kernelResolved = givenExists && (!exists || given.st_dev != existing.st_dev ||
                                              given.st_ino != existing.st_ino);

  if (kernelResolved || (exists && !S_ISREG(existing.st_mode))) {
    // A device, FIFO or directory: write to it as it is, never replace it.
    // Opening a FIFO waits for a reader, so the cleanup signals stay open.
    file.regularTarget_ = S_ISREG(given.st_mode);
    file.resolvedPath_ = target;
    file.fd_ = openRetrying(target.c_str(),
                            O_WRONLY | O_NOCTTY | O_CLOEXEC | (file.regularTarget_ ? O_TRUNC : 0));
    if (file.fd_ < 0) {
      error = "could not create " + target + ": " + std::strerror(errno);
      return std::nullopt;
    }
    file.buffer_.reserve(OUTPUT_BUFFER_BYTES);
    return std::optional<OutputFile>(std::move(file));
  }
  // A rename would replace a file that a plain create could not write.
  if (exists && ::faccessat(AT_FDCWD, file.resolvedPath_.c_str(), W_OK, AT_EACCESS) != 0) {
    error = "could not create " + target + ": " + std::strerror(errno);
    return std::nullopt;
  }

  CleanupSignalsBlocked blocked;
  // A rename would cut other hard links off, and the sticky bit may forbid it.
  bool replaceByRename = !exists || existing.st_nlink <= 1;
  if (replaceByRename && exists) {
    struct stat directory {};
    if (::stat(directoryOf(file.resolvedPath_).c_str(), &directory) == 0 &&
        stickyForbidsRename(directory, existing, ::geteuid()))
      replaceByRename = false;
  }
  if (replaceByRename) {
    std::string pattern = temporaryPattern(file.resolvedPath_);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
      armRemoval(pattern);
      const mode_t mode = (exists ? existing.st_mode : newFileMode & ~currentUmask()) & 07777;
      if (takeOverAttributes(fd, exists ? &existing : nullptr, mode)) {
        file.fd_ = fd;
        file.temporaryPath_ = pattern;
        file.finalMode_ = mode;
      } else {
        // The replacement could not look like the target: write in place.
        ::close(fd);
        ::unlink(pattern.c_str());
        disarmRemoval();
      }
    }
  }
  if (file.fd_ < 0) {
    file.fd_ = openRetrying(file.resolvedPath_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, newFileMode);
    if (file.fd_ >= 0) {
      file.createdInPlace_ = true;
      armRemoval(file.resolvedPath_);
    } else if (errno == EEXIST) {
      // Without O_CREAT, so that a file of someone else's in a sticky
      // directory opens as any writable file does.
      file.fd_ =
          openRetrying(file.resolvedPath_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (file.fd_ < 0) {
    error = "could not create " + target + ": " + std::strerror(errno);
    return std::nullopt;
  }
  file.buffer_.reserve(OUTPUT_BUFFER_BYTES);
  return std::optional<OutputFile>(std::move(file));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      resolvedPath_(std::move(other.resolvedPath_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      fd_(std::exchange(other.fd_, -1)),
      finalMode_(other.finalMode_),
      createdInPlace_(other.createdInPlace_),
      regularTarget_(other.regularTarget_),
      standardOutput_(other.standardOutput_),
      finished_(std::exchange(other.finished_, true)),
      buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)) {}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::fail(const std::string& what, int errorNumber) {
  if (error_.empty()) error_ = what + " " + target_ + ": " + std::strerror(errorNumber);
  return false;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (!error_.empty() || finished_) return false;
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), OUTPUT_BUFFER_BYTES - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + taken);
    bytes = bytes.subspan(taken);
    if (buffer_.size() == OUTPUT_BUFFER_BYTES && !flushBuffer()) return false;
  }
  return true;
}

bool OutputFile::flushBuffer() {
  if (int failure = writeAll(fd_, buffer_)) return fail("could not write", failure);
  buffer_.clear();
  return true;
}

bool OutputFile::commit() {
  if (finished_) return error_.empty();
  bool ok = error_.empty() && flushBuffer();
  // Writes by a process without the right to keep them clear the set-ID
  // bits of the file, so the mode is set again once everything is written;
  // a replacement without the target's mode is not renamed over it.
  if (ok && usesTemporaryFile()) {
    struct stat now {};
    if (::fchmod(fd_, finalMode_) != 0) {
      ok = fail("could not keep the mode of", errno);
    } else if (::fstat(fd_, &now) != 0 || (now.st_mode & 07777) != finalMode_) {
      ok = fail("could not keep the mode of", EPERM);
    }
  }
  if (ok && ::fsync(fd_) != 0) {
    // Devices and pipes cannot be synced; that is no failure of theirs.
    if (regularTarget_ || (errno != EINVAL && errno != EROFS && errno != ENOTSUP))
      ok = fail("could not write", errno);
  }
  if (ok) {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) ok = fail("could not close", errno);
  }
  if (ok && usesTemporaryFile()) {
    CleanupSignalsBlocked blocked;
    if (::rename(temporaryPath_.c_str(), resolvedPath_.c_str()) != 0) {
      ok = fail("could not replace", errno);
    } else {
      disarmRemoval();
      temporaryPath_.clear();
      int directory = openRetrying(directoryOf(resolvedPath_).c_str(), O_RDONLY | O_CLOEXEC);
      if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
      }
    }
  }
  if (!ok) {
    abandon();
    return false;
  }
  {
    CleanupSignalsBlocked blocked;
    disarmRemoval();
    finished_ = true;
  }
  return true;
}

void OutputFile::abandon() {
  if (finished_) return;
  CleanupSignalsBlocked blocked;
  finished_ = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (usesTemporaryFile()) {
    ::unlink(temporaryPath_.c_str());
  } else if (createdInPlace_) {
    ::unlink(resolvedPath_.c_str());
  }
  disarmRemoval();
}

std::optional<FileIdentity> OutputFile::identity() const {
  if (fd_ < 0) return std::nullopt;
  return fileIdentity(fd_);
}

std::optional<std::string> installOutputSignalHandlers() {
  const auto failed = [](int signalNumber) {
    const int reason = errno;
    return "could not set up the handling of signal " + std::to_string(signalNumber) + " (" +
           strsignal(signalNumber) + "): " + std::strerror(reason);
  };
  struct sigaction action {};
  action.sa_handler = removePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction previous {};
    if (::sigaction(s, nullptr, &previous) != 0) return failed(s);
    // A signal that the shell told us to ignore (nohup, background jobs) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(s, &action, nullptr) != 0) return failed(s);
  }
  // A broken pipe or a file-size limit makes the write fail, which is
  // reported and cleaned up like any other failed write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : {SIGPIPE, SIGXFSZ})
    if (::sigaction(s, &ignore, nullptr) != 0) return failed(s);
  return std::nullopt;
}
