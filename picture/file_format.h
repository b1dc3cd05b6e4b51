// What a file is, told from its first bytes: the picture formats the
// picture reader takes, and those people give the tools that it does not
// (TIFF), so that a tool can say what it was given instead of reading it as
// if it were a TGA.
//
// The other formats are told by their signatures, which no TGA can start
// with: a TGA's byte 1 is its colour-map type, 0 or 1, where JPEG has 0xD8,
// GIF, TIFF and WebP 'I' and BMP and TIFF 'M'. A TGA has no signature; it is
// recognised only by a plausible header (see fileFormatOf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum class FileFormat {
  Unknown,  // none of the formats below
  Png,
  Tga,
  Jpeg,
  Gif,
  Bmp,
  Tiff,
  WebP,
};

// How many first bytes fileFormatOf looks at: the TGA header, the longest.
constexpr std::size_t FILE_FORMAT_BYTES = 18;

// The format the first bytes of a file show, `firstBytes` holding up to
// FILE_FORMAT_BYTES of them (fewer only when the file is that short) and
// `fileLength` the whole file's length, nullopt when it cannot be known (a
// pipe). PNG: the 8-byte signature; JPEG: FF D8 FF; GIF: "GIF87a" or
// "GIF89a"; BMP: "BM"; TIFF: "II*\0" or "MM\0*"; WebP: "RIFF" with "WEBP" at
// bytes 8..11. TGA: all 18 header bytes, a colour-map type of 0 or 1, an
// image type of 1, 2, 3, 9, 10 or 11, and a file long enough for the header,
// the image ID and the colour map (not checked when the length is unknown).
// Returns Unknown for anything else, an empty file included.
FileFormat fileFormatOf(std::span<const std::uint8_t> firstBytes,
                        std::optional<std::uint64_t> fileLength);

// The format's usual name, as in "a JPEG picture": "PNG", "TGA", "JPEG",
// "GIF", "BMP", "TIFF", "WebP"; "unknown" for Unknown.
std::string_view fileFormatName(FileFormat format);

// True for the picture formats the picture reader does not read (TIFF): a
// file of one of these is named for what it is, never read as a TGA.
bool isOtherPictureFormat(FileFormat format);
