// Frames as one animated GIF, written through giflib as they come: a GIF89a
// file of 160 × 100 with the 256 display colours as its global colour map,
// a NETSCAPE2.0 block that loops it forever, and every frame with the same
// delay. Only one frame is held at a time, however many there are.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "aniunpack/frame_image.h"

// The longest delay a GIF can give a frame: 65535 hundredths of a second.
constexpr std::uint32_t MAX_GIF_DELAY_MILLISECONDS = 655350;

// A delay in the GIF's hundredths of a second: `milliseconds` rounded to the
// nearest 10 ms (halves up), at least 1; at most 65535 for up to
// MAX_GIF_DELAY_MILLISECONDS.
std::uint16_t gifDelay(std::uint32_t milliseconds);

class GifAnimation {
 public:
  // Takes the bytes in file order; returns false when they cannot be
  // written, which ends the animation (the sink keeps its own reason; the
  // animation's error then only says the GIF could not be written).
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  explicit GifAnimation(Sink sink) : sink_(std::move(sink)) {}
  GifAnimation(const GifAnimation&) = delete;
  GifAnimation& operator=(const GifAnimation&) = delete;
  ~GifAnimation();

  // Writes the header, the colour map `colours` and the loop block; every
  // frame is then shown `delay` hundredths of a second. Returns false, with
  // the reason in `error`, when the encoder or the sink fails.
  bool start(const DisplayPalette& colours, std::uint16_t delay, std::string& error);

  // Appends one frame of `pixels` (rows from the top). Returns false, with
  // the reason in `error`, when the encoder or the sink fails.
  bool addFrame(const FrameBlock& pixels, std::string& error);

  // Ends the file. Returns false, with the reason in `error`, when the
  // encoder or the sink fails.
  bool finish(std::string& error);

 private:
  static int write(GifFileType* gif, const GifByteType* bytes, int length);
  bool failed(int gifError, std::string& error) const;

  Sink sink_;
  GifFileType* gif_ = nullptr;
  std::uint16_t delay_ = 0;
  bool sinkFailed_ = false;
};
