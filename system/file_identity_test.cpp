/*
 * Checks name resolution against real links, directories and files made in a scratch directory.
 * The landing tests build a small tree, make it the working directory so that relative names can
 * be tried, and go back at the end. The last test compares names with the descriptor 1 of the test
 * process itself.
 */
#include "system/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_support.h"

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

}  // namespace
