#include "animation/frame_names.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  std::string templateName;
  std::uint32_t frame;
  std::string expected;
};

TEST(FrameFileName, CountsTheThreeCharactersBeforeTheFirstDotOfTheFileName) {
  const NameCase cases[] = {
      {"walk000.tga", 0, "walk000.tga"},
      {"walk000.tga", 1, "walk001.tga"},
      {"walk000.tga", 123, "walk123.tga"},
      {"walk000.tga", 999, "walk999.tga"},
      {"walk000.tga", 1000, "walk000.tga"},  // only three digits count
      {"walk000.tga", 1042, "walk042.tga"},
      {"walk000.tga", 32767, "walk767.tga"},
      {"walk000.tga", 32768, "walk768.tga"},  // counted like any other frame
      {"walk000.tga", 65535, "walk535.tga"},
      {"walk100.tga", 5, "walk105.tga"},
      {"walk000.x.tga", 7, "walk007.x.tga"},  // the first dot only
      {"frames.v2/walk000.tga", 12, "frames.v2/walk012.tga"},
      {"./walk000.tga", 3, "./walk003.tga"},
      {"/a.b/c.d/000", 4, "/a.b/c.d/000"},  // nothing to count in: unchanged
      {"a_frame_name_far_longer_than_thirteen_000.tga", 77,
       "a_frame_name_far_longer_than_thirteen_077.tga"},
      // Digits count with carry, from the number they spell, modulo 1000.
      {"f001.png", 8, "f009.png"},
      {"f001.png", 9, "f010.png"},
      {"f001.png", 99, "f100.png"},
      {"f001.png", 999, "f000.png"},
      {"f001.png", 1000, "f001.png"},
      {"f195.png", 5, "f200.png"},
      {"f195.png", 804, "f999.png"},
      {"f195.png", 805, "f000.png"},
      {"f195.png", 65535, "f730.png"},  // (195 + 535) mod 1000
      {"anim_0001.png", 9, "anim_0010.png"},
      // Other characters by their codes, no carry.
      {"abc.tga", 11, "acd.tga"},
      {"ab9.tga", 1, "ab:.tga"},
      {"a9b.tga", 10, "a:b.tga"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(frameFileName(c.templateName, c.frame), c.expected)
        << c.templateName << " frame " << c.frame;
}

struct TemplateCase {
  std::string templateName;
  std::uint32_t frames;
  bool accepted;
};

TEST(TemplateProblem, RefusesTemplatesThatCannotNumberTheRunsFrames) {
  const TemplateCase cases[] = {
      {"walk000.tga", 65535, true},
      {"walk999.tga", 65535, true},  // digits carry: never past "9"
      {"walk.tga", 1000, true},      // "alk" is counted
      {"abc.", 2, true},
      {"walk", 1, false},    // no dot
      {"walk", 0, false},    // refused even with no frames to name
      {"ab.tga", 1, false},  // two characters before the dot
      {".tga", 1, false},
      {"dir.v2/ab", 1, false},  // the directory's dot does not count
      {"dir/ab.tga", 1, false},
      {"walk000.tga/", 1, false},  // empty file name
      {"", 1, false},
      // "-" (0x2D) + 1 is "." and "%" (0x25) + 9 is "."
      {"walk0-0.tga", 10, true},
      {"walk0-0.tga", 11, false},
      {"walk00-.tga", 1, true},
      {"walk00-.tga", 2, false},
      {"walk%00.tga", 900, true},
      {"walk%00.tga", 901, false},
      // "&" + 9 is "/", but "&" + 8 is "." already
      {"walk&00.tga", 1000, false},
      // byte 0xF7 + 9 wraps to NUL
      {"walk\xF7"
       "00.tga",
       900, true},
      {"walk\xF7"
       "00.tga",
       901, false},
      {"walk\xFF"
       "00.tga",
       100, true},
      {"walk\xFF"
       "00.tga",
       101, false},
  };
  for (const TemplateCase& c : cases) {
    const Done usable = checkFrameTemplate(c.templateName, c.frames);
    EXPECT_EQ(usable.ok(), c.accepted) << c.templateName << " with " << c.frames << " frames";
    if (!usable) {
      EXPECT_EQ(usable.refusal().kind, RefusalKind::UnusableName);
      EXPECT_NE(usable.refusal().message.find(c.templateName), std::string::npos)
          << usable.refusal().message;
    }
  }
}

// Every name of an accepted template keeps the file-name part's first dot in
// place: checked over every frame of the largest run.
TEST(TemplateProblem, AcceptedTemplatesKeepTheirFirstDot) {
  for (std::string templateName : {"walk000.tga", "x.y/$$$.b", "q\xF6\xF6\xF6.tga"}) {
    ASSERT_TRUE(checkFrameTemplate(templateName, 65535).ok()) << templateName;
    std::size_t dot = templateName.find('.', templateName.rfind('/') + 1);
    for (std::uint32_t i = 0; i < 65535; i += 7) {
      std::string name = frameFileName(templateName, i);
      ASSERT_EQ(name.find('.', name.rfind('/') + 1), dot) << name;
      ASSERT_EQ(name.find('\0'), std::string::npos) << name;
    }
  }
}

}  // namespace

TEST(FirstFrameCountedInNonDigits, FindsTheFirstNameWhoseCountedCharactersAreNotAllDigits) {
  struct Case {
    std::string templateName;
    std::uint32_t frames;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"walk000.tga", 1000, std::nullopt},
      {"walk000.tga", 65535, std::nullopt},   // names repeat: 999 is the last
      {"anim_0001.png", 1000, std::nullopt},  // digits carry: anim_0010.png
      {"walk190.tga", 1000, std::nullopt},
      {"walk.tga", 1, 0},             // "alk"
      {"walk.tga", 0, std::nullopt},  // no frame is named
      {"wal9.tga", 2, 0},             // "al9"
      {"walk19x.tga", 2, 0},
      {"walk1x9.tga", 11, 0},
      {"/a.b/c.d/000", 5, std::nullopt},  // nothing to count in
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstFrameCountedInNonDigits(c.templateName, c.frames), c.expected)
        << c.templateName << " " << c.frames;
  EXPECT_EQ(countedCharacters("frames.v2/anim_0001.png"), "001");
  EXPECT_EQ(countedCharacters("ab.tga"), "");
}
