#include "anipack/packer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "animation/anim_file.h"
#include "animation/frame_names.h"
#include "anipack/counts.h"
#include "anipack/frame_reader.h"
#include "output/output_file.h"

namespace {

constexpr std::string_view USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";
constexpr std::string_view FINAL_LINE_END = "\r\n";
constexpr std::string_view MESSAGE_PREFIX = "anipack: ";
constexpr mode_t NEW_FILE_MODE = 0600;

constexpr std::string_view HELP_TEXT =
    "Usage: anipack FRAMES.tga STARTFRAMES LOOPFRAMES ANIMATION.dat [m]\n"
    "\n"
    "Packs the numbered palette pictures FRAMES.tga (frame 0) and its successors\n"
    "into one animation file: a header with both counts, a palette of 240 colours\n"
    "with 6-bit components for the pixel values 16..255, taken from frame 0, then\n"
    "STARTFRAMES + LOOPFRAMES frames of 160 x 100 pixels. Pictures 320 wide and at\n"
    "least 200 high are cut to their middle 160 x 100. Frame i is named by adding\n"
    "the digits of i to the three characters before the first \".\" of the file\n"
    "name: walk000.tga, walk001.tga, ... Any fifth argument (m) takes the palette\n"
    "from the colours 0..239 and raises every pixel value by 16.\n"
    "\n"
    "Exit status: 0 when the animation is complete, 10 for too few arguments or a\n"
    "refused template or output name, 255 when a file cannot be opened, created or\n"
    "written (the message is on standard error). See anipack(1).\n";

// Arguments by position on the usage line.
constexpr int TEMPLATE_ARGUMENT = 1;
constexpr int START_ARGUMENT = 2;
constexpr int LOOP_ARGUMENT = 3;
constexpr int OUTPUT_ARGUMENT = 4;
constexpr int SHIFT_ARGUMENT = 5;

// Standard error, written with write(2) so that every dot shows at once and
// nothing waits in a buffer. Messages go on lines of their own: a line of
// dots still open is ended first.
class Console {
 public:
  void put(std::string_view text) {
    while (!text.empty()) {
      ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // nowhere to report it
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void dot() {
    put(".");
    dotsPending_ = true;
  }

  void endDots() {
    put(FINAL_LINE_END);
    dotsPending_ = false;
  }

  void message(const std::string& text) {
    if (dotsPending_) put("\n");
    dotsPending_ = false;
    put(std::string(MESSAGE_PREFIX) + text + "\n");
  }

  void warning(const std::string& text) { message("warning: " + text); }

 private:
  bool dotsPending_ = false;
};

std::uint16_t takeCount(Console& console, const char* what, std::string_view text) {
  std::uint16_t value = countValue(text);
  if (!isPlainCount(text))
    console.warning(std::string(what) + " count \"" + std::string(text) +
                    "\" is not a whole number from 0 to 65535; it counts as " +
                    std::to_string(value));
  return value;
}

// The name `name` stands for, made absolute and without "." and ".."
// parts, so that two spellings of one path compare equal.
std::filesystem::path spelledPath(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::absolute(name, ignored).lexically_normal();
}

// Why the output may not be written because it is the template or one of the
// frame files the run reads, by name (it may not exist yet) or as the same
// file; nullopt when it is neither.
std::optional<std::string> outputClash(const std::string& output, const std::string& templateName,
                                       std::uint16_t frames) {
  const std::optional<FileIdentity> target = fileIdentity(output);
  const std::filesystem::path outputPath = spelledPath(output);
  // The template is opened even for no frames; names repeat after a period.
  const std::uint32_t names =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(frames, FRAME_NAME_PERIOD));
  for (std::uint32_t i = 0; i < names; ++i) {
    std::string name = frameFileName(templateName, i);
    bool same = spelledPath(name) == outputPath || (target && fileIdentity(name) == target);
    if (!same) continue;
    return "the output " + output + " is " + (i == 0 ? "the template" : "the frame file " + name) +
           " of this run; it would be overwritten while it is read";
  }
  return std::nullopt;
}

// Writes all of `text` to standard output; false when it cannot.
bool printToStandardOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads frame `frame` into `raw`, from `templatePicture` for frame 0 (read on
// from where its colour map ended, so the template may be a pipe) and from
// its own file otherwise, warning of whatever is amiss. What the frame lacks
// keeps what `raw` held.
void readFrame(Console& console, std::uint32_t frame, const std::string& templateName,
               std::optional<FramePicture>& templatePicture, const TgaHeader& templateHeader,
               FrameMode mode, const std::optional<FileIdentity>& outputIdentity, FrameBlock& raw) {
  const std::string name = frameFileName(templateName, frame);
  std::optional<FramePicture> picture;
  if (frame == 0) {
    picture = std::exchange(templatePicture, std::nullopt);
  } else {
    std::string error;
    picture = openFramePicture(name, error);
    if (!picture) {
      console.warning(error + "; the frame repeats the one before");
      return;
    }
    // Written in place, the output exists while the frames are read; a link
    // made to it is no frame.
    if (outputIdentity && fileIdentity(picture->file.descriptor()) == outputIdentity) {
      console.warning(name + " is the output being written; the frame repeats the one before");
      return;
    }
    for (const std::string& warning :
         frameHeaderWarnings(name, picture->header, mode, templateHeader))
      console.warning(warning);
  }
  if (!readFramePixels(*picture, mode, raw))
    console.warning(name + " ends before its frame is complete; the pixels it lacks " +
                    (frame == 0 ? "are 0" : "repeat the frame before"));
}

// Writes `bytes` to `output`; on failure reports it and abandons the output.
bool writeOrReport(Console& console, OutputFile& output, std::span<const std::uint8_t> bytes) {
  if (output.write(bytes)) return true;
  console.message(output.error());
  output.abandon();
  return false;
}

}  // namespace

int runAnipack(int argc, char** argv) {
  // A run needs four arguments, so these two alone cannot be meant as a template.
  if (argc == 2 && std::string_view(argv[1]) == "--help")
    return printToStandardOutput(HELP_TEXT) ? 0 : FAILURE_STATUS;
  if (argc == 2 && std::string_view(argv[1]) == "--version")
    return printToStandardOutput(std::string("anipack ") + PALETTE_MEDIA_VERSION + "\n")
               ? 0
               : FAILURE_STATUS;

  installOutputSignalHandlers();
  Console console;
  if (argc <= OUTPUT_ARGUMENT) {
    console.put(USAGE_LINE);
    return USAGE_STATUS;
  }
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
  if (std::optional<std::string> problem = templateProblem(templateName, frames)) {
    console.message(*problem);
    return REFUSED_STATUS;
  }
  if (std::optional<std::string> clash = outputClash(outputName, templateName, frames)) {
    console.message(*clash);
    return REFUSED_STATUS;
  }

  // The template is opened before the output exists, so a mistyped name
  // costs nothing.
  std::string error;
  std::optional<FramePicture> templatePicture = openFramePicture(templateName, error);
  if (!templatePicture) {
    console.message(error);
    return FAILURE_STATUS;
  }
  const TgaHeader templateHeader = templatePicture->header;
  if (std::optional<std::string> problem = unreadableHeader(templateHeader))
    console.warning(templateName + ": " + *problem + "; its colours are read from byte " +
                    std::to_string(COLOUR_MAP_OFFSET) + " and its pixels from byte " +
                    std::to_string(PIXEL_DATA_OFFSET));
  const ModeChoice mode =
      chooseFrameMode(templateName, templateHeader, templatePicture->file.length());
  if (mode.warning) console.warning(*mode.warning);
  ColourMap colours{};
  if (!readColours(*templatePicture, colours))
    console.warning(templateName + " ends inside its colour map; the colours it lacks are black");
  const PaletteBlock palette = convertPalette(colours, shift);
  if (frames == 0) templatePicture.reset();

  std::optional<OutputFile> output = OutputFile::create(outputName, NEW_FILE_MODE, error);
  if (!output) {
    console.message(error);
    return FAILURE_STATUS;
  }
  const std::optional<FileIdentity> outputIdentity = output->identity();
  if (!writeOrReport(console, *output, header.encode()) ||
      !writeOrReport(console, *output, encodeFrameBytesTable(frames)) ||
      !writeOrReport(console, *output, palette))
    return FAILURE_STATUS;

  // `raw` holds the pixels as read: what a missing or short frame lacks is
  // the frame before it as read, and the shift goes onto a copy, so no frame
  // is ever shifted twice.
  FrameBlock raw{};
  FrameBlock shifted{};
  for (std::uint32_t i = 0; i < frames; ++i) {
    console.dot();
    readFrame(console, i, templateName, templatePicture, templateHeader, mode.mode, outputIdentity,
              raw);
    if (shift) shiftFrame(raw, shifted);
    if (!writeOrReport(console, *output, shift ? shifted : raw)) return FAILURE_STATUS;
  }
  console.endDots();

  if (!output->commit()) {
    console.message(output->error());
    return FAILURE_STATUS;
  }
  return 0;
}
