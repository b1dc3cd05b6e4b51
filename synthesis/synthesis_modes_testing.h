// The modes of the sound for the synthesis tests: every option's shape
// alone and together, each at the edges that matter to it. The formula's
// test, the every-kernel tests and the exact column's tests all iterate
// this one table. For the synthesis tests.
#pragma once

#include <vector>

#include "synthesis/synthesis.h"

struct SynthesisMode {
  const char* what;
  SoundShape shape;  // its amplification left at 1: each test sets its own
};

inline std::vector<SynthesisMode> synthesisModes() {
  const FrequencyRange linear{200.0, 12000.0, false, 48000};
  const FrequencyRange linearAt44100{200.0, 12000.0, false, 44100};
  const FrequencyRange log{40.0, 19845.0, true, 44100};
  const FrequencyRange nyquist{0.0, 24000.0, false, 48000};
  return {
      {"seed", SoundShape{}},
      {"decibels", SoundShape{.decibels = 60.0}},
      {"upright", SoundShape{.upright = true}},
      {"short columns", SoundShape{.samplesPerColumn = 37}},
      {"one sample per column", SoundShape{.samplesPerColumn = 1, .smooth = true}},
      {"long columns", SoundShape{.samplesPerColumn = 700}},
      {"longer columns", SoundShape{.samplesPerColumn = 1500}},
      {"linear range", SoundShape{.range = linear}},
      {"linear range at 44100", SoundShape{.range = linearAt44100}},
      {"log range", SoundShape{.range = log}},
      {"log range, 100 samples", SoundShape{.samplesPerColumn = 100, .range = log}},
      {"up to half the rate", SoundShape{.range = nyquist}},
      {"scatter", SoundShape{.scatter = true}},
      {"smooth", SoundShape{.smooth = true}},
      {"smooth, short columns", SoundShape{.samplesPerColumn = 9, .smooth = true}},
      {"smooth, odd columns", SoundShape{.samplesPerColumn = 301, .smooth = true}},
      {"every option", SoundShape{.samplesPerColumn = 441,
                                  .decibels = 60.0,
                                  .range = log,
                                  .upright = true,
                                  .smooth = true,
                                  .scatter = true}},
      {"every option but upright, 45 dB", SoundShape{.samplesPerColumn = 300,
                                                     .decibels = 45.0,
                                                     .range = log,
                                                     .smooth = true,
                                                     .scatter = true}},
  };
}
