// PNG and GIF files read back for the tests, through the libraries' decoders
// (libspng, giflib): sizes, colour maps, pixel values and the GIF's timing
// and looping, to compare with what was meant to be written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bitDepth = 0;
  bool indexed = false;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> pixels;  // one value per pixel, rows from the top
};

// The PNG in `bytes`; nullopt, with the decoder's reason in `error`, when it
// cannot be decoded.
std::optional<DecodedPng> decodePng(const std::vector<std::uint8_t>& bytes, std::string& error);

struct DecodedGif {
  int width = 0;
  int height = 0;
  std::vector<Rgb> globalColours;
  std::optional<unsigned> loopCount;  // from a NETSCAPE2.0 block; 0 loops forever
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool localColours = false;
    int delay = -1;  // hundredths of a second; -1 without a graphic control block
    std::vector<std::uint8_t> pixels;
  };
  std::vector<Frame> frames;
};

// The GIF in `bytes`; nullopt, with the decoder's reason in `error`, when it
// cannot be decoded.
std::optional<DecodedGif> decodeGif(const std::vector<std::uint8_t>& bytes, std::string& error);
