// The frames of an animated GIF, one at a time, each as a viewer shows it,
// read front to back through giflib so that they may come through a pipe.
//
// Every frame is the GIF's whole screen after its image is drawn: the canvas
// starts in the background colour, each image is drawn over it at its
// offset, its pixels of the transparent index left as they were, and after
// the frame is given the image's disposal method is applied (both from the
// last graphic control block before the image; one that is not 4 bytes long
// is passed over): none, or "leave" (and the undefined methods 4..7), keeps the
// canvas; "background" fills the image's rectangle with the background
// colour; "previous" puts back the canvas from before the image. The
// background colour is the background index of the global colour table, or
// of the first frame's table when there is no global one.
//
// Only a window of the screen is composited and kept, so memory is one frame
// and its window (and a row of the widest image) whatever size the file
// claims: images larger than the screen or beyond it are clipped, their
// rows above the window decoded one by one and dropped, and their rows after
// the last that reaches the window passed over undecoded, so time follows
// the window too. Interlaced images are decoded in their passes, up to the
// last row of the last pass that reaches the window. How many frames there are is known
// only at the trailer; nothing after it is read.
//
// A frame is given in the first frame's colour indices when every pixel kept
// shows the colour that the first frame's table (its local one, else the
// global one) gives its index: so when every image uses that table, or one
// that agrees with it for every index drawn, and no background of another
// colour shows. Any other frame is given in colour (red, green, blue); each
// frame says which, and which table its image used.
//
// Refusals name the file: NotFound and ReadError for a file that cannot be
// opened or read ("could not read NAME: REASON"), NotAPicture for a file
// that is no GIF, TooShort for a GIF cut short, Damaged with giflib's reason
// in words, Unreadable for a GIF with no image or an image with no colour
// table (neither a global nor a local one); memory that runs out throws
// OutOfMemory ("there is not enough memory to read NAME"). A refusal of a frame
// ends the reader: the frames before it stand, and every later call of next
// gives the same refusal, so a caller repeats the frame before or stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/palette_picture.h"
#include "picture/picture_file.h"
#include "system/result.h"

constexpr std::size_t GIF_SIGNATURE_BYTES = 6;  // "GIF87a" or "GIF89a"

// True when `bytes` start with "GIF87a" or "GIF89a".
bool startsWithGifSignature(std::span<const std::uint8_t> bytes);

struct GifScreen {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// The screen size a GIF's first bytes give (its logical screen descriptor,
// bytes 6..9); nullopt when they are fewer than 10 or no GIF signature.
std::optional<GifScreen> gifScreenOf(std::span<const std::uint8_t> firstBytes);

// A part of the screen: columns from the left, rows from the top.
struct GifWindow {
  std::uint16_t firstColumn = 0;
  std::uint16_t firstRow = 0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

// What the bytes of one pixel of a frame are.
enum class GifFrameForm {
  Indices,  // one byte, an index into the first frame's colour table
  Colours,  // three bytes: red, green, blue
};

enum class GifColourTable { Global, Local };

struct GifFrame {
  GifFrameForm form = GifFrameForm::Indices;
  // kept().rows × kept().columns pixels of the composited screen, rows from
  // the top, each from its left end, of 1 or 3 bytes as `form` says.
  std::vector<std::uint8_t> pixels;
  // Where the frame's image lies as its descriptor says, before clipping.
  GifWindow image;
  bool interlaced = false;
  // The colour table the image was drawn with, black past its colourCount
  // entries (2, 4, ..., 256).
  GifColourTable table = GifColourTable::Global;
  ColourMap colours{};
  std::uint16_t colourCount = 0;
  std::uint16_t delay = 0;  // hundredths of a second; 0 without a graphic control block
};

class GifFrames {
 public:
  // Opens the GIF `name` (a regular file or a pipe) and reads its screen and
  // the records up to its first image. Refusals: NotFound, ReadError,
  // NotAPicture, TooShort, Damaged, Unreadable; throws OutOfMemory.
  static Result<GifFrames> open(const std::string& name, const GifWindow& window);

  // As open, reading on from `file` after `firstBytes`, the bytes the caller
  // has already read from its start (to tell its format); `file` must
  // outlive the reader. Messages name the file `name`.
  static Result<GifFrames> open(PictureFile& file, const std::string& name,
                                std::span<const std::uint8_t> firstBytes, const GifWindow& window);

  // As open, from the GIF in `bytes`, which must outlive the reader.
  static Result<GifFrames> fromBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                     const GifWindow& window);

  GifFrames(GifFrames&&) noexcept;
  GifFrames& operator=(GifFrames&&) noexcept;
  ~GifFrames();

  // The size of the screen the file claims.
  std::uint16_t screenWidth() const;
  std::uint16_t screenHeight() const;

  // The window asked for, clipped to the screen: what every frame keeps.
  const GifWindow& kept() const;

  // The first frame's colour table, black past its firstColourCount()
  // entries, and which table it is.
  const ColourMap& firstColours() const;
  std::uint16_t firstColourCount() const;
  GifColourTable firstTable() const;

  // Decodes the next frame into frame(). Returns true when there was one,
  // false at the trailer (and at every call after it), else the refusal,
  // which ends the reader (see above); frame() then keeps the frame before.
  Result<bool> next();

  // The frame the last successful next() decoded.
  const GifFrame& frame() const;

  // How many frames next() has given.
  std::size_t framesRead() const;

  // How many image rows have been decoded: those up to the last that
  // reaches the kept window, of each image; the rest are passed over.
  std::uint64_t rowsDecoded() const;

  struct Reader;

 private:
  explicit GifFrames(std::unique_ptr<Reader> reader);
  // In a place of its own: giflib keeps a pointer to its input.
  std::unique_ptr<Reader> reader_;
};
