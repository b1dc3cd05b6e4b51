/*
 * Derives a name pattern from a leaf and a length limit, and judges from two already filled stat
 * structures whether a rename is barred; neither function touches the file system.
 */
#include "output/output_target.h"

#include <string_view>

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".";
constexpr std::string_view TEMPORARY_SUFFIX = ".XXXXXX";

}  // namespace

std::string temporaryName(const std::string& leaf, std::size_t nameLimit) {
  std::string base = leaf;
  const std::size_t frame = TEMPORARY_PREFIX.size() + TEMPORARY_SUFFIX.size();
  // The guard keeps the unsigned subtraction from wrapping; a limit of 255 leaves 247 bytes for
  // the leaf.
  const std::size_t room = nameLimit > frame ? nameLimit - frame : 0;
  if (base.size() > room) {
    std::size_t cut = room;
    // Bytes 10xxxxxx continue a UTF-8 character; cut before its first byte.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return std::string(TEMPORARY_PREFIX) + base + std::string(TEMPORARY_SUFFIX);
}

bool stickyForbidsRename(const struct stat& directory, const struct stat& target, uid_t runner) {
  return (directory.st_mode & S_ISVTX) != 0 && runner != directory.st_uid &&
         runner != target.st_uid;
}
