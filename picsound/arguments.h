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
// the range of a double (past it, or below its normal range without being
// exactly a subnormal value: an underflow), or when `in` has already failed.
double readAmplification(std::istream& in);

// Settles the names, and the amplification when the command line gives it,
// from the arguments after the program name; without arguments the base name
// is asked for at a prompt on `out` (flushed before the read) and read from
// `in`. Never fails; an amplification not given stays 0.0.
RunSettings settleNames(const std::vector<std::string>& arguments, std::istream& in,
                        std::ostream& out);

// When `settings` has no amplification yet, asks for it at a prompt on `out`
// (flushed before the read) and reads it from `in`. Never fails; a missing or
// unreadable amplification stays 0.0.
void askAmplification(RunSettings& settings, std::istream& in, std::ostream& out);

// settleNames, then askAmplification, both prompting on `out`.
RunSettings settleRunSettings(const std::vector<std::string>& arguments, std::istream& in,
                              std::ostream& out);
