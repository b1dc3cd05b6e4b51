/*
 * Turns POSIX and Linux calls into functions that carry on through partial transfers and take
 * errno before a later call can change it. Loops that move data advance by the count the kernel
 * reports and stop at an error, an end or a full buffer. The functions share no state: a
 * descriptor given back belongs to the caller, who must close it, while peekPipe closes its own
 * scratch pipe before it returns. Those that take a directory resolve the name against its
 * descriptor, and makeUniqueFileAt creates its file through openAt.
 */
#include "system/system_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // A count of 0 leaves `bytes` as long as before, so another round could repeat forever; it
    // ends as an error instead.
    if (put == 0) return ENOSPC;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return 0;
}

int writeAll(int fd, std::string_view text) {
  return writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

PositionedRead readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  PositionedRead read;
  while (read.bytes < buffer.size()) {
    // Buffer and offset advance together: if 4 of 10 bytes asked at offset 100 arrive, the next
    // call asks for 6 at 104.
    const ssize_t got = ::pread(fd, buffer.data() + read.bytes, buffer.size() - read.bytes,
                                static_cast<off_t>(offset + read.bytes));
    if (got < 0 && errno == EINTR) continue;
    // The bytes read before the failure stay counted, so a caller has to look at `error` as well
    // as `bytes`.
    if (got < 0) {
      read.error = errno;
      break;
    }
    if (got == 0) break;
    read.bytes += static_cast<std::size_t>(got);
  }
  return read;
}

StreamRead readWhole(int fd, std::size_t limit) {
  constexpr std::size_t FIRST_STORE = 64 * 1024;
  StreamRead read;
  std::size_t held = 0;
  for (;;) {
    // True at the start too, when both are 0, so the first round allocates. With a limit of 200000
    // the store goes 65536, 131072, 200000, and once that is full the probe runs.
    if (held == read.bytes.size()) {
      if (held == limit) {
        // A full store cannot tell a stream that ends at the limit from a longer one, so one more
        // byte is read outside it. That byte is taken from the stream and dropped.
        std::uint8_t probe = 0;
        ssize_t got = 0;
        do got = ::read(fd, &probe, 1);
        while (got < 0 && errno == EINTR);
        if (got < 0) read.error = errno;
        read.longer = got > 0;
        break;
      }
      read.bytes.resize(std::min(limit, std::max(FIRST_STORE, 2 * held)));
    }
    const ssize_t got = ::read(fd, read.bytes.data() + held, read.bytes.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read.error = errno;
      break;
    }
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  // The store is usually larger than what arrived; this cuts off the unused zeros, also after a
  // failed read, whose earlier bytes are kept.
  read.bytes.resize(held);
  return read;
}

SystemCall<std::size_t> readSome(int fd, std::span<std::uint8_t> buffer) {
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failedCall<std::size_t>(errno);
  return {static_cast<std::size_t>(got)};
}

int seekTo(int fd, std::uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

SystemCall<int> openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failedCall<int>(errno);
  return {fd};
}

SystemCall<int> makeUniqueFile(std::string& pattern, int flags) {
  const int fd = ::mkostemp(pattern.data(), flags);
  if (fd < 0) return failedCall<int>(errno);
  return {fd};
}

SystemCall<int> duplicateDescriptor(int fd, int lowest) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0) return failedCall<int>(errno);
  return {copy};
}

SystemCall<struct stat> fileStatus(int fd) {
  SystemCall<struct stat> status;
  if (::fstat(fd, &status.value) != 0) return failedCall<struct stat>(errno);
  return status;
}

// tee copies only from pipe to pipe, so the bytes go to a scratch pipe first and are read from
// there, leaving those in `fd` untouched.
SystemCall<std::size_t> peekPipe(int fd, std::span<std::uint8_t> into) {
  int scratch[2];
  if (::pipe2(scratch, O_CLOEXEC) != 0) return failedCall<std::size_t>(errno);
  SystemCall<std::size_t> peeked;
  for (;;) {
    // A pipe whose writers are gone also ends the wait, and tee then gives 0.
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, -1) < 0) {
      if (errno == EINTR) continue;
      peeked = failedCall<std::size_t>(errno);
      break;
    }
    const ssize_t copied = ::tee(fd, scratch[1], into.size(), SPLICE_F_NONBLOCK);
    // EAGAIN means the bytes poll saw are gone, taken by another reader, so the wait starts again
    // rather than blocking in tee.
    if (copied < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (copied < 0) {
      peeked = failedCall<std::size_t>(errno);
      break;
    }
    // The copy waits whole in the scratch pipe, which holds far more.
    while (peeked.value < static_cast<std::size_t>(copied)) {
      // Asks for no more than was copied: the scratch pipe's writing end is still open here, so
      // reading an emptied pipe would wait forever instead of giving 0.
      const ssize_t got = ::read(scratch[0], into.data() + peeked.value,
                                 static_cast<std::size_t>(copied) - peeked.value);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        peeked = failedCall<std::size_t>(got < 0 ? errno : EIO);
        break;
      }
      peeked.value += static_cast<std::size_t>(got);
    }
    // Success and failure both leave through the closes below; the errno is already in `peeked`,
    // where they cannot overwrite it.
    break;
  }
  ::close(scratch[0]);
  ::close(scratch[1]);
  return peeked;
}

int checkAccess(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 ? errno : 0;
}

int changeOwner(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group) != 0 ? errno : 0;
}

int changeMode(int fd, mode_t mode) { return ::fchmod(fd, mode) != 0 ? errno : 0; }

int syncFile(int fd) { return ::fsync(fd) != 0 ? errno : 0; }

void startWriteback(int fd, std::uint64_t offset, std::uint64_t bytes) {
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(bytes),
                    SYNC_FILE_RANGE_WRITE);
}

void populateMemory(void* start, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The whole pages of the range: from its first page boundary on.
  const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(start) % page) % page;
  // Keeps the unsigned subtraction below from wrapping when the range ends before its first page
  // boundary.
  if (bytes <= head) return;
  // With pages of 4096, a start 100 bytes into a page and 10000 bytes, `head` is 3996, and the
  // 6004 left hold one whole page, 4096.
  const std::size_t whole = (bytes - head) / page * page;
  if (whole > 0) ::madvise(static_cast<char*>(start) + head, whole, MADV_POPULATE_WRITE);
}

int closeDescriptor(int fd) { return ::close(fd) != 0 && errno != EINTR ? errno : 0; }

int renameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

SystemCall<int> openAt(int directory, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failedCall<int>(errno);
  return {fd};
}

SystemCall<int> makeUniqueFileAt(int directory, std::string& name, int flags) {
  constexpr std::string_view LETTERS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t RANDOM_PART = 6;
  constexpr int ATTEMPTS = 100;
  if (name.size() < RANDOM_PART) return failedCall<int>(EINVAL);
  const std::size_t first = name.size() - RANDOM_PART;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::uint8_t random[RANDOM_PART] = {};
    ssize_t got;
    do got = ::getrandom(random, sizeof random, 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof random)) return failedCall<int>(got < 0 ? errno : EIO);
    // Each byte picks one of 62 characters: 200 % 62 is 14, the letter O.
    for (std::size_t k = 0; k < RANDOM_PART; ++k)
      name[first + k] = LETTERS[random[k] % LETTERS.size()];
    // O_EXCL makes the check and the creation one step, so a file that exists is never opened.
    // Only EEXIST is worth another name; other errors would come back.
    SystemCall<int> made = openAt(directory, name, O_RDWR | O_CREAT | O_EXCL | flags, 0600);
    if (made || made.error != EEXIST) return made;
  }
  return failedCall<int>(EEXIST);
}

SystemCall<struct stat> statusAt(int directory, const std::string& name, bool followLink) {
  SystemCall<struct stat> status;
  if (::fstatat(directory, name.c_str(), &status.value, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return failedCall<struct stat>(errno);
  return status;
}

int checkAccessAt(int directory, const std::string& name, int mode) {
  return ::faccessat(directory, name.c_str(), mode, AT_EACCESS) != 0 ? errno : 0;
}

int renameAt(int directory, const std::string& from, const std::string& to) {
  return ::renameat(directory, from.c_str(), directory, to.c_str()) != 0 ? errno : 0;
}

int removeAt(int directory, const std::string& name) {
  return ::unlinkat(directory, name.c_str(), 0) != 0 ? errno : 0;
}

std::size_t nameLimit(int directory) {
  // Gives -1 both for no limit and for a failure; either way NAME_MAX is used.
  const long limit = ::fpathconf(directory, _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

int truncateFile(int fd) {
  int result;
  // The file position does not move, so a caller that wrote before must seek to 0 first, or the
  // next write leaves a gap of zeros.
  do result = ::ftruncate(fd, 0);
  while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

int openClosedStandardStreams() {
  // Goes upwards so that the lower numbers are filled before a higher one is tried.
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below are open.
    const SystemCall<int> opened =
        openRetrying("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (!opened) return opened.error;
    // Another thread may have changed which number was free; dup2 then puts the file on the
    // intended one.
    if (opened.value != standard) {
      const int moved = ::dup2(opened.value, standard);
      // Saved now, since the close may change errno.
      const int error = errno;
      ::close(opened.value);
      if (moved < 0) return error;
    }
  }
  return 0;
}
