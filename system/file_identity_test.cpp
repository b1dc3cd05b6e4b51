#include "system/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Where a write lands, for names spelt through every kind of link.
TEST(LandingPath, FollowsLinksDanglingOnesAndLinkedDirectories) {
  ScratchDirectory dir;
  // Landings are real paths, so the expected ones must start from the scratch directory's own real
  // path, in case a link leads to it.
  const std::string real = fs::canonical(dir.path()).string();
  fs::create_directory(dir / "frames");
  writeFile(dir / "frames" / "walk005.tga", {1});
  fs::create_symlink("frames/walk005.tga", dir / "link");
  fs::create_symlink("walk007.tga", dir / "frames" / "dangling");
  fs::create_symlink(".", dir / "frames" / "here");
  fs::create_symlink("frames", dir / "linkdir");
  // Takes two rounds: linkdir/here resolves to frames, where the leaf "dangling" is a link again,
  // and its target walk007.tga counts from frames.
  fs::create_symlink("linkdir/here/dangling", dir / "chain");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string name, landing;
  };
  const Case cases[] = {
      {"plain.dat", real + "/plain.dat"},
      {"link", real + "/frames/walk005.tga"},
      {"frames/dangling", real + "/frames/walk007.tga"},
      {"frames/here/walk004.tga", real + "/frames/walk004.tga"},
      {"linkdir/walk005.tga", real + "/frames/walk005.tga"},
      {"chain", real + "/frames/walk007.tga"},  // a relative link inside a linked directory
      {"./frames/../link", real + "/frames/walk005.tga"},
      {"frames", real + "/frames"},
      {"frames/here/..", real},
  };
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  for (const Case& c : cases) {
    // An absolute spelling must land in the same place as the relative one.
    for (const std::string& name : {c.name, real + "/" + c.name}) {
      const SystemCall<std::string> landed = landingPath(name);
      EXPECT_EQ(landed.error, 0) << name;
      EXPECT_EQ(*landed, c.landing) << name;
    }
  }
  // The working directory belongs to the whole process, so later tests would inherit the change.
  fs::current_path(previous);
}

// A name the kernel cannot create a file under has no landing: ".." is
// walked through what is there, never dropped on paper with the folder
// before it.
TEST(LandingPath, FailsWhereCreatingTheFileWouldFail) {
  ScratchDirectory dir;
  writeFile(dir / "walk005.tga", {1});
  fs::create_directory(dir / "sub");
  fs::create_symlink("..", dir / "sub" / "up");
  // The link can be read, but its target passes through a missing folder. Shortened on paper it
  // would be walk005.tga, which exists.
  fs::create_symlink("nodir/../walk005.tga", dir / "dangling.wav");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"nosuchdir/../walk005.tga", ENOENT},
      {"nosuchdir/../elsewhere.wav", ENOENT},
      {"dangling.wav", ENOENT},
      {"sub/up/x/../walk005.tga", ENOENT},
      {"walk005.tga/../x.wav", ENOTDIR},
      {"nosuchdir/..", ENOENT},
      {"loop", ELOOP},
      {"", ENOENT},
  };
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  for (const Case& c : cases) {
    // Both calls are checked because landingPath() has to hand on the errno of landing()
    // unchanged.
    EXPECT_EQ(landing(c.name).error, c.error) << c.name;
    EXPECT_EQ(landingPath(c.name).error, c.error) << c.name;
  }
  fs::current_path(previous);
}

// One file however it is reached; names of files not yet made are one
// place only in one directory under one name.
// A link of /proc is followed to the name it shows only while that name
// leads to the file the kernel reaches; otherwise (a pipe, a file removed)
// the kernel alone resolves it, and the landing says so.
TEST(Landing, ALinkOfProcIsFollowedOnlyToTheSameFile) {
  ScratchDirectory dir;
  const std::string real = fs::canonical(dir.path()).string();
  writeFile(dir / "open.dat", {1});
  const int file = ::open((dir / "open.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string ofFile = "/proc/self/fd/" + std::to_string(file);
  const std::string ofPipe = "/dev/fd/" + std::to_string(ends[1]);

  SystemCall<Landing> named = landing(ofFile);
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->kernelResolved);
  EXPECT_EQ(named->path, real + "/open.dat");

  SystemCall<Landing> pipe = landing(ofPipe);
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(pipe->kernelResolved);
  EXPECT_EQ(pipe->file, fileIdentity(ends[1]));

  // The kernel follows the file's renames; once it is removed, the name
  // shown ("… (deleted)") may lead to another file.
  fs::rename(dir / "open.dat", dir / "moved.dat");
  SystemCall<Landing> moved = landing(ofFile);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->kernelResolved);
  EXPECT_EQ(moved->path, real + "/moved.dat");
  fs::remove(dir / "moved.dat");
  writeFile(dir / "moved.dat (deleted)", {2});
  SystemCall<Landing> removed = landing(ofFile);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->kernelResolved);
  EXPECT_EQ(removed->file, fileIdentity(file));
  for (int fd : {file, ends[0], ends[1]}) ::close(fd);
}

// One file however it is reached; names of files not yet made are one
// place only in one directory under one name.
TEST(SameLanding, ComparesWhereTheKernelLands) {
  ScratchDirectory dir;
  writeFile(dir / "f000.png", {1});
  fs::create_hard_link(dir / "f000.png", dir / "hard.png");
  fs::create_symlink("f000.png", dir / "soft.png");
  fs::create_symlink("f009.png", dir / "dangling.png");
  fs::create_directory(dir / "sub");
  fs::create_symlink("..", dir / "sub" / "up");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // A name without a landing also makes this false, so a true result proves that both names
  // resolved.
  const auto same = [](const std::string& a, const std::string& b) {
    const SystemCall<Landing> first = landing(a);
    const SystemCall<Landing> second = landing(b);
    return first && second && sameLanding(*first, *second);
  };
  // Hard links have different leaves, so only the file's identity can make these two equal.
  EXPECT_TRUE(same("f000.png", "hard.png"));
  EXPECT_TRUE(same("f000.png", "soft.png"));
  EXPECT_TRUE(same("f009.png", "dangling.png"));
  // Neither name has a file yet; "sub/up" leads back to the scratch directory, so directory and
  // leaf both agree.
  EXPECT_TRUE(same("f009.png", "sub/up/f009.png"));
  EXPECT_TRUE(same("f000.png", "sub/../f000.png"));
  EXPECT_FALSE(same("f000.png", "f001.png"));
  EXPECT_FALSE(same("f008.png", "f009.png"));
  EXPECT_FALSE(same("f009.png", "sub/f009.png"));
  fs::current_path(previous);
}

// Only the bare "-" is special: "./-" is looked up as an ordinary file name. The /dev and /proc
// names match by identity, which needs descriptor 1 to be open.
TEST(NamesStandardOutput, DashAndNamesOfDescriptorOne) {
  EXPECT_TRUE(namesStandardOutput("-"));
  EXPECT_TRUE(namesStandardOutput("/dev/stdout"));
  EXPECT_TRUE(namesStandardOutput("/proc/self/fd/1"));
  EXPECT_FALSE(namesStandardOutput("./-"));
  EXPECT_FALSE(namesStandardOutput("/"));
  EXPECT_EQ(outputIdentity("-"), fileIdentity(STDOUT_FILENO));
}

// A held directory is the one the name reached: a file is made, looked at,
// renamed and removed in it after the folder is moved and its old name
// taken by another.
TEST(HoldLanding, TheCallsInsideItFollowTheDirectoryNotItsName) {
  ScratchDirectory dir;
  fs::create_directory(dir / "frames");
  SystemCall<HeldLanding> held = holdLanding((dir / "frames" / "out.png").string());
  ASSERT_TRUE(held) << held.error;
  EXPECT_EQ(held->landing.leaf, "out.png");
  EXPECT_FALSE(held->landing.file);
  fs::rename(dir / "frames", dir / "moved");
  fs::create_directory(dir / "frames");
  const int directory = held->directory->descriptor();
  std::string name = ".out.png.XXXXXX";
  const SystemCall<int> made = makeUniqueFileAt(directory, name, O_CLOEXEC);
  ASSERT_TRUE(made) << made.error;
  EXPECT_NE(name, ".out.png.XXXXXX");
  EXPECT_EQ(name.substr(0, 9), ".out.png.");
  EXPECT_EQ(fileStatus(*made)->st_mode & 07777, 0600u);
  std::string again = ".out.png.XXXXXX";
  const SystemCall<int> other = makeUniqueFileAt(directory, again, O_CLOEXEC);
  ASSERT_TRUE(other);
  EXPECT_NE(again, name);
  EXPECT_EQ(renameAt(directory, name, "out.png"), 0);
  EXPECT_EQ(identityAt(*held->directory, "out.png"), fileIdentity(*made));
  EXPECT_TRUE(fs::exists(dir / "moved" / "out.png"));
  EXPECT_FALSE(fs::exists(dir / "frames" / "out.png"));
  EXPECT_EQ(removeAt(directory, again), 0);
  EXPECT_EQ(removeAt(directory, again), ENOENT);
  EXPECT_EQ(statusAt(directory, again, false).error, ENOENT);
  closeDescriptor(*made);
  closeDescriptor(*other);
}

// Two stamps of one file are equal until its contents or its status
// change; sameContents overlooks a link made to it.
TEST(FileStamp, ChangesWithTheFile) {
  ScratchDirectory dir;
  writeFile(dir / "f", {1, 2, 3});
  const SystemCall<int> opened = openRetrying((dir / "f").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(opened);
  const std::optional<FileStamp> first = fileStamp(*opened);
  ASSERT_TRUE(first);
  EXPECT_EQ(fileStamp(*opened), first);
  fs::create_hard_link(dir / "f", dir / "g");
  const std::optional<FileStamp> linked = fileStamp(*opened);
  EXPECT_TRUE(linked->sameContents(*first));
  // Longer: a write within the clock's tick may keep the times.
  ASSERT_EQ(seekTo(*opened, 3), 0);
  ASSERT_EQ(writeAll(*opened, "x"), 0);
  const std::optional<FileStamp> written = fileStamp(*opened);
  EXPECT_FALSE(written->sameContents(*first));
  EXPECT_NE(written, first);
  closeDescriptor(*opened);
}

}  // namespace
