// picsound's grid as soundpic reads it: where each row of the picture
// sounds, the column length, and the brightness an amplitude stands for.
// Every frequency, offset and level is picsound's own (synthesis/), never
// computed a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "soundpic/options.h"
#include "synthesis/sound_shape.h"
#include "system/result.h"

struct SoundGrid {
  std::uint32_t samplesPerColumn = SAMPLES_PER_COLUMN;  // S
  std::uint32_t height = DEFAULT_HEIGHT;                // H
  std::uint32_t rate = SAMPLE_RATE;                     // R, the sound's
  // ω and k of each row of the picture, top first: picsound's row y, or with
  // --upright its row H − 1 − y.
  std::vector<double> frequencies;
  std::vector<std::int64_t> offsets;
  LevelTable levels{};  // ℓ(v), picsound's
  std::optional<double> decibels;
  bool smooth = false;
  bool negate = false;
};

// The grid of `options` for a sound at `rate` samples per second, S given
// (by --column, or found from --width). Refuses (Usage) a frequency range
// picsound would refuse at that rate. Throws std::bad_alloc.
Result<SoundGrid> soundGrid(const SoundpicOptions& options, std::uint32_t rate,
                            std::uint32_t samplesPerColumn);

// b for the amplitude `amplitude` at the amplification `amplification`:
// ℓ⁻¹(amplitude / A), where ℓ⁻¹(x) is x, or with --decibels=D
// 255 + (255 × 20 / D) × log10(x / 255) (0 for x = 0); clamped to 0..255
// and rounded half away from zero; 255 − b with --negate. Not a number
// gives 0.
std::uint8_t brightnessOf(double amplitude, double amplification, const SoundGrid& grid);

// The amplification that brings the largest amplitude `largest` to
// brightness 255: largest / ℓ(255), or 1 for silence.
double foundAmplification(double largest, const SoundGrid& grid);
