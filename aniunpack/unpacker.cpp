#include "aniunpack/unpacker.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/anim_reader.h"
#include "animation/frame_names.h"
#include "aniunpack/arguments.h"
#include "aniunpack/frame_image.h"
#include "aniunpack/gif_animation.h"
#include "aniunpack/png_frame.h"
#include "output/file_set.h"
#include "output/output_file.h"
#include "system/file_identity.h"
#include "system/system_io.h"
#include "tool/console.h"
#include "tool/tool_run.h"

namespace {

constexpr std::string_view USAGE_LINE =
    "Usage: aniunpack [--flip] [--delay MS] ANIMATION OUTPUT [m]\n"
    "Try \"aniunpack --help\" for more.\n";
constexpr std::string_view PNG_EXAMPLE = "walk000.png";
constexpr std::string_view ELLIPSIS = "\u2026";
// Pictures are for everyone to look at, as an image editor writes them.
constexpr mode_t NEW_FILE_MODE = 0666;

constexpr std::string_view HELP_TEXT =
    "Usage: aniunpack [--flip] [--delay MS] ANIMATION OUTPUT [m]\n"
    "\n"
    "Unpacks an animation file as anipack writes it. An OUTPUT ending in .gif\n"
    "becomes one GIF of every frame that loops forever; any other OUTPUT names\n"
    "the frames as anipack names its pictures, one 8-bit indexed PNG of\n"
    "160 x 100 each: walk000.png gives walk000.png, walk001.png, ..., f001.png\n"
    "gives f001.png, ..., f010.png (three digits, at most 1000 frames). OUTPUT - (or /dev/stdout) "
    "writes the GIF to standard output and\n"
    "the summary to standard error; ANIMATION - reads the animation from standard\n"
    "input (at most 16002772 bytes, 1000 frames).\n"
    "\n"
    "Options, anywhere among the arguments, as --name=VALUE or --name VALUE; --\n"
    "ends them, and none may be given twice:\n";

constexpr std::string_view HELP_END =
    "  m                   undo anipack's m: pixel values lowered by 16, each colour\n"
    "                      moving with its value, as the source pictures had them\n"
    "\n"
    "Pixel values 16..255 take the file's palette, 0..15 the display's 16\n"
    "standard colours. Exit status: 0 when every output is complete, 1 when the\n"
    "animation cannot be read or an output cannot be written, 2 for a usage\n"
    "error or a name that cannot number the frames. See aniunpack(1).\n";

constexpr Tool ANIUNPACK{
    .name = "aniunpack",
    .messagePrefix = "aniunpack: ",
    .help = HELP_TEXT,
    .options = ANIUNPACK_OPTIONS,
    .helpEnd = HELP_END,
    .usage = USAGE_LINE,
    .outOfMemory = "out of memory",
    .unexpected = "unexpected failure: ",
    .statuses = ANIUNPACK_STATUSES,
};

std::string framesWord(std::uint32_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// "12 frames (2 start, 10 loop) written to "
std::string summaryStart(const AnimHeader& header) {
  return framesWord(header.frames()) + " (" + std::to_string(header.startFrames) + " start, " +
         std::to_string(header.loopFrames) + " loop) written to ";
}

// Shared by both writers; `output` is the name to show, which need not be a path.
std::string sameFileMessage(const std::string& output, const std::string& animation) {
  return "the output " + output + " is the animation file " + animation +
         "; it would be overwritten while it is read";
}

// The name standard input and output go by: "-".
constexpr std::string_view STANDARD_STREAM = "-";

// True when the run writes one GIF: frames cannot share one stream, so
// standard output is always a GIF.
bool writesGif(const UnpackArguments& arguments) {
  return isGifName(arguments.output) || namesStandardOutput(arguments.output);
}

// The outputs' names, resolved once, as soon as the animation's header is
// read and before its frames: what each name leads to then is where its
// file lands. A refusal of a name waits until the checks of the outputs.
struct ResolvedOutputs {
  std::optional<Result<OutputTarget>> gif;
  std::vector<Result<OutputTarget>> frames;  // empty unless the names can number the frames
};

ResolvedOutputs resolveOutputs(const UnpackArguments& arguments, const AnimHeader& header) {
  ResolvedOutputs resolved;
  if (writesGif(arguments)) {
    resolved.gif.emplace(OutputTarget::resolve(arguments.output));
    return resolved;
  }
  const std::uint32_t frames = header.frames();
  if (frames == 0 || frames > FRAME_NAME_PERIOD ||
      !checkFrameTemplate(arguments.output, frames, PNG_EXAMPLE))
    return resolved;
  resolved.frames.reserve(frames);
  const OutputTarget* neighbour = nullptr;
  for (std::uint32_t k = 0; k < frames; ++k) {
    resolved.frames.push_back(OutputTarget::resolve(frameFileName(arguments.output, k), neighbour));
    if (resolved.frames.back()) neighbour = &*resolved.frames.back();
  }
  return resolved;
}

// The output, unless complete, is abandoned as the run leaves. The summary
// goes to standard output, or to standard error (through `console`, as it
// is) when the GIF goes there.
Done writeGif(Console& console, const UnpackArguments& arguments, const AnimReader& reader,
              const DisplayPalette& colours, ResolvedOutputs& resolved) {
  if (!resolved.gif) resolved.gif.emplace(OutputTarget::resolve(arguments.output));
  Result<OutputTarget>& target = *resolved.gif;
  if (!target) return target.takeRefusal();
  const bool toStandardOutput = target->standardOutput();
  if (target->identity() == reader.identity())
    return Refusal{RefusalKind::Clash,
                   sameFileMessage(toStandardOutput ? "standard output" : arguments.output,
                                   arguments.animation)};

  const FileIdentity inputs[] = {reader.identity()};
  Result<OutputFile> output = OutputFile::create(*target, NEW_FILE_MODE, InPlace::Allowed, inputs);
  if (!output) return output.takeRefusal();
  // Made after the output, the GIF is given up before the output goes.
  Done written;
  GifAnimation gif(
      [&](std::span<const std::uint8_t> bytes) {
        written = output->write(bytes);
        return written.ok();
      },
      arguments.output);
  // The output's own refusal when a write failed, else `refused`.
  auto failed = [&](Done refused) -> Done {
    if (!written) return written;
    return refused;
  };
  if (Done started = gif.start(colours, gifDelay(arguments.delayMilliseconds)); !started)
    return failed(std::move(started));
  FrameBlock frame{};
  for (std::uint32_t k = 0; k < reader.frames(); ++k) {
    if (Done read = reader.readFrame(k, frame); !read) return failed(std::move(read));
    if (Done added = gif.addFrame(framePixels(frame, arguments.unshift, arguments.flip)); !added)
      return failed(std::move(added));
  }
  if (Done finished = gif.finish(); !finished) return failed(std::move(finished));
  if (Done committed = output->commit(); !committed) return committed;
  if (!toStandardOutput)
    return writeToStandardOutput(summaryStart(reader.header()) + arguments.output + "\n");
  const std::string summary =
      summaryStart(reader.header()) +
      (arguments.output == STANDARD_STREAM ? std::string("standard output") : arguments.output) +
      "\n";
  console.put(summary);  // nowhere to say that this failed
  return {};
}

Done writePngFrames(const UnpackArguments& arguments, const AnimReader& reader,
                    const DisplayPalette& colours, ResolvedOutputs& resolved) {
  const std::uint32_t frames = reader.frames();
  if (Done usable = checkFrameTemplate(arguments.output, frames, PNG_EXAMPLE); !usable)
    return usable;
  // Frames are numbered in three digits, never in other characters, so that
  // no name is one nobody would write (out.png, ouu.png, ...).
  if (frames > 1 && !countsInDigits(arguments.output))
    return Refusal{RefusalKind::UnusableName,
                   "give a name with three digits before the first '.', such as frame000.png"};
  if (frames > FRAME_NAME_PERIOD)
    return Refusal{RefusalKind::UnusableName,
                   arguments.animation + " holds " + std::to_string(frames) +
                       " frames, but PNG frame names count in three characters, " +
                       "which name at most " + std::to_string(FRAME_NAME_PERIOD) +
                       "; write them as one GIF (an output ending in .gif)"};

  // Where each frame lands, as the kernel resolves its name: a frame may
  // not overwrite the animation, nor another frame.
  if (resolved.frames.size() != frames) resolved = resolveOutputs(arguments, reader.header());
  std::vector<SetFile> files(frames);
  for (std::uint32_t k = 0; k < frames; ++k) {
    files[k].name = frameFileName(arguments.output, k);
    Result<OutputTarget>& target = resolved.frames[k];
    if (target && target->identity() == reader.identity())
      return Refusal{RefusalKind::Clash, sameFileMessage(files[k].name, arguments.animation)};
    if (!target) return target.takeRefusal();
    // Two frames on one file are the name's fault: it cannot number them.
    for (std::uint32_t j = 0; j < k; ++j)
      if (sameLanding(*files[j].target->landing(), *target->landing()))
        return Refusal{RefusalKind::UnusableName,
                       "frames " + std::to_string(j) + " and " + std::to_string(k) +
                           " would be written to one file (" + files[j].name + " and " +
                           files[k].name + "); each frame needs a file of its own"};
    files[k].target = std::move(*target);
  }

  // Every frame is read and encoded before the first file is made, so a
  // file that cannot be read costs no output.
  FrameBlock frame{};
  for (std::uint32_t k = 0; k < frames; ++k) {
    if (Done read = reader.readFrame(k, frame); !read) return read;
    Result<std::vector<std::uint8_t>> png = encodePngFrame(
        framePixels(frame, arguments.unshift, arguments.flip), colours, files[k].name);
    if (!png) return png.takeRefusal();
    files[k].bytes = std::move(*png);
  }
  const FileIdentity inputs[] = {reader.identity()};
  if (Done set = writeFileSet(files, NEW_FILE_MODE, inputs); !set) return set;

  std::string names = files.front().name;
  if (frames > 1) names.append(" ").append(ELLIPSIS).append(" ").append(files.back().name);
  return writeToStandardOutput(summaryStart(reader.header()) + names + "\n");
}

Done unpackAnimation(Console& console, int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<CommandLine> line = parseCommandLine(arguments);
  if (!line) return line.takeRefusal();
  if (line->request != Request::Run) return answer(ANIUNPACK, line->request);

  if (Done handled = installOutputSignalHandlers(); !handled) return handled;
  UnpackArguments& unpack = line->arguments;
  const bool fromStandardInput = unpack.animation == STANDARD_STREAM;
  if (fromStandardInput) unpack.animation = "standard input";
  FileFormat pictureFormat = FileFormat::Unknown;
  std::optional<ResolvedOutputs> resolved;
  const auto resolve = [&](const AnimHeader& header) {
    resolved.emplace(resolveOutputs(unpack, header));
  };
  Result<AnimReader> reader =
      fromStandardInput ? AnimReader::fromStandardInput(unpack.animation, &pictureFormat, resolve)
                        : AnimReader::open(unpack.animation, &pictureFormat);
  // A file's frames are read after this, each from its place.
  if (reader && !resolved) resolve(reader->header());
  if (!reader && pictureFormat != FileFormat::Unknown)
    return Refusal{RefusalKind::NotAnAnimation, unpack.animation + " is a " +
                                                    std::string(fileFormatName(pictureFormat)) +
                                                    " picture, not an animation file"};
  if (!reader) return reader.takeRefusal();
  const DisplayPalette colours = displayPalette(reader->palette(), unpack.unshift);
  return writesGif(unpack) ? writeGif(console, unpack, *reader, colours, *resolved)
                           : writePngFrames(unpack, *reader, colours, *resolved);
}

}  // namespace

int runAniunpack(int argc, char** argv) {
  Console console(ANIUNPACK.messagePrefix);
  // Nothing above catches exceptions: a std::bad_alloc from either encoder passes through
  // unpackAnimation to runTool, which has the text for it in ANIUNPACK.
  return runTool(ANIUNPACK, console, unpackAnimation, argc, argv);
}
