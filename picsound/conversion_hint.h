// What picsound says of a picture in a format it does not read (TIFF):
// which format it is, and a command that turns it into a PNG, which it
// reads.
#pragma once

#include <string>

#include "picture/file_format.h"

// The name the picture `name` would have as a PNG: the extension of its file
// name (from its last ".", a leading "." not counting) replaced by ".png", or
// ".png" appended when it has none. "photo.jpg" gives "photo.png", "photo"
// and ".photo" give "photo.png" and ".photo.png", "pics.d/photo" gives
// "pics.d/photo.png"; a name already ending in ".png" gives itself.
std::string pngNameFor(const std::string& name);

// `word` as one argument of a shell command line: as it is when it holds
// only letters, digits and "@%+=:,./-_" (and is not empty), otherwise in
// single quotes.
std::string shellWord(const std::string& word);

// The line that follows "tga file is not of uncompressed palette type" for
// the picture `name` of `format`: "scan.tif is a TIFF picture; picsound
// reads TGA, PNG, BMP, JPEG, WebP and GIF pictures: convert scan.tif
// scan.png". The command's names are shell words, and a name starting with "-" is given as
// "./-...", so that the command can be pasted as it is.
std::string conversionHint(const std::string& name, FileFormat format);

// The same line for a picture read from standard input: "standard input is
// a TIFF picture; picsound reads TGA, PNG, BMP, JPEG, WebP and GIF pictures:
// convert - png:-", a
// command that can stand in a pipe before picsound.
std::string standardInputConversionHint(FileFormat format);
