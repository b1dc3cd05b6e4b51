/*
 * Counts frames by rewriting the three characters before the first "." of a name's file-name part.
 * checkFrameTemplate and frameFileName work as a pair: the check tries beforehand the same
 * additions, place by place, that the naming later makes, so a change to one has to be matched in
 * the other. Both take the carrying path when countsInDigits holds and the raising of single
 * character codes otherwise. No state is kept; each call finds the counted characters again from
 * the name it is given.
 */
#include "animation/frame_names.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Tied to PLACE_DIVISOR, which needs one power of ten per place, and to FRAME_NAME_PERIOD, which
// is ten to this power.
constexpr std::size_t COUNTED_CHARACTERS = 3;
constexpr unsigned CHARACTER_CODES = 256;

// For a name ending in "/" this is the length of the name, so a search from here finds no dot.
std::size_t fileNameStart(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Index of the first "." of the file-name part; nullopt when there is none.
std::optional<std::size_t> firstDotOfFileName(const std::string& name) {
  std::size_t dot = name.find('.', fileNameStart(name));
  if (dot == std::string::npos) return std::nullopt;
  return dot;
}

// Divides a frame number down to the digit for the character `place`
// positions before the first "." (place 1 takes the units).
constexpr std::array<std::uint32_t, COUNTED_CHARACTERS + 1> PLACE_DIVISOR = {0, 1, 10, 100};

// `place` must be 1 to 3: entry 0 of the divisors is zero and would divide by zero. Higher digits
// drop out, so frame 1042 at place 3 gives 1042 / 100 % 10 = 0.
unsigned digitFor(std::uint32_t frame, std::size_t place) {
  return frame / PLACE_DIVISOR[place] % 10;
}

std::string describe(unsigned code) {
  // The caller raises the digit by one at a time and stops at the first unusable code, so the only
  // code this high that arrives is 256, which becomes zero in a byte.
  if (code >= CHARACTER_CODES) return "a NUL byte (past byte 0xFF)";
  if (code >= 0x20 && code < 0x7F) return std::string("\"") + static_cast<char>(code) + "\"";
  constexpr char HEX[] = "0123456789ABCDEF";
  return std::string("byte 0x") + HEX[code >> 4] + HEX[code & 0xF];
}

}  // namespace

Done checkFrameTemplate(const std::string& templateName, std::uint32_t frames,
                        std::string_view example) {
  const auto unusable = [](std::string sentence) {
    return Refusal{RefusalKind::UnusableName, std::move(sentence)};
  };
  const std::string quoted = "the template name \"" + templateName + "\"";
  const std::string asIn = " (as in " + std::string(example) + ")";
  std::optional<std::size_t> dot = firstDotOfFileName(templateName);
  if (!dot)
    return unusable(
        quoted +
        " has no \".\" in its file name; the frames are numbered in the three characters "
        "before it" +
        asIn);
  // The dot was searched for from the start of the file name, so this subtraction cannot wrap.
  if (*dot - fileNameStart(templateName) < COUNTED_CHARACTERS)
    return unusable(quoted +
                    " has fewer than three characters before the first \".\" of its file name; the "
                    "frames are numbered in those three" +
                    asIn);
  // Comes after the two refusals, so a template without room to count is refused even for no
  // frames. It also keeps `frames - 1` below from wrapping.
  if (frames == 0 || countsInDigits(templateName)) return {};

  // A place gets every digit from 0 up to the largest one this run reaches.
  const std::uint32_t last = frames - 1;
  for (std::size_t place = 1; place <= COUNTED_CHARACTERS; ++place) {
    // Read as unsigned, so that byte 0xF7 is 247 and not negative where char is signed; 247 + 9
    // then reaches 256 and is caught.
    const unsigned original = static_cast<unsigned char>(templateName[*dot - place]);
    // With 11 frames the last is 10: the units reach 9, the tens 10 / 10 = 1 and the hundreds 0.
    // "walk0-0.tga" is therefore refused at the tens, where "-" + 1 is ".".
    const unsigned largestDigit = std::min<std::uint32_t>(last / PLACE_DIVISOR[place], 9);
    for (unsigned digit = 1; digit <= largestDigit; ++digit) {
      const unsigned code = original + digit;
      if (code < CHARACTER_CODES && code != '.' && code != '/') continue;
      return unusable(quoted + " cannot number " + std::to_string(frames) +
                      " frames: counting turns its " + describe(original) + " into " +
                      describe(code) + "; use digits before the first \".\"" + asIn);
    }
  }
  return {};
}

std::string frameFileName(const std::string& templateName, std::uint32_t frame) {
  std::string name = templateName;
  std::optional<std::size_t> dot = firstDotOfFileName(name);
  if (!dot || *dot - fileNameStart(name) < COUNTED_CHARACTERS) return name;
  if (countsInDigits(name)) {
    std::uint32_t number = 0;
    for (std::size_t at = *dot - COUNTED_CHARACTERS; at < *dot; ++at)
      number = number * 10 + static_cast<std::uint32_t>(name[at] - '0');
    // Reducing the frame first keeps the sum at 1998 or less, whatever the frame. Template number
    // 195 with frame 65535 gives (195 + 535) % 1000 = 730.
    number = (number + frame % FRAME_NAME_PERIOD) % FRAME_NAME_PERIOD;
    for (std::size_t place = 1; place <= COUNTED_CHARACTERS; ++place)
      name[*dot - place] = static_cast<char>('0' + digitFor(number, place));
    return name;
  }
  // Other character codes are raised one by one, with no carry between places.
  for (std::size_t place = 1; place <= COUNTED_CHARACTERS; ++place) {
    char& c = name[*dot - place];
    // A sum of 256 would be cut to a NUL byte here; checkFrameTemplate refuses templates that
    // reach it.
    c = static_cast<char>(static_cast<unsigned char>(c) + digitFor(frame, place));
  }
  return name;
}

std::string countedCharacters(const std::string& name) {
  std::optional<std::size_t> dot = firstDotOfFileName(name);
  if (!dot || *dot - fileNameStart(name) < COUNTED_CHARACTERS) return {};
  return name.substr(*dot - COUNTED_CHARACTERS, COUNTED_CHARACTERS);
}

bool countsInDigits(const std::string& name) {
  const std::string counted = countedCharacters(name);
  // The test for empty is needed because all_of is true for an empty range.
  return !counted.empty() &&
         std::all_of(counted.begin(), counted.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> firstFrameCountedInNonDigits(const std::string& templateName,
                                                          std::uint32_t frames) {
  const std::string counted = countedCharacters(templateName);
  // Digit templates must leave here: the loop below adds without carry and would report "001" at
  // frame 9 as ":", although that name is counted as "010".
  if (counted.empty() || countsInDigits(templateName)) return std::nullopt;
  // Names repeat after a period, so the first period holds every name.
  const std::uint32_t names = std::min(frames, FRAME_NAME_PERIOD);
  for (std::uint32_t frame = 0; frame < names; ++frame)
    for (std::size_t place = 1; place <= COUNTED_CHARACTERS; ++place) {
      // `counted` runs from hundreds to units, so place 1 reads its last character. Frame 0 adds
      // nothing: for "al9" the "9" passes and the "l" returns 0.
      const unsigned code =
          static_cast<unsigned char>(counted[COUNTED_CHARACTERS - place]) + digitFor(frame, place);
      if (code < '0' || code > '9') return frame;
    }
  return std::nullopt;
}
