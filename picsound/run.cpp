#include "picsound/run.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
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

#include "output/output_file.h"
#include "picsound/arguments.h"
#include "picsound/conversion_hint.h"
#include "picsound/kernel_choice.h"
#include "picsound/parallel_synthesis.h"
#include "picsound/synthesis.h"
#include "picsound/wave_header.h"
#include "picture/palette_picture.h"
#include "picture/picture.h"
#include "system/memory_reserve.h"
#include "system/system_io.h"
#include "tool/version.h"

namespace {

constexpr std::string_view HELP_TEXT =
    "Usage: picsound                      asks for a base name and the amplification\n"
    "       picsound NAME                 NAME.tga -> NAME.wav, asks for the amplification\n"
    "       picsound NAME AMPLIFICATION   NAME.tga -> NAME.wav, a whole-number amplification\n"
    "       picsound PICTURE SOUND        names as given, asks for the amplification\n"
    "\n"
    "Turns a picture into a mono 16-bit WAV sound at 44100 samples per second: each\n"
    "column is 256 samples, each row a sine whose frequency grows towards the bottom\n"
    "row, each pixel's brightness (the mean of its red, green and blue) times the\n"
    "amplification (at least 1) its loudness. Samples beyond +-32700 are clipped;\n"
    "a line on standard error then says how many.\n"
    "\n"
    "Pictures are TGA files of every kind (colour-mapped, true colour or grey, plain\n"
    "or run-length encoded) and PNG files, told apart by their contents. The forms\n"
    "with a base name read NAME.tga; give other pictures by name in the two-name\n"
    "form:\n"
    "  picsound photo.png photo.wav\n"
    "\n"
    "A second argument that starts with a positive whole number is the amplification;\n"
    "any other is the sound file's name. The sound name - (or /dev/stdout) writes the\n"
    "WAV to standard output, and what picsound shows goes to standard error instead:\n"
    "  picsound song.tga - | sox -t wav - song.flac\n"
    "PICSOUND_KERNEL=plain, sse2 or avx2 picks the synthesis kernel (all give the\n"
    "same bytes; unset, the fastest this processor has).\n"
    "Exit status: 0 when the sound is complete, 1 after a failure (the message is on\n"
    "standard error). See picsound(1).\n";

constexpr std::string_view OUT_OF_MEMORY = "could not alloc memory";
// What picsound says of a picture that is not of a kind it reads, and of one
// whose pixels the memory cannot hold, as it always has.
constexpr std::string_view NOT_A_PICTURE_MESSAGE = "tga file is not of uncompressed palette type";
constexpr std::string_view PICTURE_OUT_OF_MEMORY =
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

// A picture refused: a file that is no picture of a kind the reader takes
// keeps the message picsound has always given, alone on its line for the
// scripts that look for it, and a picture of another format (`otherFormat`)
// gets a line after it saying how to convert it; a picture too large for the
// memory says so in picsound's words; the others name the file.
int failToRead(const Refusal& refusal, FileFormat otherFormat, const std::string& pictureName) {
  switch (refusal.kind) {
    case RefusalKind::NotAPicture:
      if (!isOtherPictureFormat(otherFormat)) return fail(NOT_A_PICTURE_MESSAGE);
      say(NOT_A_PICTURE_MESSAGE);
      return fail(conversionHint(pictureName, otherFormat));
    case RefusalKind::OutOfMemory:
      return fail(PICTURE_OUT_OF_MEMORY);
    default:
      return fail(refusal.message);
  }
}

// Writes `text` to standard output; a text that cannot be written is a failure.
int printText(std::string_view text) {
  if (int failure = writeAll(STDOUT_FILENO, text))
    return fail(std::string("could not write to standard output: ") + std::strerror(failure));
  return 0;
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

// The amplification as a person would type it: every digit it needs to be
// read back as the same number, and no more.
std::string amplificationText(double amplification) {
  std::array<char, 400> text{};
  const std::chars_format form =
      amplification < 1e15 ? std::chars_format::fixed : std::chars_format::general;
  const std::to_chars_result end =
      std::to_chars(text.data(), text.data() + text.size(), amplification, form);
  return std::string(text.data(), end.ptr);
}

// The line that tells of clipped samples.
std::string clippingReport(std::uint64_t clipped, std::uint64_t samples, double amplification) {
  std::ostringstream line;
  line << clipped << " of " << samples << " samples were clipped at +-"
       << static_cast<int>(CLIP_LIMIT);
  if (amplification > 1.0)
    line << "; try an amplification lower than " << amplificationText(amplification);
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
    return fail("could not create " +
                (namesStandardOutput(soundName) ? std::string("standard output") : soundName) +
                ": it is the picture file itself");

  Result<OutputFile> created = OutputFile::create(soundName, 0666);
  if (!created) return fail(created.refusal().message);
  runState.sound.emplace(std::move(created).value());
  OutputFile& sound = *runState.sound;

  WaveHeader header;
  header.dataBytes = static_cast<std::uint32_t>(soundDataBytes(image.width));
  if (Done written = sound.write(header.encode()); !written) return fail(written.refusal().message);

  // The percent shown before a column is handed over follows the column
  // order, as does the sound; the columns are computed ahead on every thread.
  PercentDisplay percent(image.width);
  std::uint64_t clipped = 0;
  Done written;
  const auto writeColumn = [&](std::size_t column,
                               std::span<const std::uint8_t, COLUMN_BYTES> bytes) {
    if (auto shown = percent.before(column)) {
      *runState.shown << '\r' << *shown << '%';
      runState.shown->flush();
      runState.percentOnLine = true;
    }
    clipped += clippedSamples(bytes);
    written = sound.write(bytes);
    return written.ok();
  };
  switch (synthesizeColumns(image, amplification, synthesisThreads(), writeColumn)) {
    case SynthesisResult::Complete:
      break;
    case SynthesisResult::Stopped:
      return fail(written.refusal().message);
    case SynthesisResult::OutOfMemory:
      return fail(OUT_OF_MEMORY);
  }
  if (Done committed = sound.commit(); !committed) return fail(committed.refusal().message);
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
  if (Done handled = installOutputSignalHandlers(); !handled)
    return fail(handled.refusal().message);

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

  Result<PictureFile> pictureFile = PictureFile::open(settings.pictureName);
  if (!pictureFile) return fail("could not read " + settings.pictureName);
  runState.picture.emplace(std::move(pictureFile).value());
  // Refusals of the header come before the size report, those of the data
  // after it; all of them before the sound file is created.
  OpenedPicture opened;
  if (Done open = openPicture(*runState.picture, settings.pictureName, opened); !open)
    return failToRead(open.refusal(), opened.otherFormat, settings.pictureName);
  const PictureHeader& header = opened.header;
  *runState.shown << "height: " << header.height << '\n'
                  << "width: " << header.width << '\n'
                  << "size of wav file: " << soundDataBytes(header.width) + WAVE_HEADER_BYTES
                  << '\n';
  runState.shown->flush();  // shown before the pixels are read and the sound is made

  // One byte per pixel: a colour-map index, or the brightness of a pixel of
  // a picture without a colour map.
  Picture picture;
  if (Done read = readPicture(opened, {PixelForm::IndexOrBrightness, std::nullopt}, picture); !read)
    return failToRead(read.refusal(), opened.otherFormat, settings.pictureName);
  runState.image = toPaletteImage(std::move(picture));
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
