// Writes the example picture: a 120-row score of 882 columns (5.1 seconds of
// sound) with a rising sweep, two held tones and a rhythm of short high notes.
// Usage: make_example_picture OUTPUT.tga
#include <cstdio>
#include <vector>

#include "picture/tga_header.h"

namespace {

constexpr std::uint16_t WIDTH = 882;
constexpr std::uint16_t HEIGHT = 120;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example_picture OUTPUT.tga\n");
    return 2;
  }
  TgaHeader header;
  header.colourMapType = COLOUR_MAP_PRESENT;
  header.imageType = PALETTE_IMAGE_TYPE;
  header.colourMapLength = COLOUR_MAP_ENTRIES;
  header.entrySize = 24;
  header.width = WIDTH;
  header.height = HEIGHT;
  header.pixelDepth = 8;
  header.descriptor = TOP_DOWN_BIT;

  std::vector<std::uint8_t> bytes;
  auto head = header.encode();
  bytes.insert(bytes.end(), head.begin(), head.end());
  for (unsigned c = 0; c < COLOUR_MAP_ENTRIES; ++c) {
    // A warm ramp: brightness grows with the index.
    bytes.push_back(static_cast<std::uint8_t>(c / 2));
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c == 0 ? 0 : 128 + c / 2));
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(WIDTH) * HEIGHT, 0);
  auto put = [&](int x, int y, std::uint8_t value) {
    if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) pixels[y * WIDTH + x] = value;
  };
  for (int x = 0; x < WIDTH; ++x) {
    put(x, 10 + x * 100 / WIDTH, 255);       // sweep from low to high
    if (x < WIDTH / 2) put(x, 30, 160);      // held tone, first half
    if (x >= WIDTH / 3) put(x, 45, 200);     // held tone, from a third on
    if ((x / 21) % 4 == 0) put(x, 95, 220);  // short high notes
  }
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::fprintf(stderr, "could not write %s\n", argv[1]);
  return ok ? 0 : 1;
}
