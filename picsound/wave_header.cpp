/*
 * Builds the header by appending fields through a small cursor that writes into a fixed array and
 * moves on by each field's width. The order of the calls in encode is therefore the file layout,
 * and their widths must add up to WAVE_HEADER_BYTES.
 */
#include "picsound/wave_header.h"

#include <cstring>

#include "system/little_endian.h"

namespace {

class ByteWriter {
 public:
  explicit ByteWriter(std::array<std::uint8_t, WAVE_HEADER_BYTES>& bytes) : bytes_(bytes) {}
  void tag(const char (&fourCharacters)[5]) {
    std::memcpy(bytes_.data() + at_, fourCharacters, 4);
    at_ += 4;
  }
  void le16(std::uint16_t value) {
    putLe16(bytes_, at_, value);
    at_ += 2;
  }
  void le32(std::uint32_t value) {
    putLe32(bytes_, at_, value);
    at_ += 4;
  }

 private:
  std::array<std::uint8_t, WAVE_HEADER_BYTES>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::array<std::uint8_t, WAVE_HEADER_BYTES> WaveHeader::encode() const {
  constexpr std::uint16_t BLOCK_ALIGN = CHANNELS * BITS_PER_SAMPLE / 8;
  std::array<std::uint8_t, WAVE_HEADER_BYTES> bytes{};
  ByteWriter out(bytes);
  out.tag("RIFF");
  // 36 is the 44 header bytes less the 8 of "RIFF" and this field. The sum wraps when dataBytes is
  // above 4294967259.
  out.le32(dataBytes + 36);  // everything after this field
  out.tag("WAVE");
  out.tag("fmt ");
  out.le32(16);  // size of the format block
  out.le16(1);   // PCM
  out.le16(CHANNELS);
  out.le32(sampleRate);
  out.le32(sampleRate * BLOCK_ALIGN);  // bytes per second
  out.le16(BLOCK_ALIGN);
  out.le16(BITS_PER_SAMPLE);
  out.tag("data");
  out.le32(dataBytes);
  return bytes;
}
