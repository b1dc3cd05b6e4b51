// Reading the pictures of a run: which frame mode the run uses, the template's
// colour map, and the 160 × 100 block of pixel values of each frame.
//
// Small frames are 160 × 100 pictures, read whole. Large frames are pictures
// with 320-byte rows, of which the central 160 × 100 is taken: columns 80..239
// of stored rows 50..149, in stored row order. A picture's colour map and
// pixels are found where its header says (after an image ID, after a colour
// map of any length); a picture whose header the reader cannot follow is read
// at the fixed offsets of the plain layout, colours from byte 18 and pixels
// from byte 786. Every picture is read front to back, so frames may come
// through pipes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "animation/anim_file.h"
#include "anipack/warning_tally.h"
#include "picture/palette_picture.h"
#include "picture/picture_file.h"
#include "picture/tga_header.h"

enum class FrameMode { Small, Large };

// The length of a plain 160 × 100 picture: longer templates whose header
// gives no usable size make the frames large.
constexpr std::uint64_t SMALL_PICTURE_LIMIT = PIXEL_DATA_OFFSET + FRAME_BYTES;  // 16786
constexpr std::uint16_t LARGE_PICTURE_WIDTH = 320;
constexpr std::uint16_t LARGE_PICTURE_HEIGHT = 200;  // the least; taller pictures are cut alike
constexpr std::size_t CROP_FIRST_ROW = 50;
constexpr std::size_t CROP_FIRST_COLUMN = 80;

// A picture opened for reading, its header read. A read that failed is kept
// in file.readError().
struct FramePicture {
  PictureFile file;
  TgaHeader header;
  bool headerComplete = true;  // false when the file ends inside its 18 header bytes
};

// Opens `name` and reads its header. Returns nullopt, with a message naming
// the file in `error`, when it cannot be opened.
std::optional<FramePicture> openFramePicture(const std::string& name, std::string& error);

// "NAME ends inside its 18-byte header" when `picture` is of the image type
// the reader takes but its file ends inside the header; nullopt otherwise.
std::optional<std::string> shortHeaderProblem(const std::string& name, const FramePicture& picture);

// Why the reader cannot follow `header` (not an uncompressed 8-bit
// colour-mapped picture, or colour-map entries of a size it cannot read);
// nullopt when it can.
std::optional<std::string> unreadableHeader(const TgaHeader& header);

struct ModeChoice {
  FrameMode mode = FrameMode::Small;
  std::optional<std::string> warning;  // set when the size did not decide
};

// The mode of a run whose template `name` has `header` and `length` (nullopt
// when unknown): 160 × 100 is small and 320 wide by at least 200 high is
// large; any other size, or a header the reader cannot follow, is decided by
// the length (longer than SMALL_PICTURE_LIMIT is large, unknown is small),
// with a warning saying so.
ModeChoice chooseFrameMode(const std::string& name, const TgaHeader& header,
                           std::optional<std::uint64_t> length);

// Reads the colour map of `picture`, positioned right after its header, into
// `colours`; entries the file does not hold stay as they were. Returns false
// when the file ends inside the colour map.
bool readColours(FramePicture& picture, ColourMap& colours);

// Reads the pixel values of `picture` for `mode` into `frame`, moving forward
// to its pixels from wherever it was left. Returns false when the file ends
// first; the bytes of `frame` not read keep what they held.
bool readFramePixels(FramePicture& picture, FrameMode mode, FrameBlock& frame);

struct FrameWarning {
  WarningKind kind;
  std::string text;
};

// Sentences naming `name` about what in `header` does not fit `mode` (its size)
// or the template's `templateHeader` (its row order), or that its header
// cannot be followed or, when not `headerComplete`, ends early; empty when it
// all fits.
std::vector<FrameWarning> frameHeaderWarnings(const std::string& name, const TgaHeader& header,
                                              bool headerComplete, FrameMode mode,
                                              const TgaHeader& templateHeader);
