/*
 * Reads a count leniently into 16 bits, and separately judges whether its text was plain.
 */
#include "anipack/counts.h"

#include "tool/text.h"

namespace {

constexpr std::uint32_t COUNT_MODULUS = 65536;

}  // namespace

std::uint16_t countValue(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Reducing after every digit keeps the sum small, whatever the length.
  std::uint32_t value = 0;
  for (; at < text.size() && isDigit(text[at]); ++at)
    value = (value * 10 + static_cast<std::uint32_t>(text[at] - '0')) % COUNT_MODULUS;
  // A value of 0 gives 65536 here, which the second remainder brings back to 0; 1 gives 65535.
  if (negative) value = (COUNT_MODULUS - value) % COUNT_MODULUS;
  return static_cast<std::uint16_t>(value);
}

bool isPlainCount(std::string_view text) {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Leaving at once keeps the next step at 655359 or less, so no length of text can overflow.
    if (value >= COUNT_MODULUS) return false;
  }
  return true;
}
