// aniunpack's command line: "aniunpack [--flip] [--delay MS] ANIMATION
// OUTPUT [m]".
//
// The options are the rows of ANIUNPACK_OPTIONS, read by the option table's
// grammar (tool/option_table.h): anywhere before "--", "-h", "--help" and
// "--version" among them. The third operand, when there is one, can only be
// "m". An OUTPUT ending in
// ".gif" in any case is one animated GIF, and so is standard output ("-", or
// a name of its file); any other names the PNG frames. ANIMATION "-" is
// standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "aniunpack/gif_animation.h"
#include "system/result.h"
#include "tool/option_table.h"

constexpr std::uint32_t DEFAULT_DELAY_MILLISECONDS = 100;

inline constexpr OptionRow ANIUNPACK_OPTIONS[] = {
    {.name = "flip",
     .help = "write each frame's rows in the other order: the first stored row is then the "
             "bottom one, as in most TGA pictures"},
    {.name = "delay",
     .kind = ValueKind::Whole,
     .valueName = "MS",
     .noun = "a whole number of milliseconds",
     .least = 1,
     .most = MAX_GIF_DELAY_MILLISECONDS,
     .defaultText = "100",
     .help = "show each GIF frame MS milliseconds; the GIF keeps it to the nearest 10 ms"},
};

struct UnpackArguments {
  bool flip = false;
  std::uint32_t delayMilliseconds = DEFAULT_DELAY_MILLISECONDS;
  std::string animation;
  std::string output;
  bool unshift = false;  // the operand m
};

struct CommandLine {
  Request request = Request::Run;
  UnpackArguments arguments;  // for Request::Run
};

// The command line of the arguments after the program name. Refused
// (RefusalKind::Usage) with a sentence saying what is wrong: what the table
// refuses, and two or three operands that are not ANIMATION OUTPUT [m].
Result<CommandLine> parseCommandLine(std::span<const std::string> arguments);

// True when `output` names a GIF: it ends in ".gif", in any case.
bool isGifName(std::string_view output);
