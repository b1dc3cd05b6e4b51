/*
 * Compares encoded headers with byte lists written out by hand, so a field that is moved, resized
 * or stored high byte first fails. The cases cover an ordinary sound, sizes near the 32-bit limit
 * and a header left at its defaults.
 */
#include "picsound/wave_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(WaveHeader, HundredColumnsInFileOrder) {
  WaveHeader header;
  // The data size is 51200, so the RIFF size is 51236, or 0xC824, stored as 24 C8 00 00.
  header.dataBytes = 100 * 256 * 2;
  auto bytes = header.encode();
  const std::vector<std::uint8_t> expected = {
      'R',  'I',  'F',  'F', 0x24, 0xC8, 0x00, 0x00,  // 51236
      'W',  'A',  'V',  'E', 'f',  'm',  't',  ' ',  16,   0,    0,    0,
      1,    0,    1,    0,   0x44, 0xAC, 0,    0,                              // 44100
      0x88, 0x58, 0x01, 0,                                                     // 88200
      2,    0,    16,   0,   'd',  'a',  't',  'a',  0x00, 0xC8, 0x00, 0x00};  // 51200
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

// The rate and the byte rate, twice the rate, follow --rate; the largest
// data a WAV file can carry still fits its size fields.
TEST(WaveHeader, RateAndLargestData) {
  WaveHeader header;
  header.sampleRate = 192000;
  // Adding 36 gives 4294967288, 7 below the 32-bit limit, so the RIFF size does not wrap.
  header.dataBytes = 4294967252;
  auto bytes = header.encode();
  const std::vector<std::uint8_t> expected = {
      'R',  'I',  'F',  'F', 0xF8, 0xFF, 0xFF, 0xFF,  // 4294967288
      'W',  'A',  'V',  'E', 'f',  'm',  't',  ' ',  16,   0,    0,    0,
      1,    0,    1,    0,   0x00, 0xEE, 0x02, 0,                              // 192000
      0x00, 0xDC, 0x05, 0,                                                     // 384000
      2,    0,    16,   0,   'd',  'a',  't',  'a',  0xD4, 0xFF, 0xFF, 0xFF};  // 4294967252
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(WaveHeader, EmptySound) {
  auto bytes = WaveHeader{}.encode();
  EXPECT_EQ(bytes[4], 36);
  EXPECT_EQ(bytes[40], 0);
}

}  // namespace
