// A picture file opened for reading, read front to back.
//
// Pictures may come from regular files or from pipes, so every read is
// sequential; skipping forward seeks where the file allows it and reads and
// discards otherwise. Short reads are reported, never hidden, and a read that
// fails is kept apart from the end of the file: readError() says why. The
// first read of a regular file takes up to READ_AHEAD bytes of it in one
// system call and later reads are answered from them, so that a small
// picture costs one open, one fstat, one read and one close; after a rewind
// the file is read call by call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "system/file_identity.h"
#include "system/result.h"

constexpr std::size_t READ_AHEAD = 256 * 1024;

class PictureFile {
 public:
  // How a file is opened: as any file, waiting for a FIFO's writer, or
  // without waiting (O_NONBLOCK), for a caller that takes regular files
  // only and looks at length() before it reads.
  enum class Opening { Waiting, NotWaiting };

  // Opens `name` for reading. Returns the file, or the refusal "could not
  // open NAME: REASON": NotFound when there is no such file, else
  // SystemError.
  static Result<PictureFile> open(const std::string& name, Opening opening = Opening::Waiting);

  PictureFile(PictureFile&& other) noexcept;
  PictureFile& operator=(PictureFile&& other) noexcept;
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;
  ~PictureFile();

  // Fills `buffer` from the current position. Returns the number of bytes
  // read, which is less than the buffer's size only at the end of the file or
  // on a read error (then readError() is set and every later read gets 0).
  std::size_t read(std::span<std::uint8_t> buffer);

  // Moves `count` bytes forward. Returns false when the file ends or a read
  // fails first.
  bool skip(std::uint64_t count);

  // Goes back to the start of a regular file, to read it again through the
  // same descriptor. Returns false for a file that cannot seek (a pipe) or
  // a seek that fails (then readError() is set).
  bool rewind();

  // The error number of the first read or seek that failed, as system_io.h
  // gives it; 0 when none has, so a short read with readError() == 0 is the
  // end of the file.
  int readError() const { return readError_; }

  // Bytes read or skipped so far: the offset of the next byte read.
  std::uint64_t position() const { return position_; }

  // The length of a regular file in bytes; nullopt when it cannot be known
  // (a pipe, a terminal).
  std::optional<std::uint64_t> length() const { return length_; }

  // The underlying descriptor, for positioned reads, which do not move it.
  int descriptor() const { return fd_; }

  // The identity of the file as open() found it; nullopt when its fstat
  // failed.
  std::optional<FileIdentity> identity() const { return identity_; }

 private:
  explicit PictureFile(int fd);  // of unknown length until open() says

  int fd_ = -1;
  bool seekable_ = false;
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> length_;
  std::optional<FileIdentity> identity_;
  int readError_ = 0;
  // The bytes read ahead and how many of them have been given out; the
  // descriptor stands at their end.
  std::vector<std::uint8_t> ahead_;
  std::size_t aheadGiven_ = 0;
  bool readAhead_ = false;
};
