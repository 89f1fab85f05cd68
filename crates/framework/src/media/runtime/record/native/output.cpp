/*
 * Writes a call recording as an MKV file under a partial name and gives it the final name only
 * once it is complete. Audio and video packets enter through push_packet and wait in one
 * interleave buffer, from which flush_interleaved writes them in timestamp order. No block goes
 * out before the header, which for a take with video waits for a keyframe and its parameter sets.
 * A take begins with create and ends with finish or abandon; a failure inside finish removes the
 * partial file, while packet and flush errors are left to the caller. The free functions supply
 * file names, the download folder and H.264 repackaging.
 */
#include "vorla_framework/media/runtime/record/native/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <system_error>

#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

namespace vorla_framework::media::runtime::record::native::output {
namespace {

// Room beyond 64 bits for scaling a pts and for comparing signed with unsigned timestamps without
// wrapping.
__extension__ typedef __int128 I128;

std::string errno_text(int err) { return std::strerror(err); }

using Kind = RecordingOutputErrorKind;

RecordingOutputError failure(Kind kind, std::string message) { return {kind, std::move(message)}; }

// The MKV writer's failure to put its bytes in the file.
base::Result<void, RecordingOutputError> written(base::Result<void, std::string> r) {
  if (!r) return base::Err{failure(Kind::Write, std::move(r).error())};
  return base::ok;
}

// Collects digits from the lowest up and then reverses them: 120 gives "021", then "120". Zero
// needs its own return, since the loop would leave an empty string.
std::string u128_decimal(UnixNanos v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// One UTF-8 character's byte length at `s[i]` (1 for stray bytes, so a
// malformed name still yields one underscore per byte run).
std::size_t utf8_char_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (b >= 0xF0) {
    n = 4;
  } else if (b >= 0xE0) {
    n = 3;
  } else if (b >= 0xC0) {
    n = 2;
  }
  // A character cut off by the end of the name is clamped to the bytes that remain, so the loop
  // below stays inside the view.
  n = std::min(n, s.size() - i);
  for (std::size_t k = 1; k < n; ++k) {
    // A byte that does not continue the character ends it early: E2 28 yields 1, and the 28 is
    // then read as a character of its own.
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return k;
  }
  return n;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file, "$HOME" expanded.
std::optional<std::filesystem::path> xdg_download_dir(const std::filesystem::path& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(start);
    constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=";
    if (!rest.starts_with(KEY)) continue;
    rest.remove_prefix(KEY.size());
    if (rest.size() < 2 || rest.front() != '"') continue;
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(rest.substr(1, close - 1));
    if (value.starts_with("$HOME")) {
      // Only the five characters of $HOME are replaced: with home /home/u, "$HOME/Saved" becomes
      // /home/u/Saved.
      value = home + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;  // only absolute or $HOME-relative values are valid
    }
    // A value equal to $HOME means "disabled" for the folder.
    if (std::filesystem::path(value).lexically_normal() == std::filesystem::path(home).lexically_normal()) continue;
    // The scan goes on, so a later valid line replaces an earlier one, while a skipped line leaves
    // the earlier value standing.
    found = value;
  }
  return found;
}

}  // namespace

// Keeps ASCII letters, digits and hyphens and turns every other character into one underscore,
// however many bytes it has: "Zoé's call" becomes "Zo__s_call". Each character adds one byte, so
// the stem holds at most STEM_MAX_CHARS bytes and contains no path separator. An empty name gives
// an empty stem.
std::string recording_stem(std::string_view name) {
  std::string stem;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < STEM_MAX_CHARS; ++chars) {
    const char c = name[i];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    stem.push_back(keep ? c : '_');
    i += utf8_char_len(name, i);
  }
  return stem;
}

std::filesystem::path final_recording_path(const std::filesystem::path& folder, std::string_view name,
                                           UnixNanos unix_ns) {
  return folder / fmt::format("{}-{}.mkv", recording_stem(name), u128_decimal(unix_ns));
}

// "a-5.mkv" becomes "a-5.mkv.partial". Both names share a folder, which lets finish move the file
// into place with a plain rename.
std::filesystem::path partial_recording_path(const std::filesystem::path& final_path) {
  auto p = final_path;
  p.replace_extension("mkv.partial");
  return p;
}

// Needs a non-empty HOME, and ignores an XDG_CONFIG_HOME that is not absolute. The result of
// creating the folder is not read; the directory test after it decides, so an existing folder
// passes and a path that could not be made gives nullopt.
std::optional<std::filesystem::path> downloads_folder() {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == '\0') return std::nullopt;
  const std::string home = home_env;
  const char* config_env = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path config =
      (config_env != nullptr && *config_env == '/') ? std::filesystem::path(config_env)
                                                    : std::filesystem::path(home) / ".config";
  auto folder = xdg_download_dir(config / "user-dirs.dirs", home).value_or(std::filesystem::path(home) / "Downloads");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// The spans point into `au` and are valid only as long as its bytes are. Empty units are skipped,
// which is why write_video_packet can read the first byte of each unit unchecked.
std::vector<std::span<const std::uint8_t>> annexb_units(std::span<const std::uint8_t> au) {
  std::vector<std::span<const std::uint8_t>> units;
  codec::video::AnnexBSplitter split(au, codec::video::EmptyUnit::Skipped);
  while (const auto unit = split.next()) units.push_back(*unit);
  return units;
}

base::Result<Bytes, RecordingOutputError> avc_configuration(const Bytes& sps, const Bytes& pps) {
  // Bytes 1 to 3 of the SPS are copied into the record, and both lengths are stored in 16 bits;
  // these bounds keep those reads and casts exact.
  if (sps.size() < 4 || sps.size() > 65535 || pps.size() > 65535) {
    return base::Err{failure(Kind::InvalidVideoConfig, "Invalid H.264 configuration")};
  }
  // The low two bits of 0xFF declare four-byte unit lengths, which must match the prefixes
  // write_video_packet writes. 0xE1 announces one SPS. A 300-byte SPS then gets the length bytes
  // 01 2C.
  Bytes rec{0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  rec.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  rec.push_back(static_cast<std::uint8_t>(sps.size() & 0xFF));
  rec.insert(rec.end(), sps.begin(), sps.end());
  rec.push_back(0x01);
  rec.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
  rec.push_back(static_cast<std::uint8_t>(pps.size() & 0xFF));
  rec.insert(rec.end(), pps.begin(), pps.end());
  return rec;
}

RecordingOutput::RecordingOutput(int fd, std::filesystem::path partial_path)
    : fd_(fd), partial_path_(std::move(partial_path)) {
  interleave_.reserve(INTERLEAVE_LIMIT);
}

RecordingOutput::~RecordingOutput() { close_file(); }

// Resetting fd_ makes repeated calls harmless: abandon closes the file and the destructor calls
// this again. Closing does not remove the partial file.
void RecordingOutput::close_file() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

base::Result<std::unique_ptr<RecordingOutput>, RecordingOutputError> RecordingOutput::create(
    std::filesystem::path partial_path, bool video_expected) {
  // O_EXCL makes an existing file of this name a Create error instead of overwriting it.
  const int fd = ::open(partial_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return base::Err{failure(Kind::Create, fmt::format("Cannot create recording: {}", errno_text(errno)))};
  std::unique_ptr<RecordingOutput> out(new RecordingOutput(fd, std::move(partial_path)));
  out->writer_.add_audio_track("Call audio", 1, 48000, std::nullopt, true);
  // An audio-only file can have its header at once. With video the header must wait, because it
  // carries the H.264 configuration and the frame size.
  if (!video_expected) {
    if (auto r = out->write_header_now(); !r) {
      out->abandon();
      return base::Err{std::move(r).error()};
    }
  }
  return out;
}

// Must run once, before any block is written, and after set_video when the take has video. The
// saved offset is where finish later writes the real duration.
base::Result<void, RecordingOutputError> RecordingOutput::write_header_now() {
  writer_.write_header();
  // The header is the first bytes of the file, so its offset in pending is
  // its offset in the file.
  duration_file_offset_ = writer_.duration_offset();
  header_written_ = true;
  return written(writer_.write_out(fd_, bytes_written_));
}

base::Result<void, RecordingOutputError> RecordingOutput::push_packet(std::int64_t timestamp, PacketKind kind,
                                                                      Bytes data) {
  // Until the header exists flush_interleaved writes nothing, so audio piles up here while the
  // first usable keyframe is awaited. A full buffer is an error; no packet is silently dropped.
  if (interleave_.size() >= INTERLEAVE_LIMIT) {
    return base::Err{failure(Kind::InterleaveFull, "Recording encoder startup/interleave buffer filled")};
  }
  // Blocks already written cannot be reordered. After a block at 33 is written, a packet at 20 is
  // refused and another at 33 is still accepted.
  if (static_cast<I128>(timestamp) < static_cast<I128>(last_written_timestamp_)) {
    return base::Err{failure(Kind::LatePacket, "Recording encoder delivered a packet outside the interleave window")};
  }
  interleave_.push_back(PendingPacket{timestamp, kind, std::move(data)});
  return base::ok;
}

base::Result<void, RecordingOutputError> RecordingOutput::flush_interleaved(std::uint64_t up_to) {
  if (!header_written_) return base::ok;
  // The stable sort keeps packets with equal timestamps in arrival order. With 0, 40, 20 and 33
  // waiting and up_to at 33, the blocks 0, 20 and 33 are written and 40 stays for a later call.
  std::stable_sort(interleave_.begin(), interleave_.end(),
                   [](const PendingPacket& a, const PendingPacket& b) { return a.timestamp < b.timestamp; });
  std::size_t n = 0;
  for (; n < interleave_.size(); ++n) {
    const auto& p = interleave_[n];
    const std::uint64_t ts = p.timestamp < 0 ? 0 : static_cast<std::uint64_t>(p.timestamp);
    if (ts > up_to) break;
    if (p.kind == PacketKind::Audio) {
      writer_.write_block(AUDIO_TRACK, ts, true, p.data, false);
    } else {
      const bool key = p.kind == PacketKind::VideoKey;
      writer_.write_block(VIDEO_TRACK, ts, key, p.data, key);
    }
    last_written_timestamp_ = ts;
  }
  interleave_.erase(interleave_.begin(), interleave_.begin() + static_cast<std::ptrdiff_t>(n));
  return written(writer_.write_out(fd_, bytes_written_));
}

// Turns start-code units into length-prefixed ones and remembers the newest SPS and PPS on the
// way. The parameter sets stay in the sample as well. Once the header is written, a newer set no
// longer changes the configuration stored there.
base::Result<void, RecordingOutputError> RecordingOutput::write_video_packet(
    const codec::video::EncodedVideoFrame& packet) {
  Bytes sample;
  sample.reserve(packet.bytes().size() + 16);
  for (const auto unit : annexb_units(packet.bytes())) {
    const std::uint8_t type = unit[0] & 0x1F;
    if (type == 7) last_sps_ = Bytes(unit.begin(), unit.end());
    if (type == 8) last_pps_ = Bytes(unit.begin(), unit.end());
    const auto len = static_cast<std::uint32_t>(unit.size());
    // Big-endian length: a unit of 300 bytes is preceded by 00 00 01 2C.
    for (int s = 24; s >= 0; s -= 8) sample.push_back(static_cast<std::uint8_t>(len >> s));
    sample.insert(sample.end(), unit.begin(), unit.end());
  }
  if (!header_written_) {
    if (!packet.is_keyframe || !last_sps_ || !last_pps_) return base::ok;  // not usable yet: dropped
    auto config = avc_configuration(*last_sps_, *last_pps_);
    if (!config) return base::Err{std::move(config).error()};
    writer_.set_video(video_width_, video_height_, std::move(*config));
    if (auto r = write_header_now(); !r) return r;
  }
  std::int64_t timestamp = 0;
  if (packet.time_base_den != 0) {
    // A pts of 90000 in a 1/90000 time base gives 1000 ms; in the recorder's 1/1000 base the value
    // is unchanged. A zero denominator, a negative pts or a result below 1 leaves the timestamp at
    // 0, and a huge one is capped.
    const I128 ms = static_cast<I128>(packet.pts) * packet.time_base_num * 1000 / packet.time_base_den;
    if (ms >= 1) {
      timestamp = ms > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                                 : static_cast<std::int64_t>(ms);
    }
  }
  return push_packet(timestamp, packet.is_keyframe ? PacketKind::VideoKey : PacketKind::VideoDelta,
                     std::move(sample));
}

// Must come before the first packet is written, since the header takes its frame size from these
// fields.
void RecordingOutput::set_video_encoder(std::unique_ptr<codec::video::VideoEncoder> encoder, std::uint32_t width,
                                        std::uint32_t height) {
  video_encoder_ = std::move(encoder);
  video_width_ = width;
  video_height_ = height;
}

// The order matters: drained packets may still write the header, the flush fixes the largest block
// timestamp, and the duration depends on that. Data is synced and closed before the rename, so the
// final name never shows a half-written recording.
base::Result<void, RecordingOutputError> RecordingOutput::finish(double stop_time_ms,
                                                                 const std::filesystem::path& final_path) {
  auto fail = [this](RecordingOutputError error) -> base::Result<void, RecordingOutputError> {
    abandon();
    return base::Err{std::move(error)};
  };
  if (video_encoder_) {
    // The encoder still holds its last frames; they belong in the file.
    auto held = video_encoder_->drain();
    if (!held) return fail(failure(Kind::Encoder, to_string(held.error())));
    for (const auto& packet : *held) {
      if (auto r = write_video_packet(packet); !r) return fail(std::move(r).error());
    }
  }
  if (!header_written_) {
    return fail(failure(Kind::NoVideo, "Recording ended without a video frame; no playable video was saved"));
  }
  if (auto r = flush_interleaved(std::numeric_limits<std::uint64_t>::max()); !r) return fail(std::move(r).error());

  const double stop = std::isnan(stop_time_ms) ? 0.0 : stop_time_ms;
  // The duration covers whichever ends later: a stop at 4990 ms with a last block at 5000 gives
  // 5000. NaN was replaced above because std::max would return it from the first place.
  const double duration = std::max(stop, static_cast<double>(writer_.largest_block_timestamp()));
  const auto bits = std::bit_cast<std::uint64_t>(duration);
  std::uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
  std::size_t done = 0;
  while (done < 8) {
    // The bytes are the double in big-endian order; 5000.0 is 40 B3 88 and five zero bytes. The
    // loop resumes after short writes and interrupted calls.
    const ssize_t n = ::pwrite(fd_, be + done, 8 - done, static_cast<off_t>(duration_file_offset_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(failure(Kind::Write, n < 0 ? errno_text(errno) : std::string("failed to write whole buffer")));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd_) != 0) return fail(failure(Kind::Write, errno_text(errno)));
  // The member is cleared before closing, so the abandon that follows a failed close or rename
  // does not close the same number twice.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(failure(Kind::Write, errno_text(errno)));
  if (::rename(partial_path_.c_str(), final_path.c_str()) != 0) {
    return fail(failure(Kind::Rename, fmt::format("Cannot finish recording file: {}", errno_text(errno))));
  }
  return base::ok;
}

// Closes and deletes the partial file. The unlink result is ignored, so a second call does no
// harm.
void RecordingOutput::abandon() {
  close_file();
  ::unlink(partial_path_.c_str());
}

}  // namespace vorla_framework::media::runtime::record::native::output
