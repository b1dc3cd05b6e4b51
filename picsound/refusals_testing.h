// The command lines picsound refuses, with their messages: the one table
// that the options' unit test (the parser's refusal) and the process test
// (the program's message and status, before any prompt or file) iterate.
// For picsound's tests.
#pragma once

#include <string>
#include <vector>

// One refused command line. The arguments exclude the program's name, just as
// parsePicsoundCommandLine takes them, and each vector element is one argument, so "--column= 3"
// is a single argument with a space inside its value.
struct PicsoundRefusal {
  std::vector<std::string> arguments;
  // The complete text, compared for equality, so punctuation and the way numbers are printed count
  // too.
  std::string message;
};

// The table is a static local of an inline function, so a program that includes this header from
// several sources still has one table, built on the first call. Callers get a reference that stays
// valid until the program ends. To add a refusal, add an entry here, and the parser test picks it
// up by itself.
inline const std::vector<PicsoundRefusal>& picsoundRefusals() {
  // Ends in "not " because the refused value follows exactly as it was typed: a sign, a leading
  // space or twenty digits come back unchanged.
  const std::string columnRange = "--column must be a whole number from 1 to 65536, not ";
  // Zero, negative numbers, inf, nan and 1e400, which is beyond a double, share this one message,
  // as do texts that are numbers only in part, such as 3x.
  const std::string amplificationRange = "--amplification must be a number above 0, not ";
  // The three forms are --amplification, --normalize and a positional second argument. A
  // positional 3x counts as well, since it starts with a positive whole number, although
  // --amplification=3x is refused.
  const std::string twice = "the amplification is given twice";
  // The amplification prompt reads standard input, which here already carries the picture, so the
  // amplification has to come from an option.
  const std::string standardInput =
      "the picture comes from standard input, so give the amplification with --amplification=A "
      "or --normalize";
  // Some entries rest on defaults or arithmetic. --low=20000 fails against the default high end,
  // 0.45 × 44100 = 19845, and --log with --high=30 fails against the default low end of 40. At a
  // rate of 8001 the limit is 4000.5, so 4001 is just too high. 22050 / 1e-305 is about 2.2e309,
  // past the largest double of about 1.8e308. 4.9e-324 comes back as 5e-324 because this message
  // prints the parsed double in its shortest form, not the typed text.
  static const std::vector<PicsoundRefusal> refusals = {
      PicsoundRefusal{{"--bogus"}, "unknown option --bogus"},
      PicsoundRefusal{{"song", "--bogus=3"}, "unknown option --bogus"},
      PicsoundRefusal{{"--Normalize"}, "unknown option --Normalize"},
      PicsoundRefusal{{"--normalize=yes"}, "--normalize takes no value"},
      PicsoundRefusal{{"--column"}, "--column needs a value: a whole number from 1 to 65536"},
      PicsoundRefusal{{"--column="}, "--column needs a value: a whole number from 1 to 65536"},
      PicsoundRefusal{{"--column=0"}, columnRange + "0"},
      PicsoundRefusal{{"--column=65537"}, columnRange + "65537"},
      PicsoundRefusal{{"--column=2.5"}, columnRange + "2.5"},
      PicsoundRefusal{{"--column=+3"}, columnRange + "+3"},
      PicsoundRefusal{{"--column= 3"}, columnRange + " 3"},
      PicsoundRefusal{{"--column=-1"}, columnRange + "-1"},
      PicsoundRefusal{{"--column=99999999999999999999"}, columnRange + "99999999999999999999"},
      // An option's word is never the value of the option before it.
      PicsoundRefusal{{"--column", "--upright"},
                      "--column needs a value: a whole number from 1 to 65536"},
      PicsoundRefusal{{"--column", "-4"}, columnRange + "-4"},
      PicsoundRefusal{{"--rate=7999"},
                      "--rate must be a whole number from 8000 to 192000, not 7999"},
      PicsoundRefusal{{"--rate=192001"},
                      "--rate must be a whole number from 8000 to 192000, not 192001"},
      PicsoundRefusal{{"--amplification=0"}, amplificationRange + "0"},
      PicsoundRefusal{{"--amplification=-2"}, amplificationRange + "-2"},
      PicsoundRefusal{{"--amplification=inf"}, amplificationRange + "inf"},
      PicsoundRefusal{{"--amplification=nan"}, amplificationRange + "nan"},
      PicsoundRefusal{{"--amplification=1e400"}, amplificationRange + "1e400"},
      PicsoundRefusal{{"--amplification=2,5"}, amplificationRange + "2,5"},
      PicsoundRefusal{{"--amplification=0x10"}, amplificationRange + "0x10"},
      PicsoundRefusal{{"--amplification=3x"}, amplificationRange + "3x"},
      PicsoundRefusal{{"--amplification"}, "--amplification needs a value: a number above 0"},
      PicsoundRefusal{{"--duration=0"}, "--duration must be a number of seconds above 0, not 0"},
      PicsoundRefusal{{"--decibels=0"},
                      "--decibels must be a number above 0 and at most 200, not 0"},
      PicsoundRefusal{{"--decibels=200.0001"},
                      "--decibels must be a number above 0 and at most 200, not 200.0001"},
      PicsoundRefusal{{"--low=-1"}, "--low must be a frequency in hertz of at least 0, not -1"},
      PicsoundRefusal{{"--high=0"}, "--high must be a frequency in hertz above 0, not 0"},
      // The first mistake is the one told.
      PicsoundRefusal{{"--column=0", "--bogus"}, columnRange + "0"},
      PicsoundRefusal{{"--column=3", "--column=4"}, "--column is given twice"},
      // Two amplifications, in any of their three forms.
      PicsoundRefusal{{"--amplification=2", "--amplification=3"}, twice},
      PicsoundRefusal{{"--amplification=2", "--normalize"}, twice},
      PicsoundRefusal{{"song", "3", "--normalize"}, twice},
      PicsoundRefusal{{"--amplification", "2", "song", "3x"}, twice},
      PicsoundRefusal{{"--column=3", "--duration=1"},
                      "--column and --duration cannot be given together"},
      // The frequency range: 0 ≤ L < U ≤ R / 2, L > 0 with --log.
      PicsoundRefusal{{"--high=22051"},
                      "--high must be at most half the rate, 22050 Hz, not 22051"},
      PicsoundRefusal{{"--rate=8001", "--high=4001"},
                      "--high must be at most half the rate, 4000.5 Hz, not 4001"},
      PicsoundRefusal{{"--low=20000"},
                      "the low frequency (20000 Hz) must be below the high frequency (19845 Hz)"},
      PicsoundRefusal{{"--low=100", "--high=100"},
                      "the low frequency (100 Hz) must be below the high frequency (100 Hz)"},
      PicsoundRefusal{{"--log", "--high=30"},
                      "the low frequency (40 Hz) must be below the high frequency (30 Hz)"},
      PicsoundRefusal{{"--log", "--low=0"}, "--low must be above 0 with --log"},
      // U / L overflows: every row's frequency would be infinite.
      PicsoundRefusal{{"--log", "--low=1e-305", "--high=22050"},
                      "the range from 1e-305 to 22050 Hz is too wide for a log scale"},
      PicsoundRefusal{{"--log", "--low=4.9e-324", "--high=0.5"},
                      "the range from 5e-324 to 0.5 Hz is too wide for a log scale"},
      // "-" as the picture of the two-name form is standard input.
      PicsoundRefusal{{"-", "out.wav"}, standardInput},
      PicsoundRefusal{{"-", "-", "extra"}, standardInput},
      PicsoundRefusal{{"--upright", "--", "-", "0"}, standardInput},
      // As the process tests give them, after a picture's name.
      PicsoundRefusal{{"--bogus", "song"}, "unknown option --bogus"},
      PicsoundRefusal{{"song", "--column=0"}, columnRange + "0"},
      PicsoundRefusal{{"song", "--amplification=-1"}, amplificationRange + "-1"},
      PicsoundRefusal{{"song", "--rate=200000"},
                      "--rate must be a whole number from 8000 to 192000, not 200000"},
      PicsoundRefusal{{"song", "--decibels=300"},
                      "--decibels must be a number above 0 and at most 200, not 300"},
      PicsoundRefusal{{"song", "--smooth=1"}, "--smooth takes no value"},
      PicsoundRefusal{{"song", "--duration"},
                      "--duration needs a value: a number of seconds above 0"},
      PicsoundRefusal{{"song", "--amplification=2", "--normalize"}, twice},
      PicsoundRefusal{{"song", "--column=3", "--duration=1"},
                      "--column and --duration cannot be given together"},
      PicsoundRefusal{{"song", "--low=500", "--high=400"},
                      "the low frequency (500 Hz) must be below the high frequency (400 Hz)"},
      PicsoundRefusal{{"song", "--rate=8000", "--high=5000"},
                      "--high must be at most half the rate, 4000 Hz, not 5000"},
      PicsoundRefusal{{"song", "--log", "--low=0"}, "--low must be above 0 with --log"},
      PicsoundRefusal{{"song", "--log", "--low=1e-305", "--high=22050"},
                      "the range from 1e-305 to 22050 Hz is too wide for a log scale"},
      PicsoundRefusal{{"-", "song.wav"}, standardInput},
  };
  // The strings above are locals of this call, but the entries hold their own copies, so nothing
  // in the returned table refers to them.
  return refusals;
}
