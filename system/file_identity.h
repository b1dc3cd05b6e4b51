// Which file a name leads to, as the kernel resolves it: file identities,
// standard output by its names, and where a write to a name lands.
//
// A write to a name lands where its symbolic links lead, even when the last
// one dangles (the file is then created there), inside directories the
// kernel walks, ".." included: never a name shortened on paper. Two names
// that land in one place are one output, however they are spelt; two names
// of one file (hard links) have one identity.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "system/system_io.h"

// Which file a name or descriptor leads to.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// What a file was when it was looked at: its identity, its size and the
// times of its last change of contents and of status, to the nanosecond. A
// file read twice is the same file, unchanged, when its stamps are equal.
struct FileStamp {
  FileIdentity identity;
  off_t size;
  struct timespec modified;
  struct timespec changed;
  bool operator==(const FileStamp& other) const;
  // The same contents as far as the stamps tell, whatever became of the
  // file's names (a link made or removed changes its status time).
  bool sameContents(const FileStamp& other) const;
};

// The stamp of the open descriptor `fd`; nullopt when it cannot be read.
std::optional<FileStamp> fileStamp(int fd);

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

// Where a write to a name lands, as the kernel resolves the name: the
// directory it reaches and the last name component there, and the file that
// is there now.
struct Landing {
  std::string path;  // absolute: the real directory and the last component
  FileIdentity directory;
  std::string leaf;  // empty when the name is a directory itself
  std::optional<FileIdentity> file;
  // The last component is a link the kernel resolves by itself
  // (/proc/self/fd/N leading to a pipe, a socket or a file no name leads to
  // now): `file` is what it leads to, and only an open of it reaches that.
  bool kernelResolved = false;
};

// Where a write to `name` lands: every symbolic link followed (a dangling
// one to where it points), every directory resolved by the kernel, `..`
// included, never on paper; a link the kernel makes (in /proc) is followed
// only to the name it shows when that name still leads to the same file.
// Gives the errno of the way where creating the
// file would fail on it: a directory that does not exist or is not a
// directory (ENOENT, ENOTDIR; ENOENT for an empty name), a loop of links
// (ELOOP), a link that cannot be read.
SystemCall<Landing> landing(const std::string& name);

// A directory held open through a path descriptor (O_PATH), so that names
// are found in the directory the kernel reached, whatever later becomes of
// the links and folders that led there.
class HeldDirectory {
 public:
  HeldDirectory(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  ~HeldDirectory();
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  int descriptor() const { return fd_; }
  const FileIdentity& identity() const { return identity_; }

 private:
  int fd_;
  FileIdentity identity_;
};

// A landing with its directory held open: from then on the file is found by
// that directory and the landing's leaf, never by the name again.
struct HeldLanding {
  Landing landing;  // its directory and file as the held descriptor finds them
  std::shared_ptr<const HeldDirectory> directory;
};

// Where a write to `name` lands, as landing() finds it, with the directory
// held open; the landing's file is what its leaf names in the held
// directory, a link there not followed (but for one the kernel resolves).
// A held directory of `neighbours` that is the same directory is shared
// instead of a descriptor of its own (many outputs, one directory). Gives
// the errno as landing() does, or that of opening the directory.
SystemCall<HeldLanding> holdLanding(
    const std::string& name, std::span<const std::shared_ptr<const HeldDirectory>> neighbours = {});

// As above, for the landing `landed` that landing() gave.
SystemCall<HeldLanding> holdLanding(
    Landing landed, std::span<const std::shared_ptr<const HeldDirectory>> neighbours = {});

// The identity of what `leaf` names in `directory` now, without following a
// link it is; nullopt when it names nothing.
std::optional<FileIdentity> identityAt(const HeldDirectory& directory, const std::string& leaf);

// The path of landing(name), or its errno.
SystemCall<std::string> landingPath(const std::string& name);

// True when writes to `a` and `b` land on one file: the same file (however
// it is linked), or, where there is none yet, the same name in the same
// directory.
bool sameLanding(const Landing& a, const Landing& b);

// The directory part of `path` ("." when it has none) and the part after the
// last "/".
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// `leaf` inside `directory`, with one "/" between them.
std::string joinedPath(const std::string& directory, const std::string& leaf);
