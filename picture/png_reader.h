// PNG pictures, decoded by libspng: every colour type and bit depth,
// interlaced or not.
//
// Samples of 1, 2 and 4 bits are scaled as the PNG standard does (x 255,
// x 85, x 17), 16-bit samples keep their high byte, and an indexed picture
// gives its indices with its palette (indices beyond it are black).
// Transparency, gamma and colour profiles are not applied; text chunks and
// suggested palettes are checked and dropped unkept. Every chunk's checksum
// is checked, pictures over 65535 x 65535 pixels are refused with the
// header, and so is a file whose compressed image data is too small to hold
// its pixels: deflate expands at most DEFLATE_LARGEST_RATIO : 1. A PNG ends
// with its end chunk (IEND); nothing after it is read, and from a pipe the
// file is held in memory up to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "system/result.h"

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t PNG_LARGEST_SIDE = 65535;  // as in a TGA header
constexpr std::uint64_t DEFLATE_LARGEST_RATIO = 1032;
// What libspng may keep of the chunks beside the image data (text, colour
// profiles, ...), each and in all; a compressed text chunk expands without
// bound otherwise.
constexpr std::size_t PNG_CHUNK_LIMIT_BYTES = 16 << 20;
constexpr std::size_t PNG_CHUNK_CACHE_LIMIT_BYTES = 64 << 20;

// True when `bytes` start with the PNG signature.
bool startsWithPngSignature(std::span<const std::uint8_t> bytes);

// Reads the header of the PNG named `name` whose first bytes, `prefix` (the
// signature at least), have already been read from `file`, into `header`,
// and makes its `decoder`. Returns Done when it can be read on, else the
// refusal: TooShort for a file that ends inside its header, Unreadable for a
// side over 65535 pixels, Damaged for a header libspng refuses, ReadError.
// Throws OutOfMemory (naming the file) when memory runs out.
Done openPng(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
             PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder);
