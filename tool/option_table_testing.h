// Checks that every tool's option table keeps: each row read in both of its
// forms, refused out of its range and given twice, its line in the help.
// For the tools' unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "tool/option_table.h"

// A value of `row` in its range, as text: its least (or one above it).
inline std::string valueInRange(const OptionRow& row) {
  const double value = row.aboveLeast ? row.least + 1.0 : row.least;
  std::string text = std::to_string(static_cast<long long>(value));
  return text;
}

// A value of `row` just out of its range, as text: below its least (or
// the least itself when the value must be above it).
inline std::string valueOutOfRange(const OptionRow& row) {
  if (row.aboveLeast) return std::to_string(static_cast<long long>(row.least));
  if (row.kind == ValueKind::Whole && row.least == 0.0) return "-1";
  return std::to_string(static_cast<long long>(row.least - 1.0));
}

// Every row of `rows` in every form the grammar gives it.
inline void checkEveryRow(std::span<const OptionRow> rows) {
  const std::string help = optionsHelp(rows);
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const OptionRow& row = rows[at];
    const std::string dashed = "--" + std::string(row.name);
    SCOPED_TRACE(dashed);
    std::vector<std::vector<std::string>> forms;
    if (row.kind == ValueKind::Flag) {
      forms = {{dashed}, {"x", dashed}, {dashed, "x"}};
    } else {
      const std::string value = valueInRange(row);
      forms = {{dashed + "=" + value}, {dashed, value}, {"x", dashed, value, "y"}};
    }
    for (const std::vector<std::string>& form : forms) {
      Result<ParsedArguments> parsed = parseArguments(rows, form);
      ASSERT_TRUE(parsed.ok()) << parsed.refusal().message;
      EXPECT_TRUE(parsed->given(row.name));
      for (const OptionRow& other : rows) {
        if (other.name != row.name) {
          EXPECT_FALSE(parsed->given(other.name));
        }
      }
    }
    // After "--" it is an operand.
    Result<ParsedArguments> operand = parseArguments(rows, std::vector<std::string>{"--", dashed});
    ASSERT_TRUE(operand.ok());
    EXPECT_EQ(operand->operands, std::vector<std::string>{dashed});

    const std::vector<std::string> twice =
        row.kind == ValueKind::Flag ? std::vector<std::string>{dashed, dashed}
                                    : std::vector<std::string>{dashed + "=" + valueInRange(row),
                                                               dashed + "=" + valueInRange(row)};
    Result<ParsedArguments> repeated = parseArguments(rows, twice);
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.refusal().message,
              row.givenTwice.empty() ? dashed + " is given twice" : std::string(row.givenTwice));
    if (row.kind == ValueKind::Flag) {
      Result<ParsedArguments> valued =
          parseArguments(rows, std::vector<std::string>{dashed + "=1"});
      ASSERT_FALSE(valued.ok());
      EXPECT_EQ(valued.refusal().message, dashed + " takes no value");
    } else {
      const std::string out = valueOutOfRange(row);
      Result<ParsedArguments> refused =
          parseArguments(rows, std::vector<std::string>{dashed + "=" + out});
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.refusal().message,
                dashed + " must be " + valueWanted(row) + ", not " + out);
      Result<ParsedArguments> missing = parseArguments(rows, std::vector<std::string>{dashed});
      ASSERT_FALSE(missing.ok());
      EXPECT_EQ(missing.refusal().message, dashed + " needs a value: " + valueWanted(row));
    }
    // The help holds the label and the first words of its line.
    EXPECT_NE(help.find("  " + optionLabel(row) + " "), std::string::npos) << help;
    const std::string line = helpLine(row);
    EXPECT_NE(help.find(line.substr(0, line.find(' ', 20))), std::string::npos) << help;
  }
}
