// The hidden temporary name beside an output, and whether the sticky bit
// lets it be renamed over its target.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "system/file_identity.h"

// The pattern of the name of the hidden temporary file beside the file
// `leaf`, ".LEAF.XXXXXX", with LEAF cut short (never inside a UTF-8
// character) so that the whole name fits `nameLimit`, the directory's limit
// on name length: a long name is never the reason no temporary file can be
// made.
std::string temporaryName(const std::string& leaf, std::size_t nameLimit);

// True when the sticky bit of `directory` forbids `runner` to rename over
// `target` there: the runner owns neither the directory nor the target.
bool stickyForbidsRename(const struct stat& directory, const struct stat& target, uid_t runner);
