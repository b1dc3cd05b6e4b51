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
#include "system/result.h"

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
  // animation's refusal then only says the GIF could not be written).
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  // An animation written as the file `name` (for the refusals) into `sink`.
  GifAnimation(Sink sink, std::string name) : sink_(std::move(sink)), name_(std::move(name)) {}
  GifAnimation(const GifAnimation&) = delete;
  GifAnimation& operator=(const GifAnimation&) = delete;
  ~GifAnimation();

  // Writes the header, the colour map `colours` and the loop block; every
  // frame is then shown `delay` hundredths of a second. Refused
  // (WriteError) when the encoder or the sink fails: "could not write NAME:
  // the GIF could not be written" or "...: the GIF encoder failed: REASON".
  Done start(const DisplayPalette& colours, std::uint16_t delay);

  // Appends one frame of `pixels` (rows from the top). Refused as start is.
  Done addFrame(const FrameBlock& pixels);

  // Ends the file. Refused as start is.
  Done finish();

 private:
  static int write(GifFileType* gif, const GifByteType* bytes, int length);
  Refusal failed(int gifError) const;

  Sink sink_;
  std::string name_;
  GifFileType* gif_ = nullptr;
  std::uint16_t delay_ = 0;
  bool sinkFailed_ = false;
};
