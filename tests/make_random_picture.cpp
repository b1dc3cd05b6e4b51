// Writes a palette picture of random colours, for timing whole runs.
// Usage: make_random_picture OUTPUT.tga [WIDTH HEIGHT]   (1000 × 400 by default)
#include <cstdio>
#include <cstdlib>
#include <random>

#include "fixtures.h"
#include "scratch.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_random_picture OUTPUT.tga [WIDTH HEIGHT]\n");
    return 2;
  }
  TgaFixture fixture;
  fixture.width = 1000;
  fixture.height = 400;
  if (argc == 4) {
    const unsigned long width = std::strtoul(argv[2], nullptr, 10);
    const unsigned long height = std::strtoul(argv[3], nullptr, 10);
    // Text without digits comes back from strtoul as 0 and is refused here too; the upper bound
    // keeps the casts to 16 bits below from cutting anything off.
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
      std::fprintf(stderr, "make_random_picture: width and height must be 1 to 65535\n");
      return 2;
    }
    fixture.width = static_cast<std::uint16_t>(width);
    fixture.height = static_cast<std::uint16_t>(height);
  }
  std::mt19937 random(1000400);  // the same picture every time
  // Braced initializers run left to right, so the three draws for a colour have a fixed order;
  // drawing the pixels before the palette would give another picture.
  for (Colour& colour : fixture.palette)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random())};
  // Widened before multiplying: 65535 × 65535 is 4294836225, too large for a 32-bit int.
  fixture.pixels.resize(static_cast<std::size_t>(fixture.width) * fixture.height);
  for (std::uint8_t& pixel : fixture.pixels) pixel = static_cast<std::uint8_t>(random());
  writeFile(argv[1], tgaFile(fixture));
  return 0;
}
