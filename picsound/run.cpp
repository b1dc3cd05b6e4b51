#include "picsound/run.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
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
#include "picsound/options.h"
#include "picsound/picture_rows.h"
#include "picsound/sound_report.h"
#include "picsound/wave_header.h"
#include "picture/palette_picture.h"
#include "picture/picture.h"
#include "synthesis/early_sums.h"
#include "synthesis/kept_sums.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/parallel_synthesis.h"
#include "synthesis/sound_shape.h"
#include "synthesis/synthesis.h"
#include "system/file_identity.h"
#include "tool/console.h"
#include "tool/tool_run.h"

namespace {

constexpr std::string_view HELP_TEXT =
    "Usage: picsound [OPTION]... [NAME [AMPLIFICATION] | PICTURE SOUND]\n"
    "  picsound                     asks for a base name and the amplification\n"
    "  picsound NAME                NAME.tga -> NAME.wav, asks for the amplification\n"
    "  picsound NAME AMPLIFICATION  NAME.tga -> NAME.wav, a whole-number one\n"
    "  picsound PICTURE SOUND       names as given, asks for the amplification\n"
    "\n"
    "Turns a picture into a mono 16-bit WAV sound at 44100 samples per second: each\n"
    "column is 256 samples, each row a sine whose frequency grows towards the bottom\n"
    "row, each pixel's brightness (the mean of its red, green and blue) times the\n"
    "amplification its loudness. Samples beyond +-32700 are clipped;\n"
    "a line on standard error then says how many, and which amplifications clip\n"
    "nothing.\n"
    "\n"
    "Options, anywhere among the arguments, as --name=VALUE or --name VALUE; --\n"
    "ends them. Each changes only what it names, and none may be given twice:\n";

constexpr std::string_view HELP_END =
    "\n"
    "Pictures are TGA files of every kind (colour-mapped, true colour or grey, plain\n"
    "or run-length encoded), PNG, BMP, JPEG, WebP and GIF files, told apart by their\n"
    "contents. The forms with a base name read NAME.tga; give other pictures by\n"
    "name in the two-name form:\n"
    "  picsound --rows=240 --negate --spectrogram --duration=10 logo.jpg logo.wav\n"
    "\n"
    "A second argument that starts with a positive whole number is the amplification;\n"
    "any other is the sound file's name. The picture - of the two-name form is read\n"
    "from standard input, with --amplification or --normalize. The sound name - (or\n"
    "/dev/stdout) writes the WAV to standard output, and what picsound shows goes to\n"
    "standard error instead:\n"
    "  picsound song.tga - | sox -t wav - song.flac\n"
    "PICSOUND_KERNEL=plain, sse2, avx2 or avx512 picks the synthesis kernel (all\n"
    "give the same bytes; unset, the fastest this processor has).\n"
    "Exit status: 0 when the sound is complete, 1 after a failure (the message is on\n"
    "standard error). See picsound(1).\n";

// picsound's words for what the picture reader refuses, as it has always
// given them.
constexpr std::string_view NOT_A_PICTURE = "tga file is not of uncompressed palette type";
constexpr std::string_view PIXELS_OUT_OF_MEMORY =
    "could not alloc memory. Perhaps the picture is too large?";
// The picture "-" of the two-name form, and how messages name it.
constexpr std::string_view STANDARD_INPUT_FILE = "/dev/stdin";
constexpr std::string_view STANDARD_INPUT_LABEL = "standard input";

constexpr Tool PICSOUND{
    .name = "picsound",
    .messagePrefix = "",
    .help = HELP_TEXT,
    .options = PICSOUND_OPTIONS,
    .helpEnd = HELP_END,
    .usage = "",
    .outOfMemory = "could not alloc memory",
    .unexpected = "",
    .statuses = PICSOUND_STATUSES,
};

// The picture to read: its file's name and the name messages give it.
struct PictureSource {
  std::string file;
  std::string label;
  bool standardInput = false;
};

// A picture refused, in picsound's words. A file that is no picture of a
// kind the reader takes keeps the message picsound has always given, alone
// on its line for the scripts that look for it, and a picture of another
// format gets a line after it saying how to convert it; a picture too large
// for the memory says so in picsound's words (pictureOutOfMemory); the
// others name the file.
Refusal pictureRefusal(const Refusal& refusal, FileFormat otherFormat,
                       const PictureSource& source) {
  switch (refusal.kind) {
    case RefusalKind::NotAPicture: {
      std::string message(NOT_A_PICTURE);
      if (isOtherPictureFormat(otherFormat))
        message.append("\n").append(source.standardInput
                                        ? standardInputConversionHint(otherFormat)
                                        : conversionHint(source.label, otherFormat));
      return {RefusalKind::NotAPicture, message};
    }
    default:
      return refusal;
  }
}

// Reads with `read`; the reader's memory that runs out (OutOfMemory, which
// names the file) is said in picsound's words for a picture too large for
// the memory. Any other std::bad_alloc comes through as it is.
template <typename Read>
Done inPicsoundsWords(Read read) {
  try {
    return read();
  } catch (const OutOfMemory&) {
    throw OutOfMemory(std::string(PIXELS_OUT_OF_MEMORY));
  }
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

// The line that tells of clipped samples: how many, and the amplifications
// that would have clipped none, from the peak of the run.
std::string clippingReport(std::uint64_t clipped, std::uint64_t samples, double amplification,
                           double peak) {
  std::ostringstream line;
  line << clipped << " of " << samples << " samples were clipped at +-"
       << static_cast<int>(CLIP_LIMIT) << "; " << clippingAdvice(amplification, peak);
  return line.str();
}

// What the run makes of the picture once it is read.
struct SoundSettings {
  SynthesisPlan plan;
  double amplification = 0.0;  // the plan's; chosen by the first pass when normalizing
  std::uint32_t rate = SAMPLE_RATE;
  std::uint64_t dataBytes = 0;
  bool normalize = false;
};

// Creates the sound file and writes the header and every column; reports
// the normalized amplification, or clipped samples, once the sound is
// complete. A sound not complete is abandoned as the run leaves. `ahead`:
// the sums computed while the picture was read, if any.
Done writeSound(Console& console, Result<OutputTarget>& soundTarget, int pictureDescriptor,
                const PaletteImage& image, SoundSettings& sound, SynthesisKernel kernel,
                const SumsAhead* ahead) {
  if (!soundTarget) return soundTarget.takeRefusal();
  const OutputTarget& target = *soundTarget;
  const std::optional<FileIdentity> picture = fileIdentity(pictureDescriptor);
  if (target.identity() && target.identity() == picture)
    return Refusal{RefusalKind::Clash,
                   "could not create " +
                       (target.standardOutput() ? std::string("standard output") : target.name()) +
                       ": it is the picture file itself"};

  std::vector<FileIdentity> inputs;
  if (picture) inputs.push_back(*picture);
  Result<OutputFile> created = OutputFile::create(target, 0666, InPlace::Allowed, inputs);
  if (!created) return created.takeRefusal();
  OutputFile& output = *created;

  // The percent shown before a column is handed over follows the column
  // order, as does the sound; the columns are computed ahead on every thread.
  // Normalizing computes every column twice, and the percent counts both.
  const std::size_t passes = sound.normalize ? 2 : 1;
  PercentDisplay percent(passes * image.width);
  const auto showPercent = [&](std::size_t step) {
    if (std::optional<unsigned> shown = percent.before(step))
      console.showOnOpenLine("\r" + std::to_string(*shown) + "%");
  };
  // Memory for the columns that runs out is std::bad_alloc, said in the
  // tool's words.
  const auto synthesize = [&](const ColumnSink& sink, double* peak, const SumsAhead* sums,
                              KeptSums* keep, unsigned threads) {
    SynthesisOptions options;
    options.peak = peak;
    options.ahead = sums;
    options.keep = keep;
    synthesizeColumns(image, sound.plan, kernel, threads, sink, options);
  };

  // Normalizing keeps the sums of the pass that finds the peak, where there
  // is memory for them, and makes the sound from them scaled (kept_sums.h);
  // the columns without room are synthesised again. Columns shorter than a
  // segment of sums are synthesised again too: a segment each would cost
  // more memory traffic than the second synthesis it saves.
  std::optional<KeptSums> kept;
  unsigned threads = synthesisThreads();
  if (sound.normalize) {
    if (sound.plan.samplesPerColumn >= SEGMENT_SAMPLES) {
      try {
        kept.emplace(image.width, sound.plan.samplesPerColumn);
      } catch (const std::bad_alloc&) {
      }
    }
    // The peak at amplification 1 gives the amplification; then the sound is
    // that of the amplification given.
    setAmplification(sound.plan, 1.0);
    double peak = 0.0;
    const ColumnSink countColumn = [&](std::size_t column, std::span<const std::uint8_t>) {
      showPercent(column);
      return true;
    };
    try {
      synthesize(countColumn, &peak, nullptr, kept ? &*kept : nullptr, threads);
    } catch (const std::bad_alloc&) {
      // The kept sums took memory the pass itself needs (it takes its own
      // before it hands over a column): the pass again without them.
      if (!kept) throw;
      kept.reset();
      peak = 0.0;
      synthesize(countColumn, &peak, nullptr, nullptr, threads);
    }
    sound.amplification = normalizedAmplification(peak);
    // An amplification that cannot be given back with --amplification
    // would make a run that cannot be repeated.
    if (!std::isfinite(sound.amplification))
      return Refusal{RefusalKind::Usage, tooSmallToNormalize(peak)};
    setAmplification(sound.plan, sound.amplification);
    if (kept) {
      kept->scaleTo(sound.amplification);
      ahead = &*kept;
      threads = kept->threadsFor(image.width, threads);
    }
  }

  // After the peak, so that a refused normalization leaves even a stream
  // without a byte.
  WaveHeader header;
  header.dataBytes = static_cast<std::uint32_t>(sound.dataBytes);
  header.sampleRate = sound.rate;
  if (Done written = output.write(header.encode()); !written) return written;

  std::uint64_t clipped = 0;
  double peak = 0.0;
  Done written;
  const std::size_t firstStep = (passes - 1) * image.width;
  const auto writeColumn = [&](std::size_t column, std::span<const std::uint8_t> bytes) {
    showPercent(firstStep + column);
    if (!sound.normalize) clipped += clippedSamples(bytes);
    written = output.write(bytes);
    return written.ok();
  };
  synthesize(writeColumn, sound.normalize ? nullptr : &peak, ahead, nullptr, threads);
  if (!written) return written;
  if (Done committed = output.commit(); !committed) return committed;
  if (sound.normalize)
    console.message(normalizedText(sound.amplification));
  else if (clipped > 0)
    console.message(clippingReport(clipped, sound.dataBytes / 2, sound.amplification, peak));
  return {};
}

// The shape of the sound the options ask for.
SoundShape soundShape(const ShapeOptions& options, double amplification,
                      std::uint32_t samplesPerColumn) {
  SoundShape shape;
  shape.amplification = amplification;
  shape.samplesPerColumn = samplesPerColumn;
  shape.decibels = options.decibels;
  shape.range = frequencyRange(options);
  shape.upright = options.upright;
  shape.smooth = options.smooth;
  shape.scatter = options.scatter;
  return shape;
}

Done convertPicture(Console& console, int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Result<PicsoundCommandLine> commandLine = parsePicsoundCommandLine(arguments);
  if (commandLine && commandLine->request != Request::Run)
    return answer(PICSOUND, commandLine->request);

  // However the run ends from here on, what it shows ends with an end of
  // line of its own: the percent line, or the line of a prompt answered on a
  // terminal.
  console.endDisplayAtFinish("\n");
  if (!commandLine) return commandLine.takeRefusal();
  const ShapeOptions& options = commandLine->options;
  const std::vector<std::string>& positionals = commandLine->positionals;
  if (Done handled = installOutputSignalHandlers(); !handled) return handled;
  Result<SynthesisKernel> kernel = kernelFromEnvironment();
  if (!kernel) return kernel.takeRefusal();

  RunSettings settings = settleNames(positionals, std::cin, std::cout);
  // Standard output carries the sound alone when it is the sound file.
  const bool soundToStandardOutput = namesStandardOutput(settings.soundName);
  if (soundToStandardOutput) console.displayOn(STDERR_FILENO);
  if (options.amplification) {
    settings.amplification = *options.amplification;
  } else if (!options.normalize) {
    askAmplification(settings, std::cin, soundToStandardOutput ? std::cerr : std::cout);
    if (!(settings.amplification >= 1.0)) {
      std::cout.flush();
      return Refusal{RefusalKind::Usage, "amplification too low!"};
    }
  }
  std::cout.flush();  // the prompts came through the stream; the console writes past it

  PictureSource source{settings.pictureName, settings.pictureName, false};
  if (pictureFromStandardInput(positionals))
    source = {std::string(STANDARD_INPUT_FILE), std::string(STANDARD_INPUT_LABEL), true};
  Result<PictureFile> file = PictureFile::open(source.file);
  if (!file) return Refusal{RefusalKind::ReadError, "could not read " + source.label};
  // Refusals of the header come before the size report, those of the data
  // after it; all of them before the sound file is created.
  OpenedPicture opened;
  if (Done open = inPicsoundsWords([&] { return openPicture(*file, source.label, opened); }); !open)
    return pictureRefusal(open.refusal(), opened.otherFormat, source);
  const PictureHeader& header = opened.header;
  // The sound's name is resolved once, here, before the pixels are read: a
  // link retargeted while they come changes nothing. What it finds is said
  // where it always was, once the picture is read.
  Result<OutputTarget> soundTarget = OutputTarget::resolve(settings.soundName);
  // What is shown from here on follows the resolved name: a sound that goes
  // to standard output after all has the stream to itself.
  if (!soundToStandardOutput && soundTarget && soundTarget->standardOutput())
    console.displayOn(STDERR_FILENO);
  Result<std::uint32_t> samplesPerColumn = resolveSamplesPerColumn(options, header.width);
  if (!samplesPerColumn) return samplesPerColumn.takeRefusal();
  Result<std::uint64_t> dataBytes = soundDataSize(header.width, *samplesPerColumn);
  if (!dataBytes) return dataBytes.takeRefusal();
  // Shown before the pixels are read and the sound is made.
  // --rows and --negate change the picture before anything else reads it.
  const RowSettings rowSettings{header.height > 0 ? options.rows : std::nullopt, options.negate};
  const std::uint16_t height = rowSettings.rows.value_or(header.height);
  console.show("height: " + std::to_string(height) + "\n" +
               "width: " + std::to_string(header.width) + "\n" +
               "size of wav file: " + std::to_string(*dataBytes + WAVE_HEADER_BYTES) + "\n");

  // One byte per pixel: a colour-map index, or the brightness of a pixel of
  // a picture without a colour map. A large picture has its fast sums
  // started while it is read (early_sums.h), which changes no byte of the
  // sound; declared after the picture, they are stopped before it goes.
  Picture picture;
  const SoundShape shape = soundShape(options, settings.amplification, *samplesPerColumn);
  std::unique_ptr<EarlySums> early;
  // A sound that cannot be created is not begun.
  if (!options.normalize && soundTarget && !rowSettings.changesPicture() &&
      EarlySums::slowToRead(header) &&
      EarlySums::mayStart(header, *kernel, synthesisThreads(), options.upright,
                          *samplesPerColumn)) {
    try {
      early = EarlySums::start(planSynthesis(shape, header.height), header, *kernel,
                               synthesisThreads());
    } catch (const std::bad_alloc&) {
    }
  }
  PixelRequest request{PixelForm::IndexOrBrightness, std::nullopt};
  request.rowsObserver = early.get();
  const Done read = inPicsoundsWords([&] { return readPicture(opened, request, picture); });
  if (early) early->finish();
  if (!read) return pictureRefusal(read.refusal(), opened.otherFormat, source);
  PaletteImage image = toPaletteImage(std::move(picture));
  if (rowSettings.changesPicture()) {
    try {
      image = transformRows(image, rowSettings);
    } catch (const std::bad_alloc&) {
      throw OutOfMemory(std::string(PIXELS_OUT_OF_MEMORY));
    }
  }
  SoundSettings sound{.plan = early ? early->plan() : planSynthesis(shape, image.height),
                      .amplification = settings.amplification,
                      .rate = sampleRate(options),
                      .dataBytes = *dataBytes,
                      .normalize = options.normalize};
  return writeSound(console, soundTarget, file->descriptor(), image, sound, *kernel, early.get());
}

}  // namespace

int runPicsound(int argc, char** argv) {
  Console console(PICSOUND.messagePrefix);
  return runTool(PICSOUND, console, convertPicture, argc, argv);
}
