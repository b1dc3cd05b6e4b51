#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 16;
constexpr int MAX_SYMLINK_HOPS = 40;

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

// Blocks the cleanup signals while the pending-removal record and the file
// system disagree, so a signal never sees half of a change.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~CleanupSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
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

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows a chain of symbolic links to the name of the file they lead to,
// which need not exist yet. Returns false (errno set) on a loop or an
// unreadable link.
bool resolveSymlinks(const std::string& name, std::string& resolved) {
  resolved = name;
  for (int hop = 0; hop < MAX_SYMLINK_HOPS; ++hop) {
    struct stat status {};
    if (::lstat(resolved.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::vector<char> link(PATH_MAX + 1);
    ssize_t length = ::readlink(resolved.c_str(), link.data(), link.size() - 1);
    if (length < 0) return false;
    std::string points(link.data(), static_cast<std::size_t>(length));
    if (points.empty() || points[0] != '/') {
      std::size_t slash = resolved.rfind('/');
      if (slash != std::string::npos) points.insert(0, resolved, 0, slash + 1);
    }
    resolved = points;
  }
  errno = ELOOP;
  return false;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::optional<OutputFile> OutputFile::create(const std::string& target, mode_t newFileMode,
                                             std::string& error) {
  OutputFile file;
  file.target_ = target;
  // An empty name names no file; a temporary file beside it could never be
  // renamed into place.
  if (target.empty()) {
    error = "could not create an output without a name: " + std::string(std::strerror(ENOENT));
    return std::nullopt;
  }
  if (!resolveSymlinks(target, file.resolvedPath_)) {
    error = "could not create " + target + ": " + std::strerror(errno);
    return std::nullopt;
  }

  struct stat given {};
  struct stat existing {};
  const bool givenExists = ::stat(target.c_str(), &given) == 0;
  const bool exists = ::stat(file.resolvedPath_.c_str(), &existing) == 0;
  // Links that the kernel resolves by itself (/dev/stdout, /proc/self/fd/N
  // leading to a pipe or to an open file) name no path that could be
  // replaced: such a target is written through the name as given.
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
    file.buffer_.reserve(BUFFER_BYTES);
    return std::optional<OutputFile>(std::move(file));
  }
  // A rename would replace a file that a plain create could not write.
  if (exists && ::faccessat(AT_FDCWD, file.resolvedPath_.c_str(), W_OK, AT_EACCESS) != 0) {
    error = "could not create " + target + ": " + std::strerror(errno);
    return std::nullopt;
  }

  CleanupSignalsBlocked blocked;
  if (!exists || existing.st_nlink <= 1) {
    std::string pattern =
        directoryOf(file.resolvedPath_) + "/." + baseNameOf(file.resolvedPath_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      file.fd_ = fd;
      file.temporaryPath_ = name.data();
      armRemoval(file.temporaryPath_);
      if (exists) {
        // Owner first: a change of owner may clear the set-ID bits.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
          (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        file.finalMode_ = existing.st_mode & 07777;
      } else {
        file.finalMode_ = newFileMode & ~currentUmask() & 07777;
      }
      ::fchmod(fd, file.finalMode_);
    }
  }
  if (file.fd_ < 0) {
    // No temporary file here, or one would cut other hard links: in place.
    file.fd_ = openRetrying(file.resolvedPath_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, newFileMode);
    if (file.fd_ >= 0) {
      file.createdInPlace_ = true;
      armRemoval(file.resolvedPath_);
    } else if (errno == EEXIST) {
      file.fd_ =
          openRetrying(file.resolvedPath_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (file.fd_ < 0) {
    error = "could not create " + target + ": " + std::strerror(errno);
    return std::nullopt;
  }
  file.buffer_.reserve(BUFFER_BYTES);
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
  if (buffer_.size() + bytes.size() > BUFFER_BYTES && !flushBuffer()) return false;
  if (bytes.size() >= BUFFER_BYTES) {
    buffer_.assign(bytes.begin(), bytes.end());
    return flushBuffer();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return true;
}

bool OutputFile::flushBuffer() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail("could not write", errno);
    if (put == 0) return fail("could not write", ENOSPC);
    done += static_cast<std::size_t>(put);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::commit() {
  if (finished_) return error_.empty();
  bool ok = error_.empty() && flushBuffer();
  // Writes by a process without the right to keep them clear the set-ID
  // bits of the file, so the mode is set again once everything is written.
  if (ok && usesTemporaryFile()) ::fchmod(fd_, finalMode_);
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

void installOutputSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = removePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction previous {};
    // A signal that the shell told us to ignore (nohup, background jobs) stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  // A broken pipe or a file-size limit makes the write fail, which is
  // reported and cleaned up like any other failed write.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

std::optional<FileIdentity> fileIdentity(const std::string& name) {
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}
