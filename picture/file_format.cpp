/*
 * Tells a picture's format by comparing its first bytes with fixed signatures and, only when none
 * matches, by asking whether they make a believable TGA header. That test comes last because it is
 * the loosest. The caller supplies the bytes and, when known, the file's length; nothing is read
 * here.
 */
#include "picture/file_format.h"

#include <algorithm>
#include <string_view>

#include "picture/png_reader.h"
#include "picture/tga_header.h"

namespace {

// True when `bytes` hold `signature` from byte `offset` on.
bool holdsAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
  // This must come before the comparison, which reads the signature's full length from `offset`:
  // "WEBP" at 8 needs 12 bytes, and fewer count as no match.
  if (bytes.size() < offset + signature.size()) return false;
  // Where char is signed, '\xFF' is -1 and would never equal the byte 255 without the cast.
  return std::equal(
      signature.begin(), signature.end(), bytes.begin() + offset,
      [](char expected, std::uint8_t got) { return static_cast<std::uint8_t>(expected) == got; });
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view signature) {
  return holdsAt(bytes, 0, signature);
}

// Most bytes of a TGA header may hold anything, so only the two fields of
// few values, and a header that fits in the file, tell a TGA from other data.
bool isPlausibleTga(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> fileLength) {
  if (bytes.size() < TGA_HEADER_BYTES) return false;
  const TgaHeader header = TgaHeader::decode(bytes);
  if (header.colourMapType != 0 && header.colourMapType != COLOUR_MAP_PRESENT) return false;
  if (!isReadableImageType(header.imageType)) return false;
  // An offset equal to the length passes, so a file that ends right where its pixels would start
  // still counts as a TGA.
  return !fileLength || pixelDataOffset(header) <= *fileLength;
}

}  // namespace

FileFormat fileFormatOf(std::span<const std::uint8_t> firstBytes,
                        std::optional<std::uint64_t> fileLength) {
  using namespace std::string_view_literals;
  if (startsWithPngSignature(firstBytes)) return FileFormat::Png;
  if (startsWith(firstBytes, "\xFF\xD8\xFF"sv)) return FileFormat::Jpeg;
  if (startsWith(firstBytes, "GIF87a"sv) || startsWith(firstBytes, "GIF89a"sv))
    return FileFormat::Gif;
  if (startsWith(firstBytes, "BM"sv)) return FileFormat::Bmp;
  // The sv suffix keeps the zero byte in the signature; as a plain C string "MM\0*" would shrink
  // to "MM".
  if (startsWith(firstBytes, "II*\0"sv) || startsWith(firstBytes, "MM\0*"sv))
    return FileFormat::Tiff;
  if (startsWith(firstBytes, "RIFF"sv) && holdsAt(firstBytes, 8, "WEBP"sv)) return FileFormat::WebP;
  if (isPlausibleTga(firstBytes, fileLength)) return FileFormat::Tga;
  return FileFormat::Unknown;
}

std::string_view fileFormatName(FileFormat format) {
  switch (format) {
    case FileFormat::Png:
      return "PNG";
    case FileFormat::Tga:
      return "TGA";
    case FileFormat::Jpeg:
      return "JPEG";
    case FileFormat::Gif:
      return "GIF";
    case FileFormat::Bmp:
      return "BMP";
    case FileFormat::Tiff:
      return "TIFF";
    case FileFormat::WebP:
      return "WebP";
    case FileFormat::Unknown:
      break;
  }
  return "unknown";
}

bool isOtherPictureFormat(FileFormat format) { return format == FileFormat::Tiff; }
