/* The sound of a picture as a plain single-threaded loop, for comparing
 * picsound's speed with: the formula with the C library's sin, nothing
 * else. Reads an uncompressed palette TGA (8-bit indices, a colour map of
 * 24-bit entries) and writes the WAV picsound writes for it without
 * options, amplification A:
 *
 *   cc -O2 -ffp-contract=off scripts/plain_picsound.c -o plain_picsound -lm
 *   ./plain_picsound picture.tga sound.wav A
 *
 * The C library's sin may differ from the correctly rounded sine in the
 * last bit for rare arguments; for the pictures of the comparison the bytes
 * are picsound's (the script checks them). No checks of the input: only
 * for pictures the comparison makes. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static void put16(unsigned char* at, uint16_t value) {
  at[0] = (unsigned char)value;
  at[1] = (unsigned char)(value >> 8);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  FILE* in = fopen(argv[1], "rb");
  if (!in) return 1;
  unsigned char h[18];
  if (fread(h, 1, 18, in) != 18) return 1;
  const int mapLength = h[5] | h[6] << 8;
  const int width = h[12] | h[13] << 8, height = h[14] | h[15] << 8;
  const int bottomUp = !(h[17] & 0x20);
  fseek(in, h[0], SEEK_CUR);
  unsigned char map[3 * 256] = {0};
  if (fread(map, 3, (size_t)mapLength, in) != (size_t)mapLength) return 1;
  unsigned char* pixels = malloc((size_t)width * height);
  if (!pixels || fread(pixels, 1, (size_t)width * height, in) != (size_t)width * height) return 1;
  fclose(in);
  const double amplification = atof(argv[3]);

  FILE* out = fopen(argv[2], "wb");
  if (!out) return 1;
  const uint32_t dataBytes = (uint32_t)width * 256 * 2;
  unsigned char header[44];
  memcpy(header, "RIFF", 4);
  put32(header + 4, dataBytes + 36);
  memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, 1);
  put32(header + 24, 44100);
  put32(header + 28, 88200);
  put16(header + 32, 2);
  put16(header + 34, 16);
  memcpy(header + 36, "data", 4);
  put32(header + 40, dataBytes);
  fwrite(header, 1, 44, out);

  double acc[256];
  unsigned char column[512];
  for (int x = 0; x < width; ++x) {
    for (int i = 0; i < 256; ++i) acc[i] = 0.0;
    for (int y = 0; y < height; ++y) {
      const int stored = bottomUp ? height - 1 - y : y;
      const unsigned char* c = map + 3 * pixels[(size_t)stored * width + x];
      const int v = (c[0] + c[1] + c[2]) / 3;
      if (v == 0) continue;
      const double f = (double)y / (double)height, a = v * amplification;
      for (int i = 0; i < 256; ++i) acc[i] = sin((double)(256L * x + 2 * y + i) * f) * a + acc[i];
    }
    for (int i = 0; i < 256; ++i) {
      const double z = acc[i];
      const int16_t s = isnan(z) ? -32700 : z > 32700 ? 32700 : z < -32700 ? -32700 : (int16_t)z;
      put16(column + 2 * i, (uint16_t)s);
    }
    fwrite(column, 1, 512, out);
  }
  return fclose(out) != 0;
}
