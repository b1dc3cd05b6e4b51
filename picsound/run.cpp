#include "picsound/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/memory_reserve.h"
#include "output/output_file.h"
#include "output/system_io.h"
#include "picsound/arguments.h"
#include "picsound/kernel_choice.h"
#include "picsound/parallel_synthesis.h"
#include "picsound/synthesis.h"
#include "picsound/wave_header.h"
#include "picture/palette_picture.h"

namespace {

constexpr std::string_view HELP_TEXT =
    "Usage: picsound                      asks for a base name and the amplification\n"
    "       picsound NAME                 NAME.tga -> NAME.wav, asks for the amplification\n"
    "       picsound NAME AMPLIFICATION   NAME.tga -> NAME.wav, a whole-number amplification\n"
    "       picsound PICTURE SOUND        names as given, asks for the amplification\n"
    "\n"
    "Turns an uncompressed 8-bit colour-mapped TGA picture into a mono 16-bit WAV\n"
    "sound at 44100 samples per second: each column is 256 samples, each row a sine\n"
    "whose frequency grows towards the bottom row, each pixel's brightness times the\n"
    "amplification (at least 1) its loudness. Samples beyond +-32700 are clipped;\n"
    "a line on standard error then says how many.\n"
    "\n"
    "A second argument that starts with a positive whole number is the amplification;\n"
    "any other is the sound file's name. The sound name - (or /dev/stdout) writes the\n"
    "WAV to standard output, and what picsound shows goes to standard error instead:\n"
    "  picsound song.tga - | sox -t wav - song.flac\n"
    "Exit status: 0 when the sound is complete, 1 after a failure (the message is on\n"
    "standard error). See picsound(1).\n";

constexpr std::string_view OUT_OF_MEMORY = "could not alloc memory";
constexpr std::string_view PIXELS_OUT_OF_MEMORY =
    "could not alloc memory. Perhaps the picture is too large?";

// What cleanupAtExit needs, process-wide. Constructed before main, so it is
// destroyed only after cleanupAtExit has run.
struct RunState {
  std::optional<PictureFile> picture;
  std::optional<OutputFile> sound;
  std::string soundName;
  PaletteImage image;
  bool runSucceeded = false;
  // Where the size report, the percent display and the final end of line go:
  // standard output, or standard error when the sound itself goes there.
  std::ostream* shown = &std::cout;
  bool percentOnLine = false;  // a percent shows on the current line
  bool lineEnded = false;      // and that line has been ended
};
RunState runState;

// Ends the line of the percent display, once, so that what follows starts on
// a line of its own.
void endPercentLine() {
  if (!runState.percentOnLine || runState.lineEnded) return;
  *runState.shown << '\n';
  runState.shown->flush();
  runState.lineEnded = true;
}

// Writes `message` as a line of its own on standard error. Allocates nothing,
// so it also serves when memory has run out.
void say(std::string_view message) {
  std::cout.flush();
  endPercentLine();
  std::cerr << message << '\n';
  std::cerr.flush();
}

int fail(std::string_view message) {
  say(message);
  return 1;
}

int failToRead(const std::string& name, const PictureFile& picture) {
  return fail("could not read " + name + ": " + std::strerror(picture.readError()));
}

// Writes `text` to standard output; a text that cannot be written is a failure.
int printText(std::string_view text) {
  if (int failure = writeAll(STDOUT_FILENO, text))
    return fail(std::string("could not write to standard output: ") + std::strerror(failure));
  return 0;
}

// Reads the colour map and the pixels of the open picture into the pixel store.
// Returns the exit status of a failure, or 0.
int readPicture(const std::string& name, const TgaHeader& header) {
  PictureFile& picture = *runState.picture;
  PaletteImage& image = runState.image;
  const std::uint64_t declared = declaredFileLength(header);
  if (picture.length() && *picture.length() < declared)
    return fail(name + " is too short: its header declares " + std::to_string(declared) +
                " bytes, the file holds " + std::to_string(*picture.length()));

  image.width = header.width;
  image.height = header.height;
  image.rowsBottomUp = header.rowsBottomUp();
  if (picture.length()) {
    // The file holds every pixel, so the store is taken whole; from a pipe it
    // grows only as the pixels arrive.
    try {
      image.pixels.reserve(static_cast<std::size_t>(header.width) * header.height);
    } catch (const std::bad_alloc&) {
      return fail(PIXELS_OUT_OF_MEMORY);
    }
  }

  ColourMap colours{};
  if (!readColourMap(picture, header, colours)) {
    if (picture.readError()) return failToRead(name, picture);
    return fail(name + " ends before the end of its colour map");
  }
  image.brightness = brightnessTable(colours);

  switch (readPixels(picture, header, image.pixels)) {
    case PixelRead::Complete:
      return 0;
    case PixelRead::OutOfMemory:
      return fail(PIXELS_OUT_OF_MEMORY);
    case PixelRead::TooShort:
      break;
  }
  if (picture.readError()) return failToRead(name, picture);
  return fail(name + " ends before the last of its " +
              std::to_string(static_cast<std::uint64_t>(header.width) * header.height) + " pixels");
}

// The samples of one column's bytes written at the clipping limit.
std::uint64_t clippedSamples(std::span<const std::uint8_t, COLUMN_BYTES> bytes) {
  constexpr int LIMIT = static_cast<int>(CLIP_LIMIT);
  std::uint64_t clipped = 0;
  for (std::size_t at = 0; at < COLUMN_BYTES; at += 2) {
    const auto sample = static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (sample == LIMIT || sample == -LIMIT) ++clipped;
  }
  return clipped;
}

// The line that tells of clipped samples.
std::string clippingReport(std::uint64_t clipped, std::uint64_t samples, double amplification) {
  std::ostringstream line;
  line << clipped << " of " << samples << " samples were clipped at +-"
       << static_cast<int>(CLIP_LIMIT);
  if (amplification > 1.0)
    line << "; try an amplification lower than " << amplification;
  else
    line << ", even at the lowest amplification (1)";
  return line.str();
}

// Creates the sound file and writes the header and every column; reports
// clipped samples once the sound is complete. Returns the exit status of a
// failure, or 0.
int writeSound(const std::string& soundName, double amplification) {
  const PaletteImage& image = runState.image;
  if (auto target = outputIdentity(soundName);
      target && target == fileIdentity(runState.picture->descriptor()))
    return fail("could not create " + soundName + ": it is the picture file itself");

  std::string error;
  auto created = OutputFile::create(soundName, 0666, error);
  if (!created) return fail(error);
  runState.sound.emplace(std::move(*created));
  OutputFile& sound = *runState.sound;

  WaveHeader header;
  header.dataBytes = static_cast<std::uint32_t>(soundDataBytes(image.width));
  if (!sound.write(header.encode())) return fail(sound.error());

  // The percent shown before a column is handed over follows the column
  // order, as does the sound; the columns are computed ahead on every thread.
  PercentDisplay percent(image.width);
  std::uint64_t clipped = 0;
  const auto writeColumn = [&](std::size_t column,
                               std::span<const std::uint8_t, COLUMN_BYTES> bytes) {
    if (auto shown = percent.before(column)) {
      *runState.shown << '\r' << *shown << '%';
      runState.shown->flush();
      runState.percentOnLine = true;
    }
    clipped += clippedSamples(bytes);
    return sound.write(bytes);
  };
  switch (synthesizeColumns(image, amplification, synthesisThreads(), writeColumn)) {
    case SynthesisResult::Complete:
      break;
    case SynthesisResult::Stopped:
      return fail(sound.error());
    case SynthesisResult::OutOfMemory:
      return fail(OUT_OF_MEMORY);
  }
  if (!sound.commit()) return fail(sound.error());
  if (clipped > 0)
    say(clippingReport(clipped, static_cast<std::uint64_t>(image.width) * SAMPLES_PER_COLUMN,
                       amplification));
  return 0;
}

int run(int argc, char** argv) {
  if (int failure = openClosedStandardStreams())
    return fail(std::string("could not open /dev/null: ") + std::strerror(failure));
  if (!holdMemoryReserve()) return fail(OUT_OF_MEMORY);
  if (argc == 2 && std::string_view(argv[1]) == "--help") return printText(HELP_TEXT);
  if (argc == 2 && std::string_view(argv[1]) == "--version")
    return printText(std::string("picsound ") + PALETTE_MEDIA_VERSION + "\n");

  std::atexit(cleanupAtExit);
  if (std::optional<std::string> problem = installOutputSignalHandlers()) return fail(*problem);

  if (!kernelFromEnvironment())
    return fail(std::string(KERNEL_VARIABLE) + "=" + std::getenv(KERNEL_VARIABLE) +
                " is not available on this processor");

  std::vector<std::string> arguments(argv + 1, argv + argc);
  RunSettings settings = settleNames(arguments, std::cin, std::cout);
  runState.soundName = settings.soundName;
  // Standard output carries the sound alone when it is the sound file.
  if (namesStandardOutput(settings.soundName)) {
    std::cout.flush();
    runState.shown = &std::cerr;
  }
  askAmplification(settings, std::cin, *runState.shown);
  if (!(settings.amplification >= 1.0)) return fail("amplification too low!");

  runState.picture = PictureFile::open(settings.pictureName);
  if (!runState.picture) return fail("could not read " + settings.pictureName);
  PictureFile& picture = *runState.picture;
  const TgaHeader header = readTgaHeader(picture);
  if (picture.readError()) return failToRead(settings.pictureName, picture);
  if (!isUncompressedPalette(header)) return fail("tga file is not of uncompressed palette type");
  if (picture.position() < TGA_HEADER_BYTES)
    return fail(settings.pictureName + " ends inside its " + std::to_string(TGA_HEADER_BYTES) +
                "-byte header");
  if (auto problem = headerProblem(header))
    return fail(settings.pictureName + " cannot be read: " + *problem);

  *runState.shown << "height: " << header.height << '\n'
                  << "width: " << header.width << '\n'
                  << "size of wav file: " << soundDataBytes(header.width) + WAVE_HEADER_BYTES
                  << '\n';
  runState.shown->flush();  // shown before the pixels are read and the sound is made

  if (int status = readPicture(settings.pictureName, header)) return status;
  if (int status = writeSound(settings.soundName, settings.amplification)) return status;
  runState.runSucceeded = true;
  return 0;
}

}  // namespace

void cleanupAtExit() {
  runState.picture.reset();
  if (runState.sound) {
    if (!runState.runSucceeded) runState.sound->abandon();
    runState.sound.reset();
  }
  std::vector<std::uint8_t>().swap(runState.image.pixels);
  if (!runState.lineEnded) *runState.shown << '\n';
  runState.shown->flush();
}

int runPicsound(int argc, char** argv) {
  // No exception ends the program unreported: every way out goes through
  // the exit-time clean-up, which removes an unfinished sound.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail(OUT_OF_MEMORY);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  } catch (...) {
    return fail("the run ended in an unexpected way");
  }
}
