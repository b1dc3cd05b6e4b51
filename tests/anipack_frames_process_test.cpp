// anipack run as a program: the frames it reads (pictures of every kind,
// from files and pipes, named from the template), what it packs of them and
// what it warns of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "anipack_process_fixtures.h"

namespace {

TEST(AnipackProcess, ShiftOptionTakesColoursZeroTo239AndRaisesEveryPixelBy16) {
  const std::vector<std::vector<std::string>> extras = {{"m"}, {"anything"}, {"x", "ignored"}};
  for (const auto& extra : extras) {
    ScratchDirectory dir;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint8_t i = 0; i < 3; ++i) {
      pictures.push_back(numberedTga(160, 100, i));
      writeFile(dir / ("walk00" + std::to_string(i) + ".tga"), pictures.back());
    }
    std::vector<std::string> arguments = {"walk000.tga", "1", "2", "walk.dat"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0) << extra[0];
    EXPECT_EQ(r.standardError, "...\r\n");
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 3 * 16002) << extra[0];
    expectPalette(anim, 3, numbered(160, 100, 0).palette, true);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(frameOf(anim, 3, k), shifted(cut(pictures[k], PIXELS, false))) << k;
  }
}

// One frame, the template itself: which part of it is packed shows the mode.
TEST(AnipackProcess, FrameModeFollowsTheDeclaredSizeThenTheLength) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> picture;
    bool large;
    std::size_t warnings;
  };
  TgaFixture footed = numbered(160, 100, 1);
  footed.footer = true;  // the 26 bytes that TGA 2.0 writers append
  const auto withFooter = tgaFile(footed);
  auto topDownTall = numbered(320, 240, 3);
  topDownTall.topDown = true;
  auto padded = [](std::size_t length) {
    auto bytes = numberedTga(100, 50, 4);
    for (std::size_t i = bytes.size(); i < length; ++i)
      bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
  };
  auto rgbHeader = numberedTga(320, 200, 5);
  rgbHeader[2] = 2;  // true colour of 8 bits: a header the reader cannot follow
  const Case cases[] = {
      {"160 x 100, 16786 bytes", numberedTga(160, 100, 0), false, 0},
      {"160 x 100 with a footer, 16812 bytes", withFooter, false, 0},
      {"320 x 200", numberedTga(320, 200, 2), true, 0},
      {"320 x 240 top-down", tgaFile(topDownTall), true, 0},
      // The padding's bytes 0..15 show the display's own colours: a warning.
      {"100 x 50 padded to 16786 bytes", padded(16786), false, 2},
      // The cut lies past the end: a warning, and zeros, which are the
      // display's own black.
      {"100 x 50 padded to 16787 bytes", padded(16787), true, 3},
      {"unreadable header, 64786 bytes", rgbHeader, true, 2},
  };
  ASSERT_EQ(withFooter.size(), 16812u);
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", c.picture);
    ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(warnings(r.standardError).size(), c.warnings) << c.what << "\n" << r.standardError;
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 16002) << c.what;
    EXPECT_TRUE(frameOf(anim, 1, 0) == cut(c.picture, PIXELS, c.large)) << c.what;
    ColourMap colours{};
    for (std::size_t i = 0; i < 256; ++i)
      colours[i] = Colour{c.picture[18 + 3 * i], c.picture[19 + 3 * i], c.picture[20 + 3 * i]};
    expectPalette(anim, 1, colours, false);
  }
}

// A picture as ImageMagick and others write it: an image ID, a colour map of
// only the colours used, in 32-bit entries, and a footer.
std::vector<std::uint8_t> writerTga(std::uint8_t seed, std::uint16_t entries) {
  TgaFixture tga = numbered(160, 100, seed);
  tga.id = "picture";
  tga.palette.resize(entries);
  tga.entrySize = 32;
  tga.topDown = true;
  tga.descriptorBits = 8;  // eight alpha bits
  tga.footer = true;
  return tgaFile(tga);
}

TEST(AnipackProcess, ReadsColourMapAndPixelsWhereTheHeaderSaysThem) {
  for (bool shift : {false, true}) {
    ScratchDirectory dir;
    auto first = writerTga(0, 40);
    auto second = writerTga(1, 40);
    writeFile(dir / "walk000.tga", first);
    writeFile(dir / "walk001.tga", second);
    std::vector<std::string> arguments = {"walk000.tga", "2", "0", "walk.dat"};
    if (shift) arguments.push_back("m");
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardError, "..\r\n");
    auto anim = readFile(dir / "walk.dat");
    ColourMap colours{};  // colours the file lacks are black
    for (std::size_t i = 0; i < 40; ++i) colours[i] = numbered(160, 100, 0).palette[i];
    expectPalette(anim, 2, colours, shift);
    const std::size_t offset = 18 + 7 + 40 * 4;
    auto expect0 = cut(first, offset, false);
    auto expect1 = cut(second, offset, false);
    EXPECT_TRUE(frameOf(anim, 2, 0) == (shift ? shifted(expect0) : expect0)) << shift;
    EXPECT_TRUE(frameOf(anim, 2, 1) == (shift ? shifted(expect1) : expect1)) << shift;
  }
}

TEST(AnipackProcess, FrameFilesAreNamedInTheFileNamePartOfTheTemplate) {
  struct Case {
    std::string templateName;
    std::vector<std::string> names;  // of frames 0, 1, 2
    std::string warning{};           // of a name counted in other characters than digits
  };
  const std::string longName = "a_frame_name_far_longer_than_thirteen_characters_";
  const Case cases[] = {
      {"frames.v2/walk000.tga",
       {"frames.v2/walk000.tga", "frames.v2/walk001.tga", "frames.v2/walk002.tga"}},
      {"./walk000.tga", {"walk000.tga", "walk001.tga", "walk002.tga"}},
      {"walk198.x.tga", {"walk198.x.tga", "walk199.x.tga", "walk200.x.tga"}},  // with carry
      {"f999.tga", {"f999.tga", "f000.tga", "f001.tga"}},
      {"wal9.x.tga",
       {"wal9.x.tga", "wal:.x.tga", "wal;.x.tga"},  // other characters: no carry
       "anipack: warning: frame 0 is looked for as wal9.x.tga, whose three counted characters "
       "\"al9\" are not all digits (frames are counted in the three characters before the first "
       "\".\" of the file name)\n"},
      {longName + "000.tga", {longName + "000.tga", longName + "001.tga", longName + "002.tga"}},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir / "frames.v2");
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint8_t i = 0; i < 3; ++i) {
      pictures.push_back(numberedTga(160, 100, i));
      writeFile(dir / c.names[i], pictures.back());
    }
    ProgramResult r = anipack({c.templateName, "1", "2", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << c.templateName;
    EXPECT_EQ(r.standardError, c.warning + "...\r\n") << c.templateName;
    auto anim = readFile(dir / "walk.dat");
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_TRUE(frameOf(anim, 3, k) == cut(pictures[k], PIXELS, false))
          << c.templateName << " frame " << k;
  }
}

TEST(AnipackProcess, RefusesTemplatesThatCannotNumberTheFramesBeforeTouchingAFile) {
  struct Case {
    std::string templateName, start, loop;
  };
  const Case cases[] = {
      {"walk", "1", "0"},
      {"ab.tga", "1", "0"},
      {"frames.v2/walk", "1", "0"},  // the directory's dot does not count
      {"walk00-.tga", "1", "1"},     // frame 1 would be walk00..tga
      {"walk\xF7"
       "00.tga",
       "901", "0"},  // frame 900 would hold a NUL byte
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir / "frames.v2");
    writeFile(dir / "walk00-.tga", numberedTga(160, 100, 0));
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    auto before = dir.entries();
    ProgramResult r = anipack({c.templateName, c.start, c.loop, "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 10) << c.templateName;
    auto said = lines(r.standardError);
    ASSERT_EQ(said.size(), 1u) << r.standardError;
    EXPECT_TRUE(said[0].starts_with("anipack: ")) << said[0];
    EXPECT_NE(said[0].find(c.templateName), std::string::npos) << said[0];
    EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    EXPECT_EQ(dir.entries(), before);
  }
}

// walk001.tga missing, walk002.tga ending halfway: the bytes they lack are
// the frame before as read, shifted once like every other frame.
TEST(AnipackProcess, MissingAndShortFramesRepeatTheFrameBeforeShiftedOnce) {
  for (bool shift : {false, true}) {
    ScratchDirectory dir;
    auto frame0 = numberedTga(160, 100, 0);
    auto frame2 = numberedTga(160, 100, 2);
    frame2.resize(PIXELS + 8000);
    auto frame3 = numberedTga(160, 100, 3);
    writeFile(dir / "walk000.tga", frame0);
    writeFile(dir / "walk002.tga", frame2);
    writeFile(dir / "walk003.tga", frame3);
    std::vector<std::string> arguments = {"walk000.tga", "4", "0", "walk.dat"};
    if (shift) arguments.push_back("m");
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0);
    auto warned = warnings(r.standardError);
    ASSERT_EQ(warned.size(), 2u) << r.standardError;
    EXPECT_NE(warned[0].find("walk001.tga"), std::string::npos) << warned[0];
    EXPECT_NE(warned[1].find("walk002.tga"), std::string::npos) << warned[1];
    EXPECT_EQ(dots(r.standardError), 4u);
    EXPECT_TRUE(r.standardError.starts_with("..\nanipack: warning: ")) << r.standardError;
    EXPECT_TRUE(r.standardError.ends_with("\n.\r\n")) << r.standardError;

    auto expected0 = cut(frame0, PIXELS, false);
    auto expected2 = expected0;
    std::copy(frame2.begin() + PIXELS, frame2.end(), expected2.begin());
    auto expected3 = cut(frame3, PIXELS, false);
    auto asWritten = [&](const std::vector<std::uint8_t>& b) { return shift ? shifted(b) : b; };
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 4 * 16002);
    EXPECT_TRUE(frameOf(anim, 4, 0) == asWritten(expected0));
    EXPECT_TRUE(frameOf(anim, 4, 1) == asWritten(expected0));
    EXPECT_TRUE(frameOf(anim, 4, 2) == asWritten(expected2));
    EXPECT_TRUE(frameOf(anim, 4, 3) == asWritten(expected3));
  }
}

// Headers that claim 65535 × 65535 pixels in files of 60 bytes cost no memory
// of that size: the run packs what the files hold, in a process that could
// not hold such a picture.
TEST(AnipackProcess, HeadersClaimingHugePicturesCostNoMemory) {
  ScratchDirectory dir;
  const std::vector<std::uint8_t> bytes = hugePictureCutShort();
  writeFile(dir / "walk000.tga", bytes);
  writeFile(dir / "walk001.tga", bytes);
  ProgramResult r = run({.program = ANIPACK,
                         .arguments = {"walk000.tga", "1", "1", "walk.dat"},
                         .workingDirectory = dir.path(),
                         .memoryLimitMegabytes = 1000});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_NE(r.standardError.find("walk000.tga is 65535 x 65535 pixels"), std::string::npos)
      << r.standardError;
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 2 * 16002);
  EXPECT_TRUE(frameOf(anim, 2, 1) == std::vector<std::uint8_t>(FRAME_BYTES, 0));
}

TEST(AnipackProcess, FramesUnlikeTheTemplateAreWarnedOfAndPackedAsTheModeSays) {
  ScratchDirectory dir;
  auto wide = numberedTga(200, 100, 1);
  auto topDown = numbered(160, 100, 2);
  topDown.topDown = true;
  auto noPicture = numberedTga(160, 100, 3);
  noPicture[2] = 0;                      // image type 0: the header cannot be followed
  auto fromAWriter = writerTga(4, 256);  // top-down too, but no other trouble
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", wide);
  writeFile(dir / "walk002.tga", tgaFile(topDown));
  writeFile(dir / "walk003.tga", noPicture);
  writeFile(dir / "walk004.tga", fromAWriter);
  ProgramResult r = anipack({"walk000.tga", "5", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  auto warned = warnings(r.standardError);
  ASSERT_EQ(warned.size(), 4u) << r.standardError;
  EXPECT_NE(warned[0].find("walk001.tga is 200 x 100"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("walk002.tga"), std::string::npos) << warned[1];
  EXPECT_NE(warned[2].find("walk003.tga is neither a TGA picture"), std::string::npos) << warned[2];
  EXPECT_NE(warned[2].find("its pixels are read from byte 786"), std::string::npos) << warned[2];
  EXPECT_NE(warned[3].find("walk004.tga"), std::string::npos) << warned[3];
  EXPECT_NE(warned[3].find("top row first"), std::string::npos) << warned[3];
  auto anim = readFile(dir / "walk.dat");
  EXPECT_TRUE(frameOf(anim, 5, 1) == cut(wide, PIXELS, false));
  EXPECT_TRUE(frameOf(anim, 5, 2) == cut(tgaFile(topDown), PIXELS, false));
  EXPECT_TRUE(frameOf(anim, 5, 3) == cut(noPicture, PIXELS, false));
  EXPECT_TRUE(frameOf(anim, 5, 4) == cut(fromAWriter, 18 + 7 + 256 * 4, false));

  // Large frames are cut from 320-byte rows whatever the frame's own size.
  auto square = numberedTga(300, 300, 5);
  writeFile(dir / "walk000.tga", numberedTga(320, 200, 0));
  writeFile(dir / "walk001.tga", square);
  r = anipack({"walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  warned = warnings(r.standardError);
  ASSERT_EQ(warned.size(), 1u) << r.standardError;
  EXPECT_NE(warned[0].find("walk001.tga is 300 x 300"), std::string::npos) << warned[0];
  anim = readFile(dir / "walk.dat");
  EXPECT_TRUE(frameOf(anim, 2, 1) == cut(square, PIXELS, true));
}

// A 160 × 100 frame in the animation's colours, its pixels sixteen of them:
// indices 16, 30, ... 226, whose colours are greys that 5-bit components
// hold exactly, so that a frame of any kind can hold the frame exactly.
TgaFixture everyKindFrame() {
  TgaFixture picture;
  picture.width = 160;
  picture.height = 100;
  picture.topDown = true;
  picture.palette = animationColours();
  for (unsigned k = 0; k < 16; ++k) {
    const auto grey = static_cast<std::uint8_t>((2 * k) << 3 | (2 * k) >> 2);
    picture.palette[16 + 14 * k] = Colour{grey, grey, grey};
  }
  for (std::size_t i = 0; i < 16000; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(16 + 14 * ((i / 7 + i / 160 / 3) % 16)));
  return picture;
}

// The same frame under other indices, with a colour map of its own, as a
// picture quantised alone has.
TgaFixture withColoursOfItsOwn(TgaFixture picture) {
  std::vector<Colour> own(256);
  for (std::size_t c = 0; c < 256; ++c) own[255 - c] = picture.palette[c];
  picture.palette = own;
  for (std::uint8_t& index : picture.pixels) index = static_cast<std::uint8_t>(255 - index);
  return picture;
}

// Frames of every TGA kind and as PNG of every colour type, all stored top
// row first as a PNG is, make the same animation, whether the template is a
// plain palette picture, run-length encoded or an indexed PNG.
TEST(AnipackProcess, FramesOfEveryKindMakeTheSameAnimation) {
  const TgaFixture frame = everyKindFrame();
  const std::uint8_t TOP = 0x20;
  const std::vector<std::vector<std::uint8_t>> frames = {
      tgaOf(frame, TgaKind{1, 8, 16, TOP}),  // its unused entries lose their low bits
      tgaOf(frame, TgaKind{1, 8, 24, TOP | 0x10}),
      tgaOf(frame, TgaKind{9, 8, 32, TOP}),
      tgaOf(frame, TgaKind{9, 8, 15, TOP | 0x10}),
      tgaOf(frame, TgaKind{2, 24, 0, TOP}),
      tgaOf(frame, TgaKind{2, 16, 0, TOP}),
      tgaOf(frame, TgaKind{10, 32, 0, TOP | 0x10}),
      tgaOf(frame, TgaKind{10, 15, 0, TOP}),
      tgaOf(frame, TgaKind{3, 8, 0, TOP}),
      tgaOf(frame, TgaKind{11, 16, 0, TOP}),
      tgaOf(withColoursOfItsOwn(frame), TgaKind{1, 8, 24, TOP}),
      pngOf(frame, 3, 8),
      pngOf(withColoursOfItsOwn(frame), 3, 8, true),
      pngOf(frame, 2, 8),
      pngOf(frame, 2, 16, true),
      pngOf(frame, 6, 8),
      pngOf(frame, 0, 8),
      pngOf(frame, 4, 16),
  };
  const std::size_t count = frames.size() + 1;
  std::vector<std::uint8_t> block(frame.pixels.begin(), frame.pixels.end());
  const std::vector<std::vector<std::uint8_t>> templates = {tgaOf(frame, TgaKind{1, 8, 24, TOP}),
                                                            tgaOf(frame, TgaKind{9, 8, 24, TOP}),
                                                            pngOf(frame, 3, 8)};
  for (bool shift : {false, true}) {
    std::optional<std::vector<std::uint8_t>> first;
    for (const auto& templateBytes : templates) {
      ScratchDirectory dir;
      writeFile(dir / "walk000.tga", templateBytes);
      for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        writeFile(dir / ("walk" + std::string(3 - number.size(), '0') + number + ".tga"),
                  frames[k]);
      }
      std::vector<std::string> arguments = {"walk000.tga", std::to_string(count), "0", "walk.dat"};
      if (shift) arguments.push_back("m");
      ProgramResult r = anipack(arguments, dir);
      ASSERT_EQ(r.exitStatus, 0) << r.standardError;
      // Only the thirteen frames packed by colour are warned of, three of
      // them and a line for the rest.
      const std::vector<std::string> warned = warnings(r.standardError);
      ASSERT_EQ(warned.size(), 4u) << r.standardError;
      EXPECT_NE(warned[0].find("walk005.tga is a true-colour TGA that has no colour map"),
                std::string::npos)
          << warned[0];
      EXPECT_NE(warned[3].find("\u2026 and 10 more frames had colours of their own"),
                std::string::npos)
          << warned[3];
      auto anim = readFile(dir / "walk.dat");
      ASSERT_EQ(anim.size(), 772u + count * 16002);
      expectPalette(anim, count, frame.palette, shift);
      for (std::size_t k = 0; k < count; ++k)
        ASSERT_TRUE(frameOf(anim, count, k) == (shift ? shifted(block) : block)) << "frame " << k;
      if (first) {
        EXPECT_TRUE(anim == *first);
      }
      first = anim;
    }
  }
}

// The palette comes from frame 0's colour map: a template without one is
// refused before any file is made.
TEST(AnipackProcess, TemplateWithoutAColourMapIsRefused) {
  const TgaFixture frame = everyKindFrame();
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string kind;
  };
  const Case cases[] = {
      {tgaOf(frame, TgaKind{2, 24, 0, 0}), "a true-colour TGA"},
      {tgaOf(frame, TgaKind{11, 8, 0, 0}), "a run-length encoded grey TGA"},
      {pngOf(frame, 2, 8), "a true-colour PNG"},
      {pngOf(frame, 0, 8), "a grey PNG"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", c.bytes);
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 255) << c.kind;
    EXPECT_EQ(r.standardError, "anipack: walk000.tga is " + c.kind +
                                   " without a colour map; the animation's palette comes from "
                                   "the first frame, so it must have one, unless "
                                   "--shared-palette builds it from every frame\n");
    EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga"}));
  }
}

const std::pair<FileFormat, std::string> OTHER_FORMATS[] = {
    {FileFormat::Gif, "GIF"},
    {FileFormat::Tiff, "TIFF"},
};

// A template of another picture format is named for what it is and refused
// before any file is made, never read at the fixed offsets; from a pipe too.
// A GIF is read as the whole series: this one, a signature and no more of a
// GIF, as a damaged GIF.
TEST(AnipackProcess, TemplateOfAnotherPictureFormatIsRefused) {
  ::signal(SIGPIPE, SIG_IGN);
  for (bool throughFifo : {false, true})
    for (const auto& [format, word] : OTHER_FORMATS) {
      SCOPED_TRACE(word + (throughFifo ? " through a FIFO" : ""));
      ScratchDirectory dir;
      const std::vector<std::uint8_t> bytes = otherFormatPicture(format);
      std::thread writer;
      if (throughFifo) {
        ASSERT_EQ(::mkfifo((dir / "walk000.tga").c_str(), 0600), 0);
        writer = std::thread([&] { writeToFifo(dir / "walk000.tga", bytes, 10000); });
      } else {
        writeFile(dir / "walk000.tga", bytes);
      }
      writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
      ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
      if (writer.joinable()) writer.join();
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.standardError,
                format == FileFormat::Gif
                    ? "anipack: walk000.tga is a damaged GIF, before its first image: wrong "
                      "record type detected\n"
                    : "anipack: walk000.tga is a " + word +
                          " picture; anipack reads TGA, PNG, BMP, JPEG, WebP and GIF pictures\n");
      EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga"}));
    }
}

// A later frame of another picture format is warned of as a frame that
// cannot be read: it repeats the frame before whole, and none of its bytes
// are packed.
TEST(AnipackProcess, LaterFrameOfAnotherPictureFormatRepeatsTheFrameBefore) {
  for (const auto& [format, word] : {OTHER_FORMATS[1]}) {
    SCOPED_TRACE(word);
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
    writeFile(dir / "walk001.tga", otherFormatPicture(format));
    writeFile(dir / "walk002.tga", numberedTga(160, 100, 2));
    ProgramResult r = anipack({"walk000.tga", "3", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(warnings(r.standardError),
              std::vector<std::string>{"anipack: warning: walk001.tga is a " + word +
                                       " picture, not a TGA, PNG, BMP, JPEG, WebP or GIF; the "
                                       "frame repeats the one before"});
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 3 * 16002);
    EXPECT_TRUE(frameOf(anim, 3, 1) == frameOf(anim, 3, 0));
    EXPECT_TRUE(frameOf(anim, 3, 2) == cut(numberedTga(160, 100, 2), PIXELS, false));
  }
}

// PNG frames that claim far more than they hold, are cut short or fail
// their checksums are warned of and cost no memory of their claimed size;
// what they lack repeats the frame before.
TEST(AnipackProcess, HostilePngFramesAreWarnedOfWithinLittleMemory) {
  const TgaFixture frame = everyKindFrame();
  std::vector<std::uint8_t> huge = pngOf(frame, 3, 8);
  for (int i = 0; i < 8; ++i) huge[16 + i] = i % 4 < 2 ? 0 : 0xFF;  // 65535 x 65535
  huge = withPngChecksums(truncated(huge, 200));
  std::vector<std::uint8_t> badChecksum = pngOf(frame, 3, 8);
  badChecksum[*pngChunkData(badChecksum, "IDAT") + 3] ^= 1;
  ScratchDirectory dir;
  writeFile(dir / "walk000.tga", tgaOf(frame, TgaKind{1, 8, 24, 0x20}));
  writeFile(dir / "walk001.tga", huge);
  writeFile(dir / "walk002.tga", truncated(pngOf(frame, 2, 8), 300));
  writeFile(dir / "walk003.tga", badChecksum);
  writeFile(dir / "walk004.tga", truncated(huge, 20));
  ProgramResult r = run({.program = ANIPACK,
                         .arguments = {"walk000.tga", "5", "0", "walk.dat"},
                         .workingDirectory = dir.path(),
                         .memoryLimitMegabytes = 200});
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const std::vector<std::string> warned = warnings(r.standardError);
  const auto saidOf = [&](const std::string& name, const std::string& what) {
    return std::any_of(warned.begin(), warned.end(), [&](const std::string& line) {
      return line.find(name) != std::string::npos && line.find(what) != std::string::npos;
    });
  };
  EXPECT_TRUE(saidOf("walk001.tga is 65535 x 65535 pixels", "")) << r.standardError;
  EXPECT_TRUE(saidOf("walk001.tga ends before", "the pixels it lacks repeat the frame before"))
      << r.standardError;
  EXPECT_TRUE(saidOf("walk002.tga ends before", "the pixels it lacks repeat the frame before"))
      << r.standardError;
  EXPECT_TRUE(saidOf("walk003.tga is a damaged PNG", "the pixels it lacks repeat the frame before"))
      << r.standardError;
  EXPECT_TRUE(
      saidOf("walk004.tga ends before the end of its header", "the frame repeats the one before"))
      << r.standardError;
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 5 * 16002);
  const std::vector<std::uint8_t> block(frame.pixels.begin(), frame.pixels.end());
  for (std::size_t k = 0; k < 5; ++k) EXPECT_TRUE(frameOf(anim, 5, k) == block) << "frame " << k;
}

// The template comes through a FIFO: no length to go by, a 320 × 200 header,
// and frame 0 read on from the one opening of it.
TEST(AnipackProcess, PicturesMayArriveThroughPipes) {
  ::signal(SIGPIPE, SIG_IGN);
  ScratchDirectory dir;
  auto picture = numberedTga(320, 200, 0);
  auto second = numberedTga(320, 200, 1);
  ASSERT_EQ(::mkfifo((dir / "walk000.tga").c_str(), 0600), 0);
  writeFile(dir / "walk001.tga", second);
  StartedProgram started = start({.program = ANIPACK,
                                  .arguments = {"walk000.tga", "1", "1", "walk.dat"},
                                  .workingDirectory = dir.path()});
  std::thread writer([&] { writeToFifo(dir / "walk000.tga", picture, 20000); });
  std::optional<ProgramResult> r = waitWithin(started, 20000);
  writer.join();
  ASSERT_TRUE(r.has_value()) << "anipack did not finish";
  EXPECT_EQ(r->exitStatus, 0);
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 2 * 16002);
  expectPalette(anim, 2, numbered(320, 200, 0).palette, false);
  EXPECT_TRUE(frameOf(anim, 2, 0) == cut(picture, PIXELS, true));
  EXPECT_TRUE(frameOf(anim, 2, 1) == cut(second, PIXELS, true));
}

// A read that fails says why: for the template the run ends, for a later
// frame it is a warning and the frame repeats the one before.
TEST(AnipackProcess, ReadErrorsAreReportedWithTheirReason) {
  const int probe = ::open("/proc/self/clear_refs", O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "/proc/self/clear_refs cannot be opened for reading here";
  ::close(probe);
  ScratchDirectory dir;
  std::filesystem::create_symlink("/proc/self/clear_refs", dir / "walk000.tga");
  writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
  ProgramResult r = anipack({"walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError, "anipack: could not read walk000.tga: Invalid argument\n");
  EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));

  std::filesystem::remove(dir / "walk000.tga");
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  std::filesystem::create_symlink("/proc/self/clear_refs", dir / "walk001.tga");
  writeFile(dir / "walk002.tga", numberedTga(160, 100, 2));
  r = anipack({"walk000.tga", "3", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError,
            "..\nanipack: warning: could not read walk001.tga: Invalid argument; the frame "
            "repeats the one before\n.\r\n");
  auto anim = readFile(dir / "walk.dat");
  EXPECT_TRUE(frameOf(anim, 3, 1) == frameOf(anim, 3, 0));
  EXPECT_TRUE(frameOf(anim, 3, 2) == cut(numberedTga(160, 100, 2), PIXELS, false));
}

// A picture of the right image type that ends inside its 18 header bytes is
// said to, then read at the fixed offsets as any other.
TEST(AnipackProcess, PictureEndingInsideItsHeaderIsWarnedOf) {
  ScratchDirectory dir;
  const std::vector<std::uint8_t> cutShort = {0, 1, 1};
  writeFile(dir / "walk000.tga", cutShort);
  ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  auto warned = warnings(r.standardError);
  ASSERT_FALSE(warned.empty()) << r.standardError;
  EXPECT_EQ(warned[0], "anipack: warning: walk000.tga ends inside its 18-byte header");
  EXPECT_EQ(r.standardError.find("0-bit"), std::string::npos) << r.standardError;
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 16002);
  EXPECT_TRUE(frameOf(anim, 1, 0) == std::vector<std::uint8_t>(FRAME_BYTES, 0));

  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", cutShort);
  r = anipack({"walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  warned = warnings(r.standardError);
  ASSERT_EQ(warned.size(), 2u) << r.standardError;
  EXPECT_EQ(warned[0], "anipack: warning: walk001.tga ends inside its 18-byte header");
  EXPECT_NE(warned[1].find("walk001.tga ends before its frame is complete"), std::string::npos);
}

// A mistyped count with two frame files: three warnings of the kind, then
// one line that sums up the rest before the final line end. Held-back
// warnings leave the line of dots whole.
TEST(AnipackProcess, RepeatedWarningsAreSummedUp) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  ProgramResult r = anipack({"walk000.tga", "300", "0", "x.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  std::string expected = "...";
  for (int frame = 2; frame <= 4; ++frame)
    expected += "\nanipack: warning: could not open walk00" + std::to_string(frame) +
                ".tga: No such file or directory; the frame repeats the one before\n" +
                (frame < 4 ? "." : "");
  expected += std::string(295, '.') +
              "\nanipack: warning: \u2026 and 295 more frames were missing; each repeats the "
              "frame before it\n\r\n";
  EXPECT_EQ(r.standardError, expected);
  auto anim = readFile(dir / "x.dat");
  ASSERT_EQ(anim.size(), 772u + 300 * 16002);
  EXPECT_TRUE(frameOf(anim, 300, 299) == frameOf(anim, 300, 1));
}

}  // namespace

namespace {

// Frames with `count` pixels of `value`, the rest in the animation's colours
// 16..239.
std::vector<std::uint8_t> withValues(std::uint8_t seed, std::uint8_t value, std::size_t count) {
  TgaFixture picture = numbered(160, 100, seed);
  for (std::size_t i = 0; i < count; ++i) picture.pixels[i * 97] = value;
  return tgaFile(picture);
}

// Pixel values the display keeps for its own colours: 0..15, or with the
// shift option those it turns into 0..15; one line at the end of the run,
// counting frames and pixels.
TEST(AnipackProcess, FramesUsingTheDisplaysOwnColoursAreWarnedOfOnce) {
  struct Case {
    bool shift;
    std::uint8_t value;
    std::size_t firstCount, secondCount;
    std::string warning;  // empty: none
  };
  const std::string own = "show the display's own 16 colours, not the template's";
  const Case cases[] = {
      {false, 5, 10, 0,
       "1 frame uses the pixel values 0..15 (10 pixels), which " + own +
           "; m moves the picture's colours up to 16..255, --shared-palette builds the palette "
           "from every frame's colours"},
      {false, 0, 1, 3,
       "2 frames use the pixel values 0..15 (4 pixels), which " + own +
           "; m moves the picture's colours up to 16..255, --shared-palette builds the palette "
           "from every frame's colours"},
      {false, 250, 10, 10, ""},  // the palette's own colours
      {true, 240, 20, 20,
       "2 frames use the pixel values 240..255 (40 pixels), which m turns into 0..15: they " + own +
           "; --shared-palette builds the palette from every frame's colours"},
      {true, 15, 20, 20, ""},  // raised to 31
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", withValues(0, c.value, c.firstCount));
    writeFile(dir / "walk001.tga", withValues(1, c.value, c.secondCount));
    std::vector<std::string> arguments{"walk000.tga", "1", "1", "walk.dat"};
    if (c.shift) arguments.push_back("m");
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardError,
              c.warning.empty() ? "..\r\n" : "..\nanipack: warning: " + c.warning + "\n\r\n")
        << int(c.value);
  }
}

// One line, before the frames are read, names the first frame name whose
// counted characters are not all digits.
TEST(AnipackProcess, NamesCountedInOtherCharactersThanDigitsAreWarnedOfFirst) {
  // ffmpeg's f%03d.png counts from 001: frame 9 is f010.png, with carry.
  auto anim = [](int frames, int first) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(frames));
    for (int k = 0; k < frames; ++k) {
      const std::string number = std::to_string(1000 + first + k).substr(1);
      names.push_back("f" + number + ".png");
    }
    return names;
  };
  struct Case {
    std::vector<std::string> names;  // of frames 0, 1, ...
    std::string warned;              // the first such name and its counted characters; empty: none
  };
  const Case cases[] = {
      {anim(31, 1), ""},
      {anim(12, 195), ""},
      {{"walk.tga", "wall.tga"},
       "frame 0 is looked for as walk.tga, whose three counted characters \"alk\""},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    for (std::size_t k = 0; k < c.names.size(); ++k)
      writeFile(dir / c.names[k], numberedTga(160, 100, static_cast<std::uint8_t>(k)));
    const std::string frames = std::to_string(c.names.size());
    ProgramResult r = anipack({c.names[0], frames, "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << c.names[0];
    // Every frame is its own file: none repeats, none is left out.
    const std::vector<std::uint8_t> packed = readFile(dir / "walk.dat");
    for (std::size_t k = 0; k < c.names.size(); ++k)
      EXPECT_TRUE(frameOf(packed, c.names.size(), k) ==
                  cut(numberedTga(160, 100, static_cast<std::uint8_t>(k)), PIXELS, false))
          << c.names[k];
    const std::string dotLine = std::string(c.names.size(), '.') + "\r\n";
    EXPECT_EQ(r.standardError,
              c.warned.empty()
                  ? dotLine
                  : "anipack: warning: " + c.warned +
                        " are not all digits (frames are counted in the three characters before "
                        "the first \".\" of the file name)\n" +
                        dotLine)
        << c.names[0];
  }
}

}  // namespace
