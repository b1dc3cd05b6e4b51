/*
 * Decodes baseline and progressive JPEGs through libjpeg into an upright RGB or one-byte picture.
 * Opening reads the header alone, settles size, orientation and colour space, and refuses a
 * picture whose coefficients exceed the memory limit. Decoding takes one scanline at a time,
 * converts it, and hands it on at once or, when the orientation moves rows, holds the picture
 * until it can be turned. libjpeg gets its bytes through callbacks into the decoder, and its
 * errors jump back into small guarded wrappers that return false. A file that runs out is given an
 * invented end of image, so success must be checked against dataEnded().
 */
#include "picture/jpeg_reader.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "picture/byte_source.h"
#include "picture/pixel_store.h"

namespace {

constexpr std::size_t INPUT_BUFFER_BYTES = 1 << 16;
// A block is 64 coefficients, so with a 2-byte JCOEF this is 128 bytes.
constexpr std::uint64_t COEFFICIENT_BYTES = sizeof(JCOEF) * DCTSIZE2;  // of one block
constexpr unsigned EXIF_APP1 = JPEG_APP0 + 1;
constexpr unsigned ADOBE_APP14 = JPEG_APP0 + 14;
constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t EXIF_SHORT = 3;
// The start-of-frame markers libjpeg62 does not decode, by kind.
constexpr std::array<int, 2> LOSSLESS_MARKERS = {0xC3, 0xCB};
constexpr std::array<int, 6> HIERARCHICAL_MARKERS = {0xC5, 0xC6, 0xC7, 0xCD, 0xCE, 0xCF};

// libjpeg's error manager, with the place to jump back to and what it said.
struct JpegErrors {
  // Must stay the first member: the callbacks get a pointer to this manager and cast it to the
  // whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int code;
  int parameter;
  // The entropy-coded data ended (at a marker) before the pixels did:
  // libjpeg fills the rest, which the file does not hold.
  bool dataEnded;
  std::array<char, JMSG_LENGTH_MAX> message;
};

// libjpeg requires that its error exit does not return. The jump lands in the wrapper that armed
// `jump` last, which must still be running, so a libjpeg call that can fail belongs inside such a
// wrapper.
void leaveOnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->code = errors->manager.msg_code;
  // The first integer of the message: the sample precision or the frame marker in the two cases
  // that libjpegRefusal words itself.
  errors->parameter = errors->manager.msg_parm.i[0];
  (*errors->manager.format_message)(info, errors->message.data());
  std::longjmp(errors->jump, 1);
}

// Warnings are not shown. Data that ends before the pixels do is kept as
// the end of the picture; other corrupt data libjpeg decodes through, as
// djpeg does.
void keepQuiet(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  // libjpeg passes a negative level for warnings; levels from 0 up are trace messages.
  if (level >= 0) return;
  const int code = errors->manager.msg_code;
  if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_MUST_RESYNC)
    errors->dataEnded = true;
}
void sayNothing(j_common_ptr) {}

std::uint16_t exifShort(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                   : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Built from two shorts whose order also follows the byte order: 00 00 00 08 big-endian and 08 00
// 00 00 little-endian both give 8.
std::uint32_t exifLong(const std::uint8_t* p, bool bigEndian) {
  return bigEndian
             ? static_cast<std::uint32_t>(exifShort(p, true)) << 16 | exifShort(p + 2, true)
             : static_cast<std::uint32_t>(exifShort(p + 2, false)) << 16 | exifShort(p, false);
}

// The orientation tag of the first IFD of an EXIF marker's data, 1..8;
// nullopt when there is none or it cannot be found within the data.
std::optional<std::uint8_t> exifOrientation(std::span<const std::uint8_t> app1) {
  constexpr std::string_view EXIF_ID("Exif\0\0", 6);
  // Six bytes of identifier and the eight of the TIFF header must be there, which covers the fixed
  // reads up to the IFD offset.
  if (app1.size() < EXIF_ID.size() + 8 || std::memcmp(app1.data(), EXIF_ID.data(), 6) != 0)
    return std::nullopt;
  const std::span<const std::uint8_t> tiff = app1.subspan(EXIF_ID.size());
  const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
  if (!bigEndian && !(tiff[0] == 'I' && tiff[1] == 'I')) return std::nullopt;
  if (exifShort(tiff.data() + 2, bigEndian) != 42) return std::nullopt;
  // Kept in 64 bits so that an offset near the 32-bit maximum cannot wrap in the bounds checks
  // that follow.
  const std::uint64_t ifd = exifLong(tiff.data() + 4, bigEndian);
  if (ifd + 2 > tiff.size()) return std::nullopt;
  const std::uint16_t entries = exifShort(tiff.data() + ifd, bigEndian);
  for (std::uint64_t e = 0; e < entries; ++e) {
    // The entries follow a 2-byte count and take 12 bytes each: with the IFD at 8, entry 0 is at
    // 10 and entry 1 at 22. Each is checked against the end before it is read, whatever the count
    // claims.
    const std::uint64_t at = ifd + 2 + 12 * e;
    if (at + 12 > tiff.size()) return std::nullopt;
    const std::uint8_t* entry = tiff.data() + at;
    if (exifShort(entry, bigEndian) != ORIENTATION_TAG) continue;
    // A single SHORT is stored in the entry itself, at offset 8. Another type or count could make
    // those bytes an offset, so the tag is then given up.
    if (exifShort(entry + 2, bigEndian) != EXIF_SHORT || exifLong(entry + 4, bigEndian) != 1)
      return std::nullopt;
    const std::uint16_t value = exifShort(entry + 8, bigEndian);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  }
  return std::nullopt;
}

// Orientations 5 to 8 turn the picture a quarter: its sides swap.
bool turnsQuarter(std::uint8_t orientation) { return orientation >= 5; }

// What libjpeg works on; plain data, so that a jump out of libjpeg passes
// no destructor.
struct JpegState {
  jpeg_decompress_struct info;
  JpegErrors errors;
  jpeg_source_mgr source;
  bool created;
};

class JpegDecoder : public PictureDecoder {
 public:
  JpegDecoder(PictureFile& file, std::string name, std::span<const std::uint8_t> prefix)
      : in_(file, prefix), name_(std::move(name)), input_(INPUT_BUFFER_BYTES) {
    // Zeroing clears `created` for the destructor, and leaves the source with no buffered bytes,
    // so libjpeg's first need for input calls fill().
    std::memset(&state_, 0, sizeof state_);
  }
  ~JpegDecoder() override {
    if (state_.created) jpeg_destroy_decompress(&state_.info);
  }
  // `info` points into this same object (its errors, its source, client_data), so a copy would
  // point at the wrong decoder.
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  Done open(PictureHeader& header);
  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  static JpegDecoder& of(j_decompress_ptr info) {
    return *static_cast<JpegDecoder*>(info->client_data);
  }
  static void startSource(j_decompress_ptr) {}
  static boolean fillSource(j_decompress_ptr info) { return of(info).fill(); }
  static void skipSource(j_decompress_ptr info, long bytes) { of(info).skipInput(bytes); }
  static void endSource(j_decompress_ptr) {}
  boolean fill();
  void skipInput(long bytes);
  // The end shows in two ways: the file gave no more bytes, or libjpeg met a marker where it still
  // expected data.
  bool dataEnded() const { return ended_ || state_.errors.dataEnded; }

  // The guarded calls into libjpeg: false after an error (state_.errors).
  bool create();
  bool readHeader();
  bool hasMultipleScans();
  bool startDecompress();
  bool readScanline(JSAMPROW row);

  Refusal libjpegRefusal(const std::string& ending) const;
  std::uint64_t coefficientBytes() const;
  void toLayout(const std::uint8_t* decoded, PixelLayout layout, std::uint8_t* out) const;
  Done decodeRows(PixelStore& store, PixelLayout layout, bool whole);
  std::string pixelsEnd() const {
    return "the last of its " + std::to_string(state_.info.image_width) + " x " +
           std::to_string(state_.info.image_height) + " pixels";
  }

  JpegState state_;
  ByteSource in_;
  std::string name_;
  std::vector<std::uint8_t> input_;
  bool ended_ = false;  // the file ended before libjpeg was done
  // 1 means stored upright, and stays so when no usable EXIF tag is found.
  std::uint8_t orientation_ = 1;
  bool invertedCmyk_ = false;
};

// Returns TRUE in both cases, so libjpeg never suspends and its callers need not handle a partial
// result.
boolean JpegDecoder::fill() {
  const std::size_t got = in_.read(input_);
  if (got == 0) {
    // As libjpeg's own sources do: an end of image, so that libjpeg stops.
    ended_ = true;
    // Static, because libjpeg reads through the pointer after this function has returned.
    static constexpr std::array<JOCTET, 2> END_OF_IMAGE = {0xFF, JPEG_EOI};
    state_.source.next_input_byte = END_OF_IMAGE.data();
    state_.source.bytes_in_buffer = END_OF_IMAGE.size();
    return TRUE;
  }
  state_.source.next_input_byte = input_.data();
  state_.source.bytes_in_buffer = got;
  return TRUE;
}

void JpegDecoder::skipInput(long bytes) {
  if (bytes <= 0) return;
  auto left = static_cast<std::uint64_t>(bytes);
  // Uses up the buffer first and leaves the rest to the file: skipping 1000 bytes with 300
  // buffered empties the buffer and skips 700 in `in_`. The next read then goes through fill().
  const std::size_t buffered =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, state_.source.bytes_in_buffer));
  state_.source.next_input_byte += buffered;
  state_.source.bytes_in_buffer -= buffered;
  left -= buffered;
  if (left > 0 && !in_.skip(left)) ended_ = true;
}

bool JpegDecoder::create() {
  // The error manager has to be in place before jpeg_create_decompress, which can itself fail.
  state_.info.err = jpeg_std_error(&state_.errors.manager);
  state_.errors.manager.error_exit = leaveOnError;
  state_.errors.manager.emit_message = keepQuiet;
  state_.errors.manager.output_message = sayNothing;
  // Each wrapper arms the jump anew, since a jmp_buf is no longer valid once the function that set
  // it returns. The wrappers hold no locals with destructors, which a longjmp would pass over.
  if (setjmp(state_.errors.jump)) return false;
  jpeg_create_decompress(&state_.info);
  // Reached only if creation did not jump out, so the destructor destroys nothing that was not
  // made.
  state_.created = true;
  state_.info.client_data = this;
  state_.info.mem->max_memory_to_use = static_cast<long>(decodingMemoryLimit());
  state_.source.init_source = startSource;
  state_.source.fill_input_buffer = fillSource;
  state_.source.skip_input_data = skipSource;
  state_.source.resync_to_restart = jpeg_resync_to_restart;
  state_.source.term_source = endSource;
  state_.info.src = &state_.source;
  // Must come before readHeader, or the marker list open() walks would lack the EXIF data. The
  // limit of 0xFFFF keeps a marker whole, as its length field has 16 bits.
  jpeg_save_markers(&state_.info, EXIF_APP1, 0xFFFF);
  return true;
}

bool JpegDecoder::readHeader() {
  if (setjmp(state_.errors.jump)) return false;
  // TRUE makes a file that holds tables but no image an error.
  jpeg_read_header(&state_.info, TRUE);
  return true;
}

// Can be asked once the header is read. It returns false after an error as well as for a single
// scan.
bool JpegDecoder::hasMultipleScans() {
  if (setjmp(state_.errors.jump)) return false;
  return jpeg_has_multiple_scans(&state_.info) != 0;
}

bool JpegDecoder::startDecompress() {
  if (setjmp(state_.errors.jump)) return false;
  // With several scans this call reads them all. Its result can be ignored, because FALSE means a
  // suspended source and fill() does not suspend.
  jpeg_start_decompress(&state_.info);
  return true;
}

// `row` must have room for output_width times output_components bytes.
bool JpegDecoder::readScanline(JSAMPROW row) {
  if (setjmp(state_.errors.jump)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&state_.info, rows, 1) == 1;
}

// `ending` completes the sentence "ends before ...". The order of the tests matters: a read error
// outranks the rest, and the end of the data is tested before libjpeg's own message, since the
// invented end of image can itself cause an error that would be reported as damage.
Refusal JpegDecoder::libjpegRefusal(const std::string& ending) const {
  const PictureFile& file = in_.file();
  if (file.readError() != 0) return readErrorRefusal(name_, file.readError());
  const JpegErrors& errors = state_.errors;
  if (errors.code == JERR_OUT_OF_MEMORY) throwOutOfMemory(name_);
  if (dataEnded()) return Refusal{RefusalKind::TooShort, name_ + " ends before " + ending};
  const std::string cannot = name_ + " cannot be read: ";
  if (errors.code == JERR_BAD_PRECISION)
    return {RefusalKind::Unreadable, cannot + "it is a JPEG of " +
                                         std::to_string(errors.parameter) +
                                         "-bit samples; only 8-bit samples are read"};
  if (errors.code == JERR_SOF_UNSUPPORTED) {
    // For this error the parameter is the marker's second byte: 0xC3 is named lossless, 0xC5
    // hierarchical, and one in neither table gets the general wording.
    const int marker = errors.parameter;
    const char* kind = std::find(LOSSLESS_MARKERS.begin(), LOSSLESS_MARKERS.end(), marker) !=
                               LOSSLESS_MARKERS.end()
                           ? "a lossless JPEG"
                       : std::find(HIERARCHICAL_MARKERS.begin(), HIERARCHICAL_MARKERS.end(),
                                   marker) != HIERARCHICAL_MARKERS.end()
                           ? "a hierarchical JPEG"
                           : "a JPEG of a process";
    return {RefusalKind::Unreadable,
            cannot + "it is " + kind + ", which is not read (only baseline and progressive JPEGs)"};
  }
  return {RefusalKind::Damaged, name_ + " is damaged: " + std::string(errors.message.data())};
}

// The coefficients libjpeg keeps of a progressive picture: every block of
// every component, in whole units of its sampling factors.
std::uint64_t JpegDecoder::coefficientBytes() const {
  std::uint64_t bytes = 0;
  for (int c = 0; c < state_.info.num_components; ++c) {
    const jpeg_component_info& component = state_.info.comp_info[c];
    const auto roundUp = [](std::uint64_t n, std::uint64_t unit) {
      return (n + unit - 1) / unit * unit;
    };
    // A component of 5 x 3 blocks with sampling factors 2 x 2 is counted as 6 x 4 = 24 blocks,
    // which at 128 bytes each is 3072.
    bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
             roundUp(component.height_in_blocks, component.v_samp_factor) * COEFFICIENT_BYTES;
  }
  return bytes;
}

Done JpegDecoder::open(PictureHeader& header) {
  if (!create()) throwOutOfMemory(name_);
  if (!readHeader()) return libjpegRefusal("the end of its header");
  // libjpeg can take the invented FF D9 for header bytes and still succeed, so success alone does
  // not prove that the header was complete.
  if (dataEnded())
    return Refusal{RefusalKind::TooShort, name_ + " ends before the end of its header"};
  jpeg_decompress_struct& info = state_.info;
  // APP1 also carries data other than EXIF, so the search goes on until a marker yields a usable
  // orientation; the first one wins.
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != EXIF_APP1) continue;
    if (std::optional<std::uint8_t> found =
            exifOrientation(std::span<const std::uint8_t>(marker->data, marker->data_length))) {
      orientation_ = *found;
      break;
    }
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg converts YCCK to CMYK but not CMYK to RGB, so toLayout does that last step. The choice
  // has to be made after the header is read and before decompression starts.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // With an Adobe marker the four inks are taken as stored inverted, 255 meaning no ink.
  invertedCmyk_ = cmyk && info.saw_Adobe_marker;
  // A sequential JPEG of several scans holds its coefficients too.
  if (hasMultipleScans() && coefficientBytes() > decodingMemoryLimit())
    return tooLargeToDecodeRefusal(
        name_, info.progressive_mode ? "a progressive JPEG" : "a JPEG of several scans",
        info.image_width, info.image_height);
  static_assert(ADOBE_APP14 == JPEG_APP0 + 14);

  header = PictureHeader{};
  header.format = PictureFormat::Jpeg;
  const bool turned = turnsQuarter(orientation_);
  // The header gives the size as shown: a stored 640 x 480 with orientation 6 is reported as 480 x
  // 640. JPEG sides have 16 bits, so the casts lose nothing.
  header.width = static_cast<std::uint16_t>(turned ? info.image_height : info.image_width);
  header.height = static_cast<std::uint16_t>(turned ? info.image_width : info.image_height);
  header.rowsBottomUp = false;
  header.hasColourMap = false;
  header.jpeg = JpegHeader{info.progressive_mode != 0, info.arith_code != 0,
                           static_cast<std::uint8_t>(info.num_components), orientation_};
  return {};
}

// Converts one stored row, either CMYK at 4 bytes a pixel or RGB at 3. Turning and mirroring are
// left to decodeRows.
void JpegDecoder::toLayout(const std::uint8_t* decoded, PixelLayout layout,
                           std::uint8_t* out) const {
  const std::size_t width = state_.info.output_width;
  const bool cmyk = state_.info.out_color_space == JCS_CMYK;
  for (std::size_t i = 0; i < width; ++i) {
    std::array<unsigned, 3> rgb{};
    if (cmyk) {
      const std::uint8_t* p = decoded + 4 * i;
      const auto ink = [&](std::uint8_t v) { return invertedCmyk_ ? 255u - v : unsigned{v}; };
      const unsigned k = ink(p[3]);
      // The product of the two remainders over 255, rounded to nearest by doubling and adding half
      // the divisor. Inks of 155 and k = 126 leave 100 and 129: 12900 / 255 is 50.6, and (25800 +
      // 255) / 510 gives 51.
      for (std::size_t c = 0; c < 3; ++c) rgb[c] = (2 * (255 - ink(p[c])) * (255 - k) + 255) / 510;
    } else {
      rgb = {decoded[3 * i], decoded[3 * i + 1], decoded[3 * i + 2]};
    }
    if (layout == PixelLayout::Rgb) {
      for (std::size_t c = 0; c < 3; ++c) out[3 * i + c] = static_cast<std::uint8_t>(rgb[c]);
    } else {
      // The plain mean, rounded down, with no weighting of the channels: pure red (255, 0, 0)
      // becomes 85.
      out[i] = static_cast<std::uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3);
    }
  }
}

// Upright pictures go to the store row by row as they are decoded; the other orientations are
// gathered in `held` first and read back in shown order. A refusal midway leaves the rows already
// put in the store.
Done JpegDecoder::decodeRows(PixelStore& store, PixelLayout layout, bool whole) {
  if (!startDecompress()) return libjpegRefusal(pixelsEnd());
  // A progressive picture has read every scan by now.
  if (dataEnded()) return Refusal{RefusalKind::TooShort, name_ + " ends before " + pixelsEnd()};
  const jpeg_decompress_struct& info = state_.info;
  const std::size_t width = info.output_width;
  const std::size_t height = info.output_height;
  const std::size_t outBytes = bytesPerPixel(layout);
  std::vector<std::uint8_t> decoded;
  std::vector<std::uint8_t> row;
  // Turned or mirrored top to bottom, the picture is held whole, as stored,
  // before its first row can be given.
  std::vector<std::uint8_t> held;
  const bool upright = orientation_ == 1 || orientation_ == 2;
  try {
    decoded.resize(width * static_cast<std::size_t>(info.output_components));
    // Serves for a stored row and later for a shown one, which may be the longer of the two, so
    // putRow gets a span cut to the width in use.
    row.resize(std::max(width, height) * outBytes);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  // Only an upright picture with a window can stop early. Turned ones need every stored row, as
  // the first shown row may be the last stored (orientation 4) or take a pixel from each
  // (orientation 6).
  const std::size_t rows = upright && !whole ? std::min(store.rowsNeeded(), height) : height;
  for (std::size_t r = 0; r < rows; ++r) {
    if (!readScanline(decoded.data())) return libjpegRefusal(pixelsEnd());
    // Rows decoded once the data has ended are libjpeg's filling.
    if (dataEnded()) return Refusal{RefusalKind::TooShort, name_ + " ends before " + pixelsEnd()};
    toLayout(decoded.data(), layout, row.data());
    if (orientation_ == 2) {
      // Swaps whole pixels from the ends inwards: in a row of 5, 0 with 4 and 1 with 3, while 2
      // stays. libjpeg refuses an image of no width, so `width - 1` does not wrap.
      for (std::size_t i = 0, j = width - 1; i < j; ++i, --j)
        std::swap_ranges(row.begin() + static_cast<std::ptrdiff_t>(i * outBytes),
                         row.begin() + static_cast<std::ptrdiff_t>((i + 1) * outBytes),
                         row.begin() + static_cast<std::ptrdiff_t>(j * outBytes));
    }
    if (upright) {
      if (!store.putRow(r, std::span(row.data(), width * outBytes), width)) throwOutOfMemory(name_);
      continue;
    }
    try {
      // Grows with the rows that really decode rather than being sized from the header's
      // dimensions at once.
      held.insert(held.end(), row.begin(),
                  row.begin() + static_cast<std::ptrdiff_t>(width * outBytes));
    } catch (const std::bad_alloc&) {
      throwOutOfMemory(name_);
    }
  }
  if (upright) return {};
  // Displayed pixel (c, r) of the picture upright is stored pixel (x, y).
  const std::size_t shownWidth = turnsQuarter(orientation_) ? height : width;
  const std::size_t shownHeight = turnsQuarter(orientation_) ? width : height;
  for (std::size_t r = 0; r < std::min(shownHeight, store.rowsNeeded()); ++r) {
    for (std::size_t c = 0; c < shownWidth; ++c) {
      std::size_t x = c;
      std::size_t y = r;
      switch (orientation_) {
        case 3:
          x = width - 1 - c;
          y = height - 1 - r;
          break;
        case 4:
          y = height - 1 - r;
          break;
        case 5:
          x = r;
          y = c;
          break;
        // Stored 4 wide and 3 high, the picture is shown 3 wide and 4 high: shown (0, 0) comes
        // from stored (0, 2), and shown (2, 3) from stored (3, 0).
        case 6:
          x = r;
          y = height - 1 - c;
          break;
        case 7:
          x = width - 1 - r;
          y = height - 1 - c;
          break;
        // Only 8 is left: 1 and 2 have returned above, and exifOrientation lets nothing outside 1
        // to 8 through. In the same 4 x 3 picture, shown (0, 0) comes from stored (3, 0).
        default:  // 8
          x = width - 1 - r;
          y = c;
          break;
      }
      std::memcpy(row.data() + c * outBytes, held.data() + (y * width + x) * outBytes, outBytes);
    }
    if (!store.putRow(r, std::span(row.data(), shownWidth * outBytes), shownWidth))
      throwOutOfMemory(name_);
  }
  return {};
}

Done JpegDecoder::decode(const PixelRequest& request, Picture& picture) {
  PixelStore store(picture, request);
  // The rows arrive as the data holds them; the store grows with them.
  if (!store.begin(false)) throwOutOfMemory(name_);
  picture.coloursComplete = true;
  // Without a window every row is decoded, so data missing at the end is noticed. The result is
  // kept until finish() has run, which happens for a refusal too.
  Done read = decodeRows(store, picture.layout, !request.window);
  store.finish();
  return read;
}

}  // namespace

Done openJpeg(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
              PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder) {
  std::unique_ptr<JpegDecoder> jpeg;
  try {
    jpeg = std::make_unique<JpegDecoder>(file, name, prefix);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name);
  }
  if (Done opened = jpeg->open(header); !opened) return opened;
  // The decoder is handed over only once its header has been read; after a refusal `decoder` and
  // `header` are as the caller left them. Moving the pointer does not move the object, so
  // libjpeg's pointers into it stay valid.
  decoder = std::move(jpeg);
  return {};
}
