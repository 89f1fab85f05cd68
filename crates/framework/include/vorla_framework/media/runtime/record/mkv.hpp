#pragma once
// The Matroska writer of call recordings: EBML header, a Segment of unknown
// size, Info with a Duration patched when the take ends, Tracks, and clusters
// of SimpleBlocks. Written by hand; no container library.
//
// Everything is appended to one in-memory buffer (`pending`, reserved at
// 1 MiB); the owner decides when blocks are written and hands the buffer to
// the file with `write_out`, which is the only step that can fail. Clusters
// are opened with an unknown size and closed by patching their 8-byte size
// field in memory, so a cluster never spans two write-outs.
//
// Track numbers are fixed by position: the video track (present when video
// codec private data is set) is 1, audio track i is i + 2. Every TrackUID
// equals its TrackNumber. No Cues, SeekHead, Void or Tags are ever written.
//
// Thread: one owner (the recording worker).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vorla_framework::media::runtime::record::mkv {

using Bytes = std::vector<std::uint8_t>;

// Appends one complete element (ID without leading zero bytes, the shortest
// EBML size that is not all ones, the payload) to `buffer`.
void write_ebml_element(Bytes& buffer, std::uint32_t id, std::span<const std::uint8_t> data);
// The same element ID and size encodings, exposed for the writer's tests.
void append_element_id(Bytes& buffer, std::uint32_t id);
void append_element_size(Bytes& buffer, std::uint64_t size);

struct MkvAudioTrack {
  std::string name;
  std::optional<Bytes> codec_private;  // absent: the writer builds an OpusHead
  std::uint32_t sample_rate = 48000;
  std::uint8_t default_flag = 1;
  std::uint8_t channels = 1;
};

class MkvWriter {
 public:
  static constexpr std::size_t PENDING_RESERVE = 1 << 20;

  MkvWriter();

  // Adds an audio track before `write_header`; returns its index (0 first).
  std::uint64_t add_audio_track(std::string name, std::uint8_t channels, std::uint32_t sample_rate,
                                std::optional<Bytes> codec_private, bool default_track);
  // Sets the video track's configuration record and frame size; without it
  // the file has no video track.
  void set_video(std::uint32_t width, std::uint32_t height, Bytes codec_private);

  // Appends the EBML header, the Segment start, Info and Tracks; records the
  // position of the Duration value. Called once, before the first block.
  void write_header();
  // Appends one SimpleBlock, opening a new cluster first when forced, when
  // none is open or when the block lies 1000 ms or more after the cluster's
  // timestamp.
  void write_block(std::uint8_t track, std::uint64_t timestamp, bool key_frame, std::span<const std::uint8_t> data,
                   bool force_new_cluster);
  void close_cluster();
  // Closes the open cluster and writes all pending bytes to `fd` (interrupted
  // writes retried, partial writes continued). Adds the count to
  // `bytes_written` on success. Pending is emptied either way.
  // Error: "Cannot write recording: {}" with the system's text.
  base::Result<void, std::string> write_out(int fd, std::uint64_t& bytes_written);

  const Bytes& pending() const { return pending_; }
  std::uint64_t duration_offset() const { return duration_offset_; }
  std::uint64_t largest_block_timestamp() const { return largest_block_timestamp_; }
  bool has_video() const { return video_codec_private_.has_value(); }

 private:
  Bytes pending_;
  std::vector<MkvAudioTrack> audio_tracks_;
  bool cluster_open_ = false;
  std::uint64_t cluster_timestamp_ = 0;
  std::uint32_t video_width_ = 0;
  std::uint32_t video_height_ = 0;
  std::optional<Bytes> video_codec_private_;
  std::uint64_t duration_offset_ = 0;
  std::uint64_t cluster_size_offset_ = 0;
  std::uint64_t largest_block_timestamp_ = 0;
};

}  // namespace vorla_framework::media::runtime::record::mkv
