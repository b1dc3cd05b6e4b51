#include "picture/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "system/system_io.h"

Result<PictureFile> PictureFile::open(const std::string& name, Opening opening) {
  const auto cannotOpen = [&](int error) {
    return Refusal{error == ENOENT ? RefusalKind::NotFound : RefusalKind::SystemError,
                   "could not open " + name + ": " + std::strerror(error)};
  };
  const SystemCall<int> opened = openRetrying(
      name.c_str(), O_RDONLY | O_CLOEXEC | (opening == Opening::NotWaiting ? O_NONBLOCK : 0));
  if (!opened) return cannotOpen(opened.error);
  const int fd = opened.value;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (known && S_ISDIR(status.st_mode)) {
    ::close(fd);
    return cannotOpen(EISDIR);
  }
  PictureFile file(fd);
  if (known) file.identity_ = FileIdentity{status.st_dev, status.st_ino};
  // A regular file opened here starts at offset 0 and can seek.
  if (known && S_ISREG(status.st_mode)) {
    file.length_ = static_cast<std::uint64_t>(status.st_size);
    file.seekable_ = true;
  }
  return file;
}

PictureFile::PictureFile(int fd) : fd_(fd) {}

PictureFile::PictureFile(PictureFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      seekable_(other.seekable_),
      position_(other.position_),
      length_(other.length_),
      identity_(other.identity_),
      readError_(other.readError_),
      ahead_(std::move(other.ahead_)),
      aheadGiven_(other.aheadGiven_),
      readAhead_(other.readAhead_) {}

PictureFile& PictureFile::operator=(PictureFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    seekable_ = other.seekable_;
    position_ = other.position_;
    length_ = other.length_;
    identity_ = other.identity_;
    readError_ = other.readError_;
    ahead_ = std::move(other.ahead_);
    aheadGiven_ = other.aheadGiven_;
    readAhead_ = other.readAhead_;
  }
  return *this;
}

PictureFile::~PictureFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PictureFile::read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  if (!readAhead_ && seekable_ && length_ && position_ == 0 && !buffer.empty()) {
    // Once, at the start: as much as the file holds, up to READ_AHEAD. A read
    // that fails here fails as the first read would have.
    readAhead_ = true;
    ahead_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*length_, READ_AHEAD)));
    if (!ahead_.empty()) {
      const SystemCall<std::size_t> got = readSome(fd_, ahead_);
      readError_ = got.error;
      ahead_.resize(*got);
    }
  }
  if (aheadGiven_ < ahead_.size()) {
    done = std::min(buffer.size(), ahead_.size() - aheadGiven_);
    std::memcpy(buffer.data(), ahead_.data() + aheadGiven_, done);
    aheadGiven_ += done;
  }
  while (done < buffer.size() && readError_ == 0) {
    const SystemCall<std::size_t> got = readSome(fd_, buffer.subspan(done));
    readError_ = got.error;
    if (*got == 0) break;
    done += *got;
  }
  position_ += done;
  return done;
}

bool PictureFile::rewind() {
  if (!seekable_) return false;
  if (const int error = seekTo(fd_, 0); error != 0) {
    readError_ = error;
    return false;
  }
  position_ = 0;
  readError_ = 0;
  // The file is read again, not the bytes read ahead of it before, and call
  // by call: a second reading sees the file as it is when each part is read.
  ahead_.clear();
  aheadGiven_ = 0;
  return true;
}

bool PictureFile::skip(std::uint64_t count) {
  if (count == 0) return true;
  if (count <= ahead_.size() - aheadGiven_) {
    aheadGiven_ += static_cast<std::size_t>(count);
    position_ += count;
    return true;
  }
  // Past the bytes read ahead: the seek below is to an offset of its own.
  aheadGiven_ = ahead_.size();
  if (seekable_ && length_) {
    const std::uint64_t target = position_ + count;
    const bool inside = target <= *length_;
    const std::uint64_t to = inside ? target : *length_;
    if (readError_ != 0) return false;
    if (const int error = seekTo(fd_, to); error != 0) {
      readError_ = error;
      return false;
    }
    position_ = to;
    return inside;
  }
  std::array<std::uint8_t, 4096> scratch;
  while (count > 0) {
    std::size_t piece = count < scratch.size() ? static_cast<std::size_t>(count) : scratch.size();
    std::size_t got = read(std::span(scratch.data(), piece));
    if (got < piece) return false;
    count -= got;
  }
  return true;
}
