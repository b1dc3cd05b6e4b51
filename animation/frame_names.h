// The names of the frame files of a run.
//
// Frame i is named from the template (the name of frame 0) in the three
// characters before the first "." of its file-name part (after the last
// "/"). Where those are digits, they count as people count: the number they
// spell plus i, modulo 1000, written in three digits (frame 42 of
// walk000.tga is walk042.tga, frame 9 of f001.png is f010.png). Any other
// characters are raised one by one by the hundreds, tens and units digits
// of i, without carry (frame 11 of abc.tga is acd.tga). Only three
// characters count, so names repeat every FRAME_NAME_PERIOD frames. A
// template is accepted only if that counting can never move the first ".",
// leave the file-name part or produce a NUL byte for the frames a run packs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/result.h"

constexpr std::uint32_t FRAME_NAME_PERIOD = 1000;

// Done when `templateName` can name frames 0 .. frames − 1; else refused
// (UnusableName) with a sentence naming it that shows `example` as a name
// that can.
Done checkFrameTemplate(const std::string& templateName, std::uint32_t frames,
                        std::string_view example = "walk000.tga");

// The file name of frame `frame` for a template that checkFrameTemplate accepts
// for more than `frame` frames; the template unchanged when it has no three
// characters to count in.
std::string frameFileName(const std::string& templateName, std::uint32_t frame);

// The three characters of `name` that count the frames (before the first "."
// of its file name); empty when it has no three to count in.
std::string countedCharacters(const std::string& name);

// True when the three counted characters of `name` are decimal digits, so
// that its frames are numbered with carry.
bool countsInDigits(const std::string& name);

// The first of frames 0 .. frames − 1 whose name, for a template that
// checkFrameTemplate accepts, holds a character other than a decimal digit among
// its three counted characters: a template that counts in letters or other
// characters (frame 1 of ab9.tga is ab:.tga). Nullopt when every name counts
// in digits (always for a template that countsInDigits), and for no frames.
std::optional<std::uint32_t> firstFrameCountedInNonDigits(const std::string& templateName,
                                                          std::uint32_t frames);
