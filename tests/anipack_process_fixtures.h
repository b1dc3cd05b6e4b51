// What anipack's process tests share: the program, the pictures it packs,
// the animation file's layout as the format fixes it (kept apart from the
// code under test) and the lines anipack says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "scratch.h"

const std::string ANIPACK = ANIPACK_PATH;

constexpr std::size_t FRAME_BYTES = 16000;
constexpr std::size_t HEADER_BYTES = 52;
constexpr std::size_t PALETTE_BYTES = 720;
constexpr std::size_t PIXELS = 786;  // pixel data offset of the plain layout

// Runs anipack in `dir` with `arguments`.
ProgramResult anipack(const std::vector<std::string>& arguments, const ScratchDirectory& dir);

// walk000.tga and walk001.tga: numbered 160 × 100 pictures 0 and 1.
void writeTwoFrames(const ScratchDirectory& dir);

// The frame block anipack takes from picture bytes whose pixels start at
// `pixelOffset`: the whole 160 × 100 picture, or the middle of 320-byte rows.
// Bytes past the end of the file are 0, as before any frame has been read.
std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& file, std::size_t pixelOffset,
                              bool large);

// `block` with every pixel raised by 16, as the shift option packs it.
std::vector<std::uint8_t> shifted(std::vector<std::uint8_t> block);

// Frame block `k` of an animation file of `frames` frames; empty when the
// file is too short to hold it.
std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& anim, std::size_t frames,
                                  std::size_t k);

// Palette entry p must be colour p (shift) or 16 + p of `colours`, as red,
// green, blue divided by 4.
void expectPalette(const std::vector<std::uint8_t>& anim, std::size_t frames,
                   std::span<const Colour> colours, bool shift);

std::vector<std::string> lines(const std::string& text);

// The warning lines of anipack's standard error.
std::vector<std::string> warnings(const std::string& standardError);

// The dots of anipack's standard error, one for each frame packed.
std::size_t dots(const std::string& standardError);

std::vector<std::uint8_t> bytesOf(const std::string& text);
