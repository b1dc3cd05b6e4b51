// The system calls every writer of these tools needs, done once and right.
//
// A write to a file, a pipe or a terminal may take only part of the bytes,
// and a signal may interrupt a write or an open that waits (a FIFO without a
// reader); both are retried here. A process started with one of the standard
// descriptors closed would hand that number to the next file it opens, so
// that messages meant for standard error land in the output; the tools fill
// such a gap with /dev/null first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Writes all of `bytes` to `fd`, retrying partial and interrupted writes.
// Returns 0, or the errno of the write that failed (ENOSPC when the file
// takes no more bytes without saying why).
int writeAll(int fd, std::span<const std::uint8_t> bytes);
int writeAll(int fd, std::string_view text);

// What a positioned read came to: the bytes read, fewer than asked only at
// the end of the file or when a read failed; then `error` is its errno.
struct PositionedRead {
  std::size_t bytes = 0;
  int error = 0;
};

// Fills `buffer` from byte `offset` of `fd` (pread(2)), retrying partial and
// interrupted reads, without moving the file's position. The one place that
// reads at an offset.
PositionedRead readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

// What reading a stream whole came to: its bytes, at most the limit asked
// for; `longer` when more followed them; `error`, the errno of a read that
// failed.
struct StreamRead {
  std::vector<std::uint8_t> bytes;
  bool longer = false;
  int error = 0;
};

// Reads `fd` from where it stands to its end, or to `limit` bytes and one
// more, retrying interrupted reads. The store grows with what arrives, never
// past `limit`. Throws std::bad_alloc when it cannot grow.
StreamRead readWhole(int fd, std::size_t limit);

// open(2), retried while a signal interrupts it. Returns the descriptor, or
// -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the run opens can take their place. Returns 0, or the errno
// of the open that failed (the gap then stays).
int openClosedStandardStreams();
