/*
 * Compares whole strings for the PNG name, the shell quoting and the finished hint, which
 * conversionHint builds from the other two.
 */
#include "picsound/conversion_hint.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(ConversionHint, PngNameReplacesTheExtensionOfTheFileNameOnly) {
  // In "pics.d/photo" the last dot lies before the file name, and in "pics.d/.photo" it is the
  // name's first character, so both only gain ".png"; "photo." has an empty extension to replace.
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
  // An empty word needs its quotes, or the argument would vanish from the command line.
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
  const std::string reads = " picture; picsound reads TGA, PNG, BMP, JPEG, WebP and GIF pictures: ";
  EXPECT_EQ(conversionHint("scan.tif", FileFormat::Tiff),
            "scan.tif is a TIFF" + reads + "convert scan.tif scan.png");
  // The sentence shows the name as given; only the command quotes it.
  EXPECT_EQ(conversionHint("my scan", FileFormat::Tiff),
            "my scan is a TIFF" + reads + "convert 'my scan' 'my scan.png'");
  // Both names get "./", since the PNG name starts with "-" too.
  EXPECT_EQ(conversionHint("-x.tif", FileFormat::Tiff),
            "-x.tif is a TIFF" + reads + "convert ./-x.tif ./-x.png");
  EXPECT_EQ(standardInputConversionHint(FileFormat::Tiff),
            "standard input is a TIFF" + reads + "convert - png:-");
}

}  // namespace
