/*
 * Reads sounds through libsndfile and gives them out as mono samples on a 16-bit scale. open and
 * openBytes obtain a libsndfile handle from a descriptor or from memory, and both end in opened,
 * which checks the header and records the rate, the channels, the claimed length and how samples
 * are to be read. read then delivers blocks and updates the frame count and failure text, from
 * which shortEnding later words its warning. rewind clears both for a second pass.
 */
#include "soundpic/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "system/system_io.h"

// Bytes in memory as libsndfile's virtual file.
struct MemoryStream {
  // A view, not a copy: the caller's bytes must outlive the stream.
  std::span<const std::uint8_t> bytes;
  sf_count_t at = 0;
};

// Owns the libsndfile handle and, for openBytes, the stream it reads from. The destructor's body
// runs before the members are destroyed, so sf_close can still reach `memory`. The stream is on
// the heap because libsndfile keeps its raw address, which must not change when a SoundFile is
// moved.
struct SoundFile::Handle {
  SNDFILE* file = nullptr;
  std::unique_ptr<MemoryStream> memory;
  ~Handle() {
    if (file) sf_close(file);
  }
};

namespace {

MemoryStream& streamOf(void* user) { return *static_cast<MemoryStream*>(user); }

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(streamOf(user).bytes.size()); }

// Moves the position as lseek does. In 100 bytes, SEEK_END with -10 goes to 90; a target below 0
// returns -1 and leaves the position alone.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
  MemoryStream& stream = streamOf(user);
  const auto size = static_cast<sf_count_t>(stream.bytes.size());
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to = stream.at + offset;
  if (whence == SEEK_END) to = size + offset;
  if (to < 0) return -1;  // past the end, as a file allows
  stream.at = to;
  return to;
}

sf_count_t memoryRead(void* into, sf_count_t count, void* user) {
  MemoryStream& stream = streamOf(user);
  const auto size = static_cast<sf_count_t>(stream.bytes.size());
  // At 90 of 100 bytes, a request for 20 gets 10. After a seek beyond the end the difference is
  // negative, and the lower bound turns it into 0.
  const sf_count_t got =
      std::max<sf_count_t>(0, std::min(count, size - stream.at));  // none past the end
  if (got > 0) std::memcpy(into, stream.bytes.data() + stream.at, static_cast<std::size_t>(got));
  stream.at += got;
  return got;
}

// Fills the write slot of SF_VIRTUAL_IO; the sound is opened with SFM_READ, so there is nothing to
// write.
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memoryTell(void* user) { return streamOf(user).at; }

constexpr std::size_t MPEG_SIGNATURE_BYTES = 3;

// The bytes of one sample of a fixed-width sub-format, or 0.
std::uint64_t sampleBytes(int subFormat) {
  switch (subFormat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      // No fixed width, as in compressed formats; opened then leaves lengthBounded_ false.
      return 0;
  }
}

}  // namespace

bool startsLikeMpeg(std::span<const std::uint8_t> first) {
  if (first.empty()) return false;
  // A frame's sync is eleven set bits: FF FB passes, since FB & E0 is E0, and FF 1F does not. A
  // lone FF may still be one.
  if (first[0] == 0xFF) return first.size() < 2 || (first[1] & 0xE0) == 0xE0;
  constexpr std::uint8_t TAG[MPEG_SIGNATURE_BYTES] = {'I', 'D', '3'};
  // Compares as many bytes as there are, so "I" or "ID" alone counts as a possible tag, while
  // "RIF" fails at its first letter.
  const std::size_t known = std::min(first.size(), MPEG_SIGNATURE_BYTES);
  return std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(known), TAG);
}

Result<SoundFile> SoundFile::open(const std::string& name, const std::string& label) {
  SoundFile sound;
  sound.label_ = label;
  int fd = STDIN_FILENO;
  bool closeIt = false;
  if (name != "-") {
    SystemCall<int> descriptor = openRetrying(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (!descriptor)
      return Refusal{RefusalKind::ReadError,
                     "could not read " + label + ": " + std::strerror(descriptor.error)};
    fd = *descriptor;
    closeIt = true;
  }
  sound.descriptor_ = fd;
  // Just pipes are tested, and by peeking, so the bytes are still there for libsndfile. If the
  // peek fails, the open goes on.
  if (const SystemCall<struct stat> status = fileStatus(fd); status && S_ISFIFO(status->st_mode)) {
    std::array<std::uint8_t, MPEG_SIGNATURE_BYTES> first{};
    const SystemCall<std::size_t> peeked = peekPipe(fd, first);
    if (peeked && startsLikeMpeg(std::span(first).first(*peeked))) {
      // libsndfile has not been given the descriptor yet, so it is closed here, unless it is
      // standard input.
      if (closeIt) static_cast<void>(closeDescriptor(fd));
      return Refusal{RefusalKind::Unreadable,
                     "could not read " + label + ": " + std::string(MPEG_PIPE_REFUSAL)};
    }
  }
  SF_INFO info{};
  sound.handle_ = std::make_unique<Handle>();
  // With SF_TRUE, sf_close also closes the descriptor; standard input is left open.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, closeIt ? SF_TRUE : SF_FALSE);
  return opened(std::move(sound), file, &info, closeIt ? std::optional<int>(fd) : std::nullopt);
}

Result<SoundFile> SoundFile::openBytes(std::span<const std::uint8_t> bytes,
                                       const std::string& label) {
  static SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
  SoundFile sound;
  sound.label_ = label;
  sound.handle_ = std::make_unique<Handle>();
  sound.handle_->memory = std::make_unique<MemoryStream>(MemoryStream{bytes, 0});
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, sound.handle_->memory.get());
  return opened(std::move(sound), file, &info, std::nullopt);
}

Result<SoundFile> SoundFile::opened(SoundFile sound, void* file, const void* header,
                                    std::optional<int> closeOnRefusal) {
  const SF_INFO& info = *static_cast<const SF_INFO*>(header);
  // Stored before any check, so that a refusal below closes the file through Handle's destructor.
  sound.handle_->file = static_cast<SNDFILE*>(file);
  if (!sound.handle_->file) {
    // With no handle, sf_strerror reports why the last open failed; the text is copied before
    // another call can change it.
    const std::string reason = sf_strerror(nullptr);
    if (closeOnRefusal) static_cast<void>(closeDescriptor(*closeOnRefusal));
    return Refusal{RefusalKind::Unreadable, "could not read " + sound.label_ + ": " + reason};
  }
  if (info.channels <= 0 || info.samplerate <= 0)
    return Refusal{RefusalKind::Unreadable,
                   "could not read " + sound.label_ + ": it has no channels"};
  sound.rate_ = static_cast<std::uint32_t>(info.samplerate);
  sound.channels_ = static_cast<std::uint32_t>(info.channels);
  // A stream whose length is not known says the largest count there is; an
  // MPEG stream's count is libsndfile's guess from the file's length, which
  // a whole file need not reach.
  const bool guessed = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  // Otherwise claimed_ stays empty, and neither lengthBounded_ nor the warning about missing
  // frames applies.
  if (!guessed && info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max() / 2)
    sound.claimed_ = static_cast<std::uint64_t>(info.frames);
  sound.seekable_ = info.seekable != 0;
  if (sound.claimed_) {
    std::optional<std::uint64_t> size;
    if (sound.handle_->memory) {
      size = sound.handle_->memory->bytes.size();
    } else if (const SystemCall<struct stat> status = fileStatus(sound.descriptor_);
               status && S_ISREG(status->st_mode)) {
      size = static_cast<std::uint64_t>(status->st_size);
    }
    const std::uint64_t width = sampleBytes(info.format & SF_FORMAT_SUBMASK);
    // Divides the size instead of multiplying the claim, which could overflow. A 1000-byte file of
    // 16-bit stereo holds at most 1000 / 2 / 2 = 250 frames, so a claim of 300 is not bounded. A
    // pipe has no size and is never bounded.
    sound.lengthBounded_ = size && width > 0 && *sound.claimed_ <= *size / width / sound.channels_;
  }
  // 16-bit mono PCM is read as its whole numbers, the values of its
  // normalised doubles times 32768 exactly, without libsndfile's scaling.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  sound.wholeNumbers_ =
      info.channels == 1 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
      (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF);
  // read multiplies by SAMPLE_SCALE, which is right just while libsndfile delivers doubles
  // normalised to 1.0.
  sf_command(sound.handle_->file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  return sound;
}

// The move operations and the destructor are defined here because deleting a unique_ptr<Handle>
// needs the complete Handle, which the header merely declares.
SoundFile::SoundFile(SoundFile&&) noexcept = default;
SoundFile& SoundFile::operator=(SoundFile&&) noexcept = default;
SoundFile::~SoundFile() = default;

// Gives at most one block per call, however large `out` is, so callers loop until 0; a count
// smaller than asked is not the end. `channel` must be below channels().
std::size_t SoundFile::read(std::span<double> out, std::optional<std::uint32_t> channel) {
  const std::size_t frames = std::min(out.size(), READ_BLOCK_FRAMES);
  if (frames == 0 || !handle_ || !handle_->file) return 0;
  if (wholeNumbers_) {
    shorts_.resize(READ_BLOCK_FRAMES);
    const sf_count_t got =
        sf_readf_short(handle_->file, shorts_.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) {
      // The end of the sound and an error both return 0; failure_ is what tells them apart later.
      if (sf_error(handle_->file) != SF_ERR_NO_ERROR) failure_ = sf_strerror(handle_->file);
      return 0;
    }
    const auto count = static_cast<std::size_t>(got);
    // Eight at a time, a loop the compiler turns into vector conversions.
    const short* from = shorts_.data();
    double* to = out.data();
    std::size_t f = 0;
    for (; f + 8 <= count; f += 8)
      for (std::size_t j = 0; j < 8; ++j) to[f + j] = static_cast<double>(from[f + j]);
    // The frames left over after the groups of eight: of 13, the last five.
    for (; f < count; ++f) to[f] = static_cast<double>(from[f]);
    read_ += count;
    return count;
  }
  // One channel is read straight into `out`: its mean is 0.0 + itself.
  const bool alone = channels_ == 1;
  if (!alone) block_.resize(READ_BLOCK_FRAMES * channels_);
  const sf_count_t got = sf_readf_double(handle_->file, alone ? out.data() : block_.data(),
                                         static_cast<sf_count_t>(frames));
  if (got <= 0) {
    if (sf_error(handle_->file) != SF_ERR_NO_ERROR) failure_ = sf_strerror(handle_->file);
    return 0;
  }
  const auto count = static_cast<std::size_t>(got);
  if (alone) {
    // Adding 0.0 turns -0.0 into 0.0, as the sum for several channels does, so both paths give the
    // same zero. A sample of 0.5 becomes 16384.
    for (std::size_t f = 0; f < count; ++f) out[f] = (0.0 + out[f]) * SAMPLE_SCALE;
    read_ += count;
    return count;
  }
  for (std::size_t f = 0; f < count; ++f) {
    // libsndfile interleaves the channels: in stereo, frame 3 starts at element 6.
    const double* frame = block_.data() + f * channels_;
    double value = 0.0;
    if (channel) {
      value = frame[*channel];
    } else {
      double sum = 0.0;
      for (std::uint32_t c = 0; c < channels_; ++c) sum += frame[c];
      // For example, 0.5 and -0.25 have the mean 0.125, which is scaled to 4096.
      value = sum / static_cast<double>(channels_);
    }
    out[f] = value * SAMPLE_SCALE;
  }
  read_ += count;
  return count;
}

// The count and the failure are cleared after the seek has succeeded, so a refused rewind leaves
// the earlier state for shortEnding.
bool SoundFile::rewind() {
  if (!seekable_ || !handle_ || !handle_->file || sf_seek(handle_->file, 0, SEEK_SET) != 0)
    return false;
  read_ = 0;
  failure_.clear();
  return true;
}

std::string SoundFile::shortEnding() const {
  // A read error goes first, because it explains the missing frames better than the count does. A
  // sound with more frames than claimed gives no warning.
  if (!failure_.empty())
    return label_ + " could not be read after " + std::to_string(read_) + " frames: " + failure_;
  if (claimed_ && read_ < *claimed_)
    return label_ + " ends after " + std::to_string(read_) + " of the " +
           std::to_string(*claimed_) + " frames its header gives";
  return {};
}
