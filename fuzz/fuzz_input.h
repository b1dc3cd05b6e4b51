// What the fuzz targets share: the fuzz data handed to a reader as a file it
// opens by name, either a regular file with a length or a pipe without one,
// and the check that turns a broken promise into a crash libFuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/palette_picture.h"

enum class FileKind { Regular, Pipe };

// The largest input a pipe target takes: what one pipe buffer can be raised
// to without privileges, so the data is written before the reader starts.
constexpr std::size_t PIPE_INPUT_LIMIT = 1 << 20;

// `bytes` as a file of `kind` that `name()` opens (through /proc/self/fd).
// A pipe holds at most PIPE_INPUT_LIMIT bytes and reports its end after them.
// Ends the process with a message when the file cannot be made.
class FuzzFile {
 public:
  FuzzFile(std::span<const std::uint8_t> bytes, FileKind kind);
  ~FuzzFile();
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;

  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

// Ends the process with `what` on standard error when `condition` is false:
// libFuzzer then keeps the input that broke the promise.
void require(bool condition, const char* what);

// Splits `data` at its NUL bytes into at most `limit` fields; the last field
// takes the rest, NUL bytes included.
std::vector<std::string> splitAtNul(std::span<const std::uint8_t> data, std::size_t limit);

// The colour map a reader that follows `header` finds in the picture file
// `file`: entries present in full and falling on indices 0..255 taken from
// their place after the header and the image ID, every other entry black.
ColourMap colourMapOf(std::span<const std::uint8_t> file, const TgaHeader& header);
