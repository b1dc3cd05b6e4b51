/*
 * Turns an animation file, or the same bytes from standard input, into a reader whose header,
 * frame sizes and palette have been checked, and then hands out its frames one at a time. Both
 * entry points end in readHeader, checkFrameSizes and readPalette, in that order, because the
 * table and the palette are found through the frame count that the header gives. These checks
 * fetch their bytes through readChecked, which hides whether they lie in memory or behind a
 * descriptor. The first refusal ends the chain and becomes the caller's result.
 */
#include "animation/anim_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "system/system_io.h"

namespace {

constexpr std::size_t COMPONENTS = 3;
constexpr const char* COMPONENT_NAMES[COMPONENTS] = {"red", "green", "blue"};

Refusal readFailure(const std::string& name, int error) {
  return {RefusalKind::ReadError, "could not read " + name + ": " + std::strerror(error)};
}

std::string countsOf(const AnimHeader& header) {
  return std::to_string(header.startFrames) + " start, " + std::to_string(header.loopFrames) +
         " loop";
}

std::string framesWord(std::uint32_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// Why the file of `length` bytes with this header is not laid out as an
// animation file; Done when the length, the palette block's size and the
// frame count fit.
Done checkLayout(const std::string& name, const AnimHeader& header, std::uint64_t length) {
  // Comes first because animFileLength counts on a palette block of PALETTE_BYTES; the length
  // comparison below means nothing for another size.
  if (header.paletteBytes != PALETTE_BYTES)
    return Refusal{RefusalKind::Damaged, name + " gives its palette block as " +
                                             std::to_string(header.paletteBytes) + " bytes, not " +
                                             std::to_string(PALETTE_BYTES)};
  const std::uint64_t expected = animFileLength(header.frames());
  const std::string frames = framesWord(header.frames()) + " (" + countsOf(header) + ")";
  if (length < expected)
    return Refusal{RefusalKind::TooShort, name + " is cut short: it holds " +
                                              std::to_string(length) + " bytes, where its " +
                                              frames + " take " + std::to_string(expected)};
  if (length > expected)
    return Refusal{RefusalKind::Damaged,
                   name + " is " + std::to_string(length) + " bytes long, more than the " +
                       std::to_string(expected) + " that its " + frames + " take"};
  // Taken only at a length of exactly 772. The sum can be zero with nonzero counts, as 65535 + 1
  // wraps to 0, so the message gives both counts.
  if (header.frames() == 0)
    return Refusal{RefusalKind::Unreadable, name + " holds no frames (" + countsOf(header) +
                                                "); there is nothing to unpack"};
  return {};
}

static_assert(MAX_STREAMED_ANIMATION_BYTES == animFileLength(1000));

}  // namespace

Result<AnimReader> AnimReader::open(const std::string& name, FileFormat* pictureFormat) {
  // Set before any check can fail, so a refusal for another reason does not leave the caller's old
  // value standing.
  if (pictureFormat) *pictureFormat = FileFormat::Unknown;
  AnimReader reader;
  reader.name_ = name;
  Done checked = reader.openRegularFile();
  if (checked) checked = reader.readHeader(pictureFormat);
  if (checked) checked = reader.checkFrameSizes();
  if (checked) checked = reader.readPalette();
  if (!checked) return checked.takeRefusal();
  return reader;
}

Result<AnimReader> AnimReader::fromStandardInput(const std::string& name, FileFormat* pictureFormat,
                                                 const HeaderRead& headerRead) {
  if (pictureFormat) *pictureFormat = FileFormat::Unknown;
  AnimReader reader;
  reader.name_ = name;
  // fd_ stays -1 for such a reader, so the destructor leaves standard input open.
  reader.inMemory_ = true;
  struct stat status {};
  const bool described = ::fstat(STDIN_FILENO, &status) == 0;
  if (described) reader.identity_ = FileIdentity{status.st_dev, status.st_ino};
  // The header first: a stream that does not start as an animation file is
  // refused at its first bytes, and the caller may act on the header before
  // the frames arrive.
  std::vector<std::uint8_t> head(ANIM_HEADER_BYTES);
  std::size_t held = 0;
  // Bytes that already show no signature are refused once they are enough
  // to tell a picture's format, however much more the stream holds.
  const auto noAnimation = [&] {
    return held >= FILE_FORMAT_BYTES && !hasAnimSignature(std::span(head).first(held));
  };
  // A pipe may give a few bytes at a time, so reading goes on until the header is whole, the
  // signature is ruled out or the input ends.
  while (held < head.size() && !noAnimation()) {
    const SystemCall<std::size_t> got = readSome(STDIN_FILENO, std::span(head).subspan(held));
    if (!got) return readFailure(name, got.error);
    if (*got == 0) break;
    held += *got;
  }
  head.resize(held);
  if (!hasAnimSignature(head)) {
    static_assert(FILE_FORMAT_BYTES <= ANIM_HEADER_BYTES);
    // st_size is passed on for a regular file alone, since for a pipe it does not tell how much
    // will come.
    if (pictureFormat)
      *pictureFormat = fileFormatOf(head, described && S_ISREG(status.st_mode)
                                              ? std::optional<std::uint64_t>(status.st_size)
                                              : std::nullopt);
    return reader.notAnAnimation();
  }
  // A stream that ends inside the header gets no call; readHeader below refuses it as too short.
  // The counts handed over have not yet been compared with the length.
  if (held == ANIM_HEADER_BYTES && headerRead)
    headerRead(AnimHeader::decode(std::span<const std::uint8_t, ANIM_HEADER_BYTES>(head)));
  // The bytes already held count towards the limit: after a whole header, 16,002,772 − 52 =
  // 16,002,720 more may come.
  StreamRead read = readWhole(STDIN_FILENO, MAX_STREAMED_ANIMATION_BYTES - held);
  if (read.error != 0) return readFailure(name, read.error);
  if (read.longer)
    return Refusal{RefusalKind::Damaged, name + " is too long: it holds more than " +
                                             std::to_string(MAX_STREAMED_ANIMATION_BYTES) +
                                             " bytes, the length of an animation of 1000 frames"};
  reader.bytes_ = std::move(head);
  reader.bytes_.insert(reader.bytes_.end(), read.bytes.begin(), read.bytes.end());
  // Swapping with an empty vector gives the store back, which clear() would keep, so the stream's
  // bytes are not held twice during the checks.
  std::vector<std::uint8_t>().swap(read.bytes);
  // readHeader takes the length from here, so it must be set first.
  reader.length_ = reader.bytes_.size();
  Done checked = reader.readHeader(pictureFormat);
  if (checked) checked = reader.checkFrameSizes();
  if (checked) checked = reader.readPalette();
  if (!checked) return checked.takeRefusal();
  return reader;
}

Refusal AnimReader::notAnAnimation() const {
  return Refusal{
      RefusalKind::NotAnAnimation,
      name_ + " is not an animation file: it does not start with \"MURVO\" and byte 0x1A"};
}

Done AnimReader::openRegularFile() {
  // Without O_NONBLOCK a FIFO would keep the open waiting for a writer; it is
  // refused below like any other file that is not a regular one.
  const SystemCall<int> opened =
      openRetrying(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!opened)
    return Refusal{opened.error == ENOENT ? RefusalKind::NotFound : RefusalKind::SystemError,
                   "could not open " + name_ + ": " + std::strerror(opened.error)};
  fd_ = opened.value;
  // Asks the descriptor, not the name, so the answer is about the file that was opened even if the
  // name now leads elsewhere.
  const SystemCall<struct stat> described = fileStatus(fd_);
  if (!described) return readFailure(name_, described.error);
  const struct stat& status = *described;
  if (S_ISDIR(status.st_mode))
    return Refusal{RefusalKind::NotAnAnimation, name_ + " is a directory, not an animation file"};
  if (!S_ISREG(status.st_mode))
    return Refusal{RefusalKind::NotAnAnimation,
                   name_ + " is not a regular file; an animation is read from a file of its own"};
  identity_ = FileIdentity{status.st_dev, status.st_ino};
  length_ = static_cast<std::uint64_t>(status.st_size);
  return {};
}

Done AnimReader::readChecked(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (inMemory_) {
    // The length was checked against the layout, so only a read past it,
    // which no check asks for, can fall short.
    if (offset > bytes_.size() || bytes_.size() - offset < into.size())
      return Refusal{RefusalKind::TooShort,
                     name_ + " ends before byte " + std::to_string(offset + into.size())};
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return {};
  }
  // The checks ask for ranges inside length_, so a short read here means the file has shrunk since
  // it was opened.
  const PositionedRead read = readAt(fd_, offset, into);
  if (read.error != 0) return readFailure(name_, read.error);
  if (read.bytes < into.size())
    return Refusal{RefusalKind::TooShort, name_ + " became shorter while it was read"};
  return {};
}

Done AnimReader::readHeader(FileFormat* pictureFormat) {
  std::array<std::uint8_t, ANIM_HEADER_BYTES> head{};
  // A file shorter than the header gives what it has, so that the signature test, not the read,
  // decides: 5 bytes are no animation, 51 with the signature are a header cut short.
  const std::span<std::uint8_t> start =
      std::span(head).first(std::min<std::uint64_t>(length_, ANIM_HEADER_BYTES));
  if (Done read = readChecked(0, start); !read) return read;
  if (!hasAnimSignature(start)) {
    // The header's bytes are enough to tell every picture format.
    static_assert(FILE_FORMAT_BYTES <= ANIM_HEADER_BYTES);
    if (pictureFormat) *pictureFormat = fileFormatOf(start, length_);
    return notAnAnimation();
  }
  if (length_ < ANIM_HEADER_BYTES)
    return Refusal{RefusalKind::TooShort,
                   name_ + " ends inside its " + std::to_string(ANIM_HEADER_BYTES) +
                       "-byte header (it holds " + std::to_string(length_) + " bytes)"};
  header_ = AnimHeader::decode(head);
  return checkLayout(name_, header_, length_);
}

Done AnimReader::checkFrameSizes() const {
  // The length matches the counts, so the table is no larger than the file.
  const std::uint16_t count = frames();
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * FRAME_BYTES_ENTRY_BYTES);
  if (Done read = readChecked(ANIM_HEADER_BYTES, table); !read) return read;
  for (std::size_t i = 0; i < count; ++i) {
    // Low byte first: 0x80 and 0x3E give 0x3E80, which is 16000.
    const unsigned entry = table[2 * i] | table[2 * i + 1] << 8;
    if (entry == FRAME_BYTES) continue;
    return Refusal{RefusalKind::Damaged, name_ + " gives frame block " + std::to_string(i) +
                                             " as " + std::to_string(entry) + " bytes, not " +
                                             std::to_string(FRAME_BYTES)};
  }
  return {};
}

Done AnimReader::readPalette() {
  if (Done read = readChecked(paletteBlockOffset(frames()), palette_); !read) return read;
  for (std::size_t at = 0; at < PALETTE_BYTES; ++at) {
    if (palette_[at] <= PALETTE_COMPONENT_MAX) continue;
    // Byte 719, the last, has 719 % 3 = 2 and 719 / 3 = 239, so it is named as the blue component
    // of colour 16 + 239 = 255.
    return Refusal{RefusalKind::Damaged,
                   name_ + ": the " + COMPONENT_NAMES[at % COMPONENTS] + " component of colour " +
                       std::to_string(COLOUR_BASE + at / COMPONENTS) + " is " +
                       std::to_string(palette_[at]) + ", more than the display's " +
                       std::to_string(PALETTE_COMPONENT_MAX)};
  }
  return {};
}

// Takes the descriptor over and leaves -1 behind, so that only one of the two readers closes it.
// open needs this to return its reader, as copying is deleted.
AnimReader::AnimReader(AnimReader&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      identity_(other.identity_),
      length_(other.length_),
      bytes_(std::move(other.bytes_)),
      inMemory_(other.inMemory_),
      header_(other.header_),
      palette_(other.palette_) {}

AnimReader::~AnimReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The read names its own offset, so frames can be taken in any order and no position is kept
// between calls. `frame` is not compared with frames() here; the caller keeps it in range.
Done AnimReader::readFrame(std::uint32_t frame, FrameBlock& block) const {
  if (inMemory_) return readChecked(frameBlockOffset(frames(), frame), block);
  const PositionedRead read = readAt(fd_, frameBlockOffset(frames(), frame), block);
  if (read.error != 0) return readFailure(name_, read.error);
  if (read.bytes == block.size()) return {};
  // The frame named is the one the file now ends in, which may be well
  // before the frame asked for.
  std::uint32_t endFrame = frame;
  struct stat status {};
  if (::fstat(fd_, &status) == 0 && status.st_size >= 0) {
    const auto length = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t first = frameBlockOffset(frames(), 0);
    // With 3 frames the blocks start at byte 778: a file cut to 48768 bytes gives 47990 / 16000 =
    // 2. The test against `first` keeps the unsigned subtraction from wrapping when the cut lies
    // before the frames.
    const std::uint64_t inside = length <= first ? 0 : (length - first) / FRAME_BYTES;
    // The file may have changed again since the read, so the number is held to at most the frame
    // asked for.
    endFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(inside, frame));
  }
  return Refusal{RefusalKind::TooShort, name_ + " ends inside frame " + std::to_string(endFrame) +
                                            "; it became shorter after it was checked"};
}
