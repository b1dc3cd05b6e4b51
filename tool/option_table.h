// A tool's options, declared once as the rows of a table: what each is
// called, what value it takes and in which range, its default and its one
// line of help. The command line is read from the table (parseArguments),
// and the options part of --help is written from it (optionsHelp), so the
// two cannot drift apart.
//
// The grammar is the same in every tool. Options stand anywhere before the
// first "--", which ends them; each is "--name" or, with a value,
// "--name=VALUE" or "--name VALUE". "-h" and "--help" ask for the help,
// "--version" for the version. Only words that begin with "--", and "-h",
// are options: "-" and every other word with one leading "-" are operands.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

// What a command line asks for besides a run.
enum class Request { Run, Help, Version };

enum class ValueKind {
  Flag,    // no value: given or not
  Whole,   // decimal digits alone ("007" is 7)
  Number,  // a finite decimal number ("2.5", "1e3"), never in a locale's form
};

struct OptionRow {
  std::string_view name{};  // without its two dashes: "column"
  ValueKind kind = ValueKind::Flag;
  std::string_view valueName{};  // in the help: "S" for "--column=S"
  // What the value is, for the messages: "a whole number", "a number of
  // seconds"; the range follows it.
  std::string_view noun{};
  double least = 0.0;
  bool aboveLeast = false;  // the value must be above `least`, not just at least it
  double most = std::numeric_limits<double>::infinity();
  std::string_view defaultText{};  // shown in the help; empty when the option has none
  std::string_view help{};         // one line, wrapped by the help writer
  // The refusal of the option given twice; empty for "--NAME is given twice".
  std::string_view givenTwice{};
};

// What the arguments give: the request, every row's value (a flag given is
// 1.0; nullopt for an option not given), and the operands in order.
class ParsedArguments {
 public:
  explicit ParsedArguments(std::span<const OptionRow> rows) : rows_(rows), values_(rows.size()) {}

  Request request = Request::Run;
  std::vector<std::string> operands;

  // Whether the option `name` (a row of the table) is given.
  bool given(std::string_view name) const { return values_[rowOf(name)].has_value(); }
  // The value of the option `name`; nullopt when it is not given.
  std::optional<double> number(std::string_view name) const { return values_[rowOf(name)]; }

  // Sets the value of row `row`, as the parser does.
  void set(std::size_t row, double value) { values_[row] = value; }
  bool givenAt(std::size_t row) const { return values_[row].has_value(); }

 private:
  // The row named `name`; throws std::logic_error for a name of no row.
  std::size_t rowOf(std::string_view name) const;

  std::span<const OptionRow> rows_;
  std::vector<std::optional<double>> values_;
};

// The arguments after the program name, read by the table `rows`. "-h",
// "--help" or "--version" anywhere before "--" asks for that alone, whatever
// else the command line holds (the first of them counts). Refuses
// (RefusalKind::Usage) the first mistake, with one of: "unknown option
// --NAME", "--NAME takes no value", "--NAME needs a value: WHAT", "--NAME
// must be WHAT, not VALUE", "--NAME is given twice" (or the row's own
// sentence for that).
Result<ParsedArguments> parseArguments(std::span<const OptionRow> rows,
                                       std::span<const std::string> arguments);

// The shortest text that reads back as `value`: "0.5", "12.082637789536713".
std::string numberText(double value);

// What the value of `row` must be, as the refusals say it: "a whole number
// from 1 to 65536", "a number above 0 and at most 200"; empty for a flag.
std::string valueWanted(const OptionRow& row);

// The option as the help shows it: "--column=S", "--normalize".
std::string optionLabel(const OptionRow& row);

// The help line of `row`: its help, then for a value its range and default,
// "samples per column (S from 1 to 65536, default 256)".
std::string helpLine(const OptionRow& row);

// The options part of a --help: one entry for each row, its label and its
// help line wrapped to 79 columns, then -h, --help and --version.
std::string optionsHelp(std::span<const OptionRow> rows);
