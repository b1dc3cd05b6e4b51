/*
 * Holds the wording of failures that decoders share, and the process-wide memory limit that the
 * too-large message quotes.
 */
#include "picture/picture_decoder.h"

#include <cstring>

Refusal readErrorRefusal(const std::string& name, int error) {
  return {RefusalKind::ReadError, "could not read " + name + ": " + std::strerror(error)};
}

void throwOutOfMemory(const std::string& name) {
  throw OutOfMemory("there is not enough memory to read " + name);
}

namespace {
// One value for the whole process, without locking: set it before decoding starts on other
// threads.
std::uint64_t memoryLimit = DECODING_MEMORY_LIMIT_BYTES;
}

std::uint64_t decodingMemoryLimit() { return memoryLimit; }
void setDecodingMemoryLimit(std::uint64_t bytes) { memoryLimit = bytes; }

Refusal tooLargeToDecodeRefusal(const std::string& name, const std::string& kind,
                                std::uint64_t width, std::uint64_t height) {
  // Rounded down to whole MiB, then shown in GiB only when that is exact: 1 << 30 bytes gives 1024
  // and "1 GiB", while 1536 stays "1536 MiB".
  const std::uint64_t mebibytes = memoryLimit >> 20;
  const std::string limit = mebibytes >= 1024 && mebibytes % 1024 == 0
                                ? std::to_string(mebibytes / 1024) + " GiB"
                                : std::to_string(mebibytes) + " MiB";
  return {RefusalKind::Unreadable, name + " cannot be read: " + kind + " of " +
                                       std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels needs more than " + limit + " to decode"};
}
