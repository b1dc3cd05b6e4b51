// Fuzzes anipack's count conversion and frame naming.
//
// The input is two bytes of a frame count (little-endian), then a template
// name ended by a NUL byte (which no argument can hold), then the text of a
// count. Every accepted template must give each frame of the run its own
// name that differs from the template only in the three counted characters;
// every refused one must have a frame that would need a ".", a "/" or a
// character past byte 0xFF there. Three digits count with carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "animation/frame_names.h"
#include "anipack/counts.h"
#include "fuzz_input.h"
#include "tool/text.h"

namespace {

constexpr std::uint32_t COUNT_MODULUS = 65536;
constexpr std::size_t COUNTED_CHARACTERS = 3;

void checkCount(const std::string& text) {
  const std::uint16_t value = countValue(text);
  require(countValue(" \t\n\v\f\r" + text) == value, "leading white space is skipped");
  if (!text.empty() && isDigit(text[0])) {
    require(countValue("+" + text) == value, "a plus sign changes nothing");
    require(countValue("-" + text) == (COUNT_MODULUS - value) % COUNT_MODULUS,
            "a minus sign negates modulo 65536");
    require(countValue(text + "x9") == value, "the digits end at the first other character");
    std::uint32_t reference = 0;
    for (std::size_t at = 0; at < text.size() && isDigit(text[at]); ++at)
      reference = (reference * 10 + static_cast<std::uint32_t>(text[at] - '0')) % COUNT_MODULUS;
    require(value == reference, "digits count modulo 65536");
  } else if (text.empty() || (!isDigit(text[0]) && text[0] != '+' && text[0] != '-' &&
                              text[0] != ' ' && (text[0] < '\t' || text[0] > '\r'))) {
    require(value == 0, "text that starts with no number counts 0");
  }
  if (isPlainCount(text)) {
    require(!text.empty() && std::all_of(text.begin(), text.end(), isDigit),
            "a plain count is nothing but digits");
    std::uint64_t exact = 0;
    for (char c : text) exact = std::min<std::uint64_t>(exact * 10 + (c - '0'), COUNT_MODULUS);
    require(exact < COUNT_MODULUS && value == exact, "a plain count is its own value");
  }
}

void checkNames(const std::string& templateName, std::uint32_t frames) {
  const std::size_t fileNameStart = templateName.rfind('/') + 1;  // 0 without a "/"
  const std::size_t dot = templateName.find('.', fileNameStart);
  const bool countable = dot != std::string::npos && dot - fileNameStart >= COUNTED_CHARACTERS;
  const std::uint32_t distinct = std::min(frames, FRAME_NAME_PERIOD);

  // Whether counting up to this run's last frame makes a counted character
  // one that would move the first "." or leave the file name.
  bool spoils = false;
  for (std::uint32_t i = 0; countable && i < distinct; ++i)
    for (std::size_t place = 1, divisor = 1; place <= COUNTED_CHARACTERS; ++place, divisor *= 10) {
      const unsigned code =
          static_cast<unsigned char>(templateName[dot - place]) + i / divisor % 10;
      spoils = spoils || code > 0xFF || code == '.' || code == '/';
    }
  const Done usable = checkFrameTemplate(templateName, frames);
  require(!usable == (!countable || spoils),
          "a template is refused exactly when it cannot number the run's frames");
  if (!usable) {
    require(usable.refusal().kind == RefusalKind::UnusableName &&
                usable.refusal().message.find(templateName) != std::string::npos,
            "a refusal names the template");
    return;
  }
  require(frameFileName(templateName, 0) == templateName, "frame 0 is the template");
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < distinct; ++i) {
    const std::string name = frameFileName(templateName, i);
    require(name.size() == templateName.size(), "a frame name is as long as the template");
    for (std::size_t at = 0; at < name.size(); ++at)
      if (at + COUNTED_CHARACTERS < dot || at >= dot)
        require(name[at] == templateName[at], "only the three counted characters change");
    require(name.find('.', fileNameStart) == dot && name.rfind('/') + 1 == fileNameStart,
            "the first \".\" and the last \"/\" stay where they were");
    require(names.insert(name).second, "every frame of a period has its own name");
    // Digits count with carry: the number they spell plus i, modulo 1000.
    if (countsInDigits(templateName)) {
      const auto spelled = [&](const std::string& of) {
        std::uint32_t number = 0;
        for (std::size_t at = dot - COUNTED_CHARACTERS; at < dot; ++at)
          number = number * 10 + static_cast<std::uint32_t>(of[at] - '0');
        return number;
      };
      require(spelled(name) == (spelled(templateName) + i) % FRAME_NAME_PERIOD,
              "digits count with carry");
    }
  }
  if (frames > FRAME_NAME_PERIOD)
    require(frameFileName(templateName, frames - 1) ==
                frameFileName(templateName, (frames - 1) % FRAME_NAME_PERIOD),
            "names repeat after a period");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  std::span<const std::uint8_t> data(bytes, size);
  const std::uint32_t frames = data[0] | (data[1] << 8);
  const std::vector<std::string> fields = splitAtNul(data.subspan(2), 2);
  checkNames(fields[0], frames);
  if (fields.size() > 1) checkCount(fields[1]);
  return 0;
}
