// Little-endian 16-bit fields written into a byte buffer, whatever the
// host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Stores `value` in bytes[offset] (low byte) and bytes[offset + 1].
inline void putLe16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
