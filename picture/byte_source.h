// A picture file read front to back after the bytes already taken from its
// start (to tell its format), through a buffer so that small reads cost no
// call each: the decoders that read on from openPicture's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture_file.h"

class ByteSource {
 public:
  // Reads `prefix` first, then `file` from where it stands.
  ByteSource(PictureFile& file, std::span<const std::uint8_t> prefix);

  // Fills `out`; returns the bytes read, fewer only at the end of the file
  // or after a failed read (file().readError()).
  std::size_t read(std::span<std::uint8_t> out);

  // Moves `count` bytes on; false when the file ends or a read fails first.
  bool skip(std::uint64_t count);

  // The offset in the file of the next byte read.
  std::uint64_t position() const { return position_; }

  PictureFile& file() { return file_; }
  const PictureFile& file() const { return file_; }

 private:
  PictureFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;
};
