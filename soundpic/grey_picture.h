// The picture soundpic writes: 8-bit grey, as a PNG (libspng) or as an
// uncompressed colour-mapped TGA of 256 greys (image type 1, rows from the
// bottom, the layout picsound's plain reading takes). The pixels are held
// column by column, as the columns are measured; the writers take them row
// by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "system/result.h"

// The most columns a TGA file's 16-bit width holds.
constexpr std::size_t MAX_TGA_WIDTH = 65535;

struct GreyPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> columns;  // column x's pixels, top first, at x × height

  std::uint8_t at(std::size_t x, std::size_t y) const { return columns[x * height + y]; }
};

// Takes the next bytes of the file; refused when they cannot be written.
using ByteSink = std::function<Done(std::span<const std::uint8_t>)>;

// Writes `picture` as a PNG file into `sink`. Refuses (WriteError) what the
// encoder refuses, with its reason; a refusal of the sink comes through.
// Throws std::bad_alloc.
Done writeGreyPng(const GreyPicture& picture, const ByteSink& sink);

// Writes `picture` as a colour-mapped TGA file into `sink`; its width is at
// most MAX_TGA_WIDTH and its height at most 65535.
Done writeGreyTga(const GreyPicture& picture, const ByteSink& sink);

// Whether `name` asks for a TGA file: it ends in ".tga", in any case.
bool namesTga(const std::string& name);
