/*
 * Encodes made-up frames through GifAnimation into sinks in memory, then decodes the bytes and
 * compares them with what went in. One palette and one seeded frame pattern supply the input, and
 * calling them again rebuilds the expected values. The failure test first counts the sink calls of
 * a good run, then repeats that run with sinks that refuse at chosen points.
 */
#include "aniunpack/gif_animation.h"

#include <gtest/gtest.h>

#include "decoded_images.h"

namespace {

// Green equals the index, so no two entries are alike and a misplaced one shows.
DisplayPalette testColours() {
  DisplayPalette colours{};
  for (std::size_t c = 0; c < DISPLAY_COLOURS; ++c)
    colours[c] = DisplayColour{static_cast<std::uint8_t>(c * 3), static_cast<std::uint8_t>(c),
                               static_cast<std::uint8_t>(255 - c)};
  return colours;
}

// Values wrap modulo 256: with seed 0, row 1 starts at 160 * 7 + 1 = 1121, stored as 97. Seeds 0,
// 1 and 2 shift each pixel by 0, 53 and 106, so swapped or repeated frames would not compare
// equal.
FrameBlock testFrame(std::uint8_t seed) {
  FrameBlock pixels{};
  for (std::size_t i = 0; i < FRAME_BYTES; ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / FRAME_WIDTH + seed * 53);
  return pixels;
}

// Half a unit is added before dividing: 14 gives 19 / 10 = 1 and 15 gives 20 / 10 = 2, while 1
// gives 0 and is raised to 1.
TEST(GifDelay, RoundsToTheNearestTenMillisecondsAtLeastTen) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {1, 1},    {4, 1},    {10, 1},         {14, 1},         {15, 2},         {100, 10},
      {104, 10}, {105, 11}, {655340, 65534}, {655344, 65534}, {655345, 65535}, {655350, 65535}};
  for (auto [milliseconds, hundredths] : cases)
    EXPECT_EQ(gifDelay(milliseconds), hundredths) << milliseconds;
}

TEST(GifAnimation, HoldsEveryFrameWithOneColourMapALoopAndTheDelay) {
  std::vector<std::uint8_t> bytes;
  GifAnimation gif(
      [&](std::span<const std::uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return true;
      },
      "out.gif");
  ASSERT_TRUE(gif.start(testColours(), 7).ok());
  for (std::uint8_t k = 0; k < 3; ++k) ASSERT_TRUE(gif.addFrame(testFrame(k)).ok());
  ASSERT_TRUE(gif.finish().ok());

  // Must hold before the first six bytes and the last one are read below.
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes.back(), 0x3B);  // the trailer
  std::string error;
  std::optional<DecodedGif> decoded = decodeGif(bytes, error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->width, 160);
  EXPECT_EQ(decoded->height, 100);
  EXPECT_EQ(decoded->loopCount, 0u);
  ASSERT_EQ(decoded->globalColours.size(), 256u);
  const DisplayPalette colours = testColours();
  for (std::size_t c = 0; c < DISPLAY_COLOURS; ++c)
    EXPECT_EQ(decoded->globalColours[c], (Rgb{colours[c].red, colours[c].green, colours[c].blue}));
  ASSERT_EQ(decoded->frames.size(), 3u);
  for (std::uint8_t k = 0; k < 3; ++k) {
    const DecodedGif::Frame& frame = decoded->frames[k];
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 100);
    EXPECT_FALSE(frame.localColours);
    EXPECT_EQ(frame.delay, 7);
    const FrameBlock expected = testFrame(k);
    EXPECT_EQ(frame.pixels, std::vector<std::uint8_t>(expected.begin(), expected.end())) << int(k);
  }
}

// Writes two frames into `sink`: done, or the first step's refusal.
Done writeTwoFrames(GifAnimation::Sink sink) {
  // An early return destroys `gif` unfinished, which frees giflib's state without calling the sink
  // again.
  GifAnimation gif(std::move(sink), "out.gif");
  if (Done started = gif.start(testColours(), 10); !started) return started;
  for (std::uint8_t k = 0; k < 2; ++k)
    if (Done added = gif.addFrame(testFrame(k)); !added) return added;
  return gif.finish();
}

TEST(GifAnimation, ASinkThatFailsFailsTheAnimation) {
  std::size_t writes = 0;
  // Every run encodes the same input, so this count tells where the last sink call falls.
  ASSERT_TRUE(writeTwoFrames([&](std::span<const std::uint8_t>) { return ++writes > 0; }).ok());
  // Refused from the first write on, from the middle, and only the last
  // (the trailer, whose failure giflib itself does not report).
  for (std::size_t accepted : {std::size_t{0}, writes / 2, writes - 1}) {
    std::size_t calls = 0;
    const Done written =
        writeTwoFrames([&](std::span<const std::uint8_t>) { return calls++ < accepted; });
    ASSERT_FALSE(written) << accepted << " of " << writes;
    EXPECT_EQ(written.refusal().kind, RefusalKind::WriteError);
    EXPECT_EQ(written.refusal().message, "could not write out.gif: the GIF could not be written")
        << accepted;
  }
}

}  // namespace
