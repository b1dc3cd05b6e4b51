#include "picsound/run.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <iostream>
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
#include "system/file_identity.h"
#include "tool/console.h"
#include "tool/tool_run.h"

namespace {

// Bytes of sample data for a picture `width` columns wide.
std::uint64_t soundDataBytes(std::uint64_t width) { return width * SAMPLES_PER_COLUMN * 2; }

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

// picsound's words for what the picture reader refuses, as it has always
// given them.
constexpr std::string_view NOT_A_PICTURE = "tga file is not of uncompressed palette type";
constexpr std::string_view PIXELS_OUT_OF_MEMORY =
    "could not alloc memory. Perhaps the picture is too large?";

constexpr Tool PICSOUND{
    .name = "picsound",
    .messagePrefix = "",
    .help = HELP_TEXT,
    .usage = "",
    .outOfMemory = "could not alloc memory",
    .unexpected = "",
    .statuses = PICSOUND_STATUSES,
};

// A picture refused, in picsound's words. A file that is no picture of a
// kind the reader takes keeps the message picsound has always given, alone
// on its line for the scripts that look for it, and a picture of another
// format gets a line after it saying how to convert it; the others name the
// file.
Refusal pictureRefusal(const PictureRefusal& refusal, const std::string& pictureName) {
  switch (refusal.problem) {
    case PictureProblem::NotAPicture: {
      std::string message(NOT_A_PICTURE);
      if (isOtherPictureFormat(refusal.otherFormat))
        message.append("\n").append(conversionHint(pictureName, refusal.otherFormat));
      return {RefusalKind::NotAPicture, message};
    }
    case PictureProblem::OutOfMemory:
      return {RefusalKind::OutOfMemory, std::string(PIXELS_OUT_OF_MEMORY)};
    case PictureProblem::Unreadable:
      return {RefusalKind::Unreadable, refusal.message};
    case PictureProblem::TooShort:
      return {RefusalKind::TooShort, refusal.message};
    case PictureProblem::Damaged:
      return {RefusalKind::Damaged, refusal.message};
    case PictureProblem::ReadError:
      return {RefusalKind::ReadError, refusal.message};
  }
  return {RefusalKind::Unreadable, refusal.message};
}

// The samples of one column's bytes written at the clipping limit.
std::uint64_t clippedSamples(std::span<const std::uint8_t> bytes) {
  constexpr int LIMIT = static_cast<int>(CLIP_LIMIT);
  std::uint64_t clipped = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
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
// clipped samples once the sound is complete. A sound not complete is
// abandoned as the run leaves.
Done writeSound(Console& console, const RunSettings& settings, int pictureDescriptor,
                const PaletteImage& image, SynthesisKernel kernel) {
  const std::string& soundName = settings.soundName;
  if (auto target = outputIdentity(soundName); target && target == fileIdentity(pictureDescriptor))
    return Refusal{
        RefusalKind::Clash,
        "could not create " +
            (namesStandardOutput(soundName) ? std::string("standard output") : soundName) +
            ": it is the picture file itself"};

  Result<OutputFile> created = OutputFile::create(soundName, 0666);
  if (!created) return created.takeRefusal();
  OutputFile& sound = *created;

  const SynthesisPlan plan =
      planSynthesis(SoundShape{.amplification = settings.amplification}, image.height);
  WaveHeader header;
  header.dataBytes = static_cast<std::uint32_t>(soundDataBytes(image.width));
  if (Done written = sound.write(header.encode()); !written) return written;

  // The percent shown before a column is handed over follows the column
  // order, as does the sound; the columns are computed ahead on every thread.
  PercentDisplay percent(image.width);
  std::uint64_t clipped = 0;
  Done written;
  const auto writeColumn = [&](std::size_t column, std::span<const std::uint8_t> bytes) {
    if (std::optional<unsigned> shown = percent.before(column))
      console.showOnOpenLine("\r" + std::to_string(*shown) + "%");
    clipped += clippedSamples(bytes);
    written = sound.write(bytes);
    return written.ok();
  };
  switch (synthesizeColumns(image, plan, kernel, synthesisThreads(), writeColumn)) {
    case SynthesisResult::Complete:
      break;
    case SynthesisResult::Stopped:
      return written;
    case SynthesisResult::OutOfMemory:
      return Refusal{RefusalKind::OutOfMemory, {}};
  }
  if (Done committed = sound.commit(); !committed) return committed;
  if (clipped > 0)
    console.message(clippingReport(clipped,
                                   static_cast<std::uint64_t>(image.width) * SAMPLES_PER_COLUMN,
                                   settings.amplification));
  return {};
}

Done convertPicture(Console& console, int argc, char** argv) {
  if (Done prepared = prepareProcess(); !prepared) return prepared;
  if (const Request request = soleRequest(argc, argv); request != Request::Run)
    return answer(PICSOUND, request);

  // However the run ends from here on, what it shows ends with an end of
  // line of its own: the percent line, or the line of a prompt answered on a
  // terminal.
  console.endDisplayAtFinish("\n");
  if (Done handled = installOutputSignalHandlers(); !handled) return handled;
  Result<SynthesisKernel> kernel = kernelFromEnvironment();
  if (!kernel) return kernel.takeRefusal();

  std::vector<std::string> arguments(argv + 1, argv + argc);
  RunSettings settings = settleNames(arguments, std::cin, std::cout);
  // Standard output carries the sound alone when it is the sound file.
  const bool soundToStandardOutput = namesStandardOutput(settings.soundName);
  if (soundToStandardOutput) console.displayOn(STDERR_FILENO);
  askAmplification(settings, std::cin, soundToStandardOutput ? std::cerr : std::cout);
  std::cout.flush();  // the prompts came through the stream; the console writes past it
  if (!(settings.amplification >= 1.0))
    return Refusal{RefusalKind::Usage, "amplification too low!"};

  std::optional<PictureFile> file = PictureFile::open(settings.pictureName);
  if (!file) return Refusal{RefusalKind::ReadError, "could not read " + settings.pictureName};
  // Refusals of the header come before the size report, those of the data
  // after it; all of them before the sound file is created.
  OpenedPicture opened;
  if (std::optional<PictureRefusal> refused = openPicture(*file, settings.pictureName, opened))
    return pictureRefusal(*refused, settings.pictureName);
  const PictureHeader& header = opened.header;
  // Shown before the pixels are read and the sound is made.
  console.show("height: " + std::to_string(header.height) + "\n" +
               "width: " + std::to_string(header.width) + "\n" + "size of wav file: " +
               std::to_string(soundDataBytes(header.width) + WAVE_HEADER_BYTES) + "\n");

  // One byte per pixel: a colour-map index, or the brightness of a pixel of
  // a picture without a colour map.
  Picture picture;
  if (std::optional<PictureRefusal> refused =
          readPicture(opened, {PixelForm::IndexOrBrightness, std::nullopt}, picture))
    return pictureRefusal(*refused, settings.pictureName);
  const PaletteImage image = toPaletteImage(std::move(picture));
  return writeSound(console, settings, file->descriptor(), image, *kernel);
}

}  // namespace

int runPicsound(int argc, char** argv) {
  Console console(PICSOUND.messagePrefix);
  return runTool(PICSOUND, console, convertPicture, argc, argv);
}
