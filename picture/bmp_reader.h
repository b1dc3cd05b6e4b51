// Windows and OS/2 bitmaps (BMP): the 12-byte OS/2 header and the 40-byte
// Windows header with its later versions (52, 56, 64, 108 and 124 bytes).
//
// 1, 4 and 8 bits per pixel are colour-map indices (a colour table of 4-byte
// entries, 3-byte in the OS/2 one; indices beyond it are black), run-length
// encoded too (RLE8, RLE4). 16, 24 and 32 bits are true colour: 24 bits are
// blue, green, red; 16 and 32 bits have bit fields, given (BI_BITFIELDS) or
// the usual ones (5 bits each, or 8), and a field of n bits and value v gives
// the component ⌊v × 255 / (2ⁿ − 1)⌋. Alpha is ignored. Rows are given in the
// order the file stores them: bottom row first unless the height is negative.
//
// Run-length data: an encoded run or an absolute run stops at its row's
// end, an end of line or a delta leaves the pixels it passes 0, and data
// that ends (end of bitmap, or the file) before the last pixel makes the
// picture too short. An uncompressed picture from a regular file is refused
// before its store is taken unless the file holds all its rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "system/result.h"

constexpr std::size_t BMP_FILE_HEADER_BYTES = 14;

// Reads the headers of the BMP named `name` whose first bytes, `prefix`
// ("BM" at least), have already been read from `file`, into `header`, and
// makes its `decoder`, which reads on to the pixels. Returns Done when it
// can be read on, else the refusal: TooShort for a file that ends inside its
// headers, Unreadable for a header version, depth, compression or size it
// does not read, Damaged for pixels that start inside the headers,
// ReadError. Throws OutOfMemory (naming the file) when memory runs out.
Done openBmp(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
             PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder);
