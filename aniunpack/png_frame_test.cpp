/*
 * Encodes one made-up frame, decodes the result and compares size, format, palette and pixels with
 * the input, so a lost or reordered index or colour shows.
 */
#include "aniunpack/png_frame.h"

#include <gtest/gtest.h>

#include "decoded_images.h"

namespace {

TEST(PngFrame, IsAnIndexed160By100PictureWithAll256Colours) {
  FrameBlock pixels{};
  // The pattern runs past 255 and wraps: i = 100 gives 3100 / 7 = 442, stored as 186.
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) pixels[i] = static_cast<std::uint8_t>(i * 31 / 7);
  DisplayPalette colours{};
  // Red equals the index, which makes all 256 entries distinct.
  for (std::size_t c = 0; c < DISPLAY_COLOURS; ++c)
    colours[c] = DisplayColour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                               static_cast<std::uint8_t>(c * 5)};
  Result<std::vector<std::uint8_t>> png = encodePngFrame(pixels, colours, "frame000.png");
  // The refusal's message is read only when encoding failed.
  ASSERT_TRUE(png) << png.refusal().message;
  std::string error;
  std::optional<DecodedPng> decoded = decodePng(*png, error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->width, 160u);
  EXPECT_EQ(decoded->height, 100u);
  EXPECT_EQ(decoded->bitDepth, 8u);
  EXPECT_TRUE(decoded->indexed);
  ASSERT_EQ(decoded->palette.size(), 256u);
  for (std::size_t c = 0; c < DISPLAY_COLOURS; ++c)
    EXPECT_EQ(decoded->palette[c], (Rgb{colours[c].red, colours[c].green, colours[c].blue})) << c;
  EXPECT_EQ(decoded->pixels, std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
}

}  // namespace
