/*
 * Settles the picture name, the sound name and the amplification of a run from the command line,
 * and asks for what is missing. Names come first, because a second argument that starts with a
 * positive integer is an amplification and spares the second question. Both questions read the
 * same stream, so one line of input can answer both. An amplification of 0 means that none has
 * been given.
 */
#include "picsound/arguments.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>

#include "tool/text.h"

namespace {

// Moves the characters that continue a decimal number from `in` to `text`.
void takeDigits(std::istream& in, std::string& text) {
  while (isDigit(in.peek())) text.push_back(static_cast<char>(in.get()));
}

}  // namespace

// Reads only the integer at the start: "12abc" gives 12 and "3.9" gives 3. A minus sign, zeros
// alone or no digits give 0, which settleNames takes to mean a file name.
double leadingIntegerAmplification(const std::string& argument) {
  std::size_t at = 0;
  while (at < argument.size() && isSpace(argument[at])) ++at;
  bool negative = false;
  if (at < argument.size() && (argument[at] == '+' || argument[at] == '-'))
    negative = argument[at++] == '-';
  std::string digits;
  while (at < argument.size() && isDigit(argument[at])) digits.push_back(argument[at++]);
  if (negative || digits.find_first_not_of('0') == std::string::npos) return 0.0;
  double value = std::strtod(digits.c_str(), nullptr);
  // Too many digits make strtod return infinity; the largest finite double takes its place.
  return value > DBL_MAX ? DBL_MAX : value;
}

// Takes characters one at a time and stops at the first that cannot continue the number, leaving
// it in the stream. A failed stream or a missing number gives 0.
double readAmplification(std::istream& in) {
  if (!in) return 0.0;
  in >> std::ws;
  std::string text;
  if (in.peek() == '+' || in.peek() == '-') text.push_back(static_cast<char>(in.get()));
  std::size_t mantissaStart = text.size();
  takeDigits(in, text);
  if (in.peek() == '.') {
    text.push_back(static_cast<char>(in.get()));
    takeDigits(in, text);
  }
  // A sign or a point alone is no number, but "5." and ".5" are.
  if (text.size() - mantissaStart == 0 || text.substr(mantissaStart) == ".") return 0.0;
  if (in.peek() == 'e' || in.peek() == 'E') {
    std::string exponent(1, static_cast<char>(in.get()));
    if (in.peek() == '+' || in.peek() == '-') exponent.push_back(static_cast<char>(in.get()));
    std::size_t before = exponent.size();
    takeDigits(in, exponent);
    // An exponent without digits is read but dropped, so "1.5e" gives 1.5.
    if (exponent.size() > before) text += exponent;
  }
  // strtod sets errno only on trouble, so an old value must be cleared first. A number out of
  // range, such as 1e999, then counts as 0.
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE) return 0.0;
  return value;
}

RunSettings settleNames(const std::vector<std::string>& arguments, std::istream& in,
                        std::ostream& out) {
  RunSettings settings;
  if (arguments.empty()) {
    out << "filename without suffix: ";
    out.flush();
    std::string base;
    in >> base;  // one word; an ended input leaves it empty and `in` failed
    settings.pictureName = base + ".tga";
    settings.soundName = base + ".wav";
  } else if (arguments.size() == 1) {
    settings.pictureName = arguments[0] + ".tga";
    settings.soundName = arguments[0] + ".wav";
  } else if (double amplification = leadingIntegerAmplification(arguments[1]);
             amplification > 0.0) {
    // Here the second argument began with a positive integer, so "2nd.wav" counts as amplification
    // 2 and both names come from the first argument. Arguments after the second are not looked at.
    settings.pictureName = arguments[0] + ".tga";
    settings.soundName = arguments[0] + ".wav";
    settings.amplification = amplification;
  } else {
    settings.pictureName = arguments[0];
    settings.soundName = arguments[1];
  }
  return settings;
}

void askAmplification(RunSettings& settings, std::istream& in, std::ostream& out) {
  // Asks only while no amplification is set; a negative answer is kept as it is.
  if (settings.amplification != 0.0) return;
  out << "Amplify: ";
  out.flush();
  settings.amplification = readAmplification(in);
}

RunSettings settleRunSettings(const std::vector<std::string>& arguments, std::istream& in,
                              std::ostream& out) {
  RunSettings settings = settleNames(arguments, in, out);
  askAmplification(settings, in, out);
  return settings;
}
