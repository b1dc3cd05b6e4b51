#include "anipack/packer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "animation/anim_file.h"
#include "animation/frame_names.h"
#include "anipack/counts.h"
#include "anipack/frame_reader.h"
#include "anipack/options.h"
#include "anipack/read_ahead.h"
#include "anipack/shared_palette.h"
#include "anipack/warning_tally.h"
#include "output/output_file.h"
#include "picture/gif_frames.h"
#include "system/file_identity.h"
#include "system/threads.h"
#include "tool/console.h"
#include "tool/option_table.h"
#include "tool/tool_run.h"

namespace {

constexpr std::string_view USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";
constexpr std::string_view DOT = ".";
constexpr std::string_view FINAL_LINE_END = "\r\n";
constexpr mode_t NEW_FILE_MODE = 0600;
// A GIF template through a pipe is held in memory up to this, read in chunks.
constexpr std::size_t PIPED_GIF_LIMIT = std::size_t{64} << 20;
constexpr std::size_t PIPE_CHUNK_BYTES = std::size_t{64} << 10;
constexpr std::size_t DISPLAY_VALUES = 256;

constexpr std::string_view HELP_TEXT =
    "Usage: anipack [OPTION]... FRAMES.tga STARTFRAMES LOOPFRAMES ANIMATION.dat [m]\n"
    "\n"
    "Packs the numbered pictures FRAMES.tga (frame 0) and its successors into one\n"
    "animation file: a header with both counts, a palette of 240 colours with 6-bit\n"
    "components for the pixel values 16..255, taken from the colour map of frame 0,\n"
    "then STARTFRAMES + LOOPFRAMES frames of 160 x 100 pixels. Pictures 320 wide and\n"
    "at least 200 high are cut to their middle 160 x 100. Frames are TGA files of\n"
    "any kind or PNG files; one whose colours are not the palette's is packed as the\n"
    "nearest of its colours. Frame i is named by adding i to the three digits before\n"
    "the first \".\" of the file name, with carry: walk000.tga, walk001.tga, ...;\n"
    "f001.png, ..., f010.png. Any fifth argument (m, or --shift) takes the palette from the "
    "colours\n"
    "0..239 and raises every pixel value by 16. ANIMATION.dat - (or /dev/stdout)\n"
    "writes the animation to standard output. A template that is an animated GIF\n"
    "(whatever its name) is the whole series: its frames as a viewer shows them, its\n"
    "first frame's colour table as the palette where the display then shows every\n"
    "frame as the GIF does, else the palette of --shared-palette; missing frames\n"
    "repeat its last.\n"
    "FRAMES.tga - reads such a GIF from standard input.\n"
    "\n"
    "Options, anywhere among the arguments; -- ends them, and none may be given\n"
    "twice:\n";

constexpr std::string_view HELP_END =
    "\n"
    "Exit status: 0 when the animation is complete, 10 for too few arguments or a\n"
    "refused template or output name, 255 when a file cannot be opened, read,\n"
    "created or written, or frame 0 has no colour map without --shared-palette (the\n"
    "message is on standard error). See anipack(1).\n";

// The template "-": standard input, read as /dev/stdin is, named so in
// messages.
constexpr std::string_view STANDARD_INPUT_OPERAND = "-";
constexpr std::string_view STANDARD_INPUT_FILE = "/dev/stdin";
constexpr std::string_view STANDARD_INPUT_LABEL = "standard input";

// Operands by position on the usage line.
constexpr std::size_t TEMPLATE_OPERAND = 0;
constexpr std::size_t START_OPERAND = 1;
constexpr std::size_t LOOP_OPERAND = 2;
constexpr std::size_t OUTPUT_OPERAND = 3;
constexpr std::size_t SHIFT_OPERAND = 4;

constexpr Tool ANIPACK{
    .name = "anipack",
    .messagePrefix = "anipack: ",
    .help = HELP_TEXT,
    .options = ANIPACK_OPTIONS,
    .helpEnd = HELP_END,
    .usage = USAGE_LINE,
    .outOfMemory = "out of memory",
    .unexpected = "",
    .statuses = ANIPACK_STATUSES,
};

std::uint16_t takeCount(Console& console, const char* what, std::string_view text) {
  std::uint16_t value = countValue(text);
  if (!isPlainCount(text))
    console.warning(std::string(what) + " count \"" + std::string(text) +
                    "\" is not a whole number from 0 to 65535; it counts as " +
                    std::to_string(value));
  return value;
}

// Refuses (Clash) the output that may not be written because it is the
// template or one of the frame files the run reads: where it lands is where
// a frame file is (links followed, even to a frame file that does not exist
// yet), or it is the same file (a hard link, or standard output open on a
// frame file); Done when it is neither. Adds to `frameFiles` the identity of
// every frame file there is, which the output may never replace, and to
// `regularFiles`, when given, whether each name (by frame, up to the period of
// the names) was a regular file, which may be read ahead of its turn.
Done checkOutputClash(const Result<OutputTarget>& output, const std::string& templateName,
                      std::uint16_t frames, std::vector<FileIdentity>& frameFiles,
                      std::vector<bool>* regularFiles = nullptr) {
  // A name that lands nowhere is refused when the output is created.
  if (!output) return {};
  const bool toStandardOutput = output->standardOutput();
  const std::optional<FileIdentity>& target = output->identity();
  const std::optional<Landing>& landed = output->landing();
  // The template is opened even for no frames; names repeat after a period.
  const std::uint32_t names =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(frames, FRAME_NAME_PERIOD));
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::string name = frameFileName(templateName, i);
    const std::optional<Landing> frameLanded = landed ? landing(name).ifOk() : std::nullopt;
    struct stat status {};
    const bool exists = ::stat(name.c_str(), &status) == 0;
    const std::optional<FileIdentity> frameFile =
        exists ? std::optional<FileIdentity>(FileIdentity{status.st_dev, status.st_ino})
               : std::nullopt;
    if (frameFile) frameFiles.push_back(*frameFile);
    if (regularFiles) regularFiles->push_back(exists && S_ISREG(status.st_mode));
    const bool same =
        (frameLanded && sameLanding(*frameLanded, *landed)) || (target && frameFile == target);
    if (!same) continue;
    return Refusal{
        RefusalKind::Clash,
        (toStandardOutput ? std::string("standard output") : "the output " + output->name()) +
            " is " + (i == 0 ? "the template" : "the frame file " + name) +
            " of this run; it would be overwritten while it is read"};
  }
  return {};
}

// Done when every one of the run's frame files that exists is a regular
// file; refused (Unreadable) for the first that can be read only once (a
// FIFO, a device), as --shared-palette reads each twice.
Done checkFramesReadTwice(const std::string& templateName, std::uint32_t frames) {
  const std::uint32_t names =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(frames, FRAME_NAME_PERIOD));
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::string name = frameFileName(templateName, i);
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
      return Refusal{RefusalKind::Unreadable,
                     name + " is not a regular file; --shared-palette reads every frame twice"};
  }
  return {};
}

// The frames that use the pixel values the display keeps for its own 16
// colours, as packed: 0..15, or with the shift option 240..255, which it
// turns into 0..15.
class DisplayColourUse {
 public:
  explicit DisplayColourUse(bool shift) : shift_(shift) {}
  void count(const FrameBlock& raw) {
    std::uint64_t pixels = 0;
    for (std::uint8_t value : raw)
      if (shift_ ? value >= PALETTE_COLOURS : value < COLOUR_BASE) ++pixels;
    if (pixels == 0) return;
    ++frames_;
    pixels_ += pixels;
  }
  // The one line of a run whose frames use them; nullopt when none does.
  std::optional<Warning> warning() const {
    if (frames_ == 0) return std::nullopt;
    const std::string counted =
        (frames_ == 1 ? "1 frame uses" : std::to_string(frames_) + " frames use") +
        " the pixel values " + (shift_ ? "240..255" : "0..15") + " (" + std::to_string(pixels_) +
        (pixels_ == 1 ? " pixel" : " pixels") + ")";
    if (shift_)
      return Warning{counted +
                     ", which m turns into 0..15: they show the display's own 16 colours, not "
                     "the template's; --shared-palette builds the palette from every frame's "
                     "colours"};
    return Warning{counted +
                   ", which show the display's own 16 colours, not the template's; m moves the "
                   "picture's colours up to 16..255, --shared-palette builds the palette from "
                   "every frame's colours"};
  }

 private:
  bool shift_;
  std::uint64_t frames_ = 0;
  std::uint64_t pixels_ = 0;
};

class FrameWarnings {
 public:
  explicit FrameWarnings(Console& console) : console_(console) {}
  void warn(WarningKind kind, const std::string& text) {
    if (!silent_ && tally_.admit(kind)) console_.warning(text);
  }
  // For a first reading of the frames: the second one warns.
  void silence(bool silent) { silent_ = silent; }
  void summarize() {
    for (const std::string& line : tally_.summaries()) console_.warning(line);
  }

 private:
  Console& console_;
  WarningTally tally_;
  bool silent_ = false;
};

// Where the frames after the template come from and what they are packed
// against.
struct LaterFrames {
  std::string templateName;
  std::optional<FileIdentity> outputIdentity;  // of the file being written
  FrameRun& run;
  // The files read, which the output may never replace: told to the output
  // being written, or kept until it is created.
  OutputFile* output = nullptr;
  std::vector<FileIdentity>* inputs = nullptr;
  // With a shared palette, the stamp of each frame's file at the first
  // reading (none for a frame that could not be opened; frame 0's from when
  // the template was opened), compared at the second.
  std::vector<std::optional<FileStamp>>* stamps = nullptr;
  bool firstReading = true;

  void noteInput(const std::optional<FileIdentity>& identity) const {
    if (!identity) return;
    if (output) output->addInput(*identity);
    if (inputs) inputs->push_back(*identity);
  }
};

// Reads frame `frame` into `raw` from its own file, warning of whatever is
// amiss. What a frame lacks keeps what `raw` held; a frame that cannot be
// opened or read repeats the one before whole.
void readLaterFrame(LaterFrames& source, FrameWarnings& warnings, std::uint32_t frame,
                    FrameBlock& raw) {
  const std::string name = frameFileName(source.templateName, frame);
  Result<FramePicture> picture = openFramePicture(name);
  if (!picture) {
    warnings.warn(WarningKind::MissingFrame,
                  picture.refusal().message + "; the frame repeats the one before");
    return;
  }
  source.noteInput(picture->file->identity());
  // Written in place, the output exists while the frames are read; a link
  // made to it is no frame.
  if (source.outputIdentity && picture->file->identity() == source.outputIdentity) {
    warnings.warn(WarningKind::OutputAsFrame,
                  name + " is the output being written; the frame repeats the one before");
    return;
  }
  const FrameBlock before = raw;
  const FrameRead read = readFrame(*picture, source.run, FrameRole::Later, raw);
  if (read.readFailure) {
    raw = before;
    warnings.warn(WarningKind::UnreadableFrame,
                  read.readFailure->message + "; the frame repeats the one before");
    return;
  }
  for (const FrameWarning& warning : read.warnings) warnings.warn(warning.kind, warning.text);
}

// A later frame read ahead of its turn: what readLaterFrame finds, kept for
// the run to act on in frame order.
struct LaterFrame {
  bool atItsTurn = false;          // not read: a file to open only when its turn comes
  std::optional<Refusal> missing;  // why it could not be opened
  std::optional<FileIdentity> identity;
  bool isOutput = false;  // the output being written
  FrameRead read;
  PackedCut packed;
};

// Reads frame `frame` ahead for `run` (a thread's own, whose table of
// nearest colours it shares), when the names' check found a regular file
// (`regularFrames`); else leaves it to its turn. Throws std::bad_alloc as
// readFrame does.
void prepareLaterFrame(const std::string& templateName,
                       const std::optional<FileIdentity>& outputIdentity,
                       const std::vector<bool>& regularFrames, FrameRun& run, std::uint32_t frame,
                       LaterFrame& into) {
  const std::size_t named = frame % FRAME_NAME_PERIOD;
  if (named >= regularFrames.size() || !regularFrames[named]) {
    into.atItsTurn = true;
    return;
  }
  const std::string name = frameFileName(templateName, frame);
  std::optional<Result<FramePicture>> picture = openFramePictureAhead(name);
  if (!picture) {
    into.atItsTurn = true;
    return;
  }
  if (!*picture) {
    into.missing = picture->takeRefusal();
    return;
  }
  into.identity = (*picture)->file->identity();
  if (outputIdentity && into.identity == outputIdentity) {
    into.isOutput = true;
    return;
  }
  const FrameCut cut = readFrameCut(**picture, run.mode);
  into.read = packFrameApart(**picture, cut, run, FrameRole::Later, into.packed);
}

// Takes frame `frame` as read ahead into `raw`, as readLaterFrame reads it:
// the same warnings and the same pixels. A frame left to its turn is read
// now.
void takeLaterFrame(LaterFrames& source, FrameWarnings& warnings, std::uint32_t frame,
                    const LaterFrame& got, FrameBlock& raw) {
  if (got.atItsTurn) {
    readLaterFrame(source, warnings, frame, raw);
    return;
  }
  if (got.missing) {
    warnings.warn(WarningKind::MissingFrame,
                  got.missing->message + "; the frame repeats the one before");
    return;
  }
  source.noteInput(got.identity);
  if (got.isOutput) {
    warnings.warn(WarningKind::OutputAsFrame, frameFileName(source.templateName, frame) +
                                                  " is the output being written; the frame "
                                                  "repeats the one before");
    return;
  }
  if (got.read.readFailure) {
    warnings.warn(WarningKind::UnreadableFrame,
                  got.read.readFailure->message + "; the frame repeats the one before");
    return;
  }
  for (const FrameWarning& warning : got.read.warnings) warnings.warn(warning.kind, warning.text);
  placePacked(got.packed, raw);
}

// What the command line settles, before any file is opened.
struct PackSettings {
  std::string templateName;   // the file opened: /dev/stdin for the template "-"
  std::string templateLabel;  // how messages name it
  bool templateFromStandardInput = false;
  std::string outputName;
  bool shift = false;
  bool sharedPalette = false;  // the palette built from every frame
  AnimHeader header;
  // The output's name, resolved once when the names are checked (a refusal
  // of it waits until the output is created), and the frame files there
  // were then, which it may never replace.
  std::optional<Result<OutputTarget>> output;
  std::vector<FileIdentity> frameFiles;
  // By frame, up to the period of the names: whether the name was a regular
  // file when the names were checked.
  std::vector<bool> regularFrames;
};

// The template, opened and read before the output exists, so that a
// mistyped name or a picture that cannot give the palette costs nothing.
struct TemplateFrame {
  std::optional<FramePicture> picture;  // kept for frame 0; closed when there is none
  FrameCut cut;                         // its colours and frame 0's pixels
  FrameMode mode = FrameMode::Small;
  std::optional<bool> rowsBottomUp;      // nullopt when its header cannot be followed
  std::optional<FileIdentity> identity;  // of the template's file, an input of the run
  std::optional<FileStamp> stamp;        // of the template's file when it was opened
};

// The steps of a run, in their order (defined below). Each refuses what
// ends the run.
Done settleRun(Console& console, const ParsedArguments& line, PackSettings& settings);
Done checkNames(Console& console, PackSettings& settings);
Done openTemplate(Console& console, const PackSettings& settings, FramePicture opened,
                  TemplateFrame& frame);
Done writeGifAnimation(Console& console, PackSettings& settings, FramePicture& picture);
Done writeAnimation(Console& console, const PackSettings& settings, TemplateFrame& frame);
Done writeSharedAnimation(Console& console, const PackSettings& settings, TemplateFrame& frame);

// Creates the output, which replaces none of `inputs`, and writes what comes
// before the frames: the header, the table of frame sizes and `palette`.
Result<OutputFile> startAnimation(const PackSettings& settings, const PaletteBlock& palette,
                                  std::span<const FileIdentity> inputs) {
  const Result<OutputTarget>& target = *settings.output;
  if (!target) return target.refusal();
  std::vector<FileIdentity> files(inputs.begin(), inputs.end());
  files.insert(files.end(), settings.frameFiles.begin(), settings.frameFiles.end());
  Result<OutputFile> output = OutputFile::create(*target, NEW_FILE_MODE, InPlace::Allowed, files);
  if (!output) return output;
  if (Done written = output->write(settings.header.encode()); !written)
    return written.takeRefusal();
  if (Done written = output->write(encodeFrameBytesTable(settings.header.frames())); !written)
    return written.takeRefusal();
  if (Done written = output->write(palette); !written) return written.takeRefusal();
  return output;
}

// The run; the output it has not committed is abandoned as it returns.
Done pack(Console& console, int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<ParsedArguments> line = parseArguments(ANIPACK_OPTIONS, arguments);
  if (!line) return line.takeRefusal();
  if (line->request != Request::Run) return answer(ANIPACK, line->request);

  if (Done handled = installOutputSignalHandlers(); !handled) return handled;
  // The usage line alone says what is missing.
  if (line->operands.size() <= OUTPUT_OPERAND) return Refusal{RefusalKind::Usage, {}};
  PackSettings settings;
  if (Done settled = settleRun(console, *line, settings); !settled) return settled;
  // The template's kind is told by its first bytes before the names are
  // checked: an animated GIF is the whole series, and names no other frames,
  // whatever it is called or wherever it comes from.
  // A GIF through a pipe is held in memory, so even --shared-palette, which
  // reads the frames twice, opens the template as it comes.
  Result<FramePicture> opened = openFramePicture(settings.templateName);
  if (opened && opened->opened.header.format == PictureFormat::Gif)
    return writeGifAnimation(console, settings, *opened);
  if (settings.templateFromStandardInput)
    return Refusal{RefusalKind::NotAPicture,
                   "a template from standard input must be a GIF: other frames are named after "
                   "the template"};
  if (Done named = checkNames(console, settings); !named) return named;
  if (!opened) return opened.takeRefusal();
  // Read twice, a template must be a regular file (checkNames has seen to
  // the other frames).
  if (settings.sharedPalette)
    if (Done twice = checkFramesReadTwice(settings.templateName, 1); !twice) return twice;
  TemplateFrame templateFrame;
  if (Done read = openTemplate(console, settings, std::move(opened).value(), templateFrame); !read)
    return read;
  if (settings.sharedPalette) return writeSharedAnimation(console, settings, templateFrame);
  return writeAnimation(console, settings, templateFrame);
}

// Settles `settings` from the command line of a run (at least four
// operands), warning of odd counts. Refuses the shift given both ways.
Done settleRun(Console& console, const ParsedArguments& line, PackSettings& settings) {
  const std::vector<std::string>& operands = line.operands;
  settings.templateFromStandardInput = operands[TEMPLATE_OPERAND] == STANDARD_INPUT_OPERAND;
  settings.templateName = settings.templateFromStandardInput ? std::string(STANDARD_INPUT_FILE)
                                                             : operands[TEMPLATE_OPERAND];
  settings.templateLabel = settings.templateFromStandardInput ? std::string(STANDARD_INPUT_LABEL)
                                                              : operands[TEMPLATE_OPERAND];
  settings.outputName = operands[OUTPUT_OPERAND];
  settings.sharedPalette = line.given("shared-palette");
  const bool shiftOperand = operands.size() > SHIFT_OPERAND;
  if (shiftOperand && line.given("shift"))
    return Refusal{RefusalKind::Usage, "--shift is given twice: it is the fifth argument \"" +
                                           operands[SHIFT_OPERAND] + "\" by name"};
  settings.shift = shiftOperand || line.given("shift");

  AnimHeader& header = settings.header;
  // The loop count is taken first, as the file stores it.
  header.loopFrames = takeCount(console, "loop", operands[LOOP_OPERAND]);
  header.startFrames = takeCount(console, "start", operands[START_OPERAND]);
  const std::uint16_t frames = header.frames();
  if (static_cast<std::uint32_t>(header.loopFrames) + header.startFrames != frames)
    console.warning(
        "the start and loop counts add up to " +
        std::to_string(static_cast<std::uint32_t>(header.loopFrames) + header.startFrames) +
        ", more than a file can hold; " + std::to_string(frames) + " frames are packed");
  return {};
}

// Checks the frame names of a run whose template is no GIF: that they can
// be counted, that the output is none of them, and, for a shared palette,
// that each can be read twice; warns of names counted in other characters
// than digits. A refusal comes before anything is written.
Done checkNames(Console& console, PackSettings& settings) {
  const std::uint16_t frames = settings.header.frames();
  if (Done usable = checkFrameTemplate(settings.templateName, frames); !usable) return usable;
  settings.output.emplace(OutputTarget::resolve(settings.outputName));
  if (Done apart = checkOutputClash(*settings.output, settings.templateName, frames,
                                    settings.frameFiles, &settings.regularFrames);
      !apart)
    return apart;
  if (settings.sharedPalette)
    if (Done twice = checkFramesReadTwice(settings.templateName, frames); !twice) return twice;
  // Counting in other characters than digits finds files, but rarely the
  // ones meant.
  if (std::optional<std::uint32_t> odd =
          firstFrameCountedInNonDigits(settings.templateName, frames)) {
    const std::string name = frameFileName(settings.templateName, *odd);
    console.warning("frame " + std::to_string(*odd) + " is looked for as " + name +
                    ", whose three counted characters \"" + countedCharacters(name) +
                    "\" are not all digits (frames are counted in the three characters before "
                    "the first \".\" of the file name)");
  }
  return {};
}

// Reads the opened template's colours and frame 0 into `frame`,
// warning of what it lacks. Refused when the template cannot give the
// palette.
Done openTemplate(Console& console, const PackSettings& settings, FramePicture opened,
                  TemplateFrame& frame) {
  const std::string& templateName = settings.templateName;
  FramePicture& picture = frame.picture.emplace(std::move(opened));
  frame.identity = fileIdentity(picture.file->descriptor());
  frame.stamp = fileStamp(picture.file->descriptor());
  if (picture.layout == FrameLayout::Unusable) {
    const FileFormat otherFormat = picture.opened.otherFormat;
    if (isOtherPictureFormat(otherFormat))
      return Refusal{RefusalKind::NotAPicture,
                     templateName + " is a " + std::string(fileFormatName(otherFormat)) +
                         " picture; anipack reads TGA, PNG, BMP, JPEG, WebP and GIF pictures"};
    return *picture.refusal;
  }
  const PictureHeader& header = picture.opened.header;
  if (picture.layout != FrameLayout::PlainLayout && !header.hasColourMap && !settings.sharedPalette)
    return Refusal{RefusalKind::Unreadable,
                   templateName + " is " + pictureKind(header) +
                       " without a colour map; the animation's palette comes from the first "
                       "frame, so it must have one, unless --shared-palette builds it from every "
                       "frame"};
  if (picture.layout == FrameLayout::PlainLayout) {
    const Refusal& unfollowed = *picture.opened.unfollowedHeader;
    if (unfollowed.kind == RefusalKind::TooShort)
      console.warning(unfollowed.message);
    else
      console.warning(unfollowed.message + "; its colours are read from byte " +
                      std::to_string(picture.opened.coloursOffset) + " and its pixels from byte " +
                      std::to_string(picture.opened.pixelsOffset));
  } else {
    frame.rowsBottomUp = header.rowsBottomUp;
  }
  const ModeChoice mode =
      chooseFrameMode(templateName, framePictureSize(picture), picture.file->length());
  if (mode.warning) console.warning(*mode.warning);
  frame.mode = mode.mode;
  frame.cut = readFrameCut(picture, frame.mode);
  const FrameRead colours = colourWarnings(picture, frame.cut);
  if (colours.readFailure) return *colours.readFailure;
  for (const FrameWarning& warning : colours.warnings) console.warning(warning.text);
  if (settings.header.frames() == 0) frame.picture.reset();
  return {};
}

// Creates the output and writes the animation: its header, the palette from
// the template's colours, and every frame, one dot each; frame 0 from the
// template as read, the others from their own files.
Done writeAnimation(Console& console, const PackSettings& settings, TemplateFrame& frame) {
  FrameRun run(frame.mode, frame.cut.picture.colours, frame.rowsBottomUp, settings.shift);
  const PaletteBlock palette = convertPalette(run.templateColours, settings.shift);
  const std::uint16_t frames = settings.header.frames();

  std::vector<FileIdentity> inputs;
  if (frame.identity) inputs.push_back(*frame.identity);
  Result<OutputFile> output = startAnimation(settings, palette, inputs);
  if (!output) return output.takeRefusal();
  LaterFrames later{settings.templateName, output->identity(), run, &*output};

  // The later frames are read ahead on every processor, each thread packing
  // by colour through a table of nearest colours shared by all.
  const unsigned threads = frames > 2 ? usableProcessors() : 1;
  std::vector<FrameRun> runs;
  for (unsigned t = 0; t < threads; ++t) {
    runs.push_back(run);
    runs.back().nearest = run.nearest.sharing();
  }
  const std::optional<FileIdentity> outputIdentity = output->identity();
  ReadAhead<LaterFrame> ahead(1, frames, threads,
                              [&](std::uint32_t i, std::size_t worker, LaterFrame& into) {
                                prepareLaterFrame(settings.templateName, outputIdentity,
                                                  settings.regularFrames, runs[worker], i, into);
                              });

  // `raw` holds the pixels as packed: what a missing or short frame lacks is
  // the frame before it as packed, and the shift goes onto a copy, so no
  // frame is ever shifted twice.
  FrameBlock raw{};
  FrameBlock shifted{};
  FrameWarnings warnings(console);
  DisplayColourUse displayColours(settings.shift);
  for (std::uint32_t i = 0; i < frames; ++i) {
    console.showOnOpenLine(DOT);
    if (i == 0) {
      const FrameRead read = packFrame(*frame.picture, frame.cut, run, FrameRole::Template, raw);
      frame.picture.reset();
      if (read.readFailure) return *read.readFailure;
      for (const FrameWarning& warning : read.warnings) warnings.warn(warning.kind, warning.text);
    } else {
      takeLaterFrame(later, warnings, i, ahead.take(i), raw);
    }
    displayColours.count(raw);
    if (settings.shift) shiftFrame(raw, shifted);
    if (Done written = output->write(settings.shift ? shifted : raw); !written) return written;
  }
  warnings.summarize();
  if (std::optional<Warning> line = displayColours.warning()) console.warning(*line);
  console.endLine(FINAL_LINE_END);
  return output->commit();
}

// The refusal of a file that is not what it was at the first of the two
// readings of a shared palette.
Refusal changedBetweenReadings(const std::string& name) {
  return Refusal{RefusalKind::ReadError, name +
                                             " changed between --shared-palette's two readings of "
                                             "it; the animation is not written"};
}

// True when the histogram counted `colour`'s cell: every colour the packing
// reads was counted, unless a file changed between the readings.
bool counted(const ColourHistogram& histogram, const Colour& colour) {
  const std::size_t key = std::size_t{nearestSixBit(colour.red)} << 12 |
                          std::size_t{nearestSixBit(colour.green)} << 6 |
                          nearestSixBit(colour.blue);
  return histogram.cells()[key].pixels > 0;
}

std::uint32_t squaredDistance(const Colour& a, const Colour& b);

// A frame of a shared-palette run read ahead of its turn: what
// readFrameColours finds, kept for the run to act on in frame order; and,
// for a frame whole in itself, what the thread could do with it already.
struct FrameColours {
  std::optional<Refusal> missing;  // why it could not be opened
  std::optional<FileStamp> stamp;
  std::optional<FileIdentity> identity;
  bool isOutput = false;  // the output being written
  // What reading its pixels threw, thrown in its turn: the checks before it
  // come first.
  std::exception_ptr failure;
  FrameRead read;
  ColouredCut coloured;
  // First reading: the frame was counted in the thread's histogram.
  bool countedAhead = false;
  // Second reading: whether every colour was counted at the first, and if
  // so the frame packed and its squared error.
  bool checkedAhead = false;
  bool allCounted = false;
  FrameBlock raw{};
  std::uint64_t squared = 0;
};

// A short clip gets one thread reading frames for a shared palette for
// every this many frames: each costs its start, its histogram's pages
// (summed and given up) and its share of the team's handing out of parts,
// which a few frames do not repay.
constexpr unsigned FRAMES_PER_COLOUR_WORKER = 5;

// A clip of at most this many frames is counted by the run, each frame in
// its turn while the threads read the ones after it: the threads' own
// histograms, their pages taken, summed and given up, cost more than
// counting a short clip once.
constexpr std::uint32_t SHORT_CLIP_FRAMES = 100;

// What a thread reading frames for a shared palette keeps: for the first
// reading its own histogram, for the second its own nearest colours.
struct ColourWorker {
  // Given up, on the team, once summed: freeing a histogram's pages takes
  // about as long as counting a frame.
  std::optional<ColourHistogram> histogram{std::in_place};
  std::optional<NearestColours> nearest;
};

// A frame's colours as the first reading found them, kept for the second:
// a file whose stamp is then the same holds the same pixels, and is not
// decoded again.
struct KeptColours {
  std::optional<FileStamp> stamp;  // none when nothing is kept
  FrameRead read;
  ColouredCut coloured;
};

// The frames whose colours the first reading keeps for the second, from
// frame 0: about 12 MiB of them, as much as a short clip holds. Later
// frames are decoded again.
constexpr std::uint32_t KEPT_FRAMES = 256;

// Opens and reads frame `frame` for its colours, as readFrameColours does;
// `outputIdentity`: of the output, once it is being written. With `kept`,
// what the first reading kept of the frame is taken instead of decoding it
// again when the file's stamp is the same.
void prepareFrameColours(const std::string& templateName, const FrameRun& run,
                         const std::optional<FileIdentity>& outputIdentity, std::uint32_t frame,
                         FrameColours& into, KeptColours* kept = nullptr) {
  const std::string name = frameFileName(templateName, frame);
  Result<FramePicture> picture = openFramePicture(name, FrameFiles::RegularOnly);
  if (!picture) {
    into.missing = picture.takeRefusal();
    return;
  }
  into.stamp = fileStamp(picture->file->descriptor());
  into.identity = picture->file->identity();
  if (outputIdentity && into.identity == outputIdentity) {
    into.isOutput = true;
    return;
  }
  if (kept && kept->stamp && kept->stamp == into.stamp) {
    into.read = std::move(kept->read);
    into.coloured = std::move(kept->coloured);
    return;
  }
  try {
    const FrameCut cut = readFrameCut(*picture, run.mode);
    into.read = colourFrameApart(
        *picture, cut, run, frame == 0 ? FrameRole::Template : FrameRole::Later, into.coloured);
  } catch (...) {
    into.failure = std::current_exception();
  }
}

// Takes the colours of frame `frame` as read ahead into `colours`, warning of
// whatever is amiss. What a frame lacks keeps what `colours` held; a frame
// that cannot be opened or read repeats the one before whole. Refused when
// the template cannot be read again, a frame is not a regular file, or one
// changed since the first reading. Sets `placed` when the frame's own
// colours went into `colours`.
Done takeFrameColours(LaterFrames& source, FrameWarnings& warnings, std::uint32_t frame,
                      FrameColours& got, std::vector<Colour>& colours, bool& placed) {
  placed = false;
  const std::string name = frameFileName(source.templateName, frame);
  // A frame that is not a regular file cannot be read twice.
  if (got.missing && got.missing->kind == RefusalKind::Unreadable) return *got.missing;
  if (source.stamps) {
    const std::optional<FileStamp> stamp = got.missing ? std::nullopt : got.stamp;
    std::optional<FileStamp>& taken = (*source.stamps)[frame];
    if ((!source.firstReading || frame == 0) && taken != stamp) return changedBetweenReadings(name);
    taken = stamp;
  }
  if (got.missing) {
    if (frame == 0) return *got.missing;
    warnings.warn(WarningKind::MissingFrame,
                  got.missing->message + "; the frame repeats the one before");
    return {};
  }
  source.noteInput(got.identity);
  if (got.isOutput) {
    warnings.warn(WarningKind::OutputAsFrame,
                  name + " is the output being written; the frame repeats the one before");
    return {};
  }
  if (got.failure) std::rethrow_exception(got.failure);
  // A failed read leaves `colours` as they were, so the frame repeats the
  // one before.
  if (got.read.readFailure) {
    if (frame == 0) return *got.read.readFailure;
    warnings.warn(WarningKind::UnreadableFrame,
                  got.read.readFailure->message + "; the frame repeats the one before");
    return {};
  }
  for (const FrameWarning& warning : got.read.warnings) warnings.warn(warning.kind, warning.text);
  placeColoured(got.coloured, colours);
  placed = got.coloured.placed;
  return {};
}

std::uint32_t squaredDistance(const Colour& a, const Colour& b) {
  const int red = a.red - b.red;
  const int green = a.green - b.green;
  const int blue = a.blue - b.blue;
  return static_cast<std::uint32_t>(red * red + green * green + blue * blue);
}

// The largest colour error of a frame of a shared-palette run.
struct LargestError {
  double meanSquared = 0;  // over the frame's pixels and their three components
  std::uint32_t frame = 0;
};

// The line that says how near the shared palette came; nullopt when it holds
// every colour of the frames, so that every pixel is packed as its own.
std::optional<Warning> sharedPaletteLine(const ColourHistogram& histogram,
                                         const LargestError& largest) {
  if (histogram.distinctColours() <= PALETTE_COLOURS) return std::nullopt;
  char error[32];
  std::snprintf(error, sizeof error, "%.2f", std::sqrt(largest.meanSquared));
  return Warning{"the frames hold " + std::to_string(histogram.distinctColours()) +
                 " colours (of 6-bit components), more than the 240 of the shared palette, so "
                 "they are packed as the nearest of its colours; the largest colour error of a "
                 "frame is " +
                 error + " (frame " + std::to_string(largest.frame) +
                 ": the root mean square difference of its 8-bit red, green and blue)"};
}

// Reads every frame for its colours, builds the palette from all of them,
// then creates the output and writes the animation, every frame packed as the
// nearest of the palette's colours, one dot each.
Done writeSharedAnimation(Console& console, const PackSettings& settings, TemplateFrame& frame) {
  frame.picture.reset();
  const std::uint16_t frames = settings.header.frames();
  // Without the shift option the palette's colours are the file values
  // 16..255, which is what the display shows; m changes nothing.
  FrameRun run(frame.mode, ColourMap{}, frame.rowsBottomUp, false);
  FrameWarnings warnings(console);
  std::vector<Colour> colours(FRAME_BYTES);

  ColourHistogram histogram;
  std::vector<FileIdentity> inputs;
  if (frame.identity) inputs.push_back(*frame.identity);
  // Both readings must be of the same files, unchanged.
  std::vector<std::optional<FileStamp>> stamps(std::max<std::size_t>(frames, 1));
  stamps[0] = frame.stamp;
  // Each reading reads ahead on every processor. In the first, a thread
  // counts a frame whole in itself in a histogram of its own (but in a short
  // clip, which the run counts whole); the run counts the others (those that
  // keep something of the frame before) in its own, and the counts are
  // summed, so the palette is the same whatever thread counted what.
  const unsigned threads =
      frames > 1 ? std::min(usableProcessors(), std::max(2u, frames / FRAMES_PER_COLOUR_WORKER))
                 : 1;
  std::vector<ColourWorker> workers(threads);
  const bool countedInTurn = frames <= SHORT_CLIP_FRAMES;
  if (countedInTurn)
    for (ColourWorker& worker : workers) worker.histogram.reset();
  std::vector<KeptColours> kept(std::min<std::uint32_t>(frames, KEPT_FRAMES));
  {
    LaterFrames first{settings.templateName, std::nullopt, run, nullptr, &inputs, &stamps};
    ReadAhead<FrameColours> ahead(
        0, frames, threads, [&](std::uint32_t i, std::size_t worker, FrameColours& into) {
          prepareFrameColours(settings.templateName, run, std::nullopt, i, into);
          if (countedInTurn || !into.coloured.whole() || into.failure) return;
          workers[worker].histogram->addFrame(into.coloured.colours);
          into.countedAhead = true;
        });
    warnings.silence(true);
    for (std::uint32_t i = 0; i < frames; ++i) {
      FrameColours got = ahead.take(i);
      bool placed = false;
      if (Done read = takeFrameColours(first, warnings, i, got, colours, placed); !read)
        return read;
      if (!(placed && got.countedAhead)) histogram.addFrame(colours);
      // A frame read whole and well is kept as it was read.
      if (i < kept.size() && got.stamp && got.coloured.placed && !got.read.readFailure &&
          !got.missing && !got.isOutput && !got.failure)
        kept[i] = KeptColours{got.stamp, std::move(got.read), std::move(got.coloured)};
    }
    warnings.silence(false);
  }
  // The threads' counts are summed, and the palette is built, on a team of
  // threads: the same sums and the same palette whatever they do.
  const SharedPalette palette = [&] {
    ThreadTeam team(threads);
    const ForEachPart onTeam = [&](std::size_t parts, const PartWork& work) {
      team.forEach(parts, work);
    };
    std::vector<const ColourHistogram*> counts;
    counts.reserve(workers.size());
    for (const ColourWorker& worker : workers)
      if (worker.histogram) counts.push_back(&*worker.histogram);
    histogram.addAll(counts, onTeam);
    team.forEach(workers.size(), [&](std::size_t w) { workers[w].histogram.reset(); });
    return buildSharedPalette(histogram, onTeam);
  }();
  const ColourMap shown = displayedColours(palette.block);
  // On many threads, the table of all colours costs a short clip more in
  // pages taken than it saves: each pixel is found among its cell's
  // candidates. On one the table is the faster.
  run.nearest = countedInTurn && threads > 1 ? NearestColours::withoutTable(shown, false)
                                             : NearestColours(shown, false);

  Result<OutputFile> output = startAnimation(settings, palette.block, inputs);
  if (!output) return output.takeRefusal();
  LaterFrames later{
      settings.templateName, output->identity(), run, &*output, nullptr, &stamps, false};

  // The second reading: a thread packs a frame whole in itself.
  for (ColourWorker& worker : workers) worker.nearest.emplace(run.nearest.sharing());
  const std::optional<FileIdentity> outputIdentity = output->identity();
  const auto pack = [&](std::span<const Colour> from, NearestColours& nearest, FrameBlock& raw,
                        std::uint64_t& squared) {
    squared = 0;
    for (std::size_t at = 0; at < FRAME_BYTES; ++at) {
      raw[at] = nearest.indexOf(from[at]);
      squared += squaredDistance(from[at], shown[raw[at]]);
    }
  };
  const auto allCounted = [&](std::span<const Colour> from) {
    return std::all_of(from.begin(), from.end(),
                       [&](const Colour& colour) { return counted(histogram, colour); });
  };
  ReadAhead<FrameColours> ahead(
      0, frames, threads, [&](std::uint32_t i, std::size_t worker, FrameColours& into) {
        prepareFrameColours(settings.templateName, run, outputIdentity, i, into,
                            i < kept.size() ? &kept[i] : nullptr);
        if (!into.coloured.whole() || into.failure) return;
        into.checkedAhead = true;
        into.allCounted = allCounted(into.coloured.colours);
        if (into.allCounted)
          pack(into.coloured.colours, *workers[worker].nearest, into.raw, into.squared);
      });

  std::fill(colours.begin(), colours.end(), Colour{});
  FrameBlock raw{};
  LargestError largest;
  for (std::uint32_t i = 0; i < frames; ++i) {
    console.showOnOpenLine(DOT);
    FrameColours got = ahead.take(i);
    bool placed = false;
    if (Done read = takeFrameColours(later, warnings, i, got, colours, placed); !read) return read;
    const bool packedAhead = placed && got.checkedAhead;
    if (packedAhead ? !got.allCounted : !allCounted(colours))
      return changedBetweenReadings(frameFileName(settings.templateName, i));
    std::uint64_t squared = 0;
    if (packedAhead) {
      raw = got.raw;
      squared = got.squared;
    } else {
      pack(colours, run.nearest, raw, squared);
    }
    const double meanSquared = static_cast<double>(squared) / (3.0 * FRAME_BYTES);
    if (meanSquared > largest.meanSquared) largest = {meanSquared, i};
    if (Done written = output->write(raw); !written) return written;
  }
  warnings.summarize();
  if (frames > 0)
    if (std::optional<Warning> line = sharedPaletteLine(histogram, largest)) console.warning(*line);
  console.endLine(FINAL_LINE_END);
  return output->commit();
}

// The frames of a GIF template, one for each frame of the run: frame i of the
// animation is frame i of the GIF; past its last frame the last repeats, and
// past one that cannot be decoded the one before it.
class GifSeries {
 public:
  GifSeries(GifFrames& gif, const std::string& name, std::uint32_t frames)
      : gif_(gif), name_(name), frames_(frames) {}

  // Moves on to frame `i` (each in turn from 0). Returns whether the GIF gave
  // a new frame, and in `warning` the one warning of a series that stops
  // short (a frame that cannot be decoded, or that memory does not hold);
  // refused when frame 0 cannot be had, and throws OutOfMemory when memory
  // does not hold it.
  Result<bool> advance(std::uint32_t i, std::optional<Warning>& warning) {
    warning.reset();
    if (stopped_) return false;
    Result<bool> got = false;
    try {
      got = gif_.next();
    } catch (const OutOfMemory& shortage) {
      if (i == 0) throw;
      return stopShort(i, shortage.what(), warning);
    }
    if (!got) {
      if (i == 0) return got.takeRefusal();
      return stopShort(i, got.refusal().message, warning);
    }
    if (!*got) {
      stopped_ = true;
      warning = Warning{name_ + " holds " + std::to_string(i) + (i == 1 ? " frame" : " frames") +
                        ", fewer than the " + std::to_string(frames_) +
                        " of the animation; its last frame repeats for the other " +
                        std::to_string(frames_ - i)};
      return false;
    }
    return true;
  }

  // Stops the series at frame `i` for `why`, said in `warning`.
  bool stopShort(std::uint32_t i, const std::string& why, std::optional<Warning>& warning) {
    stopped_ = true;
    warning = Warning{why + "; frame " + std::to_string(i) +
                      " and the frames after it repeat frame " + std::to_string(i - 1)};
    return false;
  }

  // The frame's pixels at their places in `block`: the kept part of the
  // GIF's screen, from the block's top left corner.
  template <typename Put>
  void place(Put put) const {
    const GifWindow& kept = gif_.kept();
    const GifFrame& frame = gif_.frame();
    for (std::size_t r = 0; r < kept.rows; ++r)
      for (std::size_t c = 0; c < kept.columns; ++c) {
        const std::size_t k = r * kept.columns + c;
        const std::size_t at = r * FRAME_WIDTH + c;
        if (frame.form == GifFrameForm::Indices) {
          put(at, frame.pixels[k], gif_.firstColours()[frame.pixels[k]]);
        } else {
          const std::uint8_t* rgb = frame.pixels.data() + 3 * k;
          put(at, std::nullopt, Colour{rgb[2], rgb[1], rgb[0]});
        }
      }
  }

  const GifFrames& gif() const { return gif_; }

 private:
  GifFrames& gif_;
  const std::string& name_;
  std::uint32_t frames_;
  bool stopped_ = false;
};

// The part of a GIF's screen that is packed: the cut of large frames from a
// screen at least 320 x 200, else the top left 160 x 100.
GifWindow gifCut(std::optional<GifScreen> screen) {
  if (screen && screen->width >= LARGE_PICTURE_WIDTH && screen->height >= LARGE_PICTURE_HEIGHT)
    return GifWindow{CROP_FIRST_COLUMN, CROP_FIRST_ROW, FRAME_WIDTH, FRAME_HEIGHT};
  return GifWindow{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
}

// What a first reading of a GIF's frames finds, as the run packs them (a
// frame that repeats counts again).
struct GifSurvey {
  ColourHistogram histogram;
  // Packed index for index, every frame shows on the display as the GIF
  // shows it: every frame is in the first frame's indices, and every index
  // packed as one of the display's own 16 values has its own colour there.
  bool indexForIndex = true;
};

// Reads the frames of `gif` (just opened) for the survey; `shift`: whether
// they would be packed with m.
Result<GifSurvey> surveyGif(GifFrames& gif, const std::string& name, std::uint32_t frames,
                            bool shift) {
  GifSeries series(gif, name, frames);
  GifSurvey survey;
  std::vector<Colour> colours(FRAME_BYTES);
  std::optional<Warning> warning;
  for (std::uint32_t i = 0; i < frames; ++i) {
    Result<bool> fresh = series.advance(i, warning);
    if (!fresh) return fresh.takeRefusal();
    if (*fresh)
      series.place([&](std::size_t at, std::optional<std::uint8_t> index, const Colour& colour) {
        colours[at] = colour;
        if (!index) {
          survey.indexForIndex = false;
          return;
        }
        const std::size_t packed = shift ? (*index + COLOUR_BASE) % DISPLAY_VALUES : *index;
        if (packed < COLOUR_BASE && colour != DISPLAY_STANDARD_COLOURS[packed])
          survey.indexForIndex = false;
      });
    survey.histogram.addFrame(colours);
  }
  return survey;
}

// The bytes of a GIF that comes through a pipe, `firstBytes` already read
// from `file` and the rest as it arrives, up to PIPED_GIF_LIMIT. Refused
// (Unreadable) past the limit, or as a read that fails.
Result<std::vector<std::uint8_t>> holdPipedGif(PictureFile& file,
                                               std::span<const std::uint8_t> firstBytes,
                                               const std::string& name) {
  std::vector<std::uint8_t> held(firstBytes.begin(), firstBytes.end());
  std::vector<std::uint8_t> chunk(PIPE_CHUNK_BYTES);
  for (;;) {
    const std::size_t got = file.read(chunk);
    if (held.size() + got > PIPED_GIF_LIMIT)
      return Refusal{RefusalKind::Unreadable,
                     name + " is longer than 64 MiB through a pipe; give it by name"};
    held.insert(held.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got == chunk.size()) continue;
    if (file.readError() != 0)
      return Refusal{RefusalKind::ReadError,
                     "could not read " + name + ": " + std::strerror(file.readError())};
    return held;
  }
}

// A GIF of one frame as the template of a run of more, beside a file named
// as its frame 1: numbered GIFs meant as the series, which a GIF template
// never is. nullopt otherwise.
std::optional<Warning> numberedGifWarning(const PackSettings& settings, std::size_t framesRead) {
  if (framesRead != 1 || settings.header.frames() < 2) return std::nullopt;
  if (!checkFrameTemplate(settings.templateName, 2)) return std::nullopt;
  const std::string next = frameFileName(settings.templateName, 1);
  struct stat status {};
  if (::stat(next.c_str(), &status) != 0) return std::nullopt;
  return Warning{settings.templateLabel +
                 " is a GIF of one frame, and a GIF template is the whole series: " + next +
                 " is not packed; to pack numbered GIF pictures, give a PNG or BMP template "
                 "(frame 0 as a PNG or BMP picture under the same name)"};
}

// Packs the animated GIF `picture` (opened as the template) as the whole
// series. Its frames are read twice: first to count their colours and to see
// whether they can be packed index for index with its first frame's colour
// table as the palette; if not, or with --shared-palette, the palette is
// built from the colours of all its frames. A GIF from a pipe is held in
// memory for that; a file is read again through its one descriptor, from its
// start, and must be unchanged between the readings.
Done writeGifAnimation(Console& console, PackSettings& settings, FramePicture& picture) {
  const std::string& name = settings.templateLabel;
  settings.output.emplace(OutputTarget::resolve(settings.outputName));
  if (Done apart =
          checkOutputClash(*settings.output, settings.templateName, 1, settings.frameFiles);
      !apart)
    return apart;
  const std::span<const std::uint8_t> firstBytes = picture.opened.firstBytes;
  const GifWindow cut = gifCut(gifScreenOf(firstBytes));
  std::optional<std::vector<std::uint8_t>> held;
  if (!picture.file->length()) {
    Result<std::vector<std::uint8_t>> bytes = holdPipedGif(*picture.file, firstBytes, name);
    if (!bytes) return bytes.takeRefusal();
    held.emplace(std::move(bytes).value());
  }
  const std::optional<FileStamp> stamp =
      held ? std::nullopt : fileStamp(picture.file->descriptor());
  Result<GifFrames> gif = held ? GifFrames::fromBytes(*held, name, cut)
                               : GifFrames::open(*picture.file, name, firstBytes, cut);
  if (!gif) return gif.takeRefusal();
  if (gif->screenWidth() < FRAME_WIDTH || gif->screenHeight() < FRAME_HEIGHT)
    console.warning(name + " is a GIF of " + std::to_string(gif->screenWidth()) + " x " +
                    std::to_string(gif->screenHeight()) +
                    " pixels, smaller than 160 x 100; the pixels it lacks are 0");
  const std::uint16_t frames = settings.header.frames();
  const FrameMode mode = cut.firstColumn == 0 ? FrameMode::Small : FrameMode::Large;

  Result<GifSurvey> survey = surveyGif(*gif, name, frames, settings.shift);
  if (!survey) return survey.takeRefusal();
  // The second reading: from the bytes held, or through the descriptor again.
  if (held) {
    gif = GifFrames::fromBytes(*held, name, cut);
  } else {
    std::vector<std::uint8_t> firstBytesAgain(firstBytes.size());
    // Its name may have been taken by another file meanwhile; what this
    // descriptor reads must not have changed.
    const bool rewound = picture.file->rewind();
    const std::optional<FileStamp> now = fileStamp(picture.file->descriptor());
    if (!rewound || picture.file->read(firstBytesAgain) != firstBytesAgain.size() || !stamp ||
        !now || !now->sameContents(*stamp))
      return changedBetweenReadings(name);
    gif = GifFrames::open(*picture.file, name, firstBytesAgain, cut);
  }
  if (!gif) return gif.takeRefusal();

  const bool sharedPalette = settings.sharedPalette || !survey->indexForIndex;
  if (!settings.sharedPalette && !survey->indexForIndex)
    console.warning(name +
                    " shows colours the display cannot show index for index; the palette is "
                    "built from every frame's colours");
  SharedPalette shared;
  if (sharedPalette) shared = buildSharedPalette(survey->histogram);
  const bool shift = settings.shift && !sharedPalette;
  FrameRun run(mode, sharedPalette ? displayedColours(shared.block) : gif->firstColours(),
               std::nullopt, shift);
  const PaletteBlock palette =
      sharedPalette ? shared.block : convertPalette(run.templateColours, shift);

  GifSeries series(*gif, name, frames);
  std::optional<Warning> warning;
  // Frame 0 is decoded before the output exists: a GIF that gives none costs
  // nothing.
  Result<bool> first = frames > 0 ? series.advance(0, warning) : Result<bool>(false);
  if (!first) return first.takeRefusal();
  const bool firstIsFresh = *first;

  std::vector<FileIdentity> inputs;
  if (std::optional<FileIdentity> read = fileIdentity(picture.file->descriptor()))
    inputs.push_back(*read);
  Result<OutputFile> output = startAnimation(settings, palette, inputs);
  if (!output) return output.takeRefusal();

  FrameBlock raw{};
  FrameBlock shifted{};
  LargestError largest;
  for (std::uint32_t i = 0; i < frames; ++i) {
    console.showOnOpenLine(DOT);
    Result<bool> fresh = i == 0 ? Result<bool>(firstIsFresh) : series.advance(i, warning);
    if (!fresh) return fresh.takeRefusal();
    if (warning) console.warning(*warning);
    if (*fresh) {
      std::uint64_t squared = 0;
      // Every colour was counted and, index for index, every pixel has its
      // index, unless the GIF changed between the readings.
      bool changed = false;
      series.place([&](std::size_t at, std::optional<std::uint8_t> index, const Colour& colour) {
        if (!sharedPalette) {
          if (!index) {
            changed = true;
            return;
          }
          raw[at] = *index;
          return;
        }
        if (!counted(survey->histogram, colour)) changed = true;
        raw[at] = run.nearest.indexOf(colour);
        squared += squaredDistance(colour, run.templateColours[raw[at]]);
      });
      if (changed) return changedBetweenReadings(name);
      if (sharedPalette) {
        const double meanSquared = static_cast<double>(squared) / (3.0 * FRAME_BYTES);
        if (meanSquared > largest.meanSquared) largest = {meanSquared, i};
      }
    }
    if (shift) shiftFrame(raw, shifted);
    if (Done written = output->write(shift ? shifted : raw); !written) return written;
  }
  if (std::optional<Warning> line = numberedGifWarning(settings, gif->framesRead()))
    console.warning(*line);
  if (sharedPalette && frames > 0)
    if (std::optional<Warning> line = sharedPaletteLine(survey->histogram, largest))
      console.warning(*line);
  console.endLine(FINAL_LINE_END);
  return output->commit();
}

}  // namespace

int runAnipack(int argc, char** argv) {
  // The dots share standard error with the messages, so that standard output
  // may carry the animation.
  Console console(ANIPACK.messagePrefix, STDERR_FILENO);
  return runTool(ANIPACK, console, pack, argc, argv);
}
