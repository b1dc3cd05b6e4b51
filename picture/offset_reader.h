// Palette pictures read at their file offsets, as the tools were first made
// to read them: one colour-map index per byte, the bytes taken where the
// header puts them, rows of as many bytes as the caller asks
// (PixelRequest::storedRowPixels) whatever size the header declares, and as
// many rows as the window asks. Nothing is decoded, so a picture whose
// header cannot be followed can still be read this way, as the plain
// layout: its 18 header bytes, 256 colour-map entries of blue, green and
// red from byte 18 (COLOUR_MAP_OFFSET), and the pixels from byte 786
// (PIXEL_DATA_OFFSET).
//
// The window's columns count from the left end: a picture stored from the
// right (descriptor bit 4, FileOffsets only) gives the bytes at the other
// end of each stored row, mirrored back. The pixels asked for are read from
// the file front to back, passing over the rest, so a picture may come
// through a pipe; they are complete when the file holds them all, and
// otherwise count as far as it goes (Picture::decodedPixels, in stored
// order). A window's store is taken whole; a whole picture's grows with the
// rows that arrive. Bytes after the last pixel asked for are never read.
#pragma once

#include <memory>
#include <string>

#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/tga_header.h"

// The decoder of an uncompressed 8-bit colour-mapped TGA whose header
// checkTgaHeader accepted, reading on from `file`, which stands right after
// the header: the colour map as the header gives it (tga_reader.h), the
// pixels from pixelDataOffset(tga) on.
std::unique_ptr<PictureDecoder> makeFileOffsetDecoder(PictureFile& file, const std::string& name,
                                                      const TgaHeader& tga);

// The decoder of a file read as the plain layout whatever its header says,
// reading on from `file`: the colours are read only when it stands at byte
// 18 (a header cut short leaves it at the end of the file).
std::unique_ptr<PictureDecoder> makePlainLayoutDecoder(PictureFile& file, const std::string& name);
