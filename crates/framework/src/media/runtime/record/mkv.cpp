/*
 * Builds a Matroska stream in memory and writes it to a file descriptor in batches. Tracks are
 * declared first, then write_header describes them, then write_block adds packets grouped into
 * clusters of under a second. Everything collects in pending_ until write_out closes the open
 * cluster and empties the buffer. Elements with children are built in a separate buffer first,
 * because their size stands before their content; the segment and open clusters instead start with
 * an unknown size.
 */
#include "vorla_framework/media/runtime/record/mkv.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace vorla_framework::media::runtime::record::mkv {
namespace {

// The IDs include their own length bits, so append_element_id writes them as they stand: 0x4286
// becomes the two bytes 42 86.
constexpr std::uint32_t EBML = 0x1A45DFA3;
constexpr std::uint32_t EBML_VERSION = 0x4286;
constexpr std::uint32_t EBML_READ_VERSION = 0x42F7;
constexpr std::uint32_t EBML_MAX_ID_LENGTH = 0x42F2;
constexpr std::uint32_t EBML_MAX_SIZE_LENGTH = 0x42F3;
constexpr std::uint32_t DOC_TYPE = 0x4282;
constexpr std::uint32_t DOC_TYPE_VERSION = 0x4287;
constexpr std::uint32_t DOC_TYPE_READ_VERSION = 0x4285;
constexpr std::uint32_t SEGMENT = 0x18538067;
constexpr std::uint32_t INFO = 0x1549A966;
constexpr std::uint32_t TIMESTAMP_SCALE = 0x2AD7B1;
constexpr std::uint32_t MUXING_APP = 0x4D80;
constexpr std::uint32_t WRITING_APP = 0x5741;
constexpr std::uint32_t DURATION = 0x4489;
constexpr std::uint32_t TRACKS = 0x1654AE6B;
constexpr std::uint32_t TRACK_ENTRY = 0xAE;
constexpr std::uint32_t TRACK_NUMBER = 0xD7;
constexpr std::uint32_t TRACK_UID = 0x73C5;
constexpr std::uint32_t TRACK_TYPE = 0x83;
constexpr std::uint32_t FLAG_DEFAULT = 0x88;
constexpr std::uint32_t NAME = 0x536E;
constexpr std::uint32_t CODEC_ID = 0x86;
constexpr std::uint32_t CODEC_PRIVATE = 0x63A2;
constexpr std::uint32_t VIDEO = 0xE0;
constexpr std::uint32_t PIXEL_WIDTH = 0xB0;
constexpr std::uint32_t PIXEL_HEIGHT = 0xBA;
constexpr std::uint32_t AUDIO = 0xE1;
constexpr std::uint32_t SAMPLING_FREQUENCY = 0xB5;
constexpr std::uint32_t CHANNELS = 0x9F;
constexpr std::uint32_t CLUSTER = 0x1F43B675;
constexpr std::uint32_t CLUSTER_TIMESTAMP = 0xE7;
constexpr std::uint32_t SIMPLE_BLOCK = 0xA3;

// An eight-byte size with all value bits set, meaning unknown. The segment keeps it; a cluster's
// is overwritten in place by close_cluster, which therefore has to use the same width.
constexpr std::uint8_t UNKNOWN_SIZE[8] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Samples at 48 kHz that a decoder drops at the start, here 6.5 ms.
constexpr std::uint16_t OPUS_PRE_SKIP = 312;
constexpr char APP_NAME[] = "vorla";

std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the value big-endian in as few bytes as it needs: 1000 takes the two bytes 03 E8, and 0
// still takes one. Stopping at n = 8 also avoids a shift by 64 bits, which is undefined.
void put_uint(Bytes& buf, std::uint32_t id, std::uint64_t value) {
  std::uint8_t bytes[8];
  int n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
  write_ebml_element(buf, id, {bytes, static_cast<std::size_t>(n)});
}

// Always eight bytes, a width that write_header counts on to find the duration.
void put_float(Bytes& buf, std::uint32_t id, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
  write_ebml_element(buf, id, bytes);
}

void put_text(Bytes& buf, std::uint32_t id, std::string_view text) { write_ebml_element(buf, id, text_bytes(text)); }

// The 19-byte Opus identification header for a track without codec private.
Bytes opus_head(std::uint8_t channels, std::uint32_t sample_rate) {
  Bytes head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  // The header's numbers are little-endian, unlike the rest of the container: 312 is stored as 38
  // 01.
  head.push_back(static_cast<std::uint8_t>(OPUS_PRE_SKIP & 0xFF));
  head.push_back(static_cast<std::uint8_t>(OPUS_PRE_SKIP >> 8));
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(sample_rate >> (8 * i)));
  head.insert(head.end(), {0, 0, 0});  // output gain 0, mapping family 0
  return head;
}

}  // namespace

void append_element_id(Bytes& buffer, std::uint32_t id) {
  int width = 1;
  if ((id & 0x1F000000u) != 0) {
    width = 4;
  } else if ((id & 0x00FF0000u) != 0) {
    width = 3;
  } else if ((id & 0x0000FF00u) != 0) {
    width = 2;
  }
  for (int i = width - 1; i >= 0; --i) buffer.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
}

void append_element_size(Bytes& buffer, std::uint64_t size) {
  // The shortest width whose value bits are not all ones (all ones is the
  // reserved "unknown size" pattern).
  int width = 8;
  for (int w = 1; w < 8; ++w) {
    if (size < (std::uint64_t{1} << (7 * w)) - 1) {
      width = w;
      break;
    }
  }
  // The bit just above the value bits tells the reader the width. A size of 126 becomes FE; 127
  // would be all ones in one byte, so it takes two, 40 7F. Sizes must stay below 2^56 - 1.
  const std::uint64_t coded = size | (std::uint64_t{1} << (7 * width));
  for (int i = width - 1; i >= 0; --i) buffer.push_back(static_cast<std::uint8_t>(coded >> (8 * i)));
}

// The data must not point into buffer itself, which may reallocate as it grows.
void write_ebml_element(Bytes& buffer, std::uint32_t id, std::span<const std::uint8_t> data) {
  append_element_id(buffer, id);
  append_element_size(buffer, data.size());
  buffer.insert(buffer.end(), data.begin(), data.end());
}

MkvWriter::MkvWriter() { pending_.reserve(PENDING_RESERVE); }

// Returns a zero-based index, not the number used in the file: write_header numbers audio tracks
// from 2, so index 0 is track 2. Tracks added after the header are not described in it.
std::uint64_t MkvWriter::add_audio_track(std::string name, std::uint8_t channels, std::uint32_t sample_rate,
                                         std::optional<Bytes> codec_private, bool default_track) {
  audio_tracks_.push_back(MkvAudioTrack{std::move(name), std::move(codec_private), sample_rate,
                                        static_cast<std::uint8_t>(default_track ? 1 : 0), channels});
  return audio_tracks_.size() - 1;
}

// Having codec private data, even empty, is what makes write_header emit a video track.
void MkvWriter::set_video(std::uint32_t width, std::uint32_t height, Bytes codec_private) {
  video_width_ = width;
  video_height_ = height;
  video_codec_private_ = std::move(codec_private);
}

// Call once, after the tracks are set and before the first block, with nothing else in pending_.
void MkvWriter::write_header() {
  Bytes scratch;
  put_uint(scratch, EBML_VERSION, 1);
  put_uint(scratch, EBML_READ_VERSION, 1);
  put_uint(scratch, EBML_MAX_ID_LENGTH, 4);
  put_uint(scratch, EBML_MAX_SIZE_LENGTH, 8);
  put_text(scratch, DOC_TYPE, "matroska");
  put_uint(scratch, DOC_TYPE_VERSION, 4);
  put_uint(scratch, DOC_TYPE_READ_VERSION, 2);
  write_ebml_element(pending_, EBML, scratch);

  append_element_id(pending_, SEGMENT);
  pending_.insert(pending_.end(), std::begin(UNKNOWN_SIZE), std::end(UNKNOWN_SIZE));

  scratch.clear();
  put_uint(scratch, TIMESTAMP_SCALE, 1'000'000);  // block timestamps count milliseconds
  put_text(scratch, MUXING_APP, APP_NAME);
  put_text(scratch, WRITING_APP, APP_NAME);
  put_float(scratch, DURATION, 0.0);
  // The duration is the last child of INFO and its value takes eight bytes, so it starts eight
  // before the end.
  const std::size_t duration_in_scratch = scratch.size() - 8;
  write_ebml_element(pending_, INFO, scratch);
  // The INFO content ends pending_, so its start is the total less its length. With 40 bytes of
  // content and 100 in pending_, the duration lies at 60 + 32 = 92. This is also its file offset
  // if the header opens the file.
  duration_offset_ = pending_.size() - scratch.size() + duration_in_scratch;

  Bytes tracks;
  Bytes entry;
  Bytes inner;
  if (video_codec_private_) {
    put_uint(entry, TRACK_NUMBER, 1);
    put_uint(entry, TRACK_UID, 1);
    put_uint(entry, TRACK_TYPE, 1);
    put_text(entry, CODEC_ID, "V_MPEG4/ISO/AVC");
    write_ebml_element(entry, CODEC_PRIVATE, *video_codec_private_);
    put_uint(inner, PIXEL_WIDTH, video_width_);
    put_uint(inner, PIXEL_HEIGHT, video_height_);
    write_ebml_element(entry, VIDEO, inner);
    write_ebml_element(tracks, TRACK_ENTRY, entry);
  }
  for (std::size_t i = 0; i < audio_tracks_.size(); ++i) {
    const auto& track = audio_tracks_[i];
    // Number 1 stays reserved for video even when there is none.
    const std::uint64_t number = i + 2;
    entry.clear();
    inner.clear();
    put_uint(entry, TRACK_NUMBER, number);
    put_uint(entry, TRACK_UID, number);
    put_uint(entry, TRACK_TYPE, 2);
    // Written even when 0, because a reader takes a missing flag as 1.
    const std::uint8_t flag = track.default_flag;
    write_ebml_element(entry, FLAG_DEFAULT, {&flag, 1});
    put_text(entry, NAME, track.name);
    put_text(entry, CODEC_ID, "A_OPUS");
    if (track.codec_private) {
      write_ebml_element(entry, CODEC_PRIVATE, *track.codec_private);
    } else {
      write_ebml_element(entry, CODEC_PRIVATE, opus_head(track.channels, track.sample_rate));
    }
    put_float(inner, SAMPLING_FREQUENCY, static_cast<double>(track.sample_rate));
    put_uint(inner, CHANNELS, track.channels);
    write_ebml_element(entry, AUDIO, inner);
    write_ebml_element(tracks, TRACK_ENTRY, entry);
  }
  write_ebml_element(pending_, TRACKS, tracks);
}

// Timestamps are in milliseconds, and track is the number from the header, which must fit in seven
// bits.
void MkvWriter::write_block(std::uint8_t track, std::uint64_t timestamp, bool key_frame,
                            std::span<const std::uint8_t> data, bool force_new_cluster) {
  // A block older than its cluster counts as zero here and below, so it is stored at the cluster's
  // own time instead of wrapping.
  const std::uint64_t since_cluster = timestamp > cluster_timestamp_ ? timestamp - cluster_timestamp_ : 0;
  if (force_new_cluster || !cluster_open_ || since_cluster >= 1000) {
    close_cluster();
    append_element_id(pending_, CLUSTER);
    cluster_size_offset_ = pending_.size();
    pending_.insert(pending_.end(), std::begin(UNKNOWN_SIZE), std::end(UNKNOWN_SIZE));
    put_uint(pending_, CLUSTER_TIMESTAMP, timestamp);
    cluster_open_ = true;
    cluster_timestamp_ = timestamp;
  }
  // Blocks store a signed 16-bit offset from their cluster. In a cluster at 5000, a block at 5400
  // stores 400 as 01 90; one at 6000 would have opened a new cluster.
  const std::uint64_t relative =
      std::min<std::uint64_t>(timestamp > cluster_timestamp_ ? timestamp - cluster_timestamp_ : 0, 32767);
  append_element_id(pending_, SIMPLE_BLOCK);
  // The four extra bytes are the track number, the two offset bytes and the flags.
  append_element_size(pending_, 4 + data.size());
  pending_.push_back(static_cast<std::uint8_t>(track | 0x80));
  pending_.push_back(static_cast<std::uint8_t>(relative >> 8));
  pending_.push_back(static_cast<std::uint8_t>(relative & 0xFF));
  pending_.push_back(key_frame ? 0x80 : 0x00);
  pending_.insert(pending_.end(), data.begin(), data.end());
  largest_block_timestamp_ = std::max(largest_block_timestamp_, timestamp);
}

void MkvWriter::close_cluster() {
  if (!cluster_open_) return;
  // Counts the bytes after the size field. A cluster of 300 bytes gets the size 01 00 00 00 00 00
  // 01 2C. This works only while the cluster is still in pending_.
  const std::uint64_t size = pending_.size() - (cluster_size_offset_ + 8);
  pending_[cluster_size_offset_] = 0x01;
  for (int i = 0; i < 7; ++i) {
    pending_[cluster_size_offset_ + 1 + i] = static_cast<std::uint8_t>(size >> (8 * (6 - i)));
  }
  cluster_open_ = false;
}

base::Result<void, std::string> MkvWriter::write_out(int fd, std::uint64_t& bytes_written) {
  // The size can no longer be patched once the bytes are gone, so each batch ends its cluster and
  // the next block starts another.
  close_cluster();
  std::size_t done = 0;
  std::string failure;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      // An interrupted write is repeated, and a short one continues from where it stopped.
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      break;
    }
    if (n == 0) {
      failure = "failed to write whole buffer";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Cleared on failure as well, so a later call does not send this batch again. bytes_written
  // grows only when the whole batch went out.
  pending_.clear();
  if (!failure.empty()) return base::Err{fmt::format("Cannot write recording: {}", failure)};
  bytes_written += done;
  return base::ok;
}

}  // namespace vorla_framework::media::runtime::record::mkv
