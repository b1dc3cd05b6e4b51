#include "anipack/packer.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "animation/anim_file.h"
#include "animation/frame_names.h"
#include "anipack/counts.h"
#include "anipack/frame_reader.h"
#include "anipack/warning_tally.h"
#include "output/output_file.h"
#include "system/file_identity.h"
#include "tool/console.h"
#include "tool/tool_run.h"

namespace {

constexpr std::string_view USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";
constexpr std::string_view DOT = ".";
constexpr std::string_view FINAL_LINE_END = "\r\n";
constexpr mode_t NEW_FILE_MODE = 0600;

constexpr std::string_view HELP_TEXT =
    "Usage: anipack FRAMES.tga STARTFRAMES LOOPFRAMES ANIMATION.dat [m]\n"
    "\n"
    "Packs the numbered pictures FRAMES.tga (frame 0) and its successors into one\n"
    "animation file: a header with both counts, a palette of 240 colours with 6-bit\n"
    "components for the pixel values 16..255, taken from the colour map of frame 0,\n"
    "then STARTFRAMES + LOOPFRAMES frames of 160 x 100 pixels. Pictures 320 wide and\n"
    "at least 200 high are cut to their middle 160 x 100. Frames are TGA files of\n"
    "any kind or PNG files; one whose colours are not the palette's is packed as the\n"
    "nearest of its colours. Frame i is named by adding the digits of i to the three\n"
    "characters before the first \".\" of the file name: walk000.tga, walk001.tga,\n"
    "... Any fifth argument (m) takes the palette from the colours 0..239 and raises\n"
    "every pixel value by 16. ANIMATION.dat - (or /dev/stdout) writes the animation\n"
    "to standard output.\n"
    "\n"
    "Exit status: 0 when the animation is complete, 10 for too few arguments or a\n"
    "refused template or output name, 255 when a file cannot be opened, read,\n"
    "created or written, or frame 0 has no colour map (the message is on standard\n"
    "error). See anipack(1).\n";

// Arguments by position on the usage line.
constexpr int TEMPLATE_ARGUMENT = 1;
constexpr int START_ARGUMENT = 2;
constexpr int LOOP_ARGUMENT = 3;
constexpr int OUTPUT_ARGUMENT = 4;
constexpr int SHIFT_ARGUMENT = 5;

constexpr Tool ANIPACK{
    .name = "anipack",
    .messagePrefix = "anipack: ",
    .help = HELP_TEXT,
    .usage = USAGE_LINE,
    .outOfMemory = "out of memory",
    .unexpected = "",
    .statuses = ANIPACK_STATUSES,
};

// What the picture reader's problem is as a refusal's kind.
RefusalKind refusalKind(PictureProblem problem) {
  switch (problem) {
    case PictureProblem::NotAPicture:
      return RefusalKind::NotAPicture;
    case PictureProblem::Unreadable:
      return RefusalKind::Unreadable;
    case PictureProblem::TooShort:
      return RefusalKind::TooShort;
    case PictureProblem::Damaged:
      return RefusalKind::Damaged;
    case PictureProblem::ReadError:
      return RefusalKind::ReadError;
    case PictureProblem::OutOfMemory:
      return RefusalKind::OutOfMemory;
  }
  return RefusalKind::Unreadable;
}

std::uint16_t takeCount(Console& console, const char* what, std::string_view text) {
  std::uint16_t value = countValue(text);
  if (!isPlainCount(text))
    console.warning(std::string(what) + " count \"" + std::string(text) +
                    "\" is not a whole number from 0 to 65535; it counts as " +
                    std::to_string(value));
  return value;
}

// Why the output may not be written because it is the template or one of the
// frame files the run reads: where it lands is where a frame file is (links
// followed, even to a frame file that does not exist yet), or it is the same
// file (a hard link, or standard output open on a frame file); nullopt when
// it is neither.
std::optional<std::string> outputClash(const std::string& output, const std::string& templateName,
                                       std::uint16_t frames) {
  const bool toStandardOutput = namesStandardOutput(output);
  const std::optional<FileIdentity> target = outputIdentity(output);
  const std::optional<Landing> landed = toStandardOutput ? std::nullopt : landing(output);
  // The template is opened even for no frames; names repeat after a period.
  const std::uint32_t names =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(frames, FRAME_NAME_PERIOD));
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::string name = frameFileName(templateName, i);
    const std::optional<Landing> frameLanded = landed ? landing(name) : std::nullopt;
    const bool same = (frameLanded && sameLanding(*frameLanded, *landed)) ||
                      (target && fileIdentity(name) == target);
    if (!same) continue;
    return (toStandardOutput ? std::string("standard output") : "the output " + output) + " is " +
           (i == 0 ? "the template" : "the frame file " + name) +
           " of this run; it would be overwritten while it is read";
  }
  return std::nullopt;
}

class FrameWarnings {
 public:
  explicit FrameWarnings(Console& console) : console_(console) {}
  void warn(WarningKind kind, const std::string& text) {
    if (tally_.admit(kind)) console_.warning(text);
  }
  void summarize() {
    for (const std::string& line : tally_.summaries()) console_.warning(line);
  }

 private:
  Console& console_;
  WarningTally tally_;
};

// Where the frames after the template come from and what they are packed
// against.
struct LaterFrames {
  std::string templateName;
  std::optional<FileIdentity> outputIdentity;  // of the file being written
  FrameRun& run;
};

// Reads frame `frame` into `raw` from its own file, warning of whatever is
// amiss. What a frame lacks keeps what `raw` held; a frame that cannot be
// opened or read repeats the one before whole.
void readLaterFrame(LaterFrames& source, FrameWarnings& warnings, std::uint32_t frame,
                    FrameBlock& raw) {
  const std::string name = frameFileName(source.templateName, frame);
  std::string error;
  std::optional<FramePicture> picture = openFramePicture(name, error);
  if (!picture) {
    warnings.warn(WarningKind::MissingFrame, error + "; the frame repeats the one before");
    return;
  }
  // Written in place, the output exists while the frames are read; a link
  // made to it is no frame.
  if (source.outputIdentity && fileIdentity(picture->file->descriptor()) == source.outputIdentity) {
    warnings.warn(WarningKind::OutputAsFrame,
                  name + " is the output being written; the frame repeats the one before");
    return;
  }
  const FrameBlock before = raw;
  const FrameRead read = readFrame(*picture, source.run, FrameRole::Later, raw);
  if (read.readFailure) {
    raw = before;
    warnings.warn(WarningKind::UnreadableFrame,
                  *read.readFailure + "; the frame repeats the one before");
    return;
  }
  for (const FrameWarning& warning : read.warnings) warnings.warn(warning.kind, warning.text);
}

// The run; the output it has not committed is abandoned as it returns.
Done pack(Console& console, int argc, char** argv) {
  if (Done prepared = prepareProcess(); !prepared) return prepared;
  // A run needs four arguments, so these two alone cannot be meant as a template.
  if (const Request request = soleRequest(argc, argv); request != Request::Run)
    return answer(ANIPACK, request);

  if (Done handled = installOutputSignalHandlers(); !handled) return handled;
  // The usage line alone says what is missing.
  if (argc <= OUTPUT_ARGUMENT) return Refusal{RefusalKind::Usage, {}};
  const std::string templateName = argv[TEMPLATE_ARGUMENT];
  const std::string outputName = argv[OUTPUT_ARGUMENT];
  const bool shift = argc > SHIFT_ARGUMENT;

  AnimHeader header;
  // The loop count is taken first, as the file stores it.
  header.loopFrames = takeCount(console, "loop", argv[LOOP_ARGUMENT]);
  header.startFrames = takeCount(console, "start", argv[START_ARGUMENT]);
  const std::uint16_t frames = header.frames();
  if (static_cast<std::uint32_t>(header.loopFrames) + header.startFrames != frames)
    console.warning(
        "the start and loop counts add up to " +
        std::to_string(static_cast<std::uint32_t>(header.loopFrames) + header.startFrames) +
        ", more than a file can hold; " + std::to_string(frames) + " frames are packed");

  // Refusals come before any file is opened, so they leave everything as it was.
  if (std::optional<std::string> problem = templateProblem(templateName, frames))
    return Refusal{RefusalKind::UnusableName, *problem};
  if (std::optional<std::string> clash = outputClash(outputName, templateName, frames))
    return Refusal{RefusalKind::Clash, *clash};

  // The template is opened before the output exists, so a mistyped name
  // or a picture that cannot give the palette costs nothing.
  std::string error;
  std::optional<FramePicture> opened = openFramePicture(templateName, error);
  if (!opened) return Refusal{RefusalKind::ReadError, error};
  FramePicture& templatePicture = *opened;
  if (templatePicture.layout == FrameLayout::Unusable) {
    const PictureRefusal& refusal = *templatePicture.headerRefusal;
    if (isOtherPictureFormat(refusal.otherFormat))
      return Refusal{RefusalKind::NotAPicture,
                     templateName + " is a " + std::string(fileFormatName(refusal.otherFormat)) +
                         " picture; anipack reads TGA and PNG pictures"};
    return Refusal{refusalKind(refusal.problem), refusal.message};
  }
  const PictureHeader& templateHeader = templatePicture.opened.header;
  if (templatePicture.layout != FrameLayout::PlainLayout && !templateHeader.hasColourMap)
    return Refusal{RefusalKind::Unreadable,
                   templateName + " is " + pictureKind(templateHeader) +
                       " without a colour map; the animation's palette comes from the first "
                       "frame, so it must have one"};
  std::optional<bool> templateRowsBottomUp;
  if (templatePicture.layout == FrameLayout::PlainLayout) {
    const PictureRefusal& refusal = *templatePicture.headerRefusal;
    if (refusal.problem == PictureProblem::TooShort)
      console.warning(refusal.message);
    else
      console.warning(refusal.message + "; its colours are read from byte " +
                      std::to_string(COLOUR_MAP_OFFSET) + " and its pixels from byte " +
                      std::to_string(PIXEL_DATA_OFFSET));
  } else {
    templateRowsBottomUp = templateHeader.rowsBottomUp;
  }
  const ModeChoice mode = chooseFrameMode(templateName, framePictureSize(templatePicture),
                                          templatePicture.file->length());
  if (mode.warning) console.warning(*mode.warning);
  const FrameRead colours = readFrameColours(templatePicture, mode.mode);
  if (colours.readFailure) return Refusal{RefusalKind::ReadError, *colours.readFailure};
  for (const FrameWarning& warning : colours.warnings) console.warning(warning.text);
  FrameRun run(mode.mode, templatePicture.colours, templateRowsBottomUp, shift);
  const PaletteBlock palette = convertPalette(run.templateColours, shift);
  if (frames == 0) opened.reset();

  Result<OutputFile> output = OutputFile::create(outputName, NEW_FILE_MODE);
  if (!output) return output.takeRefusal();
  LaterFrames later{templateName, output->identity(), run};
  if (Done written = output->write(header.encode()); !written) return written;
  if (Done written = output->write(encodeFrameBytesTable(frames)); !written) return written;
  if (Done written = output->write(palette); !written) return written;

  // `raw` holds the pixels as packed: what a missing or short frame lacks is
  // the frame before it as packed, and the shift goes onto a copy, so no
  // frame is ever shifted twice.
  FrameBlock raw{};
  FrameBlock shifted{};
  FrameWarnings warnings(console);
  for (std::uint32_t i = 0; i < frames; ++i) {
    console.showOnOpenLine(DOT);
    if (i == 0) {
      // The template, read on from where its colour map ended, so that it
      // may be a pipe.
      const FrameRead read = readFrame(templatePicture, run, FrameRole::Template, raw);
      opened.reset();
      if (read.readFailure) return Refusal{RefusalKind::ReadError, *read.readFailure};
      for (const FrameWarning& warning : read.warnings) warnings.warn(warning.kind, warning.text);
    } else {
      readLaterFrame(later, warnings, i, raw);
    }
    if (shift) shiftFrame(raw, shifted);
    if (Done written = output->write(shift ? shifted : raw); !written) return written;
  }
  warnings.summarize();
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
