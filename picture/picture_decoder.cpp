/*
 * Builds the shared refusals as plain values for the caller to return; strerror supplies the
 * reason's text.
 */
#include "picture/picture_decoder.h"

#include <cstring>

Refusal readErrorRefusal(const std::string& name, int error) {
  return {RefusalKind::ReadError, "could not read " + name + ": " + std::strerror(error)};
}

Refusal outOfMemoryRefusal(const std::string& name) {
  return {RefusalKind::OutOfMemory, "there is not enough memory to read " + name};
}
