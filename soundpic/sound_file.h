// A sound read through libsndfile, in blocks, as mono samples on picsound's
// 16-bit scale: every format is read as libsndfile's normalised doubles
// times 32768, its channels mixed by their mean or one channel taken alone.
// Nothing is allocated for what a header claims: each read gives what has
// arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/file_identity.h"
#include "system/result.h"

// The scale of a normalised sample on picsound's 16-bit scale.
constexpr double SAMPLE_SCALE = 32768.0;
// Frames read at a time.
constexpr std::size_t READ_BLOCK_FRAMES = 4096;

// Why a pipe that holds an MPEG stream is refused: Debian's libsndfile
// 1.2.0 reads a byte before a buffer of its own when it opens a raw MPEG
// stream (MP3, MP2; tagged or not, whole or damaged) from a pipe, never from
// a file or from memory.
constexpr std::string_view MPEG_PIPE_REFUSAL =
    "an MPEG stream cannot be read from a pipe; give the file's name";

// Whether `first`, a stream's first bytes (up to 3), may begin an MPEG
// stream as libsndfile tells one: an ID3 tag or an MPEG frame's sync. Too
// few bytes to tell count as such a beginning.
bool startsLikeMpeg(std::span<const std::uint8_t> first);

class SoundFile {
 public:
  // Opens `name` ("-" for standard input; `label` names it in messages).
  // Refuses (ReadError) a file that cannot be opened, and (Unreadable) one
  // libsndfile refuses, with libsndfile's own reason: "could not read NAME:
  // REASON"; and (Unreadable) a pipe or FIFO whose first bytes start like an
  // MPEG stream, with MPEG_PIPE_REFUSAL as the reason, before libsndfile
  // sees them.
  static Result<SoundFile> open(const std::string& name, const std::string& label);

  // The sound in `bytes`, read through libsndfile's virtual I/O; the bytes
  // must outlive it. Refused as open refuses. For the fuzz target.
  static Result<SoundFile> openBytes(std::span<const std::uint8_t> bytes, const std::string& label);

  SoundFile(SoundFile&&) noexcept;
  SoundFile& operator=(SoundFile&&) noexcept;
  ~SoundFile();

  std::uint32_t rate() const { return rate_; }
  std::uint32_t channels() const { return channels_; }
  // What the header says the sound holds, when it says; for the warning of
  // a sound cut short.
  std::optional<std::uint64_t> claimedFrames() const { return claimed_; }
  const std::string& label() const { return label_; }
  // Whether the sound can be read again from its start (rewind).
  bool seekable() const { return seekable_; }
  // Whether claimedFrames() is bounded by the bytes there are: samples of a
  // fixed width whose count in the header fits in the file or the bytes
  // read. Another count (a FLAC's, say) is a number nothing has checked.
  bool lengthBounded() const { return lengthBounded_; }
  int descriptor() const { return descriptor_; }

  // Reads up to out.size() mono samples into `out`: the mean of the
  // channels, or channel `channel` (0-based) alone. Returns how many; 0 at
  // the end of the sound or where it cannot be read further (ended() and
  // endReason() then tell).
  std::size_t read(std::span<double> out, std::optional<std::uint32_t> channel);

  // Starts reading again from the first frame, as if just opened; false
  // (and nothing changed) when the sound cannot be sought.
  bool rewind();

  // The frames read so far.
  std::uint64_t framesRead() const { return read_; }
  // Why reading ended before the header's count, if it did: the warning's
  // text ("NAME ends after F of the C frames its header gives"), or empty.
  std::string shortEnding() const;

 private:
  SoundFile() = default;
  // Takes what libsndfile opened (or its refusal) into `sound`.
  static Result<SoundFile> opened(SoundFile sound, void* file, const void* header,
                                  std::optional<int> closeOnRefusal);

  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string label_;
  int descriptor_ = -1;
  std::uint32_t rate_ = 0;
  std::uint32_t channels_ = 0;
  std::optional<std::uint64_t> claimed_;
  bool seekable_ = false;
  bool lengthBounded_ = false;
  bool wholeNumbers_ = false;  // 16-bit mono PCM, read as shorts
  std::uint64_t read_ = 0;
  std::string failure_;  // libsndfile's reason for a read that failed
  std::vector<double> block_;
  std::vector<short> shorts_;
};
