// aniunpack's command line: "aniunpack [--flip] [--delay MS] ANIMATION
// OUTPUT [m]".
//
// Options come before the operands ("--" ends them); "--help" and
// "--version" among them ask for the help or the version instead of a run.
// The third operand, when there is one, can only be "m". An OUTPUT ending in
// ".gif" in any case is one animated GIF, and so is standard output ("-", or
// a name of its file); any other names the PNG frames. ANIMATION "-" is
// standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tool/tool_run.h"

constexpr std::uint32_t DEFAULT_DELAY_MILLISECONDS = 100;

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

// The command line of the arguments after the program name. Returns nullopt,
// with a sentence saying what is wrong in `error`, for a usage error.
std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> arguments,
                                            std::string& error);

// True when `output` names a GIF: it ends in ".gif", in any case.
bool isGifName(std::string_view output);
