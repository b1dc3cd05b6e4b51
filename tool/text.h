// Reading the tools' own words: what counts as a digit or a space on a
// command line, whatever the locale says.
#pragma once

// True for '0'..'9' alone; false for EOF and any other character.
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

// True for the six characters the C locale's isspace() takes.
constexpr bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
