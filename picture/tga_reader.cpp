/*
 * Checks TGA headers and decodes the pixels of plain and run-length encoded pictures into a
 * PixelStore. A header must pass checkTgaHeader before a decoder is made or the colour map is
 * read, because both take the formats it has checked for granted. Decoding first reads the colour
 * map straight from the file, then takes the pixels through a BufferedReader, one row at a time:
 * stored bytes are unpacked, converted to the wanted layout, mirrored if need be and put in the
 * store. A file that ends early still leaves the rows that came before.
 */
#include "picture/tga_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "picture/pixel_store.h"

namespace {

// Image descriptor bit for rows whose first stored pixel is the rightmost one.
constexpr std::uint8_t DESCRIPTOR_RIGHT_TO_LEFT_BIT = 0x10;
constexpr std::size_t READ_BUFFER_BYTES = 1 << 16;
constexpr std::size_t COLOUR_MAP_PIECE_ENTRIES = 256;  // read at once, of at most 4 bytes each

enum class TgaKind { ColourMapped, TrueColour, Grey };

// How one stored pixel or colour-map entry is laid out.
enum class StoredFormat {
  Index8,       // a colour-map index
  Grey8,        // a grey value
  GreyAlpha16,  // a grey value, then alpha
  Bgr555,       // 16 bits little-endian: alpha bit, then 5 bits each of red, green, blue
  Bgr24,        // blue, green, red
  Bgra32,       // blue, green, red, alpha
};

// The run-length types are the plain ones plus the offset, so 9, 10 and 11 fall on 1, 2 and 3.
// What is neither colour-mapped nor true colour counts as grey, so the type must have passed
// isReadableImageType first.
TgaKind kindOf(std::uint8_t imageType) {
  switch (imageType % RUN_LENGTH_TYPE_OFFSET) {
    case PALETTE_IMAGE_TYPE:
      return TgaKind::ColourMapped;
    case TRUE_COLOUR_IMAGE_TYPE:
      return TgaKind::TrueColour;
    default:
      return TgaKind::Grey;
  }
}

bool isRunLengthEncoded(const TgaHeader& tga) { return tga.imageType > RUN_LENGTH_TYPE_OFFSET; }

// Serves colour-map entries and true-colour pixels alike. 15 and 16 bits share a format because
// both take two bytes and the top bit is ignored. Empty for a size that is not supported.
std::optional<StoredFormat> colourFormat(std::uint8_t bits) {
  switch (bits) {
    case 15:
    case 16:
      return StoredFormat::Bgr555;
    case 24:
      return StoredFormat::Bgr24;
    case 32:
      return StoredFormat::Bgra32;
    default:
      return std::nullopt;
  }
}

// Empty for a depth the reader does not support. checkTgaHeader turns that into a refusal, and the
// TgaDecoder constructor relies on it having done so.
std::optional<StoredFormat> pixelFormat(const TgaHeader& tga) {
  switch (kindOf(tga.imageType)) {
    case TgaKind::ColourMapped:
      return tga.pixelDepth == 8 ? std::optional(StoredFormat::Index8) : std::nullopt;
    case TgaKind::TrueColour:
      return colourFormat(tga.pixelDepth);
    case TgaKind::Grey:
      if (tga.pixelDepth == 8) return StoredFormat::Grey8;
      if (tga.pixelDepth == 16) return StoredFormat::GreyAlpha16;
      return std::nullopt;
  }
  return std::nullopt;
}

// Bytes from one stored pixel to the next. For colour-map entries it has to agree with
// colourMapEntryBytes, by which readTgaColourMap steps.
constexpr std::size_t storedBytes(StoredFormat format) {
  switch (format) {
    case StoredFormat::Index8:
    case StoredFormat::Grey8:
      return 1;
    case StoredFormat::GreyAlpha16:
    case StoredFormat::Bgr555:
      return 2;
    case StoredFormat::Bgr24:
      return 3;
    case StoredFormat::Bgra32:
      return 4;
  }
  return 1;
}

// Repeats the top three bits below the five, so the full range is reached: 0 stays 0, 16 becomes
// 132 and 31 becomes 255. A shift alone would end at 248.
constexpr std::uint8_t widenFiveBits(unsigned v) {
  return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

constexpr Colour colourAt(StoredFormat format, const std::uint8_t* p) {
  switch (format) {
    case StoredFormat::Bgr555: {
      // Low byte first. The bytes 00 7C give 0x7C00, whose red is 31 and becomes 255 while green
      // and blue are 0. Masking red with 31 drops the alpha bit above it.
      const unsigned v = p[0] | (p[1] << 8);
      return {.blue = widenFiveBits(v & 31),
              .green = widenFiveBits((v >> 5) & 31),
              .red = widenFiveBits((v >> 10) & 31)};
    }
    case StoredFormat::Bgr24:
    case StoredFormat::Bgra32:
      return {.blue = p[0], .green = p[1], .red = p[2]};
    case StoredFormat::Index8:
    case StoredFormat::Grey8:
    case StoredFormat::GreyAlpha16:
      break;
  }
  // Grey is the same value in all three channels; the alpha byte of GreyAlpha16 is not looked at.
  return {p[0], p[0], p[0]};
}

// Turns `count` stored pixels of FORMAT into `out` in LAYOUT, one after the
// other; a loop for each pair, so that no pixel asks which.
template <StoredFormat FORMAT, PixelLayout LAYOUT>
void convertEach(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  constexpr std::size_t STEP = storedBytes(FORMAT);
  for (std::size_t i = 0; i < count; ++i, in += STEP) {
    const Colour c = colourAt(FORMAT, in);
    // Brightness is the mean rounded down: blue 10, green 20 and red 40 give 70 / 3 = 23. A grey
    // value comes out unchanged, since three times itself is divided by 3. The sum is taken as int
    // and cannot overflow.
    if constexpr (LAYOUT == PixelLayout::Rgb) {
      *out++ = c.red;
      *out++ = c.green;
      *out++ = c.blue;
    } else {
      *out++ = static_cast<std::uint8_t>((c.red + c.green + c.blue) / 3);
    }
  }
}

// Chooses the loop for a layout known only at run time. What is not Rgb is taken as Brightness, so
// the Index layout has to be dealt with before, as convertPixels does.
template <StoredFormat FORMAT>
void convertEach(PixelLayout layout, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  if (layout == PixelLayout::Rgb)
    convertEach<FORMAT, PixelLayout::Rgb>(in, count, out);
  else
    convertEach<FORMAT, PixelLayout::Brightness>(in, count, out);
}

// Turns `count` stored pixels into `out` in `layout`, one after the other.
void convertPixels(StoredFormat format, PixelLayout layout, const std::uint8_t* in,
                   std::size_t count, std::uint8_t* out) {
  if (count == 0) return;  // a picture without columns has empty rows
  // An index takes one byte in the file and one in the picture, so the pixel count is also the
  // byte count.
  if (format == StoredFormat::Index8 || layout == PixelLayout::Index) {
    std::memcpy(out, in, count);
    return;
  }
  switch (format) {
    case StoredFormat::Bgr555:
      return convertEach<StoredFormat::Bgr555>(layout, in, count, out);
    case StoredFormat::Bgr24:
      return convertEach<StoredFormat::Bgr24>(layout, in, count, out);
    case StoredFormat::Bgra32:
      return convertEach<StoredFormat::Bgra32>(layout, in, count, out);
    case StoredFormat::Grey8:
      return convertEach<StoredFormat::Grey8>(layout, in, count, out);
    case StoredFormat::GreyAlpha16:
      return convertEach<StoredFormat::GreyAlpha16>(layout, in, count, out);
    case StoredFormat::Index8:
      break;
  }
}

// Reverses the order of the `pixelBytes`-byte pixels of `row`.
void mirrorRow(std::span<std::uint8_t> row, std::size_t pixelBytes) {
  if (pixelBytes == 1) {
    std::reverse(row.begin(), row.end());
    return;
  }
  const std::size_t count = row.size() / pixelBytes;
  // `j` is one past the right pixel of the pair. With five pixels, 0 and 4 then 1 and 3 change
  // places, and the loop stops at the middle one. Writing the test as i + 1 < j also ends it at
  // once for an empty row, where j - 1 would wrap around.
  for (std::size_t i = 0, j = count; i + 1 < j; ++i, --j)
    std::swap_ranges(row.begin() + i * pixelBytes, row.begin() + (i + 1) * pixelBytes,
                     row.begin() + (j - 1) * pixelBytes);
}

// Reads `file` front to back through a buffer, so that run-length packets
// cost no call each.
class BufferedReader {
 public:
  explicit BufferedReader(PictureFile& file) : file_(file), buffer_(READ_BUFFER_BYTES) {}

  // Fills `out`; returns the bytes read, fewer only at the end of the file or
  // after a failed read.
  std::size_t read(std::span<std::uint8_t> out) {
    // When the buffer cannot fill `out`, it has been emptied by this, so going to the file next
    // neither skips nor repeats bytes.
    std::size_t done = take(out);
    if (done == out.size()) return done;
    // A remainder as large as the buffer goes straight into `out`: of 70000 bytes wanted with 1000
    // buffered, 69000 are read directly. A smaller one fits into a single refill.
    if (out.size() - done >= buffer_.size()) return done + file_.read(out.subspan(done));
    refill();
    return done + take(out.subspan(done));
  }

  bool readByte(std::uint8_t& byte) { return read(std::span(&byte, 1)) == 1; }

  // Moves `count` bytes on; false when the file ends or a read fails first.
  bool skip(std::uint64_t count) {
    // Buffered bytes lie before the file's own position, so they have to be used up first; the
    // file moves on by the rest alone.
    const std::size_t buffered = std::min<std::uint64_t>(count, end_ - next_);
    next_ += buffered;
    return file_.skip(count - buffered);
  }

  // The file offset of the next byte read.
  std::uint64_t position() const { return file_.position() - (end_ - next_); }

 private:
  std::size_t take(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), end_ - next_);
    // An empty span may have a null pointer, which memcpy must not be given even for 0 bytes.
    if (n == 0) return 0;
    std::memcpy(out.data(), buffer_.data() + next_, n);
    next_ += n;
    return n;
  }

  // Overwrites the buffer, so it may run only when nothing unread is left in it. After the end of
  // the file or a failed read, `end_` can be 0 and the next take gives nothing.
  void refill() {
    next_ = 0;
    end_ = file_.read(buffer_);
  }

  PictureFile& file_;
  std::vector<std::uint8_t> buffer_;
  // The unread bytes are those from `next_` up to `end_`; `next_` never passes `end_`.
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// Decodes one picture whose header has been checked. The file must stand right behind the 18-byte
// header when decode is called, and must outlive the decoder, which keeps a reference to it.
class TgaDecoder : public PictureDecoder {
 public:
  TgaDecoder(PictureFile& file, std::string name, const TgaHeader& tga)
      : file_(file),
        in_(file),
        name_(std::move(name)),
        tga_(tga),
        format_(*pixelFormat(tga)),
        pixelBytes_(storedBytes(format_)),
        runLength_(isRunLengthEncoded(tga)),
        mirrored_((tga.descriptor & DESCRIPTOR_RIGHT_TO_LEFT_BIT) != 0) {}

  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  // How a run of stored pixels ended before it was complete.
  enum class Stop { None, FileEnded, PastPicture };

  // Widened before multiplying: 65535 x 65535 is 4,294,836,225, more than an int holds.
  std::uint64_t pixelCount() const { return static_cast<std::uint64_t>(tga_.width) * tga_.height; }
  // Refuses a file of known length that cannot hold the picture, before any store is taken.
  Done checkLength(std::uint64_t length) const;
  Done readRows(PixelStore& store, PixelLayout layout, std::size_t firstKeptRow);
  // Fills `out` with the next pixels of the packets and returns how many whole ones it got, with
  // the reason in `stop` if they are fewer. `pixelsLeft` counts the picture's pixels from the
  // start of `out`. After a stop the packet state is not fit to go on from.
  std::size_t readRunLengthPixels(std::span<std::uint8_t> out, std::uint64_t pixelsLeft,
                                  Stop& stop);

  PictureFile& file_;
  // Reads ahead of what has been asked for. Once it has been used, `file_` stands further on than
  // the next pixel and must not be read directly.
  BufferedReader in_;
  std::string name_;
  TgaHeader tga_;
  StoredFormat format_;
  std::size_t pixelBytes_;
  bool runLength_;
  bool mirrored_;

  // The packet being decoded, which may run on into the next row.
  std::size_t packetLeft_ = 0;
  bool packetIsRun_ = false;
  // The pixel a run repeats, kept because the run may go on in the next row; four bytes hold the
  // largest stored format.
  std::array<std::uint8_t, 4> runValue_{};
  // Where the packet's head byte lies in the file, for the message when it runs past the picture.
  std::uint64_t packetOffset_ = 0;
};

// Why `file`, named `name`, stopped before `what`: a failed read, or its end.
Refusal endedEarly(const PictureFile& file, const std::string& name, const std::string& what) {
  // A failed read and the end of the file both show as too few bytes, so the error is asked for
  // first; otherwise a read error would be reported as a short file.
  if (file.readError() != 0) return readErrorRefusal(name, file.readError());
  return {RefusalKind::TooShort, name + " ends before " + what};
}

Done TgaDecoder::checkLength(std::uint64_t length) const {
  const std::uint64_t pixelsAt = pixelDataOffset(tga_);
  if (!runLength_) {
    // A 320 x 200 picture in the plain palette layout needs 786 + 64000 = 64786 bytes. A longer
    // file is accepted.
    const std::uint64_t declared = pixelsAt + pixelCount() * pixelBytes_;
    if (length >= declared) return {};
    return Refusal{RefusalKind::TooShort, name_ + " is too short: its header declares " +
                                              std::to_string(declared) + " bytes, the file holds " +
                                              std::to_string(length)};
  }
  // Each packet holds at most 128 pixels, in a byte and one pixel value.
  const std::uint64_t packets =
      (pixelCount() + RUN_LENGTH_PACKET_PIXELS - 1) / RUN_LENGTH_PACKET_PIXELS;
  // The least is reached when the pixels are all in full runs: 64000 pixels of one byte take 500
  // packets of 2 bytes, 1000 in all. Passing this does not prove the file complete, so
  // readRunLengthPixels still watches for its end.
  const std::uint64_t least = pixelsAt + packets * (1 + pixelBytes_);
  if (length >= least) return {};
  return Refusal{RefusalKind::TooShort,
                 name_ + " is too short: its header declares " + std::to_string(pixelCount()) +
                     " run-length encoded pixels, which take at least " + std::to_string(least) +
                     " bytes, the file holds " + std::to_string(length)};
}

std::size_t TgaDecoder::readRunLengthPixels(std::span<std::uint8_t> out, std::uint64_t pixelsLeft,
                                            Stop& stop) {
  const std::size_t wanted = out.size() / pixelBytes_;
  std::size_t done = 0;
  stop = Stop::None;
  while (done < wanted) {
    if (packetLeft_ == 0) {
      // Taken before the head byte is read, so that it is the offset of that byte.
      packetOffset_ = in_.position();
      std::uint8_t head = 0;
      if (!in_.readByte(head)) {
        stop = Stop::FileEnded;
        return done;
      }
      packetIsRun_ = (head & 0x80) != 0;
      // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x02 is 3 pixels
      // stored one by one, and 128 is the most.
      packetLeft_ = (head & 0x7F) + 1u;
      // `done` is below `wanted`, which is no more than `pixelsLeft`, so the difference cannot
      // wrap. A packet of 12 with 10 pixels left is refused whole, and none of its pixels are
      // used.
      if (packetLeft_ > pixelsLeft - done) {
        stop = Stop::PastPicture;
        return done;
      }
      if (packetIsRun_ && in_.read(std::span(runValue_.data(), pixelBytes_)) < pixelBytes_) {
        stop = Stop::FileEnded;
        return done;
      }
    }
    // A packet may cross the end of a row: of 100 pixels with 30 wanted, 30 are given now and 70
    // stay in `packetLeft_` for the next call.
    const std::size_t n = std::min(packetLeft_, wanted - done);
    std::uint8_t* at = out.data() + done * pixelBytes_;
    if (packetIsRun_) {
      for (std::size_t i = 0; i < n; ++i)
        std::memcpy(at + i * pixelBytes_, runValue_.data(), pixelBytes_);
    } else {
      const std::size_t got = in_.read(std::span(at, n * pixelBytes_));
      if (got < n * pixelBytes_) {
        stop = Stop::FileEnded;
        // A pixel cut in the middle does not count: 7 bytes of 3-byte pixels are 2 pixels.
        return done + got / pixelBytes_;
      }
    }
    done += n;
    packetLeft_ -= n;
  }
  return done;
}

// Reads rows in the order they are stored and stops after the last one the store needs. The first
// `firstKeptRow` rows lie before the window and are just passed over.
Done TgaDecoder::readRows(PixelStore& store, PixelLayout layout, std::size_t firstKeptRow) {
  const std::size_t width = tga_.width;
  const std::size_t outBytes = bytesPerPixel(layout);
  const std::string pixelsEnd = "the last of its " + std::to_string(pixelCount()) + " pixels";
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> row;
  try {
    // Both buffers are taken once and used again for each row.
    stored.resize(width * pixelBytes_);
    row.resize(store.rowBytes());
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  for (std::size_t r = 0; r < store.rowsNeeded(); ++r) {
    Stop stop = Stop::None;
    std::size_t got = 0;
    // Run-length rows cannot be skipped like this, since where a row ends in the file is known
    // only by going through its packets.
    if (r < firstKeptRow && !runLength_) {
      // Rows before the window are passed over, seeking where the file allows.
      if (!in_.skip(stored.size())) return endedEarly(file_, name_, pixelsEnd);
      continue;
    }
    if (runLength_) {
      // Pixels from the start of row r to the end of the picture; this catches a packet that runs
      // beyond the last row while letting one run on into the next.
      got = readRunLengthPixels(stored, pixelCount() - static_cast<std::uint64_t>(r) * width, stop);
    } else {
      got = in_.read(stored) / pixelBytes_;
      if (got < width) stop = Stop::FileEnded;
    }
    // A row before the window was unpacked just to get past it. If it stopped early, it goes on to
    // the refusal below.
    if (r < firstKeptRow && stop == Stop::None) continue;
    convertPixels(format_, layout, stored.data(), got, row.data());
    // The buffer still holds the row before, which would show through behind the last pixel of a
    // row cut short.
    std::fill(row.begin() + got * outBytes, row.end(), 0);
    if (mirrored_) mirrorRow(row, outBytes);
    // Stored from the right, a row cut short holds its right end: none of
    // its pixels counts among the leading ones.
    const std::size_t valid = mirrored_ && got < width ? 0 : got;
    // Comes before the refusals below, so that the pixels of a row cut short are kept too.
    if (!store.putRow(r, row, valid)) throwOutOfMemory(name_);
    switch (stop) {
      case Stop::None:
        break;
      case Stop::FileEnded:
        return endedEarly(file_, name_, pixelsEnd);
      case Stop::PastPicture:
        return Refusal{RefusalKind::TooShort,
                       name_ + " is too short for its run-length packets: the packet at byte " +
                           std::to_string(packetOffset_) + " runs past the last of its " +
                           std::to_string(pixelCount()) + " pixels"};
    }
  }
  return {};
}

Done TgaDecoder::decode(const PixelRequest& request, Picture& picture) {
  PixelStore store(picture, request);
  const bool whole = !request.window;
  // The length is checked only when the whole picture is wanted, as a window may lie entirely in
  // the part that a cut file still has.
  if (whole && file_.length())
    if (Done fits = checkLength(*file_.length()); !fits) return fits;
  // A regular file has shown that it holds the picture; from a pipe the
  // store grows with the rows that arrive.
  if (!store.begin(whole && file_.length().has_value())) throwOutOfMemory(name_);
  // Has to come before the rows: it reads from `file_` itself, and `in_` has not read ahead yet.
  Done read = readTgaColourMap(file_, name_, tga_, picture.colours);
  picture.coloursComplete = read.ok();
  // Without its whole colour map the picture gets no rows, and the refusal of the map is returned.
  if (read) read = readRows(store, picture.layout, picture.firstRow);
  // Reached after a refusal as well, so the store is finished over whatever rows it was given.
  store.finish();
  return read;
}

}  // namespace

// Fills `header` and refuses what the decoder cannot read. Width and height are set last, so a
// refused header keeps the sizes of a fresh PictureHeader.
Done checkTgaHeader(const TgaHeader& tga, std::size_t headerBytes, const std::string& name,
                    PictureHeader& header) {
  header = PictureHeader{};
  header.format = PictureFormat::Tga;
  header.tga = tga;
  // Judged before the length: header bytes the file lacks read as 0, so a file of one or two bytes
  // has image type 0 and is no picture, while one with a readable type is reported as cut short.
  if (!isReadableImageType(tga.imageType))
    return Refusal{RefusalKind::NotAPicture,
                   name + " is neither a TGA picture of image type 1, 2, 3, 9, 10 or 11 " +
                       "nor a PNG (its image type is " + std::to_string(tga.imageType) + ")"};
  if (headerBytes < TGA_HEADER_BYTES)
    return Refusal{RefusalKind::TooShort, name + " ends inside its 18-byte header"};

  const std::string cannot = name + " cannot be read: ";
  const TgaKind kind = kindOf(tga.imageType);
  if (kind == TgaKind::ColourMapped) {
    if (tga.colourMapType != COLOUR_MAP_PRESENT)
      return Refusal{RefusalKind::Unreadable, cannot + "it has no colour map (colour-map type " +
                                                  std::to_string(tga.colourMapType) + ")"};
    // readTgaColourMap uses the entry format without asking again. Pictures of the other kinds may
    // have a map with entries of another size, as it is skipped.
    if (!colourFormat(tga.entrySize))
      return Refusal{RefusalKind::Unreadable,
                     cannot + "its colour map has " + std::to_string(tga.entrySize) +
                         "-bit entries; only 15-, 16-, 24- and 32-bit entries are supported"};
  }
  // The decoder's constructor uses the pixel format without asking again.
  if (!pixelFormat(tga)) {
    std::string what = kind == TgaKind::ColourMapped ? "colour-mapped pixels; only 8 bits are"
                       : kind == TgaKind::TrueColour
                           ? "true-colour pixels; only 15, 16, 24 and 32 bits are"
                           : "grey pixels; only 8 and 16 bits are";
    return Refusal{RefusalKind::Unreadable, cannot + "it has " + std::to_string(tga.pixelDepth) +
                                                "-bit " + what + " supported"};
  }
  // A side of 0 is not refused here; such a picture has no pixels to convert.
  header.width = tga.width;
  header.height = tga.height;
  header.rowsBottomUp = tga.rowsBottomUp();
  header.columnsRightToLeft = (tga.descriptor & DESCRIPTOR_RIGHT_TO_LEFT_BIT) != 0;
  header.hasColourMap = kind == TgaKind::ColourMapped;
  return {};
}

std::unique_ptr<PictureDecoder> makeTgaDecoder(PictureFile& file, const std::string& name,
                                               const TgaHeader& tga) {
  return std::make_unique<TgaDecoder>(file, name, tga);
}

// The file must stand right behind the 18-byte header, and when this succeeds it stands at the
// first pixel byte. Entries read before a cut are kept in `colours`.
Done readTgaColourMap(PictureFile& file, const std::string& name, const TgaHeader& tga,
                      ColourMap& colours) {
  // Read from the file itself, never ahead of the map: the pixels of a plain
  // palette picture may be read at their offsets next (offset_reader.h).
  const std::string where = "the end of its colour map";
  if (!file.skip(tga.idLength)) return endedEarly(file, name, where);
  if (tga.colourMapType == 0) return {};
  const std::uint64_t entryBytes = colourMapEntryBytes(tga);
  if (kindOf(tga.imageType) != TgaKind::ColourMapped) {
    // A picture that does not use its colour map may still carry one.
    if (!file.skip(tga.colourMapLength * entryBytes)) return endedEarly(file, name, where);
    return {};
  }
  const StoredFormat format = *colourFormat(tga.entrySize);
  std::array<std::uint8_t, COLOUR_MAP_PIECE_ENTRIES * 4> piece{};
  // Entries go to the slots from `firstEntry` on, and slots outside them are left as they were.
  // With a first entry of 250 and 10 entries, six fill 250 to 255 and four are dropped.
  std::size_t index = tga.firstEntry;
  for (std::size_t left = tga.colourMapLength; left > 0;) {
    // A map of 300 entries is read as 256 and then 44, so the fixed buffer is enough for a map of
    // up to 65535.
    const std::size_t entries = std::min(left, COLOUR_MAP_PIECE_ENTRIES);
    const std::size_t wanted = entries * entryBytes;
    const std::size_t got = file.read(std::span(piece.data(), wanted));
    for (std::size_t e = 0; e < got / entryBytes; ++e, ++index)
      if (index < COLOUR_MAP_ENTRIES)  // entries past 255 are read and ignored
        colours[index] = colourAt(format, piece.data() + e * entryBytes);
    // Tested after the loop above, so the whole entries that did arrive are stored first: 100
    // bytes of 3-byte entries give 33 colours.
    if (got < wanted) return endedEarly(file, name, where);
    left -= entries;
  }
  return {};
}
