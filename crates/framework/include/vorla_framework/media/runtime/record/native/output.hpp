#pragma once
// The recording output: everything between the recording worker's encoders
// and the file on disk.
//
// - Naming: the final file is "<stem>-<nanoseconds>.mkv" in the user's
//   Downloads folder; the stem keeps [A-Za-z0-9-] of the caller's name (every
//   other character becomes '_'), at most 120 characters, so a name can never
//   leave the folder. While the take runs the file is "<...>.mkv.partial",
//   created exclusively (an existing file of that name fails the take).
// - Interleave: encoded packets wait (at most 512) until `flush_interleaved`
//   writes those at or below a time, in timestamp order (stable for ties).
//   A packet older than the last one written fails the take.
// - Video: Annex B access units become length-prefixed samples; the header
//   (with the avcC record) is written at the first key frame that carries
//   both parameter sets; earlier video packets are dropped.
// - Finishing: drain the video encoder, write every waiting packet, patch
//   the Duration, fsync, close, rename to the final name. A take whose
//   finishing fails (or that is abandoned) removes its partial file, so no
//   half-written ".mkv.partial" is left behind.
//
// Thread: the recording worker alone.
//
// Errors are `RecordingOutputError`s: the step that failed and the text the
// take reports.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"
#include "vorla_framework/media/runtime/record/mkv.hpp"

namespace vorla_framework::media::runtime::record::native::output {

using mkv::Bytes;
__extension__ typedef unsigned __int128 UnixNanos;  // nanoseconds since 1970 need more than 64 bits

enum class PacketKind : std::uint8_t { VideoDelta = 0, VideoKey = 1, Audio = 2 };

struct PendingPacket {
  std::int64_t timestamp = 0;  // ms since the take started
  PacketKind kind = PacketKind::Audio;
  Bytes data;
};

inline constexpr std::size_t INTERLEAVE_LIMIT = 512;
inline constexpr std::size_t STEM_MAX_CHARS = 120;
inline constexpr std::uint8_t VIDEO_TRACK = 1;
inline constexpr std::uint8_t AUDIO_TRACK = 2;

// The step of the output that failed.
enum class RecordingOutputErrorKind : std::uint8_t {
  Create,              // the partial file could not be created ("Cannot create recording: {}")
  Write,               // writing, syncing or closing the file failed
  Rename,              // the finished file could not take its final name
  InvalidVideoConfig,  // parameter sets out of range ("Invalid H.264 configuration")
  InterleaveFull,      // INTERLEAVE_LIMIT packets were already waiting
  LatePacket,          // a packet older than the last one written
  Encoder,             // the video encoder failed to drain its last frames
  NoVideo,             // a take that expected video ended before its first key frame
};

struct RecordingOutputError {
  RecordingOutputErrorKind kind = RecordingOutputErrorKind::Write;
  std::string message;
  friend bool operator==(const RecordingOutputError&, const RecordingOutputError&) = default;
};

// The file-name stem of a recording called `name` (UTF-8).
std::string recording_stem(std::string_view name);
// "<folder>/<stem>-<unix_ns>.mkv".
std::filesystem::path final_recording_path(const std::filesystem::path& folder, std::string_view name,
                                           UnixNanos unix_ns);
// The same path with the extension "mkv.partial".
std::filesystem::path partial_recording_path(const std::filesystem::path& final_path);

// The user's Downloads folder: XDG_DOWNLOAD_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), "$HOME" expanded,
// otherwise ~/Downloads. Created when missing. Absent when HOME is unset or
// the folder cannot be made.
std::optional<std::filesystem::path> downloads_folder();

// The H.264 decoder configuration record (avcC) from one SPS and one PPS, or
// an error ("Invalid H.264 configuration", InvalidVideoConfig) when their
// sizes are out of range.
base::Result<Bytes, RecordingOutputError> avc_configuration(const Bytes& sps, const Bytes& pps);
// The NAL units of an Annex B access unit (3- and 4-byte start codes; bytes
// before the first start code and empty units skipped).
std::vector<std::span<const std::uint8_t>> annexb_units(std::span<const std::uint8_t> access_unit);

class RecordingOutput {
 public:
  // Creates the partial file (exclusively) and the writer with its one audio
  // track ("Call audio", mono, 48 kHz, track 2). Without video the header is
  // written at once.
  // Errors: "Cannot create recording: {}" (Create), "Cannot write
  // recording: {}" (Write).
  static base::Result<std::unique_ptr<RecordingOutput>, RecordingOutputError> create(
      std::filesystem::path partial_path, bool video_expected);
  ~RecordingOutput();
  RecordingOutput(const RecordingOutput&) = delete;
  RecordingOutput& operator=(const RecordingOutput&) = delete;

  // Errors: InterleaveFull, LatePacket.
  base::Result<void, RecordingOutputError> push_packet(std::int64_t timestamp, PacketKind kind, Bytes data);
  // Errors: Write.
  base::Result<void, RecordingOutputError> flush_interleaved(std::uint64_t up_to);
  // Errors: InvalidVideoConfig, Write (the header), those of `push_packet`.
  base::Result<void, RecordingOutputError> write_video_packet(const codec::video::EncodedVideoFrame& packet);

  // The video encoder the worker opened on the first frame, with its size.
  void set_video_encoder(std::unique_ptr<codec::video::VideoEncoder> encoder, std::uint32_t width,
                         std::uint32_t height);
  codec::video::VideoEncoder* video_encoder() const { return video_encoder_.get(); }
  std::uint32_t video_width() const { return video_width_; }
  std::uint32_t video_height() const { return video_height_; }

  // Runs the finishing sequence and moves the file to `final_path`. On
  // failure the partial file is removed. `stop_time_ms` is the worker's stop
  // time; the Duration is max(stop time, largest block timestamp). Errors:
  // Encoder, NoVideo, Write, Rename ("Cannot finish recording file: {}"),
  // and those of `write_video_packet`.
  base::Result<void, RecordingOutputError> finish(double stop_time_ms, const std::filesystem::path& final_path);
  // Closes and removes the partial file (a take that ended before it could
  // be finished).
  void abandon();

  std::uint64_t bytes_written() const { return bytes_written_; }
  bool header_written() const { return header_written_; }
  std::size_t waiting_packets() const { return interleave_.size(); }
  const mkv::MkvWriter& writer() const { return writer_; }
  const std::filesystem::path& partial_path() const { return partial_path_; }

 private:
  RecordingOutput(int fd, std::filesystem::path partial_path);
  base::Result<void, RecordingOutputError> write_header_now();
  void close_file();

  mkv::MkvWriter writer_;
  std::vector<PendingPacket> interleave_;
  std::unique_ptr<codec::video::VideoEncoder> video_encoder_;
  std::uint32_t video_width_ = 0;
  std::uint32_t video_height_ = 0;
  std::optional<Bytes> last_sps_;
  std::optional<Bytes> last_pps_;
  int fd_ = -1;
  std::filesystem::path partial_path_;
  std::uint64_t duration_file_offset_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t last_written_timestamp_ = 0;
  bool header_written_ = false;
};

}  // namespace vorla_framework::media::runtime::record::native::output
