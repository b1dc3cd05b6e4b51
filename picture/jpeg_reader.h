// JPEG pictures, decoded by libjpeg (libjpeg-turbo's libjpeg API): baseline
// and progressive, Huffman or arithmetic coded, of 8-bit samples.
//
// Grey, YCbCr and RGB pictures are converted to red, green and blue by
// libjpeg with its default dequantising and upsampling, so that the bytes
// are djpeg's. CMYK and YCCK pictures are taken from libjpeg as CMYK,
// inverted when the file has an Adobe marker (APP14), and made red, green
// and blue as R = round((255 − C) × (255 − K) / 255), G and B alike from M
// and Y. The EXIF orientation (APP1) is applied, so the size and the pixels
// are those of the picture upright; colour profiles are not.
//
// A baseline picture's rows are kept as they are decoded. A progressive one
// (or a sequential one of several scans) holds all its coefficients before
// its first row; a header whose
// coefficients take more than decodingMemoryLimit() is refused before any scan
// is read. A 12-bit, lossless or hierarchical JPEG is refused as what it
// is; so is a file that ends before the last row, or whose Huffman-coded
// data stops at a marker before it (TooShort: libjpeg would fill the rest;
// arithmetic-coded data may rightly run out before its last rows and is
// decoded as libjpeg decodes it), and one that libjpeg cannot decode
// (Damaged, with libjpeg's words). libjpeg's errors
// never leave the process: each call into it is guarded, and no object with
// a destructor lives in a guarded frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "system/result.h"

// Reads the header of the JPEG named `name` whose first bytes, `prefix`
// (FF D8 FF at least), have already been read from `file`, into `header`,
// and makes its `decoder`. Returns Done when it can be read on, else the
// refusal: TooShort for a file that ends inside its header, Unreadable for a
// kind of JPEG not read or one too large to decode, Damaged, ReadError.
// Throws OutOfMemory (naming the file) when memory runs out.
Done openJpeg(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
              PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder);
