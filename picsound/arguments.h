// Choosing the picture name, the sound name and the amplification from the
// command line, asking at prompts for what it does not give.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

struct RunSettings {
  std::string pictureName;
  std::string soundName;
  double amplification = 0.0;  // 0.0: none given
};

// The amplification a second argument stands for: the value of its leading
// decimal integer (optional white space, optional sign, digits) when that is
// greater than 0, as the nearest double and at most the largest finite one.
// Returns 0.0 when the argument is no positive integer, i.e. a sound name.
double leadingIntegerAmplification(const std::string& argument);

// Reads one decimal number (sign, digits, ".", digits, exponent) from `in`
// after skipping white space, stopping at the first character that cannot
// continue it. Returns 0.0 when no number can be read, when it lies outside
// the range of a double, or when `in` has already failed.
double readAmplification(std::istream& in);

// Settles the names and the amplification from the arguments after the
// program name, writing the prompts to `out` (flushed before each read) and
// reading the answers from `in`. Never fails; a missing or unreadable
// amplification stays 0.0.
RunSettings settleRunSettings(const std::vector<std::string>& arguments, std::istream& in,
                              std::ostream& out);
