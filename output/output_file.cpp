#include "output/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "system/signals.h"
#include "system/system_io.h"

// A file a signal must remove. The records of all pending outputs form a
// list that the async-signal-safe handler walks: each path in a buffer of its
// own, never a std::string, and the list changed only while the cleanup
// signals are blocked, so the handler never sees half of a change.
struct PendingRemoval {
  std::unique_ptr<char[]> path;
  std::size_t capacity = 0;  // of `path`, with its terminating NUL
  PendingRemoval* previous = nullptr;
  PendingRemoval* next = nullptr;
  bool linked = false;
};

namespace {

PendingRemoval* pendingRemovals = nullptr;

void removePendingAndDie(int signalNumber) {
  for (const PendingRemoval* pending = pendingRemovals; pending != nullptr; pending = pending->next)
    ::unlink(pending->path.get());
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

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

void OutputFile::armRemoval(const std::string& path) {
  // The record was made before any file, large enough for either path.
  if (path.size() + 1 > removal_->capacity) return;
  std::memcpy(removal_->path.get(), path.c_str(), path.size() + 1);
  if (removal_->linked) return;
  removal_->previous = nullptr;
  removal_->next = pendingRemovals;
  if (pendingRemovals != nullptr) pendingRemovals->previous = removal_.get();
  pendingRemovals = removal_.get();
  removal_->linked = true;
}

void OutputFile::disarmRemoval() {
  if (!removal_ || !removal_->linked) return;
  if (removal_->previous != nullptr) {
    removal_->previous->next = removal_->next;
  } else {
    pendingRemovals = removal_->next;
  }
  if (removal_->next != nullptr) removal_->next->previous = removal_->previous;
  removal_->previous = removal_->next = nullptr;
  removal_->linked = false;
}

OutputFile::OutputFile() = default;

std::optional<OutputFile> OutputFile::refused(std::string& error) {
  error.clear();
  return std::nullopt;
}

std::optional<OutputFile> OutputFile::create(const std::string& target, mode_t newFileMode,
                                             std::string& error, InPlace inPlace) {
  OutputFile file;
  file.target_ = target;
  // An empty name names no file; a temporary file beside it could never be
  // renamed into place.
  if (target.empty()) {
    error = "could not create an output without a name: " + std::string(std::strerror(ENOENT));
    return std::nullopt;
  }
  if (namesStandardOutput(target)) {
    file.target_ = "standard output";
    if (inPlace == InPlace::Refused) return refused(error);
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

  // Said at once, not only when the open fails, so that it is never put
  // off as a target written in place.
  if (givenExists && S_ISDIR(given.st_mode)) {
    error = "could not create " + target + ": " + std::strerror(EISDIR);
    return std::nullopt;
  }
  if (kernelResolved || (exists && !S_ISREG(existing.st_mode))) {
    if (inPlace == InPlace::Refused) return refused(error);
    // A device or FIFO: write to it as it is, never replace it.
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

  // Made before any file, so that nothing is left when it cannot be had.
  const std::string pattern = temporaryPattern(file.resolvedPath_);
  file.removal_ = std::make_unique<PendingRemoval>();
  file.removal_->capacity = std::max(pattern.size(), file.resolvedPath_.size()) + 1;
  file.removal_->path = std::make_unique<char[]>(file.removal_->capacity);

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
    std::string temporary = pattern;
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) {
      file.armRemoval(temporary);
      const mode_t mode = (exists ? existing.st_mode : newFileMode & ~currentUmask()) & 07777;
      if (takeOverAttributes(fd, exists ? &existing : nullptr, mode)) {
        file.fd_ = fd;
        file.temporaryPath_ = temporary;
        file.finalMode_ = mode;
      } else {
        // The replacement could not look like the target: write in place.
        ::close(fd);
        ::unlink(temporary.c_str());
        file.disarmRemoval();
      }
    } else if (errno != EACCES && errno != EPERM) {
      // Only a directory the runner may not write in calls for writing in
      // place; a file system without room for one more file would see the
      // target cut short by writing in place and then not take its bytes.
      error = "could not create " + target + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  if (file.fd_ < 0 && inPlace == InPlace::Refused) return refused(error);
  if (file.fd_ < 0) {
    file.fd_ = openRetrying(file.resolvedPath_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, newFileMode);
    if (file.fd_ >= 0) {
      file.createdInPlace_ = true;
      file.armRemoval(file.resolvedPath_);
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
      state_(std::exchange(other.state_, State::Done)),
      buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)),
      removal_(std::move(other.removal_)) {}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::fail(const std::string& what, int errorNumber) {
  if (error_.empty()) error_ = what + " " + target_ + ": " + std::strerror(errorNumber);
  return false;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (!error_.empty() || state_ != State::Writing) return false;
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

bool OutputFile::finish() {
  if (state_ != State::Writing) return error_.empty();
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
  if (!ok) {
    abandon();
    return false;
  }
  // Many outputs may wait finished at once; only their names are kept.
  std::vector<std::uint8_t>().swap(buffer_);
  state_ = State::Finished;
  return true;
}

bool OutputFile::place() {
  if (state_ == State::Done) return error_.empty();
  if (state_ == State::Writing && !finish()) return false;
  if (usesTemporaryFile()) {
    CleanupSignalsBlocked blocked;
    if (::rename(temporaryPath_.c_str(), resolvedPath_.c_str()) != 0) {
      fail("could not replace", errno);
      abandon();
      return false;
    }
    disarmRemoval();
    state_ = State::Done;
    int directory = openRetrying(directoryOf(resolvedPath_).c_str(), O_RDONLY | O_CLOEXEC);
    if (directory >= 0) {
      ::fsync(directory);
      ::close(directory);
    }
    return true;
  }
  CleanupSignalsBlocked blocked;
  disarmRemoval();
  state_ = State::Done;
  return true;
}

void OutputFile::abandon() {
  if (state_ == State::Done) return;
  CleanupSignalsBlocked blocked;
  state_ = State::Done;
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
