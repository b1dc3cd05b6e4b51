/*
 * Checks the advice given for a picture in a format that is not read. The PNG name and the shell
 * quoting are tested alone first, then the whole lines built from them.
 */
#include "picsound/conversion_hint.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(ConversionHint, PngNameReplacesTheExtensionOfTheFileNameOnly) {
  // In "pics.d/.photo" the file name starts at index 7, where the last dot also stands, so ".png"
  // is appended; in "photo." the dot starts an empty extension, which is replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", "photo.png"},
      {"photo.tar.gif", "photo.tar.png"},
      {"photo", "photo.png"},
      {"photo.", "photo.png"},
      {".photo", ".photo.png"},
      {"pics.d/photo", "pics.d/photo.png"},
      {"pics.d/.photo", "pics.d/.photo.png"},
      {"/tmp/scan.TIFF", "/tmp/scan.png"},
      {"song.tga", "song.png"},
      {"already.png", "already.png"},
  };
  for (const auto& [name, png] : cases) EXPECT_EQ(pngNameFor(name), png) << name;
}

TEST(ConversionHint, ShellWordsQuoteOnlyWhatAShellWouldTakeApart) {
  // Without its C++ escapes the third result reads 'it'\''s.jpg'. The empty word needs its quotes,
  // or the argument would vanish from the command.
  const std::pair<std::string, std::string> cases[] = {
      {"pics/photo-1_a.jpg", "pics/photo-1_a.jpg"},
      {"my photo.jpg", "'my photo.jpg'"},
      {"it's.jpg", "'it'\\''s.jpg'"},
      {"$HOME*.jpg", "'$HOME*.jpg'"},
      {"", "''"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(shellWord(word), quoted) << word;
}

TEST(ConversionHint, NamesTheFormatAndACommandToPaste) {
  EXPECT_EQ(conversionHint("photo.jpg", FileFormat::Jpeg),
            "photo.jpg is a JPEG picture; picsound reads TGA and PNG pictures: convert photo.jpg "
            "photo.png");
  // Only the command quotes the name; the sentence shows it as given.
  EXPECT_EQ(conversionHint("my scan", FileFormat::Tiff),
            "my scan is a TIFF picture; picsound reads TGA and PNG pictures: convert 'my scan' "
            "'my scan.png'");
  // The PNG name is derived from the bare "-x.gif", so each name gets its own "./".
  EXPECT_EQ(conversionHint("-x.gif", FileFormat::Gif),
            "-x.gif is a GIF picture; picsound reads TGA and PNG pictures: convert ./-x.gif "
            "./-x.png");
  EXPECT_EQ(standardInputConversionHint(FileFormat::WebP),
            "standard input is a WebP picture; picsound reads TGA and PNG pictures: convert - "
            "png:-");
}

}  // namespace
