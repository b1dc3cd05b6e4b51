// Little-endian fields read from and written into byte buffers, whatever
// the host's byte order. Every access is inside the span: the callers check
// a record's length before they take it apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The 16-bit value stored in bytes[offset] (low byte) and bytes[offset + 1].
inline std::uint16_t le16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The 32-bit value stored in bytes[offset] (low byte) to bytes[offset + 3].
inline std::uint32_t le32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(le16At(bytes, offset)) |
         (static_cast<std::uint32_t>(le16At(bytes, offset + 2)) << 16);
}

// Stores `value` in bytes[offset] (low byte) and bytes[offset + 1].
inline void putLe16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Stores `value` in bytes[offset] (low byte) to bytes[offset + 3].
inline void putLe32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  putLe16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  putLe16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
