// Fuzzes the animation file reader on arbitrary file contents: a file is
// accepted exactly when its bytes are laid out as an animation file of at
// least one frame, the header, palette and every frame it then gives are the
// bytes at their places, and a pipe is never read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "animation/anim_reader.h"
#include "fuzz_input.h"

namespace {

unsigned le16(std::span<const std::uint8_t> data, std::size_t at) {
  return data[at] | data[at + 1] << 8;
}

// The layout checked here from the bytes alone, apart from the reader.
bool isAnimation(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t SIGNATURE[] = {'M', 'U', 'R', 'V', 'O', 0x1A};
  if (data.size() < 52 || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), data.begin()))
    return false;
  const unsigned frames = (le16(data, 40) + le16(data, 42)) % 65536;
  if (frames == 0 || le16(data, 50) != 720 || data.size() != 772 + 16002 * std::size_t{frames})
    return false;
  for (unsigned i = 0; i < frames; ++i)
    if (le16(data, 52 + 2 * i) != 16000) return false;
  const auto palette = data.subspan(52 + 2 * frames, 720);
  return std::all_of(palette.begin(), palette.end(), [](std::uint8_t c) { return c <= 63; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  {
    FuzzFile pipe(data, FileKind::Pipe);
    const Result<AnimReader> piped = AnimReader::open(pipe.name());
    require(!piped, "a pipe is refused");
    require(piped.refusal().message.find(pipe.name()) != std::string::npos,
            "a refusal names the file");
  }

  FuzzFile file(data, FileKind::Regular);
  FileFormat pictureFormat = FileFormat::Unknown;
  Result<AnimReader> reader = AnimReader::open(file.name(), &pictureFormat);
  require(reader.ok() == isAnimation(data),
          "a file is accepted exactly when it is laid out as an animation");
  if (!reader) {
    require(reader.refusal().message.find(file.name()) != std::string::npos,
            "a refusal names the file");
    if (pictureFormat != FileFormat::Unknown)
      require(reader.refusal().kind == RefusalKind::NotAnAnimation,
              "a picture given by mistake is no animation file");
    return 0;
  }
  require(pictureFormat == FileFormat::Unknown, "an animation file is no picture");
  const unsigned frames = reader->frames();
  require(reader->header().loopFrames == le16(data, 40) &&
              reader->header().startFrames == le16(data, 42),
          "the counts are the header's");
  require(std::equal(reader->palette().begin(), reader->palette().end(),
                     data.begin() + 52 + 2 * frames),
          "the palette is the bytes after the size table");
  FrameBlock block{};
  for (unsigned k = 0; k < frames; ++k) {
    require(reader->readFrame(k, block).ok(), "every frame of an accepted file reads");
    require(std::equal(block.begin(), block.end(), data.begin() + 772 + 2 * frames + 16000 * k),
            "a frame is the bytes at its place");
  }
  return 0;
}
