#include "soundpic/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "system/system_io.h"

struct SoundFile::Handle {
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file) sf_close(file);
  }
};

Result<SoundFile> SoundFile::open(const std::string& name, const std::string& label) {
  SoundFile sound;
  sound.label_ = label;
  int fd = STDIN_FILENO;
  bool closeIt = false;
  if (name != "-") {
    SystemCall<int> opened = openRetrying(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (!opened)
      return Refusal{RefusalKind::ReadError,
                     "could not read " + label + ": " + std::strerror(opened.error)};
    fd = *opened;
    closeIt = true;
  }
  sound.descriptor_ = fd;
  SF_INFO info{};
  sound.handle_ = std::make_unique<Handle>();
  sound.handle_->file = sf_open_fd(fd, SFM_READ, &info, closeIt ? SF_TRUE : SF_FALSE);
  if (!sound.handle_->file) {
    const std::string reason = sf_strerror(nullptr);
    if (closeIt) static_cast<void>(closeDescriptor(fd));
    return Refusal{RefusalKind::Unreadable, "could not read " + label + ": " + reason};
  }
  if (info.channels <= 0 || info.samplerate <= 0)
    return Refusal{RefusalKind::Unreadable, "could not read " + label + ": it has no channels"};
  sound.rate_ = static_cast<std::uint32_t>(info.samplerate);
  sound.channels_ = static_cast<std::uint32_t>(info.channels);
  // A stream whose length is not known says the largest count there is.
  if (info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max() / 2)
    sound.claimed_ = static_cast<std::uint64_t>(info.frames);
  sf_command(sound.handle_->file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  return sound;
}

SoundFile::SoundFile(SoundFile&&) noexcept = default;
SoundFile& SoundFile::operator=(SoundFile&&) noexcept = default;
SoundFile::~SoundFile() = default;

std::size_t SoundFile::read(std::span<double> out, std::optional<std::uint32_t> channel) {
  const std::size_t frames = std::min(out.size(), READ_BLOCK_FRAMES);
  if (frames == 0 || !handle_ || !handle_->file) return 0;
  block_.resize(READ_BLOCK_FRAMES * channels_);
  const sf_count_t got =
      sf_readf_double(handle_->file, block_.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) {
    if (sf_error(handle_->file) != SF_ERR_NO_ERROR) failure_ = sf_strerror(handle_->file);
    return 0;
  }
  const auto count = static_cast<std::size_t>(got);
  for (std::size_t f = 0; f < count; ++f) {
    const double* frame = block_.data() + f * channels_;
    double value = 0.0;
    if (channel) {
      value = frame[*channel];
    } else {
      double sum = 0.0;
      for (std::uint32_t c = 0; c < channels_; ++c) sum += frame[c];
      value = sum / static_cast<double>(channels_);
    }
    out[f] = value * SAMPLE_SCALE;
  }
  read_ += count;
  return count;
}

std::string SoundFile::shortEnding() const {
  if (!failure_.empty())
    return label_ + " could not be read after " + std::to_string(read_) + " frames: " + failure_;
  if (claimed_ && read_ < *claimed_)
    return label_ + " ends after " + std::to_string(read_) + " of the " +
           std::to_string(*claimed_) + " frames its header gives";
  return {};
}
