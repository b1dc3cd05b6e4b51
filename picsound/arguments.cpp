#include "picsound/arguments.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tool/text.h"

namespace {

// Moves the characters that continue a decimal number from `in` to `text`.
void takeDigits(std::istream& in, std::string& text) {
  while (isDigit(in.peek())) text.push_back(static_cast<char>(in.get()));
}

// A decimal number's significant digits, without the zeros that lead or
// end them, and the power of ten of the first.
struct Significand {
  std::string digits;
  long long exponent = 0;
};

// `text`: sign, digits, ".", digits, exponent, as readAmplification takes
// them (an exponent past what a long long holds only saturates).
Significand significandOf(const std::string& text) {
  Significand s;
  std::size_t at = text.find_first_not_of("+-");
  long long point = 0;  // digits before the point
  bool beforePoint = true;
  for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
    if (text[at] == '.') {
      beforePoint = false;
    } else {
      if (beforePoint) ++point;
      if (!s.digits.empty() || text[at] != '0')
        s.digits.push_back(text[at]);
      else
        --point;  // a zero that leads the digits
    }
  }
  long long power = 0;
  if (at < text.size()) {
    ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    for (; at < text.size(); ++at)
      power = std::min(power * 10 + (text[at] - '0'), std::numeric_limits<long long>::max() / 20);
    if (negative) power = -power;
  }
  while (!s.digits.empty() && s.digits.back() == '0') s.digits.pop_back();
  s.exponent = point - 1 + power;
  return s;
}

// Whether the subnormal `value` is exactly the number `text` writes: only
// then is it no underflow, as strtod tells it.
bool writesExactly(const std::string& text, double value) {
  std::string exact(1200, '\0');  // a subnormal's exact digits: at most 767
  const std::to_chars_result end =
      std::to_chars(exact.data(), exact.data() + exact.size(), std::fabs(value),
                    std::chars_format::scientific, 1100);
  exact.resize(static_cast<std::size_t>(end.ptr - exact.data()));
  const Significand written = significandOf(text);
  const Significand held = significandOf(exact);
  return written.digits == held.digits && written.exponent == held.exponent;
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
  if (text.size() - mantissaStart == 0 || text.substr(mantissaStart) == ".") return 0.0;
  if (in.peek() == 'e' || in.peek() == 'E') {
    std::string exponent(1, static_cast<char>(in.get()));
    if (in.peek() == '+' || in.peek() == '-') exponent.push_back(static_cast<char>(in.get()));
    std::size_t before = exponent.size();
    takeDigits(in, exponent);
    if (exponent.size() > before) text += exponent;
  }
  // Past the range of a double, or below its normal range and not exactly
  // a subnormal value, the number is out of range.
  double value = 0.0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const std::from_chars_result end = std::from_chars(first, text.data() + text.size(), value);
  if (end.ec == std::errc::result_out_of_range) return 0.0;
  if (value != 0.0 && std::fabs(value) < DBL_MIN && !writesExactly(text, value)) return 0.0;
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
