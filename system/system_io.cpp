#include "system/system_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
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
    const ssize_t got = ::pread(fd, buffer.data() + read.bytes, buffer.size() - read.bytes,
                                static_cast<off_t>(offset + read.bytes));
    if (got < 0 && errno == EINTR) continue;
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
    if (held == read.bytes.size()) {
      if (held == limit) {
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
  read.bytes.resize(held);
  return read;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openClosedStandardStreams() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below are open.
    const int fd = openRetrying("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd < 0) return errno;
    if (fd != standard) {
      const int moved = ::dup2(fd, standard);
      const int error = errno;
      ::close(fd);
      if (moved < 0) return error;
    }
  }
  return 0;
}
