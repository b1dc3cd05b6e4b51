#include "aniunpack/gif_animation.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

namespace {

constexpr int COLOUR_RESOLUTION = 8;  // bits per primary colour in the colour map
constexpr int BACKGROUND_COLOUR = 0;
constexpr int LOOP_FOREVER = 0;
constexpr std::uint32_t MILLISECONDS_PER_DELAY_UNIT = 10;

// The application block that browsers and viewers read as "repeat": its
// name and a sub-block of 1 and the 16-bit repeat count, 0 for ever.
constexpr char LOOP_APPLICATION[] = "NETSCAPE2.0";
constexpr std::array<GifByteType, 3> LOOP_SUB_BLOCK = {1, LOOP_FOREVER & 0xFF, LOOP_FOREVER >> 8};

}  // namespace

std::uint16_t gifDelay(std::uint32_t milliseconds) {
  std::uint32_t units =
      (milliseconds + MILLISECONDS_PER_DELAY_UNIT / 2) / MILLISECONDS_PER_DELAY_UNIT;
  if (units < 1) units = 1;
  if (units > 0xFFFF) units = 0xFFFF;
  return static_cast<std::uint16_t>(units);
}

GifAnimation::~GifAnimation() {
  if (!gif_) return;
  // An animation that was not finished is given up: its end goes nowhere,
  // and giflib's state is freed.
  sinkFailed_ = true;
  int ignored = 0;
  EGifCloseFile(gif_, &ignored);
}

int GifAnimation::write(GifFileType* gif, const GifByteType* bytes, int length) {
  auto& self = *static_cast<GifAnimation*>(gif->UserData);
  if (self.sinkFailed_ || length < 0) return 0;
  try {
    if (self.sink_(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length))))
      return length;
  } catch (const std::bad_alloc&) {
  }
  self.sinkFailed_ = true;
  return 0;
}

Refusal GifAnimation::failed(int gifError) const {
  return {RefusalKind::WriteError,
          "could not write " + name_ + ": " +
              (sinkFailed_ ? std::string("the GIF could not be written")
                           : std::string("the GIF encoder failed: ") + GifErrorString(gifError))};
}

Done GifAnimation::start(const DisplayPalette& colours, std::uint16_t delay) {
  delay_ = delay;
  int gifError = 0;
  gif_ = EGifOpen(this, &GifAnimation::write, &gifError);
  if (!gif_) return failed(gifError);

  std::array<GifColorType, DISPLAY_COLOURS> entries{};
  for (std::size_t c = 0; c < DISPLAY_COLOURS; ++c)
    entries[c] = GifColorType{colours[c].red, colours[c].green, colours[c].blue};
  ColorMapObject* map = GifMakeMapObject(DISPLAY_COLOURS, entries.data());
  if (!map) throw std::bad_alloc();
  EGifSetGifVersion(gif_, true);
  const int status =
      EGifPutScreenDesc(gif_, FRAME_WIDTH, FRAME_HEIGHT, COLOUR_RESOLUTION, BACKGROUND_COLOUR, map);
  GifFreeMapObject(map);  // the screen keeps a copy
  if (status != GIF_OK) return failed(gif_->Error);

  if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(gif_, sizeof LOOP_APPLICATION - 1, LOOP_APPLICATION) != GIF_OK ||
      EGifPutExtensionBlock(gif_, LOOP_SUB_BLOCK.size(), LOOP_SUB_BLOCK.data()) != GIF_OK ||
      EGifPutExtensionTrailer(gif_) != GIF_OK)
    return failed(gif_->Error);
  return {};
}

Done GifAnimation::addFrame(const FrameBlock& pixels) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;  // every frame covers the whole screen
  control.UserInputFlag = false;
  control.DelayTime = delay_;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  std::array<GifByteType, 4> extension{};
  const std::size_t length = EGifGCBToExtension(&control, extension.data());
  if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension.data()) !=
          GIF_OK ||
      EGifPutImageDesc(gif_, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, false, nullptr) != GIF_OK)
    return failed(gif_->Error);
  std::array<GifPixelType, FRAME_WIDTH> row{};
  for (std::size_t y = 0; y < FRAME_HEIGHT; ++y) {
    std::copy_n(pixels.begin() + y * FRAME_WIDTH, FRAME_WIDTH, row.begin());
    if (EGifPutLine(gif_, row.data(), FRAME_WIDTH) != GIF_OK) return failed(gif_->Error);
  }
  return {};
}

Done GifAnimation::finish() {
  int gifError = 0;
  // giflib does not report a failed write of the file's last byte; the
  // sink's own record does.
  const int status = EGifCloseFile(std::exchange(gif_, nullptr), &gifError);
  if (status != GIF_OK || sinkFailed_) return failed(gifError);
  return {};
}
