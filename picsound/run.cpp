#include "picsound/run.h"

#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/output_file.h"
#include "picsound/arguments.h"
#include "picsound/kernel_choice.h"
#include "picsound/parallel_synthesis.h"
#include "picsound/synthesis.h"
#include "picsound/wave_header.h"
#include "picture/palette_picture.h"

namespace {

constexpr const char* HELP_TEXT =
    "Usage: picsound                      asks for a base name and the amplification\n"
    "       picsound NAME                 NAME.tga -> NAME.wav, asks for the amplification\n"
    "       picsound NAME AMPLIFICATION   NAME.tga -> NAME.wav, a whole-number amplification\n"
    "       picsound PICTURE SOUND        names as given, asks for the amplification\n"
    "\n"
    "Turns an uncompressed 8-bit colour-mapped TGA picture into a mono 16-bit WAV\n"
    "sound at 44100 samples per second: each column is 256 samples, each row a sine\n"
    "whose frequency grows towards the bottom row, each pixel's brightness times the\n"
    "amplification (at least 1) its loudness.\n"
    "\n"
    "A second argument that starts with a positive whole number is the amplification;\n"
    "any other is the sound file's name. Exit status: 0 when the sound is complete,\n"
    "1 after a failure (the message is on standard error). See picsound(1).\n";

// What cleanupAtExit needs, process-wide. Constructed before main, so it is
// destroyed only after cleanupAtExit has run.
struct RunState {
  std::optional<PictureFile> picture;
  std::optional<OutputFile> sound;
  std::string soundName;
  PaletteImage image;
  bool runSucceeded = false;
};
RunState runState;

int fail(const std::string& message) {
  std::cout.flush();
  std::cerr << message << '\n';
  std::cerr.flush();
  return 1;
}

int failWithMemory() { return fail("could not alloc memory. Perhaps the picture is too large?"); }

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
      return failWithMemory();
    }
  }

  ColourMap colours{};
  if (!readColourMap(picture, header, colours))
    return fail(name + " ends before the end of its colour map");
  image.brightness = brightnessTable(colours);

  switch (readPixels(picture, header, image.pixels)) {
    case PixelRead::Complete:
      return 0;
    case PixelRead::OutOfMemory:
      return failWithMemory();
    case PixelRead::TooShort:
      break;
  }
  return fail(name + " ends before the last of its " +
              std::to_string(static_cast<std::uint64_t>(header.width) * header.height) + " pixels");
}

// Creates the sound file and writes the header and every column. Returns the
// exit status of a failure, or 0.
int writeSound(const std::string& soundName, double amplification) {
  const PaletteImage& image = runState.image;
  if (auto target = fileIdentity(soundName);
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
  const auto writeColumn = [&](std::size_t column,
                               std::span<const std::uint8_t, COLUMN_BYTES> bytes) {
    if (auto shown = percent.before(column)) {
      std::cout << '\r' << *shown << '%';
      std::cout.flush();
    }
    return sound.write(bytes);
  };
  switch (synthesizeColumns(image, amplification, synthesisThreads(), writeColumn)) {
    case SynthesisResult::Complete:
      break;
    case SynthesisResult::Stopped:
      return fail(sound.error());
    case SynthesisResult::OutOfMemory:
      return fail("could not alloc memory");
  }
  if (!sound.commit()) return fail(sound.error());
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
  std::cout << '\n';
  std::cout.flush();
}

int runPicsound(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << HELP_TEXT;
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "picsound " << PALETTE_MEDIA_VERSION << '\n';
    return 0;
  }

  std::atexit(cleanupAtExit);
  installOutputSignalHandlers();

  if (!kernelFromEnvironment())
    return fail(std::string(KERNEL_VARIABLE) + "=" + std::getenv(KERNEL_VARIABLE) +
                " is not available on this processor");

  std::vector<std::string> arguments(argv + 1, argv + argc);
  RunSettings settings = settleRunSettings(arguments, std::cin, std::cout);
  runState.soundName = settings.soundName;
  if (!(settings.amplification >= 1.0)) return fail("amplification too low!");

  runState.picture = PictureFile::open(settings.pictureName);
  if (!runState.picture) return fail("could not read " + settings.pictureName);
  const TgaHeader header = readTgaHeader(*runState.picture);
  if (!isUncompressedPalette(header)) return fail("tga file is not of uncompressed palette type");
  if (auto problem = headerProblem(header))
    return fail(settings.pictureName + " cannot be read: " + *problem);

  std::cout << "height: " << header.height << '\n'
            << "width: " << header.width << '\n'
            << "size of wav file: " << soundDataBytes(header.width) + WAVE_HEADER_BYTES << '\n';
  std::cout.flush();  // shown before the pixels are read and the sound is made

  if (int status = readPicture(settings.pictureName, header)) return status;
  if (int status = writeSound(settings.soundName, settings.amplification)) return status;
  runState.runSucceeded = true;
  return 0;
}
