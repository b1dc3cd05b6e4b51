// Writes a palette picture of random colours, for timing whole runs.
// Usage: make_random_picture OUTPUT.tga [WIDTH HEIGHT]   (1000 × 400 by default)
#include <cstdio>
#include <cstdlib>
#include <random>

#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_random_picture OUTPUT.tga [WIDTH HEIGHT]\n");
    return 2;
  }
  PictureFixture fixture;
  fixture.width = argc == 4 ? static_cast<std::uint16_t>(std::atoi(argv[2])) : 1000;
  fixture.height = argc == 4 ? static_cast<std::uint16_t>(std::atoi(argv[3])) : 400;
  std::mt19937 random(1000400);  // the same picture every time
  for (Colour& colour : fixture.colours)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random())};
  fixture.pixels.resize(static_cast<std::size_t>(fixture.width) * fixture.height);
  for (std::uint8_t& pixel : fixture.pixels) pixel = static_cast<std::uint8_t>(random());
  writeFile(argv[1], paletteTga(fixture));
  return 0;
}
