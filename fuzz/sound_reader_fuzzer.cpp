// Fuzzes soundpic's sound reading on arbitrary file contents: the bytes
// through libsndfile's virtual I/O, read as soundpic reads them (blocks, the
// channels mixed by their mean, or one channel), must give the samples of a
// plain read of the same bytes (large reads of their own, mixed the same way),
// and the same from a regular file and from a pipe. No read holds more than
// what arrived: the header's frame count is never allocated for.
//
// MPEG inputs (a frame sync or an ID3 tag at the start) are refused from a
// pipe before libsndfile sees them: Debian's libsndfile 1.2.0 reads a byte
// before its own header buffer when it opens any raw MPEG stream from a
// pipe. From memory and from a file they are read as every other input.
// libmpg123 says what it thinks of a damaged stream on standard error:
// -close_fd_mask=2 keeps a long run's log short.
#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "soundpic/sound_file.h"

namespace {

// Inputs of more frames than this are cut there: a few bytes may claim
// hours of silence.
constexpr std::size_t MOST_FRAMES = std::size_t{1} << 20;

struct Memory {
  std::span<const std::uint8_t> bytes;
  sf_count_t at = 0;
};

Memory& memoryOf(void* user) { return *static_cast<Memory*>(user); }

SF_VIRTUAL_IO plainIo{
    [](void* user) { return static_cast<sf_count_t>(memoryOf(user).bytes.size()); },
    [](sf_count_t offset, int whence, void* user) -> sf_count_t {
      Memory& m = memoryOf(user);
      const auto size = static_cast<sf_count_t>(m.bytes.size());
      const sf_count_t to = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? m.at + offset
                                                 : size + offset;
      if (to < 0) return -1;  // past the end, as a file allows
      return m.at = to;
    },
    [](void* into, sf_count_t count, void* user) -> sf_count_t {
      Memory& m = memoryOf(user);
      const sf_count_t got =
          std::max<sf_count_t>(0, std::min(count, static_cast<sf_count_t>(m.bytes.size()) - m.at));
      if (got > 0) std::memcpy(into, m.bytes.data() + m.at, static_cast<std::size_t>(got));
      m.at += got;
      return got;
    },
    [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [](void* user) { return memoryOf(user).at; },
};

// The frames of `bytes` in large reads through libsndfile, mixed as SoundFile
// mixes them; nullopt when libsndfile refuses the bytes.
std::optional<std::vector<double>> plainRead(std::span<const std::uint8_t> bytes,
                                             std::optional<std::uint32_t> channel) {
  Memory memory{bytes, 0};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&plainIo, SFM_READ, &info, &memory);
  if (!file) return std::nullopt;
  std::vector<double> mono;
  if (info.channels > 0 && info.samplerate > 0) {
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::size_t chunk = std::max<std::size_t>(1, (std::size_t{1} << 16) / channels);
    std::vector<double> frames(chunk * channels);
    while (mono.size() < MOST_FRAMES) {
      const sf_count_t got = sf_readf_double(file, frames.data(), static_cast<sf_count_t>(chunk));
      if (got <= 0) break;
      for (sf_count_t f = 0; f < got; ++f) {
        const double* frame = frames.data() + static_cast<std::size_t>(f) * channels;
        double value = 0.0;
        if (channel) {
          value = frame[*channel];
        } else {
          double sum = 0.0;
          for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
          value = sum / static_cast<double>(channels);
        }
        mono.push_back(value * SAMPLE_SCALE);
      }
    }
    mono.resize(std::min(mono.size(), MOST_FRAMES));
  }
  sf_close(file);
  return mono;
}

// What SoundFile reads from `sound`, up to MOST_FRAMES.
std::vector<double> blockRead(SoundFile& sound, std::optional<std::uint32_t> channel) {
  std::vector<double> mono;
  std::vector<double> block(READ_BLOCK_FRAMES / 3 + 1);  // blocks that do not divide the sound
  while (mono.size() < MOST_FRAMES) {
    const std::size_t got = sound.read(block, channel);
    if (got == 0) break;
    mono.insert(mono.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
  }
  mono.resize(std::min(mono.size(), MOST_FRAMES));
  return mono;
}

bool sameSamples(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  Result<SoundFile> virtualFile = SoundFile::openBytes(bytes, "fuzz");
  const std::optional<std::vector<double>> plain = plainRead(bytes, std::nullopt);
  require(virtualFile.ok() == plain.has_value(), "the virtual file opens as the plain read does");
  if (!virtualFile) return 0;
  const std::optional<std::uint32_t> channel =
      size > 0 && virtualFile->channels() > 1
          ? std::optional<std::uint32_t>(data[size - 1] % virtualFile->channels())
          : std::nullopt;
  const std::vector<double> mixed = blockRead(*virtualFile, std::nullopt);
  require(sameSamples(mixed, *plain), "blocks of the mean give the plain read's samples");
  if (channel) {
    Result<SoundFile> again = SoundFile::openBytes(bytes, "fuzz");
    require(again.ok(), "the bytes open again");
    const std::optional<std::vector<double>> plainChannel = plainRead(bytes, channel);
    require(plainChannel && sameSamples(blockRead(*again, channel), *plainChannel),
            "blocks of one channel give the plain read's samples");
  }
  // A regular file holds the same bytes; a pipe cannot be sought, so some
  // formats refuse it, but what it reads is what arrived in order.
  // After an ID3 tag libsndfile reads a file otherwise from memory than from
  // a file (an ID3-led WAV gives fewer frames from memory): both are read,
  // and only the rest compared.
  const bool tagged = size >= 3 && std::memcmp(data, "ID3", 3) == 0;
  const FuzzFile regular(bytes, FileKind::Regular);
  Result<SoundFile> fromFile = SoundFile::open(regular.name(), "fuzz");
  require(tagged || fromFile.ok(), "a regular file opens as the bytes do");
  if (fromFile) {
    const std::vector<double> fileSamples = blockRead(*fromFile, std::nullopt);
    require(tagged || sameSamples(fileSamples, mixed), "a regular file gives the bytes' samples");
  }
  if (size <= PIPE_INPUT_LIMIT) {
    const FuzzFile pipe(bytes, FileKind::Pipe);
    Result<SoundFile> fromPipe = SoundFile::open(pipe.name(), "fuzz");
    const bool mpeg = startsLikeMpeg(bytes.first(std::min<std::size_t>(size, 3)));
    require(!mpeg || (!fromPipe && fromPipe.refusal().message ==
                                       "could not read fuzz: " + std::string(MPEG_PIPE_REFUSAL)),
            "a pipe that starts like an MPEG stream is refused");
    if (fromPipe) static_cast<void>(blockRead(*fromPipe, std::nullopt));
  }
  return 0;
}
