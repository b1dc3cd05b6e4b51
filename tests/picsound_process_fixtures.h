// What picsound's process tests share: the program, the pictures they
// convert and the lines it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "scratch.h"

const std::string PICSOUND = PICSOUND_PATH;

// What an earlier run left as the sound, to tell it from a new one.
const std::vector<std::uint8_t> OLD_SOUND = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

// Runs picsound in `dir` with `arguments`, typing `input` at its prompts.
ProgramResult picsound(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                       const std::string& input = "");

// A grey picture of the given size whose only non-black pixel is at
// column 0 of row height / 2 (counted from the top), brightness 255.
std::vector<std::uint8_t> middleRowPicture(std::uint16_t width, std::uint16_t height);

// A grey picture whose column x has one pixel of brightness 255, in row
// 1 + x % (height − 1) from the top: every column sounds different.
std::vector<std::uint8_t> diagonalPicture(std::uint16_t width, std::uint16_t height);

// A grey picture (pixel value = brightness) of the given size, its pixels
// given top row first.
std::vector<std::uint8_t> greyPictureFile(std::uint16_t width, std::uint16_t height,
                                          const std::vector<std::uint8_t>& topDownPixels);

// Sample `index` of a WAV file's samples.
std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t index);

// What picsound shows of a picture's size before it converts it.
std::string sizeReport(int height, int width);
