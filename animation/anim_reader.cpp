#include "animation/anim_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "system/system_io.h"

namespace {

constexpr std::size_t COMPONENTS = 3;
constexpr const char* COMPONENT_NAMES[COMPONENTS] = {"red", "green", "blue"};

enum class ReadResult { Complete, Short, Failed };

// Fills `buffer` from byte `offset` of `fd`. Short when the file ends first;
// Failed, with errno set, when a read fails.
ReadResult readFully(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  const PositionedRead read = readAt(fd, offset, buffer);
  if (read.error != 0) {
    errno = read.error;
    return ReadResult::Failed;
  }
  return read.bytes == buffer.size() ? ReadResult::Complete : ReadResult::Short;
}

std::string countsOf(const AnimHeader& header) {
  return std::to_string(header.startFrames) + " start, " + std::to_string(header.loopFrames) +
         " loop";
}

std::string framesWord(std::uint32_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// Why the file of `length` bytes with this header is not laid out as an
// animation file; nullopt when the length, the palette block's size and the
// frame count fit.
std::optional<std::string> layoutProblem(const std::string& name, const AnimHeader& header,
                                         std::uint64_t length) {
  if (header.paletteBytes != PALETTE_BYTES)
    return name + " gives its palette block as " + std::to_string(header.paletteBytes) +
           " bytes, not " + std::to_string(PALETTE_BYTES);
  const std::uint64_t expected = animFileLength(header.frames());
  const std::string frames = framesWord(header.frames()) + " (" + countsOf(header) + ")";
  if (length < expected)
    return name + " is cut short: it holds " + std::to_string(length) + " bytes, where its " +
           frames + " take " + std::to_string(expected);
  if (length > expected)
    return name + " is " + std::to_string(length) + " bytes long, more than the " +
           std::to_string(expected) + " that its " + frames + " take";
  if (header.frames() == 0)
    return name + " holds no frames (" + countsOf(header) + "); there is nothing to unpack";
  return std::nullopt;
}

}  // namespace

std::optional<AnimReader> AnimReader::open(const std::string& name, AnimRefusal& refusal) {
  refusal = AnimRefusal{};
  std::string& error = refusal.message;
  AnimReader reader;
  reader.name_ = name;
  // Without O_NONBLOCK a FIFO would keep the open waiting for a writer; it is
  // refused below like any other file that is not a regular one.
  reader.fd_ = openRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reader.fd_ < 0) {
    error = "could not open " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(reader.fd_, &status) != 0) {
    error = "could not read " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) {
    error = name + " is a directory, not an animation file";
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = name + " is not a regular file; an animation is read from a file of its own";
    return std::nullopt;
  }
  reader.identity_ = FileIdentity{status.st_dev, status.st_ino};
  const std::uint64_t length = static_cast<std::uint64_t>(status.st_size);

  // Reads `into` from `offset`; false, with the message in `error`, when the
  // read fails or the file has become shorter than its checked length.
  const auto readWhole = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    switch (readFully(reader.fd_, offset, into)) {
      case ReadResult::Complete:
        return true;
      case ReadResult::Failed:
        error = "could not read " + name + ": " + std::strerror(errno);
        return false;
      case ReadResult::Short:
        error = name + " became shorter while it was read";
        return false;
    }
    return false;
  };

  std::array<std::uint8_t, ANIM_HEADER_BYTES> head{};
  const std::size_t headBytes = length < ANIM_HEADER_BYTES ? length : ANIM_HEADER_BYTES;
  if (!readWhole(0, std::span(head).first(headBytes))) return std::nullopt;
  if (!hasAnimSignature(std::span(head).first(headBytes))) {
    error = name + " is not an animation file: it does not start with \"MURVO\" and byte 0x1A";
    // The header's bytes are enough to tell every picture format.
    static_assert(FILE_FORMAT_BYTES <= ANIM_HEADER_BYTES);
    refusal.pictureFormat = fileFormatOf(std::span(head).first(headBytes), length);
    return std::nullopt;
  }
  if (length < ANIM_HEADER_BYTES) {
    error = name + " ends inside its " + std::to_string(ANIM_HEADER_BYTES) +
            "-byte header (it holds " + std::to_string(length) + " bytes)";
    return std::nullopt;
  }
  reader.header_ = AnimHeader::decode(head);
  if (std::optional<std::string> problem = layoutProblem(name, reader.header_, length)) {
    error = *problem;
    return std::nullopt;
  }

  // The length matches the counts, so the table is no larger than the file.
  const std::uint16_t frames = reader.header_.frames();
  std::vector<std::uint8_t> table(static_cast<std::size_t>(frames) * FRAME_BYTES_ENTRY_BYTES);
  if (!readWhole(ANIM_HEADER_BYTES, table)) return std::nullopt;
  for (std::size_t i = 0; i < frames; ++i) {
    const unsigned entry = table[2 * i] | table[2 * i + 1] << 8;
    if (entry == FRAME_BYTES) continue;
    error = name + " gives frame block " + std::to_string(i) + " as " + std::to_string(entry) +
            " bytes, not " + std::to_string(FRAME_BYTES);
    return std::nullopt;
  }

  if (!readWhole(paletteBlockOffset(frames), reader.palette_)) return std::nullopt;
  for (std::size_t at = 0; at < PALETTE_BYTES; ++at) {
    if (reader.palette_[at] <= PALETTE_COMPONENT_MAX) continue;
    error = name + ": the " + COMPONENT_NAMES[at % COMPONENTS] + " component of colour " +
            std::to_string(COLOUR_BASE + at / COMPONENTS) + " is " +
            std::to_string(reader.palette_[at]) + ", more than the display's " +
            std::to_string(PALETTE_COMPONENT_MAX);
    return std::nullopt;
  }
  return std::optional<AnimReader>(std::move(reader));
}

AnimReader::AnimReader(AnimReader&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      identity_(other.identity_),
      header_(other.header_),
      palette_(other.palette_) {}

AnimReader::~AnimReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool AnimReader::readFrame(std::uint32_t frame, FrameBlock& block, std::string& error) const {
  switch (readFully(fd_, frameBlockOffset(frames(), frame), block)) {
    case ReadResult::Complete:
      return true;
    case ReadResult::Failed:
      error = "could not read " + name_ + ": " + std::strerror(errno);
      return false;
    case ReadResult::Short: {
      // The frame named is the one the file now ends in, which may be well
      // before the frame asked for.
      std::uint32_t endFrame = frame;
      struct stat status {};
      if (::fstat(fd_, &status) == 0 && status.st_size >= 0) {
        const auto length = static_cast<std::uint64_t>(status.st_size);
        const std::uint64_t first = frameBlockOffset(frames(), 0);
        const std::uint64_t inside = length <= first ? 0 : (length - first) / FRAME_BYTES;
        endFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(inside, frame));
      }
      error = name_ + " ends inside frame " + std::to_string(endFrame) +
              "; it became shorter after it was checked";
      return false;
    }
  }
  return false;
}
