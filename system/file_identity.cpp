/*
 * Turns names and descriptors into device and inode pairs, and walks a name link by link to the
 * place a write would reach. Each pass of the walk splits off the last component, lets realpath()
 * resolve the directory before it, and either stops there or restarts from the target of the link
 * it found. Holding a landing then opens that directory and looks the leaf up again through the
 * descriptor, since the tree may have changed after the walk. System call failures travel back as
 * errno values in SystemCall, or as nullopt where the reason is not needed.
 */
#include "system/file_identity.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Counts only links in the last component; those among the directories are left to realpath(). A
// name that passes through 40 such links still lands on the final pass of the loop, and a 41st
// gives ELOOP.
constexpr int MAX_SYMLINK_HOPS = 40;

// The f_type of /proc, whose links the kernel makes and resolves itself.
constexpr long PROC_FILE_SYSTEM = 0x9fa0;

// A failed statfs() counts as not being on /proc, so the link is then followed by its text like an
// ordinary one.
bool onProcFileSystem(const std::string& directory) {
  struct statfs system {};
  return ::statfs(directory.c_str(), &system) == 0 && system.f_type == PROC_FILE_SYSTEM;
}

SystemCall<std::string> realDirectory(const std::string& directory) {
  // Given a null buffer, realpath() allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(directory.c_str(), nullptr),
                                                   &std::free);
  if (!real) return failedCall<std::string>(errno);
  return {std::string(real.get())};
}

// fileIdentity(path), or the errno of its stat.
SystemCall<FileIdentity> identityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return failedCall<FileIdentity>(errno);
  return {FileIdentity{status.st_dev, status.st_ino}};
}

}  // namespace

std::string joinedPath(const std::string& directory, const std::string& leaf) {
  // The root already ends in a slash: "/" and "a" give "/a", not "//a".
  return directory == "/" ? "/" + leaf : directory + "/" + leaf;
}

std::optional<FileIdentity> fileIdentity(const std::string& name) {
  return identityOf(name).ifOk();
}

std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

bool FileStamp::operator==(const FileStamp& other) const {
  return identity == other.identity && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool FileStamp::sameContents(const FileStamp& other) const {
  return identity == other.identity && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<FileStamp> fileStamp(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileStamp{{status.st_dev, status.st_ino}, status.st_size, status.st_mtim, status.st_ctim};
}

bool namesStandardOutput(const std::string& name) {
  // F_GETFD succeeds on any open descriptor, so this only asks whether descriptor 1 is open.
  if (name == "-") return ::fcntl(STDOUT_FILENO, F_GETFD) >= 0;
  const std::optional<FileIdentity> standardOutput = fileIdentity(STDOUT_FILENO);
  // The first test matters: two empty optionals compare equal, so with descriptor 1 closed a name
  // that does not exist would otherwise pass for standard output.
  return standardOutput && fileIdentity(name) == standardOutput;
}

std::optional<FileIdentity> outputIdentity(const std::string& name) {
  return namesStandardOutput(name) ? fileIdentity(STDOUT_FILENO) : fileIdentity(name);
}

SystemCall<Landing> landing(const std::string& name) {
  if (name.empty()) return failedCall<Landing>(ENOENT);
  std::string path = name;
  for (int hop = 0; hop <= MAX_SYMLINK_HOPS; ++hop) {
    const std::string leaf = baseNameOf(path);
    // An empty leaf comes from a trailing slash, as in "frames/".
    if (leaf.empty() || leaf == "." || leaf == "..") {
      // A directory itself: nothing is created under this name.
      const SystemCall<std::string> real = realDirectory(path);
      if (!real) return failedCall<Landing>(real.error);
      const SystemCall<FileIdentity> identity = identityOf(*real);
      if (!identity) return failedCall<Landing>(identity.error);
      return {Landing{*real, *identity, "", *identity, false}};
    }
    // realpath() walks the directories as the kernel does, so a ".." after
    // a folder that does not exist fails here as creating the file would.
    const SystemCall<std::string> directory = realDirectory(directoryOf(path));
    if (!directory) return failedCall<Landing>(directory.error);
    const std::string candidate = joinedPath(*directory, leaf);
    struct stat status {};
    // A failed lstat() is not an error here: a file yet to be created lands at this candidate,
    // with `file` empty.
    if (::lstat(candidate.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      const SystemCall<FileIdentity> identity = identityOf(*directory);
      if (!identity) return failedCall<Landing>(identity.error);
      return {Landing{candidate, *identity, leaf, fileIdentity(candidate), false}};
    }
    std::vector<char> link(PATH_MAX + 1);
    // readlink() adds no terminating null, so the string below is built from the returned length.
    const ssize_t length = ::readlink(candidate.c_str(), link.data(), link.size() - 1);
    if (length < 0) return failedCall<Landing>(errno);
    const std::string points(link.data(), static_cast<std::size_t>(length));
    // A link of /proc shows a name ("pipe:[…]", a path of a file since
    // removed or replaced) that may not lead where the kernel goes: it is
    // followed as a name only when that name leads to the same file.
    if (onProcFileSystem(*directory)) {
      // stat() goes through the link as the kernel does, which gives the file to compare with the
      // one the shown name leads to.
      const std::optional<FileIdentity> reached = fileIdentity(candidate);
      if (!reached || points.empty() || points[0] != '/' || fileIdentity(points) != reached) {
        const SystemCall<FileIdentity> identity = identityOf(*directory);
        if (!identity) return failedCall<Landing>(identity.error);
        return {Landing{candidate, *identity, leaf, reached, true}};
      }
    }
    // A relative target starts from the real directory of the link, not from the spelling that led
    // there. If /r/linkdir leads to /r/frames, and dangling in it points to "walk007.tga", then
    // /r/linkdir/dangling continues as /r/frames/walk007.tga.
    path = !points.empty() && points[0] == '/' ? points : joinedPath(*directory, points);
  }
  return failedCall<Landing>(ELOOP);
}

HeldDirectory::~HeldDirectory() {
  if (fd_ >= 0) closeDescriptor(fd_);
}

SystemCall<HeldLanding> holdLanding(
    const std::string& name, std::span<const std::shared_ptr<const HeldDirectory>> neighbours) {
  SystemCall<Landing> landed = landing(name);
  if (!landed) return failedCall<HeldLanding>(landed.error);
  return holdLanding(std::move(*landed), neighbours);
}

SystemCall<HeldLanding> holdLanding(
    Landing landed, std::span<const std::shared_ptr<const HeldDirectory>> neighbours) {
  HeldLanding held{std::move(landed), nullptr};
  Landing& found = held.landing;
  // With an empty leaf the path is itself the directory to hold; taking its parent would hold the
  // wrong one.
  const std::string directory = found.leaf.empty() ? found.path : directoryOf(found.path);
  // O_PATH needs no read permission on the directory, and O_DIRECTORY makes the open fail if
  // something else has taken its name since the walk.
  const SystemCall<int> opened = openRetrying(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!opened) return failedCall<HeldLanding>(opened.error);
  // What the held directory holds is what counts from now on.
  const std::optional<FileIdentity> identity = fileIdentity(opened.value);
  if (!identity) {
    // No HeldDirectory owns the descriptor yet, so it has to be closed by hand on this path.
    closeDescriptor(opened.value);
    return failedCall<HeldLanding>(EBADF);
  }
  auto own = std::make_shared<const HeldDirectory>(opened.value, *identity);
  found.directory = *identity;
  if (!found.leaf.empty()) {
    struct stat status {};
    // A kernel-resolved leaf is itself a link, so it must be followed to reach the pipe or removed
    // file behind it; without following, the test below would report no file.
    const int follow = found.kernelResolved ? 0 : AT_SYMLINK_NOFOLLOW;
    // A link there now was made after the walk: it is not followed, and
    // the file it is counts as none.
    const bool there = ::fstatat(opened.value, found.leaf.c_str(), &status, follow) == 0 &&
                       !S_ISLNK(status.st_mode);
    found.file = there ? std::optional(FileIdentity{status.st_dev, status.st_ino}) : std::nullopt;
  }
  held.directory = std::move(own);
  for (const std::shared_ptr<const HeldDirectory>& neighbour : neighbours)
    if (neighbour && neighbour->identity() == *identity) {
      // Replacing the pointer drops the last reference to the new HeldDirectory, whose destructor
      // closes the extra descriptor. Equal identities do mean one directory, because an inode held
      // open cannot have its number reused.
      held.directory = neighbour;
      break;
    }
  return {std::move(held)};
}

std::optional<FileIdentity> identityAt(const HeldDirectory& directory, const std::string& leaf) {
  const SystemCall<struct stat> status = statusAt(directory.descriptor(), leaf, false);
  if (!status) return std::nullopt;
  return FileIdentity{status->st_dev, status->st_ino};
}

SystemCall<std::string> landingPath(const std::string& name) {
  SystemCall<Landing> landed = landing(name);
  if (!landed) return failedCall<std::string>(landed.error);
  return {std::move(landed->path)};
}

bool sameLanding(const Landing& a, const Landing& b) {
  // When only one side has a file the optionals differ, so the answer is false without looking at
  // the names. Directory and leaf decide only when both files are absent.
  if (a.file || b.file) return a.file == b.file;
  return a.directory == b.directory && a.leaf == b.leaf;
}

std::string directoryOf(const std::string& path) {
  // "a/b" gives "a", "/a" gives "/", and "a" gives ".". A trailing slash counts as the separator:
  // "a/" gives "a" here and an empty name from baseNameOf(), which landing() takes as naming a
  // directory.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
