/*
 * Serves bytes from one buffer that starts out holding the prefix and is refilled from the file
 * once used up, while read and skip keep the reported position in step.
 */
#include "picture/byte_source.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t BUFFER_BYTES = 1 << 16;
}

ByteSource::ByteSource(PictureFile& file, std::span<const std::uint8_t> prefix)
    : file_(file), buffer_(std::max(BUFFER_BYTES, prefix.size())) {
  std::copy(prefix.begin(), prefix.end(), buffer_.begin());
  end_ = prefix.size();
  // The file already stands just past the prefix, so the next byte served lies that many bytes
  // back.
  position_ = file.position() - prefix.size();
}

std::size_t ByteSource::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (next_ == end_) {
      // With the buffer used up, a remainder at least as large as it goes straight into `out`,
      // sparing a copy.
      if (out.size() - done >= buffer_.size()) {
        const std::size_t got = file_.read(out.subspan(done));
        done += got;
        position_ += got;
        break;
      }
      next_ = 0;
      end_ = file_.read(buffer_);
      if (end_ == 0) break;
    }
    const std::size_t n = std::min(out.size() - done, end_ - next_);
    std::memcpy(out.data() + done, buffer_.data() + next_, n);
    next_ += n;
    done += n;
    position_ += n;
  }
  return done;
}

bool ByteSource::skip(std::uint64_t count) {
  const std::size_t buffered =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - next_));
  next_ += buffered;
  position_ += buffered;
  if (count == buffered) return true;
  // Even a failed skip may have moved the file, so the position advances by the distance actually
  // covered, not by `count`.
  const std::uint64_t before = file_.position();
  const bool skipped = file_.skip(count - buffered);
  position_ += file_.position() - before;
  return skipped;
}
