/*
 * Checks the reader through files written to a scratch directory: an animation that is accepted
 * and read back, files refused for their layout, pictures given by mistake, names that are no
 * regular file, and a file cut after it was opened. Many of the layout cases start from one
 * three-frame file of 48778 bytes and change a single place in it, so that one check at a time is
 * put to work. AnimReader::open is the entry point used throughout; the reader it gives keeps its
 * descriptor, which the last test relies on.
 */
#include "animation/anim_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "scratch.h"

namespace {

// Two start frames and one loop frame, every palette component and frame
// byte telling its place apart.
AnimationFixture threeFrames() {
  AnimationFixture fixture;
  fixture.startFrames = 2;
  fixture.loopFrames = 1;
  fixture.palette.resize(720);
  // Modulo 64 keeps the values at 0..63, the highest the palette check lets through.
  for (std::size_t i = 0; i < 720; ++i) fixture.palette[i] = static_cast<std::uint8_t>(i % 64);
  for (std::uint8_t k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> frame(16000);
    // Narrowing keeps the value modulo 256. The same pixel differs by 101 from one frame to the
    // next, so a block read from the wrong frame does not compare equal.
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<std::uint8_t>(i * 13 + k * 101);
    fixture.frames.push_back(frame);
  }
  return fixture;
}

Result<AnimReader> openBytes(const ScratchDirectory& dir, const std::vector<std::uint8_t>& bytes,
                             FileFormat* pictureFormat = nullptr) {
  writeFile(dir / "walk.dat", bytes);
  return AnimReader::open((dir / "walk.dat").string(), pictureFormat);
}

// Why `done` is not done; empty when it is.
template <typename T>
std::string whyNot(const Result<T>& done) {
  return done ? std::string() : done.refusal().message;
}

TEST(AnimReader, ReadsTheCountsThePaletteAndEveryFrame) {
  ScratchDirectory dir;
  const AnimationFixture fixture = threeFrames();
  Result<AnimReader> reader = openBytes(dir, animationFile(fixture));
  ASSERT_TRUE(reader) << whyNot(reader);
  EXPECT_EQ(reader->header().startFrames, 2);
  EXPECT_EQ(reader->header().loopFrames, 1);
  EXPECT_EQ(reader->frames(), 3);
  EXPECT_TRUE(
      std::equal(reader->palette().begin(), reader->palette().end(), fixture.palette.begin()));
  EXPECT_EQ(reader->identity(), fileIdentity((dir / "walk.dat").string()));
  FrameBlock block{};
  // Out of order, so a reader that relied on a running file position would fail.
  for (std::uint32_t k : {2u, 0u, 1u}) {
    const Done read = reader->readFrame(k, block);
    ASSERT_TRUE(read) << whyNot(read);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), fixture.frames[k].begin())) << k;
  }
}

// Counts that wrap (65535 start and 2 loop) make one frame, as the packer
// writes them.
TEST(AnimReader, FrameCountIsTheCountsSumModulo65536) {
  ScratchDirectory dir;
  AnimationFixture fixture;
  // 65535 + 2 = 65537, which is 1 modulo 65536, so the file must be 772 + 16002 = 16774 bytes long
  // to be accepted.
  fixture.startFrames = 65535;
  fixture.loopFrames = 2;
  fixture.frames.resize(1);
  Result<AnimReader> reader = openBytes(dir, animationFile(fixture));
  ASSERT_TRUE(reader) << whyNot(reader);
  EXPECT_EQ(reader->frames(), 1);
}

struct RefusalCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  RefusalKind kind;
  const char* message;  // a part of the message after the file's name
};

TEST(AnimReader, RefusesFilesNotLaidOutAsAnAnimation) {
  const std::vector<std::uint8_t> good = animationFile(threeFrames());
  AnimationFixture empty;
  AnimationFixture claimsMany;  // the header's counts alone ask for 1 GB
  // 65535 frames would take 772 + 16002 × 65535 = 1,048,691,842 bytes; the refusal comes before
  // the size table is read.
  claimsMany.startFrames = 65535;
  TgaFixture picture;
  picture.width = 160;
  picture.height = 100;
  // In `good` the header takes bytes 0..51, the size table 52..57, the palette 58..777 and the
  // frames the rest. Byte 50 is the low half of 720 (0x02D0), so 0xCF makes 719. Byte 54 is the
  // low half of entry 1, so 0x81 makes 16001 (0x3E81), and byte 57 the high half of entry 2, so
  // zero leaves 0x80 = 128. Byte 58 is the first palette component and 58 + 719 the last.
  const RefusalCase refusals[] = {
      {"empty",
       {},
       RefusalKind::NotAnAnimation,
       " is not an animation file: it does not start with \"MURVO\" and byte 0x1A"},
      {"picture", tgaFile(picture), RefusalKind::NotAnAnimation, " is not an animation file"},
      {"signature only", truncated(good, 5), RefusalKind::NotAnAnimation,
       " is not an animation file"},
      {"no end-of-text mark", withByte(good, 5, 0), RefusalKind::NotAnAnimation,
       " is not an animation file"},
      {"cut in the header", truncated(good, 51), RefusalKind::TooShort,
       " ends inside its 52-byte header (it holds 51"},
      {"palette block size", withByte(good, 50, 0xCF), RefusalKind::Damaged,
       " gives its palette block as 719 bytes, not 720"},
      {"cut short", truncated(good, good.size() - 1), RefusalKind::TooShort,
       " is cut short: it holds 48777 bytes, where its 3 frames (2 start, 1 loop) take 48778"},
      {"a byte too many",
       [&] {
         auto longer = good;
         longer.push_back(0);
         return longer;
       }(),
       RefusalKind::Damaged,
       " is 48779 bytes long, more than the 48778 that its 3 frames (2 start, 1 loop) take"},
      {"counts asking for 65535 frames", animationFile(claimsMany), RefusalKind::TooShort,
       " is cut short"},
      {"no frames", animationFile(empty), RefusalKind::Unreadable,
       " holds no frames (0 start, 0 loop)"},
      {"frame block size", withByte(good, 54, 0x81), RefusalKind::Damaged,
       " gives frame block 1 as 16001 bytes, not 16000"},
      {"frame block size high byte", withByte(good, 57, 0), RefusalKind::Damaged,
       " gives frame block 2 as 128 bytes"},
      {"first palette component", withByte(good, 58, 64), RefusalKind::Damaged,
       ": the red component of colour 16 is 64, more than the display's 63"},
      {"last palette component", withByte(good, 58 + 719, 255), RefusalKind::Damaged,
       ": the blue component of colour 255 is 255"},
  };
  ScratchDirectory dir;
  const std::string name = (dir / "walk.dat").string();
  for (const RefusalCase& r : refusals) {
    const Result<AnimReader> reader = openBytes(dir, r.bytes);
    ASSERT_FALSE(reader) << r.what;
    EXPECT_EQ(reader.refusal().kind, r.kind) << r.what;
    const std::string& error = reader.refusal().message;
    // rfind from position 0 can match only there, so this tests how the message starts; what
    // follows is left open.
    EXPECT_EQ(error.rfind(name + r.message, 0), 0u) << r.what << ": " << error;
  }
}

// A picture given where the animation belongs is refused as any file that
// does not start as an animation, with the format its first bytes show.
TEST(AnimReader, APictureGivenByMistakeIsToldByItsFormat) {
  TgaFixture picture;
  picture.width = 160;
  picture.height = 100;
  PngFixture png;
  png.width = 1;
  png.height = 1;
  png.samples = {1, 2, 3};
  // The text comes as a std::string because two of the cases hold zero bytes, which a plain C
  // string would end at; those give their length of 16. Zeros fill the rest up to 800 bytes, more
  // than a whole header.
  const auto bytesOf = [](const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(800, 0);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    FileFormat format;
  } cases[] = {
      {"TGA", tgaFile(picture), FileFormat::Tga},
      {"TGA whose colour map does not fit", truncated(tgaFile(picture), 785), FileFormat::Unknown},
      {"PNG", pngFile(png), FileFormat::Png},
      {"GIF", bytesOf("GIF89a"), FileFormat::Gif},
      {"WebP", bytesOf(std::string("RIFF\x20\x03\0\0WEBPVP8L", 16)), FileFormat::WebP},
      {"WAV", bytesOf(std::string("RIFF\x20\x03\0\0WAVEfmt ", 16)), FileFormat::Unknown},
      {"empty", {}, FileFormat::Unknown},
  };
  ScratchDirectory dir;
  const std::string name = (dir / "walk.dat").string();
  for (const auto& c : cases) {
    // Starts as a real format, so that an expected Unknown shows that open has written it.
    FileFormat pictureFormat = FileFormat::Png;
    const Result<AnimReader> reader = openBytes(dir, c.bytes, &pictureFormat);
    EXPECT_FALSE(reader) << c.what;
    EXPECT_EQ(pictureFormat, c.format) << c.what;
    EXPECT_EQ(whyNot(reader), name +
                                  " is not an animation file: it does not start with "
                                  "\"MURVO\" and byte 0x1A")
        << c.what;
  }
}

TEST(AnimReader, TakesOnlyRegularFiles) {
  ScratchDirectory dir;
  // No process opens the other end, so an open that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "directory");
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "fifo").string(), " is not a regular file"},  // and no wait for a writer
      {(dir / "directory").string(), " is a directory, not an animation file"},
      {"/dev/null", " is not a regular file"},
  };
  for (const auto& [name, message] : cases) {
    const Result<AnimReader> reader = AnimReader::open(name);
    ASSERT_FALSE(reader) << name;
    EXPECT_EQ(reader.refusal().kind, RefusalKind::NotAnAnimation) << name;
    EXPECT_EQ(whyNot(reader), name + message +
                                  (message.find("regular") != std::string::npos
                                       ? "; an animation is read from a file of its own"
                                       : ""));
  }
  const Result<AnimReader> missing = AnimReader::open((dir / "missing.dat").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.refusal().kind, RefusalKind::NotFound);
  // The ending is the system's own text for ENOENT, so this expects English messages.
  EXPECT_EQ(whyNot(missing),
            "could not open " + (dir / "missing.dat").string() + ": No such file or directory");
}

TEST(AnimReader, AFileCutAfterTheCheckFailsTheFrameRead) {
  ScratchDirectory dir;
  std::vector<std::uint8_t> bytes = animationFile(threeFrames());
  Result<AnimReader> reader = openBytes(dir, bytes);
  ASSERT_TRUE(reader) << whyNot(reader);
  // The reader's descriptor still refers to this file, so it sees the cut. 48778 − 10 leaves 48768
  // bytes: frame 1 ends at byte 32777 and stays whole, while frame 2, from 32778, lacks its last
  // 10.
  std::filesystem::resize_file(dir / "walk.dat", bytes.size() - 10);
  FrameBlock block{};
  const Done whole = reader->readFrame(1, block);
  EXPECT_TRUE(whole) << whyNot(whole);
  EXPECT_EQ(
      whyNot(reader->readFrame(2, block)),
      (dir / "walk.dat").string() + " ends inside frame 2; it became shorter after it was checked");
  // Cut inside frame 0, a read of frame 2 names the frame the file ends in.
  std::filesystem::resize_file(dir / "walk.dat", frameBlockOffset(3, 0) + 100);
  // frameBlockOffset(3, 0) is 778, so 878 bytes remain and (878 − 778) / 16000 = 0.
  EXPECT_EQ(
      whyNot(reader->readFrame(2, block)),
      (dir / "walk.dat").string() + " ends inside frame 0; it became shorter after it was checked");
}

}  // namespace
