/*
 * Runs anipack in a scratch directory and takes apart what it leaves behind. Tests write numbered
 * pictures, run the program, then compare its animation's palette and frame blocks with blocks cut
 * straight from the picture bytes. Its standard error is split into lines, from which warnings and
 * progress dots are told apart by prefix.
 */
#include "anipack_process_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

ProgramResult anipack(const std::vector<std::string>& arguments, const ScratchDirectory& dir) {
  return run({.program = ANIPACK, .arguments = arguments, .workingDirectory = dir.path()});
}

void writeTwoFrames(const ScratchDirectory& dir) {
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", numberedTga(160, 100, 1));
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& file, std::size_t pixelOffset,
                              bool large) {
  std::vector<std::uint8_t> block(FRAME_BYTES, 0);
  for (std::size_t row = 0; row < 100; ++row)
    for (std::size_t column = 0; column < 160; ++column) {
      // The large cut skips 50 rows and 80 columns, so its first pixel lies 50 * 320 + 80 = 16080
      // bytes after `pixelOffset`.
      std::size_t at =
          large ? pixelOffset + (50 + row) * 320 + 80 + column : pixelOffset + row * 160 + column;
      if (at < file.size()) block[row * 160 + column] = file[at];
    }
  return block;
}

std::vector<std::uint8_t> shifted(std::vector<std::uint8_t> block) {
  // The sum wraps modulo 256: 250 becomes 10.
  for (auto& b : block) b = static_cast<std::uint8_t>(b + 16);
  return block;
}

std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& anim, std::size_t frames,
                                  std::size_t k) {
  // Two bytes per frame sit between header and palette, so with 5 frames block 0 starts at 52 + 10
  // + 720 = 782.
  std::size_t at = HEADER_BYTES + 2 * frames + PALETTE_BYTES + k * FRAME_BYTES;
  if (at + FRAME_BYTES > anim.size()) return {};
  return std::vector<std::uint8_t>(anim.begin() + at, anim.begin() + at + FRAME_BYTES);
}

void expectPalette(const std::vector<std::uint8_t>& anim, std::size_t frames,
                   std::span<const Colour> colours, bool shift) {
  std::size_t at = HEADER_BYTES + 2 * frames;
  // Guards the indexing below; a failed ASSERT leaves only this function, and the calling test
  // runs on.
  ASSERT_GE(anim.size(), at + PALETTE_BYTES);
  for (std::size_t p = 0; p < 240; ++p) {
    // `colours` needs at least 240 entries with shift and 256 without.
    const Colour& c = colours[(shift ? 0 : 16) + p];
    ASSERT_EQ(anim[at + 3 * p], c.red / 4) << "entry " << p;
    ASSERT_EQ(anim[at + 3 * p + 1], c.green / 4) << "entry " << p;
    ASSERT_EQ(anim[at + 3 * p + 2], c.blue / 4) << "entry " << p;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // A "\r" before the line feed stays in the line, and a final line feed adds no empty line.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> warnings(const std::string& standardError) {
  std::vector<std::string> result;
  for (const std::string& line : lines(standardError))
    if (line.rfind("anipack: warning: ", 0) == 0) result.push_back(line);
  return result;
}

std::size_t dots(const std::string& standardError) {
  std::size_t count = 0;
  // Message lines are skipped because file names in them, such as walk001.tga, hold dots too.
  for (const std::string& line : lines(standardError))
    if (!line.starts_with("anipack: ")) count += std::count(line.begin(), line.end(), '.');
  return count;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}
