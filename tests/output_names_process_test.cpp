// An output's name is resolved once, when the run checks it against the
// inputs, tested over the three programs: each run is held (by the preloaded
// library, failing_calls.cpp) right after the name is resolved or right
// after the temporary file is made, the test changes the links and files
// around it, and the run is let go. A link retargeted after the check
// changes nothing; a name that has come to lead to an input is refused, and
// the input is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gif_fixture.h"
#include "process.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// A small grey picture for picsound.
std::vector<std::uint8_t> soundPicture() {
  TgaFixture picture;
  picture.width = 40;
  picture.height = 8;
  const ColourMap grey = greyColours();
  picture.palette.assign(grey.begin(), grey.end());
  for (std::size_t i = 0; i < 40u * 8u; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(i * 13 % 256));
  return tgaFile(picture);
}

// A 160 × 100 palette picture for anipack, told apart by `seed`.
std::vector<std::uint8_t> framePicture(std::uint8_t seed) {
  TgaFixture picture;
  picture.width = 160;
  picture.height = 100;
  for (std::size_t c = 0; c < 256; ++c)
    picture.palette[c] = Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                                static_cast<std::uint8_t>(c * 3)};
  for (std::size_t i = 0; i < 16000; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(16 + (i * 7 + seed * 31) % 224));
  return tgaFile(picture);
}

// An animated GIF of two 160 × 100 frames.
std::vector<std::uint8_t> gifAnimation() {
  GifFixture gif;
  gif.width = 160;
  gif.height = 100;
  for (std::size_t c = 0; c < 4; ++c)
    gif.globalColours.push_back(Colour{static_cast<std::uint8_t>(c * 80), 0, 0});
  for (std::uint8_t seed = 0; seed < 2; ++seed) {
    GifImageFixture image;
    image.width = 160;
    image.height = 100;
    for (std::size_t i = 0; i < 16000; ++i)
      image.pixels.push_back(static_cast<std::uint8_t>((i / 40 + seed) % 4));
    gif.images.push_back(image);
  }
  return gifFile(gif);
}

// An animation file of `frames` frames.
std::vector<std::uint8_t> animation(std::size_t frames) {
  AnimationFixture fixture;
  fixture.startFrames = static_cast<std::uint16_t>(frames);
  for (std::size_t k = 0; k < frames; ++k)
    fixture.frames.push_back(std::vector<std::uint8_t>(16000, static_cast<std::uint8_t>(16 + k)));
  return animationFile(fixture);
}

void writeInputs(const ScratchDirectory& dir) {
  writeFile(dir / "pic.tga", soundPicture());
  writeFile(dir / "walk000.tga", framePicture(0));
  writeFile(dir / "walk001.tga", framePicture(1));
  writeFile(dir / "anim.gif", gifAnimation());
  writeFile(dir / "anim.dat", animation(4));
}

// Makes `name` in `dir` a symbolic link to `points`, in one rename, as
// `ln -sfn points t && mv -T t name` does.
void retarget(const ScratchDirectory& dir, const std::string& name, const std::string& points) {
  fs::remove(dir / ".retargeted");
  fs::create_symlink(points, dir / ".retargeted");
  fs::rename(dir / ".retargeted", dir / name);
}

// Makes `name` in `dir` another hard link of `input`, in one rename.
void linkInput(const ScratchDirectory& dir, const std::string& input, const std::string& name) {
  fs::remove(dir / ".linked");
  fs::create_hard_link(dir / input, dir / ".linked");
  fs::rename(dir / ".linked", dir / name);
}

bool startsWith(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  return bytes.size() >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

struct HeldCase {
  std::string what{};
  std::string program{};
  std::vector<std::string> arguments{};
  std::string redirections{};
  FailingCall heldCall{};
  std::function<void(const ScratchDirectory&)> before{};  // the files as the run starts
  std::function<void(const ScratchDirectory&)> whileHeld{};
  int exitStatus = 0;
  std::string lastLine{};  // of standard error; "" for none
  // Files that must hold, after the run, what the second file held before
  // it; and files that must now start as the output does (regular files,
  // not links).
  std::vector<std::pair<std::string, std::string>> unchanged{};
  std::vector<std::pair<std::string, std::string>> written{};
};

void check(const HeldCase& c) {
  SCOPED_TRACE(c.what);
  ScratchDirectory dir;
  writeInputs(dir);
  c.before(dir);
  std::vector<std::vector<std::uint8_t>> inputs;
  for (const auto& [name, before] : c.unchanged) inputs.push_back(readFile(dir / before));
  const ProgramResult r = runHeld({.program = c.program,
                                   .arguments = c.arguments,
                                   .workingDirectory = dir.path(),
                                   .redirections = c.redirections,
                                   .heldCall = c.heldCall},
                                  [&] { c.whileHeld(dir); });
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.standardError;
  if (!c.lastLine.empty()) {
    EXPECT_GE(r.standardError.size(), c.lastLine.size());
    EXPECT_EQ(r.standardError.substr(r.standardError.size() -
                                     std::min(r.standardError.size(), c.lastLine.size())),
              c.lastLine);
  }
  for (std::size_t k = 0; k < c.unchanged.size(); ++k)
    EXPECT_EQ(readFile(dir / c.unchanged[k].first), inputs[k]) << c.unchanged[k].first;
  for (const auto& [name, start] : c.written) {
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_TRUE(startsWith(readFile(dir / name), start)) << name;
  }
  for (const std::string& entry : dir.entries())
    EXPECT_FALSE(entry.size() > 1 && entry[0] == '.' && entry != ".retargeted" &&
                 entry != ".linked")
        << entry << " is left behind";
}

const std::string PNG_START = "\x89PNG";

// The reproductions, each held right after the output's names are
// resolved: the retargeted links lead to inputs, the output lands where the
// names led when they were checked.
TEST(OutputNames, ALinkRetargetedAfterTheCheckChangesNothing) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  const auto linkTo = [](const std::string& name, const std::string& points) {
    return [=](const ScratchDirectory& dir) { fs::create_symlink(points, dir / name); };
  };
  const auto unpackRetargets = [](const ScratchDirectory& dir) {
    retarget(dir, "f002.png", "anim.dat");
    retarget(dir, "f003.png", "f000.png");
  };
  const std::vector<HeldCase> cases = {
      {.what = "picsound",
       .program = PICSOUND_PATH,
       .arguments = {"--amplification=1", "pic.tga", "o.wav"},
       .heldCall = {"path-open", 1},
       .before = linkTo("o.wav", "x.wav"),
       .whileHeld = [](const ScratchDirectory& dir) { retarget(dir, "o.wav", "pic.tga"); },
       .unchanged = {{"pic.tga", "pic.tga"}},
       .written = {{"x.wav", "RIFF"}}},
      {.what = "anipack with TGA frames",
       .program = ANIPACK_PATH,
       .arguments = {"walk000.tga", "2", "0", "out.dat"},
       .heldCall = {"path-open", 1},
       .before = linkTo("out.dat", "new.dat"),
       .whileHeld = [](const ScratchDirectory& dir) { retarget(dir, "out.dat", "walk001.tga"); },
       .unchanged = {{"walk000.tga", "walk000.tga"}, {"walk001.tga", "walk001.tga"}},
       .written = {{"new.dat", "MURVO"}}},
      {.what = "anipack with a GIF and a shared palette",
       .program = ANIPACK_PATH,
       .arguments = {"--shared-palette", "anim.gif", "1", "0", "out.dat"},
       .heldCall = {"path-open", 1},
       .before = linkTo("out.dat", "elsewhere.dat"),
       .whileHeld = [](const ScratchDirectory& dir) { retarget(dir, "out.dat", "anim.gif"); },
       .unchanged = {{"anim.gif", "anim.gif"}},
       .written = {{"elsewhere.dat", "MURVO"}}},
      {.what = "aniunpack",
       .program = ANIUNPACK_PATH,
       .arguments = {"anim.dat", "f000.png"},
       .heldCall = {"path-open", 4},
       .before = linkTo("f002.png", "nothing.png"),
       .whileHeld = unpackRetargets,
       .unchanged = {{"anim.dat", "anim.dat"}},
       .written = {{"f000.png", PNG_START}, {"nothing.png", PNG_START}, {"f003.png", PNG_START}}},
      {.what = "aniunpack from standard input",
       .program = ANIUNPACK_PATH,
       .arguments = {"-", "f000.png"},
       .redirections = "<anim.dat",
       .heldCall = {"path-open", 4},
       .before = linkTo("f002.png", "nothing.png"),
       .whileHeld = unpackRetargets,
       .unchanged = {{"anim.dat", "anim.dat"}},
       .written = {{"f000.png", PNG_START}, {"nothing.png", PNG_START}, {"f003.png", PNG_START}}},
  };
  for (const HeldCase& c : cases) check(c);
}

// A name that has come to lead to an input by the time the output would
// replace it is refused with the status of an output that cannot be
// created, and every file is left as it was: held once the temporary file
// is made (for aniunpack, the last frame's), before the rename or before a
// frame written in place (it has another hard link) is opened.
TEST(OutputNames, ANameThatCameToLeadToAnInputIsRefused) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  const auto nothing = [](const ScratchDirectory&) {};
  const std::vector<HeldCase> cases = {
      {.what = "picsound, before the rename",
       .program = PICSOUND_PATH,
       .arguments = {"--amplification=1", "pic.tga", "o.wav"},
       .heldCall = {"create", 1},
       .before = [](const ScratchDirectory& dir) { fs::create_symlink("x.wav", dir / "o.wav"); },
       .whileHeld = [](const ScratchDirectory& dir) { linkInput(dir, "pic.tga", "x.wav"); },
       .exitStatus = 1,
       .lastLine = "could not create o.wav: o.wav now names a file this run reads\n",
       .unchanged = {{"pic.tga", "pic.tga"}, {"x.wav", "pic.tga"}}},
      // The frames with temporary files are made first, then the one
      // written in place is opened, without being cut, and compared.
      {.what = "aniunpack, a frame written in place",
       .program = ANIUNPACK_PATH,
       .arguments = {"anim.dat", "f000.png"},
       .heldCall = {"create", 3},
       .before =
           [](const ScratchDirectory& dir) {
             writeFile(dir / "f001.png", {'o', 'l', 'd'});
             fs::create_hard_link(dir / "f001.png", dir / "other.png");
           },
       .whileHeld = [](const ScratchDirectory& dir) { linkInput(dir, "anim.dat", "f001.png"); },
       .exitStatus = 1,
       .lastLine = "aniunpack: could not create f001.png: f001.png now names a file this run "
                   "reads; no file is changed\n",
       .unchanged = {{"anim.dat", "anim.dat"},
                     {"f001.png", "anim.dat"},
                     {"other.png", "other.png"}}},
      {.what = "anipack, a frame read after the output was made",
       .program = ANIPACK_PATH,
       .arguments = {"walk000.tga", "2", "0", "out.dat"},
       .heldCall = {"create", 1},
       .before = nothing,
       .whileHeld = [](const ScratchDirectory& dir) { linkInput(dir, "walk001.tga", "out.dat"); },
       .exitStatus = 255,
       .lastLine = "anipack: could not create out.dat: out.dat now names a file this run reads\n",
       .unchanged = {{"walk000.tga", "walk000.tga"},
                     {"walk001.tga", "walk001.tga"},
                     {"out.dat", "walk001.tga"}}},
      {.what = "aniunpack",
       .program = ANIUNPACK_PATH,
       .arguments = {"anim.dat", "f000.png"},
       .heldCall = {"create", 4},
       .before = nothing,
       .whileHeld = [](const ScratchDirectory& dir) { linkInput(dir, "anim.dat", "f001.png"); },
       .exitStatus = 1,
       .lastLine = "aniunpack: could not create f001.png: f001.png now names a file this run "
                   "reads; no file is changed\n",
       .unchanged = {{"anim.dat", "anim.dat"}, {"f001.png", "anim.dat"}}},
  };
  for (const HeldCase& c : cases) {
    check(c);
  }
}

// A name is looked at once. The preloaded library retargets the output's
// link between the looks a run that resolved the name twice would make (so
// that they disagree, and the second brings the first back), and again as
// the name would be opened for writing: the output still goes, through a
// temporary file, to where the one look led; no file is written in place,
// cut by a failure, or taken for a file the kernel resolves.
TEST(OutputNames, ANameIsLookedAtOnce) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string what;
    std::string program;
    std::vector<std::string> arguments;
    std::string link;  // the output's name, a link to `landing`
    std::string landing;
    std::string retargets;  // RETARGET_AFTER
    std::string atOpen;     // RETARGET_AT_OPEN, or ""
    std::optional<int> fileSizeLimit;
    int exitStatus;
    std::string start;  // of the output, when it is written
  };
  // picsound looks at its sound's name once more, to tell whether it is
  // standard output, before the name is resolved.
  const std::vector<Case> cases = {
      {"anipack, the name opened as a frame",
       ANIPACK_PATH,
       {"f000.tga", "5", "5", "out.dat"},
       "out.dat",
       "other.dat",
       "2:new.dat,4:other.dat",
       "f005.tga",
       std::nullopt,
       0,
       "MURVO"},
      {"anipack",
       ANIPACK_PATH,
       {"f000.tga", "5", "5", "out.dat"},
       "out.dat",
       "other.dat",
       "2:new.dat,4:other.dat",
       "",
       std::nullopt,
       0,
       "MURVO"},
      {"picsound, the name opened as the picture",
       PICSOUND_PATH,
       {"--amplification=1", "pic.tga", "o.wav"},
       "o.wav",
       "other.wav",
       "3:new.wav,5:other.wav",
       "pic.tga",
       std::nullopt,
       0,
       "RIFF"},
      {"picsound, a write that fails",
       PICSOUND_PATH,
       {"--amplification=1", "pic.tga", "o.wav"},
       "o.wav",
       "other.wav",
       "3:new.wav,5:other.wav",
       "",
       10,
       1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    writeFile(dir / "pic.tga", soundPicture());
    std::vector<std::string> inputs = {"pic.tga"};
    for (std::uint8_t k = 0; k < 10; ++k) {
      const std::string frame = "f00" + std::to_string(k) + ".tga";
      writeFile(dir / frame, framePicture(k));
      inputs.push_back(frame);
    }
    std::vector<std::vector<std::uint8_t>> before;
    before.reserve(inputs.size());
    for (const std::string& input : inputs) before.push_back(readFile(dir / input));
    const std::vector<std::uint8_t> other = {'o', 't', 'h', 'e', 'r', '\n'};
    writeFile(dir / c.landing, other);
    fs::create_symlink(c.landing, dir / c.link);
    struct stat landed {};
    ASSERT_EQ(::stat((dir / c.landing).c_str(), &landed), 0);
    std::vector<std::pair<std::string, std::string>> environment = {
        {"RETARGET_NAME", c.link}, {"RETARGET_AFTER", c.retargets}};
    if (!c.atOpen.empty()) environment.emplace_back("RETARGET_AT_OPEN", c.atOpen);
    const ProgramResult r = run({.program = c.program,
                                 .arguments = c.arguments,
                                 .workingDirectory = dir.path(),
                                 .environment = environment,
                                 .fileSizeLimit = c.fileSizeLimit,
                                 .preloaded = true});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.standardError;
    for (std::size_t k = 0; k < inputs.size(); ++k)
      EXPECT_EQ(readFile(dir / inputs[k]), before[k]) << inputs[k];
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    struct stat now {};
    ASSERT_EQ(::stat((dir / c.landing).c_str(), &now), 0);
    if (c.exitStatus == 0) {
      EXPECT_NE(now.st_ino, landed.st_ino) << c.landing << " was written in place";
      EXPECT_TRUE(startsWith(readFile(dir / c.landing), c.start));
    } else {
      EXPECT_EQ(now.st_ino, landed.st_ino);
      EXPECT_EQ(readFile(dir / c.landing), other);
    }
    for (const std::string& entry : dir.entries()) {
      EXPECT_FALSE(entry.starts_with("new.")) << entry;
      EXPECT_NE(entry[0], '.') << entry << " is left behind";
    }
  }
}

// picsound tells where its display goes by a look at the sound's name
// before the name is resolved; a name that has come to lead to standard
// output's file by then is standard output, and the display moves off it,
// so that the stream holds the sound alone.
TEST(OutputNames, ASoundThatTurnsOutToBeStandardOutputHasItAlone) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir;
  writeFile(dir / "pic.tga", soundPicture());
  const ProgramResult plain = run({.program = PICSOUND_PATH,
                                   .arguments = {"--amplification=1", "pic.tga", "plain.wav"},
                                   .workingDirectory = dir.path()});
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  fs::create_symlink("elsewhere.wav", dir / "o.wav");
  const ProgramResult r =
      run({.program = PICSOUND_PATH,
           .arguments = {"--amplification=1", "pic.tga", "o.wav"},
           .workingDirectory = dir.path(),
           .environment = {{"RETARGET_NAME", "o.wav"}, {"RETARGET_AFTER", "1:stdout.wav"}},
           .redirections = ">stdout.wav",
           .preloaded = true});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(dir / "stdout.wav"), readFile(dir / "plain.wav"));
  EXPECT_NE(r.standardError.find("size of wav file: "), std::string::npos) << r.standardError;
  EXPECT_FALSE(fs::exists(dir / "elsewhere.wav"));
}

// A refusal that comes after the output is opened, but before any byte of
// it is written, leaves a target written in place (it has another hard
// link) as it was: it is cut only as the first bytes go to it.
TEST(OutputNames, ARefusalBeforeTheFirstByteLeavesATargetWrittenInPlace) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  const auto linked = [](const std::string& name) {
    return [=](const ScratchDirectory& dir) {
      writeFile(dir / name, {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'});
      fs::create_hard_link(dir / name, dir / "kept");
    };
  };
  const auto nothing = [](const ScratchDirectory&) {};
  // Another picture under frame 1's name, with its own times.
  const auto frameReplaced = [](const ScratchDirectory& dir) {
    writeFile(dir / "walk001.tga.new", framePicture(9));
    fs::rename(dir / "walk001.tga.new", dir / "walk001.tga");
  };
  const std::vector<HeldCase> cases = {
      // The peak of so low a range is too small to be normalized.
      {.what = "picsound --normalize",
       .program = PICSOUND_PATH,
       .arguments = {"--log", "--low=1e-310", "--high=1e-309", "--normalize", "pic.tga", "o.wav"},
       .heldCall = {"write-open", 1},
       .before = linked("o.wav"),
       .whileHeld = nothing,
       .exitStatus = 1,
       .unchanged = {{"o.wav", "kept"}, {"pic.tga", "pic.tga"}}},
      {.what = "anipack --shared-palette, a frame changed between the readings",
       .program = ANIPACK_PATH,
       .arguments = {"--shared-palette", "walk000.tga", "2", "0", "out.dat"},
       .heldCall = {"write-open", 1},
       .before = linked("out.dat"),
       .whileHeld = frameReplaced,
       .exitStatus = 255,
       .lastLine = "anipack: walk001.tga changed between --shared-palette's two readings of it; "
                   "the animation is not written\n",
       .unchanged = {{"out.dat", "kept"}, {"walk000.tga", "walk000.tga"}}},
  };
  for (const HeldCase& c : cases) check(c);
}

// A last name longer than its directory allows is refused as an output that
// cannot be created, before anything is written; one that just fits is
// written, its longer temporary name shortened.
TEST(OutputNames, ANameLongerThanItsDirectoryAllowsIsRefused) {
  ScratchDirectory dir;
  const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 20);
  const auto named = [&](std::size_t length, const std::string& end) {
    return std::string(length - end.size(), 'a') + end;
  };
  const auto size = static_cast<std::size_t>(limit);
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string output;  // the name refused, or the one written
    int failure;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {PICSOUND_PATH, {"--amplification=1", "pic.tga"}, ".wav", 1, ""},
      {ANIPACK_PATH, {"walk000.tga", "2", "0"}, ".dat", 255, "anipack: "},
      {ANIUNPACK_PATH, {"anim.dat"}, "000.png", 1, "aniunpack: "},
  };
  for (const Case& c : cases) {
    for (const std::size_t length : {size + 1, size}) {
      SCOPED_TRACE(c.program + " " + std::to_string(length));
      ScratchDirectory run;
      writeInputs(run);
      const std::string output = named(length, c.output);
      std::vector<std::string> arguments = c.arguments;
      arguments.push_back(output);
      const ProgramResult r =
          ::run({.program = c.program, .arguments = arguments, .workingDirectory = run.path()});
      std::vector<std::string> entries = run.entries();
      if (length > size) {
        EXPECT_EQ(r.exitStatus, c.failure);
        EXPECT_TRUE(r.standardError.ends_with(c.prefix + "could not create " + output +
                                              ": File name too long\n"))
            << r.standardError;
        EXPECT_EQ(entries.size(), 5u);
      } else {
        EXPECT_EQ(r.exitStatus, 0) << r.standardError;
        EXPECT_TRUE(fs::exists(run / output));
      }
      for (const std::string& entry : entries) EXPECT_NE(entry[0], '.') << entry;
    }
  }
}

}  // namespace
