/*
 * Converts one sound into a grey picture. runSoundpic passes convertSound to the shared tool
 * runner; convertSound parses the options, opens the sound, resolves the output, then sends the
 * samples through measureColumns into a ColumnStore, whose picture goes to writePicture. The grid
 * must exist before a column is measured, and with --width it depends on the sound's length. So
 * there are two routes, a plan from the header's count that is checked afterwards and a fallback
 * that does without that count. Both fill the same grid, store and samples, which the checks after
 * them read.
 */
#include "soundpic/run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_file.h"
#include "soundpic/analysis.h"
#include "soundpic/exact_fit.h"
#include "soundpic/grey_picture.h"
#include "soundpic/grid.h"
#include "soundpic/options.h"
#include "soundpic/sound_file.h"
#include "soundpic/view.h"
#include "synthesis/parallel_synthesis.h"
#include "system/file_identity.h"
#include "tool/console.h"
#include "tool/tool_run.h"

namespace {

constexpr std::string_view USAGE_LINE =
    "Usage: soundpic [OPTION]... SOUND PICTURE\n"
    "Try \"soundpic --help\" for more.\n";

constexpr std::string_view HELP_TEXT =
    "Usage: soundpic [OPTION]... SOUND PICTURE\n"
    "\n"
    "Shows a sound as a grey picture on picsound's grid, so that picsound's options\n"
    "given back to it put every row where picsound put it: each column S samples,\n"
    "each row the frequency picsound gives it, each pixel's brightness the level of\n"
    "its loudness. By default each pixel is what a Hann window of 2S samples around\n"
    "its column hears at its row's frequency, for any sound; --exact inverts\n"
    "picsound's formula and gives back, for a sound picsound made, the picture it\n"
    "was made from.\n"
    "\n"
    "Options, anywhere among the arguments, as --name=VALUE or --name VALUE; --\n"
    "ends them, and none may be given twice:\n";

// Takes up where HELP_TEXT stops, at the colon that introduces the option list, so the two texts
// read as one with the options between them.
constexpr std::string_view HELP_END =
    "\n"
    "SOUND is any file libsndfile reads (WAV, AIFF, FLAC, Ogg, ...), or - for\n"
    "standard input; its channels are mixed by their mean. PICTURE is an 8-bit grey\n"
    "PNG, a colour-mapped grey TGA when its name ends in .tga, or - for a PNG on\n"
    "standard output:\n"
    "  picsound --spectrogram --amplification=20 logo.tga logo.wav\n"
    "  soundpic --spectrogram --amplification=20 --exact logo.wav back.png\n"
    "Exit status: 0 when the picture is complete, 1 after a failure (the message is\n"
    "on standard error). See soundpic(1).\n";

constexpr Tool SOUNDPIC{
    .name = "soundpic",
    .messagePrefix = "soundpic: ",
    .help = HELP_TEXT,
    .options = SOUNDPIC_OPTIONS,
    .helpEnd = HELP_END,
    .usage = USAGE_LINE,
    .outOfMemory = "out of memory",
    .unexpected = "unexpected failure: ",
    .statuses = SOUNDPIC_STATUSES,
};

constexpr std::string_view STANDARD_INPUT_LABEL = "standard input";
// Pictures are for everyone to look at, as an image editor writes them.
constexpr mode_t NEW_FILE_MODE = 0666;

// The amplitudes of the columns as they are measured: as brightness at once
// when the amplification is known, or kept until the loudest is found.
class ColumnStore {
 public:
  // Keeps a reference to `grid`, which must stay alive and in place while the store is used;
  // convertSound therefore resets and refills the two together.
  ColumnStore(const SoundGrid& grid, std::optional<double> amplification)
      : grid_(grid), amplification_(amplification) {}

  // Appends one column. With a known amplification each value becomes one byte at once; otherwise
  // it waits as a four-byte float, because no brightness can be computed before the loudest value
  // of the whole sound is known. Exactly one of bytes_ and values_ grows during a run.
  void add(std::span<const double> values) {
    for (const double value : values) {
      // Tracked in both cases, though amplification() uses it just when none was given. It starts
      // at 0.0, so a silent sound passes 0.0 to foundAmplification.
      if (value > largest_) largest_ = value;
      if (amplification_)
        bytes_.push_back(brightnessOf(value, *amplification_, grid_));
      else
        values_.push_back(static_cast<float>(value));
    }
    ++columns_;
  }

  std::size_t columns() const { return columns_; }
  // The amplification, found from the loudest amplitude when none is given.
  double amplification() const {
    return amplification_ ? *amplification_ : foundAmplification(largest_, grid_);
  }

  // Gives the finished picture and empties the store: bytes_ is moved out and values_ is released,
  // so call it once, after the last add.
  GreyPicture picture() {
    GreyPicture picture{columns_, grid_.height, std::move(bytes_)};
    if (!amplification_) {
      // Worked out once before the loop, so that all pixels share one scale. picture.columns is
      // still empty here, since add put nothing in bytes_.
      const double a = amplification();
      picture.columns.resize(values_.size());
      for (std::size_t i = 0; i < values_.size(); ++i)
        picture.columns[i] = brightnessOf(static_cast<double>(values_[i]), a, grid_);
      // Frees the floats, four times the size of the bytes made from them, before the picture is
      // written.
      values_ = {};
    }
    return picture;
  }

 private:
  const SoundGrid& grid_;
  std::optional<double> amplification_;
  std::vector<std::uint8_t> bytes_;
  std::vector<float> values_;
  double largest_ = 0.0;
  std::size_t columns_ = 0;
};

// "amplification 12.082637789536713": what gives the same picture back.
std::string amplificationLine(double amplification) {
  std::array<char, 64> text{};
  // Seventeen significant digits are enough for a double to come back unchanged when the text is
  // parsed, so the printed value can be given as --amplification. The longest such number fits
  // well within 64 characters beside the word.
  std::snprintf(text.data(), text.size(), "amplification %.17g", amplification);
  return text.data();
}

// Creates the output, streams the encoded picture into it and commits it. `sound` may be null when
// the sound has no identity; otherwise it is passed on as an input, so that OutputFile knows which
// file is being read.
Done writePicture(const OutputTarget& target, const FileIdentity* sound,
                  const GreyPicture& picture) {
  std::vector<FileIdentity> inputs;
  if (sound) inputs.push_back(*sound);
  Result<OutputFile> created = OutputFile::create(target, NEW_FILE_MODE, InPlace::Allowed, inputs);
  if (!created) return created.takeRefusal();
  OutputFile& output = *created;
  const ByteSink sink = [&](std::span<const std::uint8_t> bytes) { return output.write(bytes); };
  // The target's name picks the format. A failed write returns before commit, so the output is
  // committed just when the writer reported success.
  if (Done written =
          namesTga(target.name()) ? writeGreyTga(picture, sink) : writeGreyPng(picture, sink);
      !written)
    return written;
  return output.commit();
}

// S for --width=W over `samples` samples: ⌊N / W⌋. Refuses (Usage) a sound
// of no samples, of fewer than W, or one too long for W columns.
Result<std::uint32_t> widthColumn(std::uint64_t samples, std::uint32_t width,
                                  const std::string& label) {
  // Kept apart from the next test to give an empty sound its own message.
  if (samples == 0) return Refusal{RefusalKind::Usage, label + " holds no samples"};
  if (samples < width)
    return Refusal{RefusalKind::Usage, label + " holds " + std::to_string(samples) +
                                           " samples, fewer than --width=" + std::to_string(width) +
                                           " columns"};
  // 1000 samples at --width=300 give 3 per column; the 100 beyond 900 are left out. The test above
  // makes the result at least 1.
  const std::uint64_t s = samples / width;
  // The bound, 1073741823, also leaves room for small multiples of S, such as a window of 2S, in
  // 32 bits.
  if (s > UINT32_MAX / 4)
    return Refusal{RefusalKind::Usage, label + " is too long for --width=" + std::to_string(width) +
                                           ": give more columns"};
  return static_cast<std::uint32_t>(s);
}

// The whole run, in an order that matters: what the options alone can refuse comes first, then the
// sound is opened, then the output is resolved and compared with it, and the samples are read
// after that. The picture is created last, once every column has been measured.
Done convertSound(Console& console, int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Result<SoundpicCommandLine> commandLine = parseSoundpicCommandLine(arguments);
  // A request other than a run is answered here, before signal handlers are installed or files
  // opened.
  if (commandLine && commandLine->request != Request::Run)
    return answer(SOUNDPIC, commandLine->request);
  if (!commandLine) return commandLine.takeRefusal();
  const SoundpicOptions& options = commandLine->options;
  if (Done handled = installOutputSignalHandlers(); !handled) return handled;

  const std::string& soundName = commandLine->sound;
  const std::string label = soundName == "-" ? std::string(STANDARD_INPUT_LABEL) : soundName;
  Result<SoundFile> opened = SoundFile::open(soundName, label);
  if (!opened) return opened.takeRefusal();
  SoundFile& sound = *opened;
  // This can be checked no earlier, since the number of channels is known once the sound is open.
  // It also guards SoundFile::read, which uses the channel as an index without testing it.
  if (options.channel && *options.channel > sound.channels())
    return Refusal{RefusalKind::Usage,
                   "--channel=" + std::to_string(*options.channel) + " is more than the " +
                       std::to_string(sound.channels()) +
                       (sound.channels() == 1 ? " channel of " : " channels of ") + label};
  // From the option's count from 1 to read's count from 0: --channel=2 becomes 1. The table's
  // least value of 1 keeps the subtraction from wrapping. Empty stands for the mean of all
  // channels.
  const std::optional<std::uint32_t> channel =
      options.channel ? std::optional<std::uint32_t>(*options.channel - 1) : std::nullopt;

  // The picture's name is resolved once, here, before the samples are read.
  Result<OutputTarget> target = OutputTarget::resolve(commandLine->picture);
  if (!target) return target.takeRefusal();
  const std::optional<FileIdentity> soundIdentity = fileIdentity(sound.descriptor());
  // A target without an identity cannot match and goes on. Comparing identities instead of names
  // also catches the sound reached by another path, or standard output redirected to it.
  if (target->identity() && target->identity() == soundIdentity)
    return Refusal{
        RefusalKind::Clash,
        "could not create " +
            (target->standardOutput() ? std::string("standard output") : target->name()) +
            ": it is the sound file itself"};

  // The columns of the sound from `source` at the grid's column length.
  const auto measureAll = [&](const SoundGrid& grid, const SampleSource& source,
                              ColumnStore& store) {
    const ColumnValues sink = [&](std::size_t, std::span<const double> values) {
      store.add(values);
    };
    // The exact fit and the view differ in their windows and per-column work but share the source,
    // the threads and the sink. `fit` and `view` are locals that the work refers to, so they must
    // last until measureColumns returns.
    if (options.exact) {
      const ExactFit fit(grid);
      return measureColumns(
          source, fit.windows(), synthesisThreads(), [&]() -> ColumnWork { return fit.work(); },
          sink);
    }
    const ViewMeasure view(grid);
    const ColumnWindows windows{grid.samplesPerColumn, grid.samplesPerColumn / 2,
                                view.windowLength(), grid.height};
    return measureColumns(
        source, windows, synthesisThreads(),
        [&]() -> ColumnWork {
          // Each ColumnWork made here owns its scratch buffer, while all of them share the one
          // view by reference.
          return [&view, scratch = std::vector<double>()](
                     std::size_t, std::span<const double> window, std::span<double> out) mutable {
            view.measure(window, out, scratch);
          };
        },
        sink);
  };
  const SampleSource fromSound = [&](std::span<double> into) { return sound.read(into, channel); };

  // With --width the column length follows from the whole sound's length.
  // A sound that can be sought and whose header gives a length its bytes
  // can hold is read as the columns go, at the length the header gives, and
  // read again if it ends elsewhere; any other is read into memory first. Otherwise it is
  // read as the columns go.
  std::optional<SoundGrid> grid;
  std::optional<ColumnStore> store;
  std::uint64_t samples = 0;
  // The header's count is used for planning when its absence, an unbounded value or a sound that
  // cannot be rewound would not spoil the plan; all of these are tested before a sample is read.
  if (options.width && sound.seekable() && sound.claimedFrames() && sound.lengthBounded()) {
    const Result<std::uint32_t> planned =
        widthColumn(*sound.claimedFrames(), *options.width, label);
    // A refusal here is not final: the grid stays empty, nothing has been read yet, and the
    // fallback decides from the samples themselves.
    Result<SoundGrid> planGrid =
        planned ? soundGrid(options, sound.rate(), *planned) : Result<SoundGrid>(planned.refusal());
    if (planGrid) {
      grid.emplace(std::move(*planGrid));
      store.emplace(*grid, options.amplification);
      // The samples that fill whole columns. A header count of 1000 with --width=300 plans 3 per
      // column and keeps 900.
      const std::uint64_t kept = std::uint64_t{*planned} * *options.width;
      std::uint64_t given = 0;
      const SampleSource capped = [&](std::span<double> into) {
        // Never asks for more than is still to be kept. Once `given` reaches `kept` the span is
        // empty and read returns 0, just as at the end of a sound.
        const std::size_t got = sound.read(into.first(static_cast<std::size_t>(
                                               std::min<std::uint64_t>(into.size(), kept - given))),
                                           channel);
        given += got;
        return got;
      };
      samples = measureAll(*grid, capped, *store);
      // What is left beyond the last whole column, counted.
      std::vector<double> rest(READ_BLOCK_FRAMES);
      while (sound.read(rest, channel) > 0) {
      }
      // The plan holds just when the frames read, including the rest beyond the last column, equal
      // the header's count. Otherwise the column length may be wrong, so the measured columns are
      // dropped and the empty grid sends control into the fallback, which reads from the start
      // again.
      if (sound.framesRead() != *sound.claimedFrames()) {
        if (!sound.rewind())
          return Refusal{RefusalKind::ReadError, "could not read " + label + " again"};
        grid.reset();
        store.reset();
      }
    }
  }
  if (!grid) {
    std::vector<double> whole;
    // Without --width the column length comes from --column or the default, and the sound is
    // measured as it is read.
    std::uint32_t samplesPerColumn = options.samplesPerColumn.value_or(SAMPLES_PER_COLUMN);
    SampleSource source = fromSound;
    // With --width the true count must be known first, so all samples are gathered in memory, at
    // eight bytes each.
    if (options.width) {
      std::vector<double> block(READ_BLOCK_FRAMES);
      for (;;) {
        const std::size_t got = sound.read(block, channel);
        if (got == 0) break;
        whole.insert(whole.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
      }
      Result<std::uint32_t> found = widthColumn(whole.size(), *options.width, label);
      if (!found) return found.takeRefusal();
      samplesPerColumn = *found;
      // Cuts the samples to whole columns, so that the source below ends exactly after the last of
      // --width columns.
      whole.resize(std::size_t{samplesPerColumn} * *options.width);
      // Hands out `whole` piece by piece. The position lives in the lambda, and at the end `count`
      // is 0, which marks the end as SoundFile::read does.
      source = [&, at = std::size_t{0}](std::span<double> into) mutable {
        const std::size_t count = std::min(into.size(), whole.size() - at);
        std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
        at += count;
        return count;
      };
    }
    Result<SoundGrid> made = soundGrid(options, sound.rate(), samplesPerColumn);
    if (!made) return made.takeRefusal();
    grid.emplace(std::move(*made));
    store.emplace(*grid, options.amplification);
    samples = measureAll(*grid, source, *store);
  }
  // A sound cut short is a warning, not a failure: the picture of what did arrive is still made.
  if (const std::string ending = sound.shortEnding(); !ending.empty()) console.warning(ending);
  // Catches an empty sound read without --width; with --width, widthColumn has already refused it.
  if (samples == 0) return Refusal{RefusalKind::Usage, label + " holds no samples"};
  // Tested after measuring, because without --width the number of columns is known once the sound
  // has ended.
  if (namesTga(target->name()) && store->columns() > MAX_TGA_WIDTH)
    return Refusal{RefusalKind::Usage, "the picture would be " + std::to_string(store->columns()) +
                                           " columns wide, more than the " +
                                           std::to_string(MAX_TGA_WIDTH) +
                                           " a TGA file holds: give a longer --column"};
  // Must come before picture(), or at least not depend on it: the value is found from the largest
  // amplitude, the same one picture() uses for its bytes.
  if (!options.amplification) console.put(amplificationLine(store->amplification()) + "\n");
  const GreyPicture picture = store->picture();
  return writePicture(*target, soundIdentity ? &*soundIdentity : nullptr, picture);
}

}  // namespace

int runSoundpic(int argc, char** argv) {
  Console console(SOUNDPIC.messagePrefix);
  return runTool(SOUNDPIC, console, convertSound, argc, argv);
}
