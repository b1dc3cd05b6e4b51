// Reading the pictures of a run: which frame mode the run uses, the template's
// colour map, and the 160 × 100 block of pixel values of each frame.
//
// Small frames are 160 × 100 pictures. Large frames are the central 160 × 100
// of pictures 320 wide: columns 80..239 of stored rows 50..149, in stored row
// order. How a picture's pixels are found is decided once, from its header,
// by the picture reader asked to read palette pictures at their file offsets
// (PaletteReading::AtFileOffsets): an uncompressed 8-bit colour-mapped TGA
// is read at its file offsets (after an image ID, after a colour map of any
// length), its rows taken to be 160 or 320 bytes whatever its size; any other
// picture the picture reader takes is decoded and cut from its pixels, as far
// as it holds them; a TGA whose header cannot be followed is read at the
// offsets of the plain layout, colours from byte 18 and pixels from byte 786,
// but a picture of another kind whose header is refused (PNG, BMP, JPEG,
// WebP, GIF), or of a format not read (TIFF), is not read at all. Every
// picture is read once, front to back, so frames may come through pipes.
//
// A frame's pixel values are indices of the template's colour map; how a
// frame gets them from its own pixels is in frame_colours.h. What a frame
// lacks keeps what the frame block held: the frame before.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "animation/anim_file.h"
#include "anipack/frame_colours.h"
#include "anipack/warning_tally.h"
#include "picture/palette_picture.h"
#include "picture/picture.h"
#include "picture/picture_file.h"
#include "picture/tga_header.h"
#include "system/result.h"

enum class FrameMode { Small, Large };

// The length of a plain 160 × 100 picture: longer templates whose header
// gives no usable size make the frames large.
constexpr std::uint64_t SMALL_PICTURE_LIMIT = PIXEL_DATA_OFFSET + FRAME_BYTES;  // 16786
constexpr std::uint16_t LARGE_PICTURE_WIDTH = 320;
constexpr std::uint16_t LARGE_PICTURE_HEIGHT = 200;  // the least; taller pictures are cut alike
constexpr std::size_t CROP_FIRST_ROW = 50;
constexpr std::size_t CROP_FIRST_COLUMN = 80;

// How the pixels of a picture are found.
enum class FrameLayout {
  FileOffsets,  // an uncompressed 8-bit colour-mapped TGA: read where its header puts them
  Decoded,      // any other picture the reader takes: decoded, then cut
  PlainLayout,  // a TGA header the reader cannot follow: the plain layout's offsets
  Unusable,     // a PNG, BMP, JPEG, WebP or GIF whose header cannot be read, a
                // picture of a format not read (TIFF), or a file whose first read failed
};

// A picture opened for reading, its header read and its layout decided.
struct FramePicture {
  std::string name;
  std::unique_ptr<PictureFile> file;  // in a place of its own: `opened` refers to it
  FrameLayout layout = FrameLayout::Unusable;
  // The header, the decoder the picture is read through and, for
  // PlainLayout, why its header cannot be followed (unfollowedHeader).
  OpenedPicture opened;
  // Unusable: why the picture gives nothing, naming the file (ReadError: the
  // read that failed).
  std::optional<Refusal> refusal;
};

// Which files a run takes as frames.
enum class FrameFiles {
  Any,          // pipes too: each is read once, front to back
  RegularOnly,  // read twice: opened without waiting, and only a regular file
};

// Opens `name` and reads its header. Returns the picture, or the refusal
// "could not open NAME: REASON"; with FrameFiles::RegularOnly, a file that
// is not a regular one is refused before anything is read (Unreadable, "NAME
// is not a regular file; --shared-palette reads every frame twice"). Throws
// std::bad_alloc when the reader's memory cannot be had.
Result<FramePicture> openFramePicture(const std::string& name, FrameFiles files = FrameFiles::Any);

// Opens `name` as openFramePicture(name) does, ahead of its turn: without
// waiting, and only a regular file. Returns nullopt, having read nothing,
// when the file is not a regular one (it waits for its turn, to be opened as
// it comes); else what openFramePicture gives.
std::optional<Result<FramePicture>> openFramePictureAhead(const std::string& name);

struct PictureSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// The size `picture`'s header gives; nullopt when the header cannot be
// followed.
std::optional<PictureSize> framePictureSize(const FramePicture& picture);

struct ModeChoice {
  FrameMode mode = FrameMode::Small;
  std::optional<Warning> warning;  // set when the size did not decide
};

// The mode of a run whose template `name` has `size` (nullopt when its header
// cannot be followed) and `length` (nullopt when unknown): 160 × 100 is small
// and 320 wide by at least 200 high is large; any other size, or no size, is
// decided by the length (longer than SMALL_PICTURE_LIMIT is large, unknown is
// small), with a warning saying so.
ModeChoice chooseFrameMode(const std::string& name, std::optional<PictureSize> size,
                           std::optional<std::uint64_t> length);

struct FrameWarning {
  WarningKind kind;
  std::string text;
};

// What reading a picture came to.
struct FrameRead {
  std::vector<FrameWarning> warnings;
  // The refusal (ReadError, "could not read NAME: REASON") when a read
  // failed: the run's refusal for its first frame, else the frame is to
  // repeat the one before whole.
  std::optional<Refusal> readFailure;
};

// A picture read for its frame: its colours and the cut of the run's mode.
struct FrameCut {
  // The colours (black where the file gives none) and the cut's pixels;
  // nothing for Unusable.
  Picture picture;
  Done read;  // done, or why the colours or the cut are not whole
};

// Reads the colours of `picture` and the pixels `mode` takes, once, front to
// back: at its file offsets, decoded, or at the plain layout's offsets, as
// its layout says; nothing for Unusable. Throws std::bad_alloc when the
// picture's store cannot be had.
FrameCut readFrameCut(FramePicture& picture, FrameMode mode);

// What reading the template's colours came to: the read that failed in its
// colour map (for a decoded picture, anywhere), or the warning that the file
// ends inside its colour map (the colours it lacks are black). A failure
// after the colour map, and a decoded picture's trouble, wait for packFrame.
FrameRead colourWarnings(const FramePicture& picture, const FrameCut& cut);

// What every frame of a run is packed against.
struct FrameRun {
  FrameMode mode = FrameMode::Small;
  ColourMap templateColours{};
  // The template's row order; nullopt when its header cannot be followed.
  std::optional<bool> templateRowsBottomUp;
  NearestColours nearest;

  FrameRun(FrameMode runMode, const ColourMap& colours, std::optional<bool> rowsBottomUp,
           bool shift)
      : mode(runMode),
        templateColours(colours),
        templateRowsBottomUp(rowsBottomUp),
        nearest(colours, shift) {}
};

enum class FrameRole {
  Template,  // frame 0, whose colours are the template's and whose size chose the mode
  Later,     // any other frame
};

// Packs `cut`, read from `picture` for the run's mode, into `frame`, which
// holds the frame before: pixels the picture lacks keep it (for the
// template: zeros). Warns of what a later frame's header does not fit (the
// run's size, the template's row order), of a frame packed by colour, and of
// pixels lacking. A failed read leaves `frame` as it was.
FrameRead packFrame(const FramePicture& picture, const FrameCut& cut, FrameRun& run, FrameRole role,
                    FrameBlock& frame);

// As packFrame, but puts the colours of the pixels the picture gives into
// `colours` (FRAME_BYTES of them), as the frame shows them: a colour-mapped
// picture's indices through its own colour map (at the plain layout's
// offsets, the colours read from byte 18). Gives no PackedByColour warning.
FrameRead colourFrame(const FramePicture& picture, const FrameCut& cut, const FrameRun& run,
                      FrameRole role, std::span<Colour> colours);

// A frame's pixel values packed apart from the frame before, to be put into
// it later (placePacked): `values` at the places `present` marks, or at all
// of them when `present` is empty.
struct PackedCut {
  bool placed = false;  // false when the picture gave no pixels (a failed read)
  FrameBlock values{};
  std::vector<std::uint8_t> present;
};

// As packFrame, into `packed` instead of the frame before.
FrameRead packFrameApart(const FramePicture& picture, const FrameCut& cut, FrameRun& run,
                         FrameRole role, PackedCut& packed);

// Puts what `packed` holds into `frame`, which holds the frame before;
// nothing when it was not placed. Cannot fail.
void placePacked(const PackedCut& packed, FrameBlock& frame);

// A frame's colours apart from the frame before, as colourFrame gives them:
// `colours` (FRAME_BYTES of them) at the places `present` marks, or at all
// of them when `present` is empty.
struct ColouredCut {
  bool placed = false;  // false when the picture gave no pixels (a failed read)
  std::vector<Colour> colours;
  std::vector<std::uint8_t> present;

  bool whole() const { return placed && present.empty(); }
};

// As colourFrame, into `coloured` instead of the colours of the frame before.
FrameRead colourFrameApart(const FramePicture& picture, const FrameCut& cut, const FrameRun& run,
                           FrameRole role, ColouredCut& coloured);

// Puts what `coloured` holds into `colours`, which hold the frame before;
// nothing when it was not placed. Cannot fail.
void placeColoured(const ColouredCut& coloured, std::span<Colour> colours);

// readFrameCut for the run's mode, then packFrame. Throws std::bad_alloc when
// a decoded picture's store cannot be had.
FrameRead readFrame(FramePicture& picture, FrameRun& run, FrameRole role, FrameBlock& frame);
