// The README and the manual pages checked against the option tables: every
// row of a tool's table has its entry in the tool's manual page and its
// name in the tool's part of the README, and every option a manual page
// lists is a row of its table (or -h, --help, --version). Each tool's
// --help is made from its table, so it cannot drift.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "anipack/options.h"
#include "aniunpack/arguments.h"
#include "picsound/options.h"
#include "soundpic/options.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The options a manual page lists: the words \-\-NAME on the line after
// each .TP of its sections ARGUMENTS and OPTIONS.
std::set<std::string> manualPageOptions(const std::string& page) {
  std::set<std::string> options;
  std::istringstream lines(page);
  std::string line;
  bool tagLine = false;
  bool listing = false;
  const std::regex option(R"(\\-\\-([a-z][a-z\\-]*))");
  while (std::getline(lines, line)) {
    if (line.starts_with(".SH ")) listing = line == ".SH ARGUMENTS" || line == ".SH OPTIONS";
    if (tagLine && listing)
      for (std::sregex_iterator at(line.begin(), line.end(), option), end; at != end; ++at) {
        std::string name = (*at)[1];
        name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
        options.insert(name);
      }
    tagLine = line == ".TP";
  }
  return options;
}

// The part of the README from the heading "## TOOL" to the next "## ".
std::string readmePart(const std::string& readme, const std::string& tool) {
  const std::size_t start = readme.find("\n## " + tool + "\n");
  if (start == std::string::npos) return {};
  const std::size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct ToolDocs {
  std::string tool;
  std::span<const OptionRow> rows;
};

class OptionDocs : public testing::TestWithParam<ToolDocs> {};

TEST_P(OptionDocs, ManualPageAndReadmeListEveryRowAndNoOther) {
  const ToolDocs& docs = GetParam();
  const std::set<std::string> listed =
      manualPageOptions(fileText(std::string(DOCS_DIRECTORY) + "/" + docs.tool + ".1"));
  const std::string readme = readmePart(fileText(README_PATH), docs.tool);
  ASSERT_FALSE(readme.empty());
  std::set<std::string> rows{"help", "version"};
  for (const OptionRow& row : docs.rows) {
    rows.insert(std::string(row.name));
    EXPECT_TRUE(listed.contains(std::string(row.name))) << "--" << row.name;
    EXPECT_NE(readme.find("`" + optionLabel(row)), std::string::npos) << optionLabel(row);
  }
  for (const std::string& name : listed) EXPECT_TRUE(rows.contains(name)) << "--" << name;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, OptionDocs,
    testing::Values(ToolDocs{"picsound", PICSOUND_OPTIONS}, ToolDocs{"soundpic", SOUNDPIC_OPTIONS},
                    ToolDocs{"anipack", ANIPACK_OPTIONS}, ToolDocs{"aniunpack", ANIUNPACK_OPTIONS}),
    [](const testing::TestParamInfo<ToolDocs>& tool) { return tool.param.tool; });

}  // namespace
