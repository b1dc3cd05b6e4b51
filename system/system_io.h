// The system calls every reader and writer of these tools needs, done once
// and right.
//
// A write to a file, a pipe or a terminal may take only part of the bytes,
// and a signal may interrupt a read, a write or an open that waits (a FIFO
// without a reader); all of them are retried here. A process started with
// one of the standard descriptors closed would hand that number to the next
// file it opens, so that messages meant for standard error land in the
// output; the tools fill such a gap with /dev/null first.
//
// Every call here gives its failure as a value, and errno is read nowhere
// else: the errno of the call that failed, 0 when it succeeded. A call that
// gives nothing else returns that number as an int; one that gives a value
// returns it with the number beside it, in a SystemCall (or, for a read
// that may fail after some bytes, in a PositionedRead).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a system call that gives a value came to: the value, or the errno of
// its failure.
template <typename T>
struct [[nodiscard]] SystemCall {
  T value{};      // only when ok()
  int error = 0;  // the errno of the failure; 0 when the call succeeded

  bool ok() const { return error == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return value; }
  const T& operator*() const { return value; }
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }

  // The value, or nullopt when the call failed: for a caller to whom why
  // does not matter.
  std::optional<T> ifOk() && {
    if (!ok()) return std::nullopt;
    return std::move(value);
  }
};

// The failure of a call that gives a T, for the errno `error` (not 0).
template <typename T>
SystemCall<T> failedCall(int error) {
  SystemCall<T> call;
  call.error = error;
  return call;
}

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

// One read(2) into `buffer` from the file's position, retried while a signal
// interrupts it. Gives the bytes read (0 at the end of the file, fewer than
// asked whenever the file has no more at hand), or the errno.
SystemCall<std::size_t> readSome(int fd, std::span<std::uint8_t> buffer);

// lseek(2) of `fd` to byte `offset` from its start. Returns 0, or the errno.
int seekTo(int fd, std::uint64_t offset);

// open(2), retried while a signal interrupts it. Gives the descriptor, or
// the errno.
SystemCall<int> openRetrying(const char* path, int flags, mode_t mode = 0);

// mkostemp(3): makes a new file (read and write for its owner only) from
// `pattern`, whose last six characters are "XXXXXX" and become the name
// made. Gives its descriptor, opened with `flags` besides O_RDWR, or the
// errno.
SystemCall<int> makeUniqueFile(std::string& pattern, int flags);

// fcntl(2) F_DUPFD_CLOEXEC: a copy of `fd`, closed on exec, numbered
// `lowest` or above. Gives the new descriptor, or the errno.
SystemCall<int> duplicateDescriptor(int fd, int lowest);

// fstat(2) of `fd`. Gives what it says, or the errno.
SystemCall<struct stat> fileStatus(int fd);

// Copies the first bytes waiting in the pipe whose reading end is `fd` (at
// most `into.size()`) into `into` without taking them from it (tee(2)),
// waiting (poll(2)) until some arrive: the bytes copied, fewer than asked
// when no more are waiting yet, 0 when the pipe's writers are gone and it is
// empty. EINVAL when `fd` is no pipe.
SystemCall<std::size_t> peekPipe(int fd, std::span<std::uint8_t> into);

// faccessat(2) with the effective user and group, as opening would check:
// returns 0 when the runner may use `path` as `mode` (W_OK, R_OK...) asks,
// else the errno.
int checkAccess(const std::string& path, int mode);

// fchown(2) and fchmod(2) of `fd`. Each returns 0, or the errno.
int changeOwner(int fd, uid_t owner, gid_t group);
int changeMode(int fd, mode_t mode);

// fsync(2) of `fd`. Returns 0, or the errno.
int syncFile(int fd);

// Asks the kernel to start writing `bytes` bytes at `offset` of the regular
// file `fd` to its disk, without waiting for them (sync_file_range(2)), so
// that a later syncFile has less to wait for. A hint: its failure changes
// nothing, and syncFile reports what went wrong.
void startWriteback(int fd, std::uint64_t offset, std::uint64_t bytes);

// Asks the kernel for the pages of the whole pages within `bytes` bytes from
// `start`, written to, in one call (madvise(2) MADV_POPULATE_WRITE), where
// they would otherwise be taken one fault at a time: about half the cost
// for memory that is about to be written whole. A hint: a kernel without it,
// or memory it cannot give, changes nothing but the speed.
void populateMemory(void* start, std::size_t bytes);

// close(2) of `fd`. Returns 0, or the errno; an interrupted close counts as
// done, since the descriptor is released all the same and a second close
// could take one that another thread opened meanwhile.
int closeDescriptor(int fd);

// rename(2) of `from` to `to`. Returns 0, or the errno.
int renameFile(const std::string& from, const std::string& to);

// The calls below find `name` inside the directory `directory` (a
// descriptor, possibly opened with O_PATH), as the *at(2) calls do.

// openat(2), retried while a signal interrupts it. Gives the descriptor, or
// the errno.
SystemCall<int> openAt(int directory, const std::string& name, int flags, mode_t mode = 0);

// Makes a new file (read and write for its owner only) named `name` in
// `directory`, whose last six characters are "XXXXXX" and become the name
// made (letters and digits, chosen at random, tried anew while the name is
// taken). Gives its descriptor, opened with `flags` besides O_RDWR, or the
// errno.
SystemCall<int> makeUniqueFileAt(int directory, std::string& name, int flags);

// fstatat(2) of `name` in `directory`, following a last symbolic link only
// when `followLink`. Gives what it says, or the errno.
SystemCall<struct stat> statusAt(int directory, const std::string& name, bool followLink);

// faccessat(2) of `name` in `directory` with the effective user and group.
// Returns 0, or the errno.
int checkAccessAt(int directory, const std::string& name, int mode);

// renameat(2) of `from` to `to`, both in `directory`. Returns 0, or the errno.
int renameAt(int directory, const std::string& from, const std::string& to);

// unlinkat(2) of the file `name` in `directory`. Returns 0, or the errno.
int removeAt(int directory, const std::string& name);

// The longest name a file in `directory` may have (fpathconf(3)
// _PC_NAME_MAX); NAME_MAX when the file system does not say.
std::size_t nameLimit(int directory);

// ftruncate(2) of `fd` to no bytes. Returns 0, or the errno.
int truncateFile(int fd);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the run opens can take their place. Returns 0, or the errno
// of the open that failed (the gap then stays).
int openClosedStandardStreams();
