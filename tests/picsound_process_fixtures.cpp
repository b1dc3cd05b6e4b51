/*
 * Runs picsound in a scratch directory and builds in memory the grey TGA pictures it converts.
 * Each picture starts in greyPicture() as all black, gets its bright pixels or a whole pixel list,
 * and is encoded by tgaFile().
 */
#include "picsound_process_fixtures.h"

ProgramResult picsound(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                       const std::string& input) {
  return run({.program = PICSOUND,
              .arguments = arguments,
              .input = input,
              .workingDirectory = dir.path()});
}

namespace {

TgaFixture greyPicture(std::uint16_t width, std::uint16_t height) {
  TgaFixture fixture;
  fixture.width = width;
  fixture.height = height;
  const ColourMap grey = greyColours();
  fixture.palette.assign(grey.begin(), grey.end());
  // The cast keeps the product out of int, which 65535 x 65535 would overflow.
  fixture.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  return fixture;
}

}  // namespace

std::vector<std::uint8_t> middleRowPicture(std::uint16_t width, std::uint16_t height) {
  TgaFixture fixture = greyPicture(width, height);
  // Height 10 gives stored row 4, which is row 5 from the top; height must be at least 1.
  std::size_t storedRow = height - 1 - height / 2;  // bottom-up
  fixture.pixels[storedRow * width] = 255;
  return tgaFile(fixture);
}

std::vector<std::uint8_t> diagonalPicture(std::uint16_t width, std::uint16_t height) {
  TgaFixture fixture = greyPicture(width, height);
  fixture.topDown = true;
  // Row 0 stays black because its sine has frequency 0 and would be silent. At height 5, columns 0
  // to 3 light rows 1 to 4 and column 4 row 1 again; height 1 would divide by zero.
  for (std::size_t x = 0; x < width; ++x) fixture.pixels[(1 + x % (height - 1)) * width + x] = 255;
  return tgaFile(fixture);
}

std::vector<std::uint8_t> greyPictureFile(std::uint16_t width, std::uint16_t height,
                                          const std::vector<std::uint8_t>& topDownPixels) {
  TgaFixture fixture = greyPicture(width, height);
  fixture.topDown = true;
  fixture.pixels = topDownPixels;
  return tgaFile(fixture);
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t index) {
  std::size_t at = 44 + 2 * index;
  // Low byte first; the cast makes 0xFFFF -1.
  return static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
}

std::string sizeReport(int height, int width) {
  return "height: " + std::to_string(height) + "\nwidth: " + std::to_string(width) +
         "\nsize of wav file: " + std::to_string(width * 512 + 44) + "\n";
}
