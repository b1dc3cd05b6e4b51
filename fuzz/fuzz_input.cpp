/*
 * Puts fuzz data behind a descriptor and gives out its /proc/self/fd path, so a reader opens it by
 * name. The descriptor must outlive each opening of that path, so the FuzzFile has to stay in
 * scope. Failed checks, setup errors included, go through require and abort.
 */
#include "fuzz_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "picture/tga_header.h"
#include "system/system_io.h"

namespace {

void writeWhole(int fd, std::span<const std::uint8_t> bytes) {
  require(writeAll(fd, bytes) == 0, "cannot write the fuzz data into its file");
}

}  // namespace

FuzzFile::FuzzFile(std::span<const std::uint8_t> bytes, FileKind kind) {
  if (kind == FileKind::Regular) {
    // Opening the /proc path gives a new file offset, so reading starts at byte 0 although the
    // write left this descriptor at the end.
    fd_ = ::memfd_create("fuzz-picture", MFD_CLOEXEC);
    require(fd_ >= 0, "memfd_create failed");
    writeWhole(fd_, bytes);
  } else {
    int ends[2];
    require(::pipe2(ends, O_CLOEXEC) == 0, "pipe2 failed");
    bytes = bytes.first(std::min(bytes.size(), PIPE_INPUT_LIMIT));
    // 65536 is Linux's usual pipe capacity; with no reader running yet, a larger write would block
    // forever.
    if (bytes.size() > 65536)
      require(::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) >= 0,
              "cannot raise the pipe buffer to hold the fuzz data");
    writeWhole(ends[1], bytes);
    ::close(ends[1]);  // the reader sees the end after the data
    fd_ = ends[0];
  }
  name_ = "/proc/self/fd/" + std::to_string(fd_);
}

FuzzFile::~FuzzFile() { ::close(fd_); }

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// With limit 2, "a\0b\0c" gives "a" and "b\0c"; empty data gives one empty field, so fields[0]
// exists.
std::vector<std::string> splitAtNul(std::span<const std::uint8_t> data, std::size_t limit) {
  std::vector<std::string> fields;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  while (fields.size() + 1 < limit) {
    std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    fields.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  fields.emplace_back(text);
  return fields;
}

ColourMap colourMapOf(std::span<const std::uint8_t> file, const TgaHeader& header) {
  ColourMap colours{};
  const std::uint64_t entryBytes = colourMapEntryBytes(header);
  if (header.colourMapType == 0 || entryBytes < 3) return colours;
  const std::uint64_t start = TGA_HEADER_BYTES + header.idLength;
  for (std::uint64_t k = 0; k < header.colourMapLength; ++k) {
    const std::uint64_t index = header.firstEntry + k;
    const std::uint64_t at = start + k * entryBytes;
    // With firstEntry 250 and length 10, k 0..5 fill 250..255 and the rest are skipped.
    if (index >= COLOUR_MAP_ENTRIES || at + entryBytes > file.size()) continue;
    colours[index] = Colour{file[at], file[at + 1], file[at + 2]};
  }
  return colours;
}
