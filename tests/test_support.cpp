#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

void putLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t fiveBitColour(const Colour& c) {
  return static_cast<std::uint32_t>((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3));
}

}  // namespace

std::vector<std::uint8_t> tgaFile(const TgaFixture& fixture) {
  TgaHeader header;
  header.idLength = static_cast<std::uint8_t>(fixture.id.size());
  header.colourMapType = fixture.colourMapType;
  header.imageType = fixture.imageType;
  header.firstEntry = fixture.firstEntry;
  header.colourMapLength =
      fixture.colourMapLength.value_or(static_cast<std::uint16_t>(fixture.colourMap.size()));
  header.entrySize = fixture.entrySize;
  header.width = fixture.width;
  header.height = fixture.height;
  header.pixelDepth = fixture.pixelDepth;
  header.descriptor = fixture.descriptor;
  const auto head = header.encode();
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), fixture.id.begin(), fixture.id.end());
  const std::size_t entryBytes = (fixture.entrySize + 7u) / 8;
  for (const Colour& c : fixture.colourMap) {
    if (entryBytes == 2) {
      putLittleEndian(bytes, 0x8000 | fiveBitColour(c), 2);
    } else {
      const std::uint32_t value = 0xFF000000u | c.red << 16 | c.green << 8 | c.blue;
      putLittleEndian(bytes, value, entryBytes);
    }
  }
  const std::size_t pixelBytes = (fixture.pixelDepth + 7u) / 8;
  if (fixture.pixelBytes) {
    bytes.insert(bytes.end(), fixture.pixelBytes->begin(), fixture.pixelBytes->end());
  } else if (fixture.imageType > 8) {
    const std::vector<std::uint8_t> packets = runLengthPackets(fixture.pixels, pixelBytes);
    bytes.insert(bytes.end(), packets.begin(), packets.end());
  } else {
    for (std::uint32_t value : fixture.pixels) putLittleEndian(bytes, value, pixelBytes);
  }
  if (fixture.footer) {
    bytes.insert(bytes.end(), 8, 0);  // no extension area, no developer directory
    const std::string signature = "TRUEVISION-XFILE.";
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    bytes.push_back(0);
  }
  return bytes;
}

std::uint32_t tgaPixel(const Colour& colour, std::uint8_t depth) {
  if (depth == 15 || depth == 16) return 0x8000 | fiveBitColour(colour);
  const std::uint32_t rgb = colour.red << 16 | colour.green << 8 | colour.blue;
  return depth == 32 ? 0xFF000000u | rgb : rgb;
}

std::vector<std::uint8_t> runLengthPackets(const std::vector<std::uint32_t>& values,
                                           std::size_t bytesPerPixel) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  const auto runAt = [&](std::size_t at) {
    std::size_t n = 1;
    while (at + n < values.size() && n < 128 && values[at + n] == values[at]) ++n;
    return n;
  };
  while (i < values.size()) {
    if (std::size_t run = runAt(i); run >= 2) {
      bytes.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      putLittleEndian(bytes, values[i], bytesPerPixel);
      i += run;
      continue;
    }
    std::size_t raw = 1;
    while (i + raw < values.size() && raw < 128 && runAt(i + raw) < 2) ++raw;
    bytes.push_back(static_cast<std::uint8_t>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) putLittleEndian(bytes, values[i + k], bytesPerPixel);
    i += raw;
  }
  return bytes;
}

std::vector<std::uint8_t> pngFile(const PngFixture& fixture) {
  std::size_t channels = 1;
  if (fixture.colourType == 2) channels = 3;
  if (fixture.colourType == 4) channels = 2;
  if (fixture.colourType == 6) channels = 4;
  // libspng takes rows packed as the file stores them, 16-bit samples in the
  // host's byte order.
  const std::size_t rowBits = fixture.width * channels * fixture.bitDepth;
  const std::size_t rowBytes = (rowBits + 7) / 8;
  std::vector<std::uint8_t> image(rowBytes * fixture.height, 0);
  const std::size_t perRow = fixture.width * channels;
  for (std::size_t i = 0; i < fixture.samples.size() && i < perRow * fixture.height; ++i) {
    const std::size_t row = i / perRow;
    const std::size_t k = i % perRow;
    std::uint8_t* line = image.data() + row * rowBytes;
    const std::uint16_t v = fixture.samples[i];
    if (fixture.bitDepth == 16) {
      std::memcpy(line + 2 * k, &v, 2);
    } else if (fixture.bitDepth == 8) {
      line[k] = static_cast<std::uint8_t>(v);
    } else {
      const std::size_t bit = k * fixture.bitDepth;
      const unsigned shift = 8 - fixture.bitDepth - bit % 8;
      line[bit / 8] |= static_cast<std::uint8_t>((v & ((1u << fixture.bitDepth) - 1)) << shift);
    }
  }

  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!context) throw std::runtime_error("spng_ctx_new failed");
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = fixture.width;
  ihdr.height = fixture.height;
  ihdr.bit_depth = fixture.bitDepth;
  ihdr.color_type = fixture.colourType;
  ihdr.interlace_method = fixture.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  int error = spng_set_ihdr(context, &ihdr);
  if (!error && fixture.colourType == 3) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(fixture.palette.size());
    for (std::size_t c = 0; c < fixture.palette.size() && c < 256; ++c)
      plte.entries[c] = {fixture.palette[c].red, fixture.palette[c].green, fixture.palette[c].blue,
                         255};
    error = spng_set_plte(context, &plte);
  }
  std::vector<char> profile(fixture.iccProfileBytes, 0);
  if (!error && !profile.empty()) {
    spng_iccp iccp{};
    std::memcpy(iccp.profile_name, "zeros", 6);
    iccp.profile_len = profile.size();
    iccp.profile = profile.data();
    error = spng_set_iccp(context, &iccp);
  }
  if (!error)
    error =
        spng_encode_image(context, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  void* encoded = error ? nullptr : spng_get_png_buffer(context, &length, &error);
  spng_ctx_free(context);
  if (!encoded) throw std::runtime_error(std::string("PNG fixture: ") + spng_strerror(error));
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(encoded),
                                  static_cast<std::uint8_t*>(encoded) + length);
  std::free(encoded);
  return bytes;
}

namespace {

std::uint8_t meanOf(const Colour& c) {
  return static_cast<std::uint8_t>((c.red + c.green + c.blue) / 3);
}

}  // namespace

std::vector<std::uint8_t> tgaOf(const ColourPicture& picture, const TgaKind& kind) {
  TgaFixture f;
  f.imageType = kind.imageType;
  f.width = picture.width;
  f.height = picture.height;
  f.pixelDepth = kind.pixelDepth;
  f.descriptor = kind.descriptor;
  const std::uint8_t base = kind.imageType % 8;
  if (base == PALETTE_IMAGE_TYPE) {
    f.colourMap.assign(picture.palette.begin(), picture.palette.end());
    f.entrySize = kind.entrySize;
  } else {
    f.colourMapType = 0;
  }
  const bool bottomUp = (kind.descriptor & TOP_DOWN_BIT) == 0;
  const bool rightToLeft = (kind.descriptor & 0x10) != 0;
  for (std::size_t s = 0; s < picture.height; ++s)
    for (std::size_t c = 0; c < picture.width; ++c) {
      const std::size_t row = bottomUp ? picture.height - 1 - s : s;
      const std::size_t column = rightToLeft ? picture.width - 1 - c : c;
      const std::uint8_t index = picture.indices[row * picture.width + column];
      const Colour& colour = picture.palette[index];
      if (base == PALETTE_IMAGE_TYPE)
        f.pixels.push_back(index);
      else if (base == 2)
        f.pixels.push_back(tgaPixel(colour, kind.pixelDepth));
      else
        f.pixels.push_back(kind.pixelDepth == 16 ? meanOf(colour) | 0xC000u : meanOf(colour));
    }
  return tgaFile(f);
}

std::vector<std::uint8_t> pngOf(const ColourPicture& picture, std::uint8_t colourType,
                                std::uint8_t bitDepth, bool interlaced) {
  PngFixture f;
  f.width = picture.width;
  f.height = picture.height;
  f.colourType = colourType;
  f.bitDepth = bitDepth;
  f.interlaced = interlaced;
  // An indexed PNG's palette has at most as many entries as its indices reach.
  if (colourType == 3)
    f.palette.assign(picture.palette.begin(),
                     picture.palette.begin() + (1u << std::min<unsigned>(bitDepth, 8)));
  const std::uint16_t scale = bitDepth == 16 ? 257 : 1;
  for (std::uint8_t index : picture.indices) {
    const Colour& c = picture.palette[index];
    switch (colourType) {
      case 3:
        f.samples.push_back(static_cast<std::uint16_t>(index & ((1u << bitDepth) - 1)));
        break;
      case 0:
      case 4:
        f.samples.push_back(static_cast<std::uint16_t>(meanOf(c) * scale));
        break;
      default:
        f.samples.insert(f.samples.end(), {static_cast<std::uint16_t>(c.red * scale),
                                           static_cast<std::uint16_t>(c.green * scale),
                                           static_cast<std::uint16_t>(c.blue * scale)});
    }
    if (colourType == 4 || colourType == 6) f.samples.push_back(scale * 100);  // alpha, ignored
  }
  return pngFile(f);
}

std::uint32_t pngCrc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFu;
}

namespace {

std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
         bytes[at + 3];
}

// Calls visit(offset of the chunk's length field, data length) for every
// chunk `png` holds whole.
template <typename Visit>
void forEachPngChunk(const std::vector<std::uint8_t>& png, Visit visit) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t length = bigEndian32(png, at);
    if (length > png.size() - at - 12) return;
    if (!visit(at, length)) return;
    at += 12 + length;
  }
}

}  // namespace

std::optional<std::size_t> pngChunkData(const std::vector<std::uint8_t>& png, const char* type) {
  std::optional<std::size_t> found;
  forEachPngChunk(png, [&](std::size_t at, std::size_t) {
    if (std::memcmp(png.data() + at + 4, type, 4) != 0) return true;
    found = at + 8;
    return false;
  });
  return found;
}

std::vector<std::uint8_t> withPngChecksums(std::vector<std::uint8_t> png) {
  forEachPngChunk(png, [&](std::size_t at, std::size_t length) {
    const std::uint32_t crc = pngCrc(std::span(png.data() + at + 4, length + 4));
    for (int i = 0; i < 4; ++i)
      png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return true;
  });
  return png;
}

std::vector<std::uint8_t> paletteTga(const PictureFixture& fixture) {
  TgaFixture tga;
  tga.colourMap.assign(fixture.colours.begin(), fixture.colours.end());
  tga.width = fixture.width;
  tga.height = fixture.height;
  tga.descriptor =
      static_cast<std::uint8_t>((fixture.topDown ? TOP_DOWN_BIT : 0) | fixture.descriptorExtraBits);
  tga.pixels.assign(fixture.pixels.begin(), fixture.pixels.end());
  tga.pixels.resize(static_cast<std::size_t>(fixture.width) * fixture.height, 0);
  return tgaFile(tga);
}

namespace {

// Opens and reads the picture in `file` for readPictureBytes.
PictureReading readOpenedFile(PictureFile& file, const PixelRequest& request,
                              const std::string& name, PaletteReading paletteReading) {
  PictureReading reading;
  OpenedPicture opened;
  Done done = openPicture(file, name, opened, paletteReading);
  reading.source = opened.source;
  reading.otherFormat = opened.otherFormat;
  reading.unfollowedHeader = opened.unfollowedHeader;
  if (done)
    done = readPicture(opened, request, reading.picture);
  else
    reading.picture.header = opened.header;
  if (!done) reading.refusal = done.refusal();
  reading.bytesRead = file.position();
  return reading;
}

}  // namespace

PictureReading readPictureBytes(const std::vector<std::uint8_t>& bytes, const PixelRequest& request,
                                FixtureSource source, const std::string& name,
                                PaletteReading paletteReading) {
  if (source == FixtureSource::RegularFile) {
    ScratchDirectory dir;
    writeFile(dir / "fixture", bytes);
    Result<PictureFile> file = PictureFile::open((dir / "fixture").string());
    if (!file) throw std::runtime_error("cannot open the fixture");
    return readOpenedFile(*file, request, name, paletteReading);
  }
  if (bytes.size() > (1u << 20)) throw std::runtime_error("a pipe fixture holds at most 1 MiB");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // The pipe holds every byte before the reader starts, so nothing waits.
  if (bytes.size() > 65536 && ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) < 0)
    throw std::runtime_error("cannot raise the pipe buffer");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot fill the pipe");
    done += static_cast<std::size_t>(put);
  }
  ::close(ends[1]);
  Result<PictureFile> file = PictureFile::open("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  if (!file) throw std::runtime_error("cannot open the pipe");
  return readOpenedFile(*file, request, name, paletteReading);
}

Colour pixelColour(const Picture& picture, std::size_t k) {
  switch (picture.layout) {
    case PixelLayout::Index:
      return picture.colours[picture.pixels[k]];
    case PixelLayout::Rgb:
      return Colour{picture.pixels[3 * k + 2], picture.pixels[3 * k + 1], picture.pixels[3 * k]};
    case PixelLayout::Brightness:
      break;
  }
  return Colour{picture.pixels[k], picture.pixels[k], picture.pixels[k]};
}

std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

std::vector<std::uint8_t> hugePictureCutShort() {
  std::vector<std::uint8_t> bytes = paletteTga(PictureFixture{});
  bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;  // width and height
  return truncated(std::move(bytes), 60);
}

std::vector<std::uint8_t> otherFormatPicture(FileFormat format, std::size_t length) {
  const auto le32 = [](std::size_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
    return bytes;
  };
  std::string start;
  switch (format) {
    case FileFormat::Jpeg:  // start of image, then a JFIF segment
      start = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
      break;
    case FileFormat::Gif:  // 1 x 1 pixels, a global colour table of 2
      start = std::string("GIF89a\x01\0\x01\0\x80\0\0", 13);
      break;
    case FileFormat::Bmp:  // the file's size, the pixels' offset, a 40-byte info header
      start = "BM" + le32(length) + le32(0) + le32(54) + le32(40);
      break;
    case FileFormat::Tiff:  // little-endian, the first directory at byte 8
      start = std::string("II*\0", 4) + le32(8);
      break;
    case FileFormat::WebP:  // a RIFF form of type WEBP holding a lossless image
      start = "RIFF" + le32(length - 8) + "WEBPVP8L" + le32(length - 20);
      break;
    default:
      break;
  }
  std::vector<std::uint8_t> bytes(start.begin(), start.end());
  bytes.resize(length, 0);
  return bytes;
}

ColourMap greyColours() {
  ColourMap colours;
  for (std::size_t c = 0; c < colours.size(); ++c) {
    auto v = static_cast<std::uint8_t>(c);
    colours[c] = Colour{v, v, v};
  }
  return colours;
}

std::vector<std::uint8_t> animationFile(const AnimationFixture& fixture) {
  auto putLe16 = [](std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
  };
  std::vector<std::uint8_t> bytes(52, 0);
  const std::string signature = "MURVO\x1A";
  std::copy(signature.begin(), signature.end(), bytes.begin());
  putLe16(bytes, 40, fixture.loopFrames);
  putLe16(bytes, 42, fixture.startFrames);
  putLe16(bytes, 50, 720);
  const unsigned frames = (fixture.startFrames + fixture.loopFrames) % 65536;
  for (unsigned i = 0; i < frames; ++i) {
    bytes.push_back(0x80);  // 16000
    bytes.push_back(0x3E);
  }
  std::vector<std::uint8_t> palette = fixture.palette;
  palette.resize(720, 0);
  bytes.insert(bytes.end(), palette.begin(), palette.end());
  for (std::vector<std::uint8_t> frame : fixture.frames) {
    frame.resize(16000, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "palette-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Directories a test made unwritable must become writable to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The child starts with the default signal actions, whatever the test runner
// inherited or set (an ignored signal would stay ignored across exec).
void defaultSignals() {
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
}

void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::filesystem::path& workingDirectory) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  auto argv = argumentVector(program, arguments);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
    defaultSignals();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {
        {outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    ::poll(fds, inFd >= 0 ? 3 : 2, -1);
    if (fds[0].revents) readAvailable(out[0], result.standardOutput, outOpen);
    if (fds[1].revents) readAvailable(err[0], result.standardError, errOpen);
    if (inFd >= 0 && fds[2].revents) {
      ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  ProgramResult waited = waitProgram(pid);
  result.exitStatus = waited.exitStatus;
  result.termSignal = waited.termSignal;
  return result;
}

ProgramResult runProgramWithMemoryLimit(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::string& input,
                                        const std::filesystem::path& workingDirectory,
                                        int megabytes) {
  const std::string limit = std::to_string(megabytes);
  const std::string script =
      SANITIZED_BUILD ? "export ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=" + limit +
                            "\" TSAN_OPTIONS=\"$TSAN_OPTIONS:max_allocation_size_mb=" + limit +
                            "\" && exec \"$0\" \"$@\""
                      : "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"";
  std::vector<std::string> shellArguments = {"-c", script, program};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, input, workingDirectory);
}

namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// Starts `program` with /dev/null as its standard streams, but standard
// output on `output` when that is a descriptor.
int startWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workingDirectory, int output) {
  auto argv = argumentVector(program, arguments);
  pid_t pid = ::fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(output >= 0 ? output : devNull, 1);
    ::dup2(devNull, 2);
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
    defaultSignals();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

std::string whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a program as another user";
  if (::access(SETPRIV, X_OK) != 0) return std::string("needs ") + SETPRIV;
  return "";
}

ProgramResult runProgramAsOtherUser(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& input,
                                    const std::filesystem::path& workingDirectory) {
  std::vector<std::string> command = {"--reuid=" + std::to_string(OTHER_USER_ID),
                                      "--regid=" + std::to_string(OTHER_GROUP_ID), "--clear-groups",
                                      program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(SETPRIV, command, input, workingDirectory);
}

std::string whyNoPreloading() {
  if (SANITIZED_BUILD) return "a sanitizer's runtime must be the first library loaded";
  return "";
}

ProgramResult runProgramWithFailingCall(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::string& input,
                                        const std::filesystem::path& workingDirectory,
                                        const std::string& function, int nth) {
  const std::string script = std::string("LD_PRELOAD=") + FAILING_CALLS_LIBRARY +
                             " FAILING_CALL=" + function + ":" + std::to_string(nth) +
                             " exec \"$0\" \"$@\"";
  std::vector<std::string> shellArguments = {"-c", script, program};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, input, workingDirectory);
}

StartedProgram startProgramReadingOutput(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const std::filesystem::path& workingDirectory) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  StartedProgram started;
  started.pid = startWithOutput(program, arguments, workingDirectory, ends[1]);
  ::close(ends[1]);
  started.standardOutput = ends[0];
  return started;
}

bool awaitOutput(int fd, const std::string& text, int milliseconds) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (received.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

ProgramResult runProgramUnderAddressLimit(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          const std::string& input,
                                          const std::filesystem::path& workingDirectory,
                                          int kilobytes) {
  std::vector<std::string> shellArguments = {
      "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"", program};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, input, workingDirectory);
}

int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& workingDirectory) {
  return startWithOutput(program, arguments, workingDirectory, -1);
}

ProgramResult waitProgram(int pid) {
  ProgramResult result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

std::optional<ProgramResult> waitProgramWithin(int pid, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 5) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ProgramResult result;
      if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
      return result;
    }
    ::usleep(5000);
  }
  ::kill(pid, SIGKILL);
  waitProgram(pid);
  return std::nullopt;
}

bool writeToFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                 int milliseconds) {
  int fd = -1;
  for (int waited = 0; fd < 0 && waited < milliseconds; waited += 5) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
    if (fd < 0) ::usleep(5000);
  }
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  return done == bytes.size();
}
