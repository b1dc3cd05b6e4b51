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
#include <optional>
#include <string>

#include "animation/anim_file.h"
#include "picture/file_format.h"
#include "system/file_identity.h"

// Why a file cannot be read as an animation.
struct AnimRefusal {
  std::string message;  // a sentence naming the file
  // For a file that does not start as an animation file: the picture format
  // its first bytes show (a picture given by mistake), for the tool to name;
  // Unknown otherwise.
  FileFormat pictureFormat = FileFormat::Unknown;
};

class AnimReader {
 public:
  // Opens and checks the animation file `name`. Returns nullopt, with the
  // refusal in `refusal`, when it cannot be opened or read, is not a regular
  // file, or is not an animation file of at least one frame.
  static std::optional<AnimReader> open(const std::string& name, AnimRefusal& refusal);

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

  // Reads frame block `frame` (below frames()) into `block`. Returns false,
  // with a sentence naming the file in `error`, when a read fails or the file
  // no longer holds the whole block (it changed since it was checked).
  bool readFrame(std::uint32_t frame, FrameBlock& block, std::string& error) const;

 private:
  AnimReader() = default;

  std::string name_;
  int fd_ = -1;
  FileIdentity identity_{};
  AnimHeader header_;
  PaletteBlock palette_{};
};
