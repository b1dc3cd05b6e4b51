// The hidden temporary name beside an output, and whether the sticky bit
// lets it be renamed over its target.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "system/file_identity.h"

// The pattern for mkstemp of the hidden temporary file beside `path`,
// ".NAME.XXXXXX" in the same directory, with NAME cut short (never inside a
// UTF-8 character) so that the whole name fits the directory's limit on
// name length.
std::string temporaryPattern(const std::string& path);

// True when the sticky bit of `directory` forbids `runner` to rename over
// `target` there: the runner owns neither the directory nor the target.
bool stickyForbidsRename(const struct stat& directory, const struct stat& target, uid_t runner);
