// Where an output goes: which file a name leads to, whether it is standard
// output, where a write to it really lands, and the hidden temporary name
// beside it.
//
// A write to a name lands where its symbolic links lead, even when the last
// one dangles (the file is then created there), inside directories whose own
// links are resolved. Two names that land in one place are one output,
// however they are spelt; two names of one file (hard links) have one
// identity.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

// Which file a name or descriptor leads to.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `name` resolves to; nullopt when it does not exist.
std::optional<FileIdentity> fileIdentity(const std::string& name);

// The identity of an open descriptor; nullopt when it cannot be read.
std::optional<FileIdentity> fileIdentity(int fd);

// True when `name` means standard output: "-", or a name that opens the file
// descriptor 1 is open on (/dev/stdout, /proc/self/fd/1, the terminal's own
// name). False when descriptor 1 is closed.
bool namesStandardOutput(const std::string& name);

// The identity of what an output named `name` is written to: standard output's
// file for a name that means it, else the file `name` resolves to; nullopt
// when there is none yet.
std::optional<FileIdentity> outputIdentity(const std::string& name);

// The absolute path where a write to `name` lands: every symbolic link
// followed (a dangling one to where it points), every directory resolved. A
// name inside a directory that does not exist is made absolute and left as
// it is spelt. Returns nullopt with errno set on a loop of links or a link
// that cannot be read.
std::optional<std::string> landingPath(const std::string& name);

// The pattern for mkstemp of the hidden temporary file beside `path`,
// ".NAME.XXXXXX" in the same directory, with NAME cut short (never inside a
// UTF-8 character) so that the whole name fits the directory's limit on
// name length.
std::string temporaryPattern(const std::string& path);

// True when the sticky bit of `directory` forbids `runner` to rename over
// `target` there: the runner owns neither the directory nor the target.
bool stickyForbidsRename(const struct stat& directory, const struct stat& target, uid_t runner);

// The directory part of `path` ("." when it has none) and the part after the
// last "/".
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);
