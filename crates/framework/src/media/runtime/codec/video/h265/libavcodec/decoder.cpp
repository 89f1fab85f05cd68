/*
 * Decodes HEVC packets through a decoder session that is opened lazily. Each packet is split into
 * units and rebuilt as one access unit, while its parameter sets are copied into members that
 * outlive the packet. The session opens once a VPS, an SPS and a PPS have been seen, in one packet
 * or over several, and takes its picture size from the stored SPS. After that, packets go straight
 * to the session, which returns the finished frames.
 */
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"

#include "base/log.hpp"
#include "media/runtime/codec/video/decoder_session.hpp"

namespace vorla_framework::media::runtime::codec::video::h265::libavcodec::decoder {

namespace {
using Vec = std::vector<std::uint8_t>;
}  // namespace

HevcDecoder::HevcDecoder(VideoDecoderConfig config)
    : config_(std::move(config)), session_(std::make_unique<detail::DecoderSession>(detail::hevc_decoder_traits())) {}

HevcDecoder::~HevcDecoder() = default;

bool HevcDecoder::is_hardware_accelerated() const { return session_->hardware(); }

base::Result<std::vector<VideoFrame>, MediaError> HevcDecoder::decode(const EncodedVideoFrame& packet) {
  const auto data = packet.bytes();
  if (data.empty()) return std::vector<VideoFrame>{};
  Vec au;
  au.reserve(data.size() + 16);
  // These are views into the packet; when a type occurs more than once, the last unit wins.
  std::optional<Bytes> packet_vps, packet_sps, packet_pps;
  for (const auto unit : bitstream::annexb_nal_units(data)) {
    if (unit.size() < 2) continue;
    // In HEVC, types 32, 33 and 34 are VPS, SPS and PPS. They also stay in the access unit, so the
    // session sees mid-stream changes.
    const auto type = bitstream::nal_type(unit);
    if (type == 32) packet_vps = unit;
    if (type == 33) packet_sps = unit;
    if (type == 34) packet_pps = unit;
    detail::append_unit(au, unit);
  }
  if (packet_sps) {
    if (auto info = bitstream::parse_sps(*packet_sps)) {
      // This check comes before anything is stored, so a refused size leaves the previous
      // parameter sets in place. An SPS that does not parse is still stored, and is reported when
      // a session has to be opened from it.
      if (!picture_size_allowed(info->width, info->height)) {
        return base::Err{detail::picture_size_error(info->width, info->height)};
      }
      sps_info_ = *info;
      // Pictures still held by the transform have the old size: the
      // transform's stream change, not the parameter set, moves the size.
    }
    sps_.emplace(packet_sps->begin(), packet_sps->end());
  }
  if (packet_pps) pps_.emplace(packet_pps->begin(), packet_pps->end());
  if (packet_vps) vps_.emplace(packet_vps->begin(), packet_vps->end());

  if (!session_->open()) {
    if (!vps_) return base::Err{MediaError::decoder("No VPS available — need keyframe to initialize decoder")};
    if (!sps_) return base::Err{MediaError::decoder("No SPS available — need keyframe to initialize decoder")};
    if (!pps_) return base::Err{MediaError::decoder("No PPS available — need keyframe to initialize decoder")};
    session_->close();
    if (auto r = session_->start_media(); !r) return base::Err{std::move(r).error()};
    const auto info = bitstream::parse_sps(*sps_);
    if (!info) return base::Err{MediaError::decoder("Failed to parse HEVC SPS — corrupt or unsupported stream")};
    if (!picture_size_allowed(info->width, info->height)) {
      return base::Err{detail::picture_size_error(info->width, info->height)};
    }
    auto& log = detail::hevc_decoder_traits().log();
    log.info("HEVC decoder SPS parsed: {}x{}", info->width, info->height);
    if (auto r = session_->create(config_, info->width, info->height); !r) return base::Err{std::move(r).error()};
    sps_info_ = *info;
    log.info("HEVC decoder session created: hw={}, output={}, VPS={} bytes, SPS={} bytes, PPS={} bytes",
             session_->hardware(), input::to_string(session_->picture().produced), vps_->size(), sps_->size(),
             pps_->size());
    // If the packet lacks even one of the three sets, all three stored ones go in front, since the
    // new session has seen none of them yet.
    if (!packet_vps || !packet_sps || !packet_pps) detail::prepend_parameter_sets(au, {&*vps_, &*sps_, &*pps_});
  }
  if (au.empty()) return std::vector<VideoFrame>{};
  return session_->feed(au, packet, config_);
}

base::Result<std::vector<VideoFrame>, MediaError> HevcDecoder::flush() {
  if (!session_->open()) return std::vector<VideoFrame>{};
  session_->send_drain();
  auto frames = session_->collect(config_);
  // A collect error at this point is dropped and becomes an empty list, so flushing does not fail.
  if (!frames) return std::vector<VideoFrame>{};
  return frames;
}

base::Result<void, MediaError> HevcDecoder::reset() {
  // Only the session closes. The stored parameter sets remain, so the next packet can reopen it
  // without carrying its own.
  session_->close();
  return base::ok;
}

}  // namespace vorla_framework::media::runtime::codec::video::h265::libavcodec::decoder
