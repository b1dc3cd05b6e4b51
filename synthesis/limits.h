// The sound's fixed numbers, each defined once: the column length and the
// rate without options and their ranges, the largest magnitude of a sample,
// and the most sample data a WAV file can carry.
#pragma once

#include <cstdint>

constexpr std::uint32_t SAMPLES_PER_COLUMN = 256;  // S without --column or --duration
constexpr std::uint32_t MAX_SAMPLES_PER_COLUMN = 65536;
constexpr std::uint32_t SAMPLE_RATE = 44100;  // R without --rate
constexpr std::uint32_t MIN_RATE = 8000;
constexpr std::uint32_t MAX_RATE = 192000;
constexpr double CLIP_LIMIT = 32700.0;  // largest magnitude of a sample
// The most sample data a WAV file carries beside its 44-byte header, so that
// the whole file stays within 4 GiB, where its 32-bit size fields end.
constexpr std::uint64_t MAX_SOUND_DATA_BYTES = 4294967296 - 44;
