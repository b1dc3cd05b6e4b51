#include "picsound/conversion_hint.h"

#include <string_view>

namespace {

bool isPlainShellCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
}

// `name` as convert's argument: a name starting with "-" would be taken for
// an option.
std::string commandArgument(const std::string& name) {
  return shellWord(name.starts_with('-') ? "./" + name : name);
}

}  // namespace

std::string pngNameFor(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // A dot that leads the file name (a hidden file) or lies in a directory's
  // name starts no extension.
  const bool hasExtension = dot != std::string::npos && dot > fileStart;
  return (hasExtension ? name.substr(0, dot) : name) + ".png";
}

std::string shellWord(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) plain = plain && isPlainShellCharacter(c);
  if (plain) return word;
  // Inside single quotes only a single quote is special: it ends the quotes,
  // is given escaped, and the quotes start again.
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string conversionHint(const std::string& name, FileFormat format) {
  return name + " is a " + std::string(fileFormatName(format)) +
         " picture; picsound reads TGA, PNG, BMP, JPEG, WebP and GIF pictures: convert " +
         commandArgument(name) + " " + commandArgument(pngNameFor(name));
}

std::string standardInputConversionHint(FileFormat format) {
  return "standard input is a " + std::string(fileFormatName(format)) +
         " picture; picsound reads TGA, PNG, BMP, JPEG, WebP and GIF pictures: convert - png:-";
}
