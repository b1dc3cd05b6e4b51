// Reading an animation file (anim_file.h), checked whole before any frame is
// taken from it.
//
// A file is accepted only when it is a regular file laid out exactly as the
// format says: the signature "MURVO" and 0x1A, a palette block of 720 bytes,
// every frameBytes entry 16000, every palette component at most 63, at least
// one frame, and a length of exactly 772 + 16002 × N for the N frames its
// counts give. The length is compared before the size table is read, so the
// header's counts alone never decide how much is read or allocated. Frames
// are then read one at a time, each from its place in the file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "animation/anim_file.h"
#include "picture/file_format.h"
#include "system/file_identity.h"
#include "system/result.h"

// The longest animation read from a stream: one of FRAME_NAME_PERIOD
// frames, 16,002,772 bytes.
constexpr std::uint64_t MAX_STREAMED_ANIMATION_BYTES = 772 + 16002 * 1000;

class AnimReader {
 public:
  // Opens and checks the animation file `name`. Returns the reader, or the
  // refusal, a sentence naming the file: NotFound or SystemError when it
  // cannot be opened, ReadError when a read fails, NotAnAnimation for a
  // directory, a file that is not a regular one or one that does not start
  // as an animation file, TooShort for a file cut short, Damaged for one not
  // laid out as the format says, Unreadable for one of no frames. When
  // `pictureFormat` is given it is set to the picture format the first bytes
  // of a file that does not start as an animation file show (a picture
  // given by mistake, for the tool to name), and to Unknown otherwise.
  static Result<AnimReader> open(const std::string& name, FileFormat* pictureFormat = nullptr);

  // Called with the header once its bytes have come, before the rest.
  using HeaderRead = std::function<void(const AnimHeader&)>;

  // As open, from standard input, named `name` in messages: read whole into
  // memory, to at most MAX_STREAMED_ANIMATION_BYTES (more is refused as
  // Damaged, too long), then checked as a file is; a stream that does not
  // start with the signature is refused at its first bytes. `headerRead`,
  // when given, is called with the header as soon as its bytes have come,
  // before the frames. The identity is that of standard input's file.
  // Throws std::bad_alloc when the store cannot be had.
  static Result<AnimReader> fromStandardInput(const std::string& name,
                                              FileFormat* pictureFormat = nullptr,
                                              const HeaderRead& headerRead = {});

  AnimReader(AnimReader&& other) noexcept;
  AnimReader& operator=(AnimReader&&) = delete;
  AnimReader(const AnimReader&) = delete;
  AnimReader& operator=(const AnimReader&) = delete;
  ~AnimReader();

  const AnimHeader& header() const { return header_; }
  std::uint16_t frames() const { return header_.frames(); }
  const PaletteBlock& palette() const { return palette_; }

  // Which file was opened, for telling an output apart from it.
  const FileIdentity& identity() const { return identity_; }

  // Reads frame block `frame` (below frames()) into `block`. Returns Done,
  // or the refusal naming the file: ReadError when a read fails, TooShort
  // when the file no longer holds the whole block (it changed since it was
  // checked).
  Done readFrame(std::uint32_t frame, FrameBlock& block) const;

 private:
  AnimReader() = default;

  // The checks of open, in their order, each on what the ones before found.
  Done openRegularFile();
  Done readHeader(FileFormat* pictureFormat);
  Done checkFrameSizes() const;
  Done readPalette();
  Refusal notAnAnimation() const;
  // Fills `into` from byte `offset` of a file whose length was checked.
  Done readChecked(std::uint64_t offset, std::span<std::uint8_t> into) const;

  std::string name_;
  int fd_ = -1;
  FileIdentity identity_{};
  std::uint64_t length_ = 0;  // when it was opened
  // The whole file, when it came from a stream; read from the descriptor
  // otherwise.
  std::vector<std::uint8_t> bytes_;
  bool inMemory_ = false;
  AnimHeader header_;
  PaletteBlock palette_{};
};
