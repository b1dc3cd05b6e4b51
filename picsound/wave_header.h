// The 44-byte header of a mono 16-bit PCM WAV file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synthesis/limits.h"

constexpr std::uint16_t CHANNELS = 1;
constexpr std::uint16_t BITS_PER_SAMPLE = 16;
constexpr std::size_t WAVE_HEADER_BYTES = 44;

struct WaveHeader {
  std::uint32_t dataBytes = 0;  // bytes of sample data that follow the header
  std::uint32_t sampleRate = SAMPLE_RATE;

  // The header in file order: RIFF chunk, "fmt " chunk, "data" chunk header.
  std::array<std::uint8_t, WAVE_HEADER_BYTES> encode() const;
};
