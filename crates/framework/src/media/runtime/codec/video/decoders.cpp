#include "vorla_framework/media/runtime/codec/video/decoders.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "decoder_session.hpp"
#include "vorla_framework/media/runtime/codec/video/platform/windows.hpp"

namespace vorla_framework::media::runtime::codec::video {

namespace {

namespace win = platform::windows;
namespace pm = ::platform::media;

constexpr std::uint8_t START[4] = {0, 0, 0, 1};
using Vec = std::vector<std::uint8_t>;

MediaError size_error(std::uint32_t w, std::uint32_t h) {
  return MediaError::decoder(fmt::format("picture size {}x{} exceeds the decoder limits", w, h));
}

}  // namespace

// ---------------------------------------------------------------------------
// H.264

namespace h264::windows::decoder {

H264Decoder::H264Decoder(VideoDecoderConfig config)
    : config_(std::move(config)),
      session_(std::make_unique<detail::DecoderSession>(detail::h264_decoder_traits())),
      picture_(std::make_unique<detail::PictureState>()) {}

H264Decoder::~H264Decoder() {
  session_->close();
  if (media_started_) (void)pm::shutdown();
}

bool H264Decoder::is_hardware_accelerated() const { return session_->hardware(); }

base::Result<std::vector<VideoFrame>, MediaError> H264Decoder::decode(const EncodedVideoFrame& packet) {
  const auto data = packet.bytes();
  if (data.empty()) return std::vector<VideoFrame>{};
  Vec input;
  Vec slices;
  input.reserve(data.size() + 16);
  std::optional<Bytes> packet_sps, packet_pps;
  bitstream::AnnexBSplitter split(data);
  while (const auto unit = split.next()) {
    const auto type = bitstream::nal_type(*unit);
    if (type == 7) packet_sps = *unit;
    if (type == 8) packet_pps = *unit;
    input.insert(input.end(), START, START + 4);
    input.insert(input.end(), unit->begin(), unit->end());
    if (type != 7 && type != 8) {
      const auto n = static_cast<std::uint32_t>(unit->size());
      const std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
      slices.insert(slices.end(), len, len + 4);
      slices.insert(slices.end(), unit->begin(), unit->end());
    }
  }
  if (packet_sps) {
    if (auto info = bitstream::read_h264_sps(*packet_sps)) {
      if (!picture_size_allowed(info->width, info->height)) return base::Err{size_error(info->width, info->height)};
      sps_info_ = *info;
      // Pictures still held by the transform have the old size: the
      // transform's stream change, not the parameter set, moves the size.
    }
    sps_.emplace(packet_sps->begin(), packet_sps->end());
  }
  if (packet_pps) pps_.emplace(packet_pps->begin(), packet_pps->end());

  if (!session_->open()) {
    if (!sps_) return base::Err{MediaError::decoder("No SPS available — need keyframe to initialize decoder")};
    if (!pps_) return base::Err{MediaError::decoder("No PPS available — need keyframe to initialize decoder")};
    session_->close();
    if (!media_started_) {
      if (auto r = win::startup_media_foundation(); !r) return base::Err{std::move(r).error()};
      media_started_ = true;
    }
    const auto info = bitstream::read_h264_sps(*sps_);
    if (!info) return base::Err{MediaError::decoder("Failed to parse SPS — corrupt or unsupported stream")};
    if (!picture_size_allowed(info->width, info->height)) return base::Err{size_error(info->width, info->height)};
    auto& log = detail::h264_decoder_traits().log();
    log.info("MF decoder SPS parsed: {}x{} poc_type={} log2_max_poc_lsb={}", info->width, info->height, info->poc_type,
             info->log2_max_poc_lsb);
    detail::PictureState picture;
    picture.size = std::pair{info->width, info->height};
    if (auto r = session_->create(config_, info->width, info->height, picture); !r) return base::Err{std::move(r).error()};
    *picture_ = picture;
    sps_info_ = *info;
    if (info->poc_type == 0) {
      tracking_ = true;
      prev_msb_ = 0;
      prev_lsb_ = 0;
      max_lsb_ = std::int64_t{1} << (info->log2_max_poc_lsb % 64);
      queue_.emplace(config_.max_reorder.value_or(2));
    } else {
      tracking_ = false;
      queue_.emplace(0);
    }
    log.info("MF H.264 decoder session created: hw={}, output={}, SPS={} bytes, PPS={} bytes", session_->hardware(),
             input::to_string(picture_->produced), sps_->size(), pps_->size());
    pending_orders_.clear();
    // A new transform knows no parameter sets: give it the cached ones first
    // when this packet does not carry them (after a reset, for instance).
    if (!packet_sps || !packet_pps) {
      Vec sets;
      for (const auto* unit : {&*sps_, &*pps_}) {
        sets.insert(sets.end(), START, START + 4);
        sets.insert(sets.end(), unit->begin(), unit->end());
      }
      input.insert(input.begin(), sets.begin(), sets.end());
    }
  }
  if (input.empty()) return std::vector<VideoFrame>{};
  if (tracking_ && sps_info_) {
    if (const auto po = picture_order(slices)) {
      // Bounded: pictures that never come out must not pile up.
      if (pending_orders_.size() >= 64) pending_orders_.erase(pending_orders_.begin());
      pending_orders_[packet.pts] = *po;
    }
  }
  auto frames = session_->feed(input, packet.pts, packet.duration ? std::optional<std::uint64_t>(*packet.duration) : std::nullopt,
                               config_, *picture_);
  if (!frames) return frames;
  return order(std::move(*frames));
}

std::optional<H264Decoder::PictureOrder> H264Decoder::picture_order(std::span<const std::uint8_t> slices) {
  const auto slice = bitstream::read_h264_slice_header(slices, *sps_info_);
  if (!slice) return std::nullopt;
  if (slice->idr) {
    prev_msb_ = 0;
    prev_lsb_ = 0;
    return PictureOrder{0, true};
  }
  const auto lsb = static_cast<std::int64_t>(slice->pic_order_cnt_lsb);
  const std::int64_t half = max_lsb_ / 2;
  std::int64_t msb = prev_msb_;
  if (lsb < prev_lsb_ && prev_lsb_ - lsb >= half) {
    msb = prev_msb_ + max_lsb_;
  } else if (lsb > prev_lsb_ && lsb - prev_lsb_ > half) {
    msb = prev_msb_ - max_lsb_;
  }
  if (slice->nal_ref_idc != 0) {
    prev_msb_ = msb;
    prev_lsb_ = lsb;
  }
  return PictureOrder{msb + lsb, false};
}

std::vector<VideoFrame> H264Decoder::order(std::vector<VideoFrame> frames) {
  std::vector<VideoFrame> result;
  for (auto& frame : frames) {
    if (tracking_ && sps_info_ && queue_) {
      const auto it = pending_orders_.find(frame.timestamp_us);
      if (it == pending_orders_.end()) {
        result.push_back(std::move(frame));
        continue;
      }
      const PictureOrder po = it->second;
      pending_orders_.erase(it);
      if (po.idr) {
        for (auto& f : queue_->drain_sorted()) result.push_back(std::move(f));
      }
      if (auto out = queue_->push(std::move(frame), po.poc)) result.push_back(std::move(*out));
    } else if (queue_) {
      if (auto out = queue_->push(std::move(frame), static_cast<std::int64_t>(result.size()))) {
        result.push_back(std::move(*out));
      }
    } else {
      result.push_back(std::move(frame));
    }
  }
  return result;
}

base::Result<std::vector<VideoFrame>, MediaError> H264Decoder::flush() {
  std::vector<VideoFrame> result;
  if (session_->open()) {
    session_->send_drain();
    // Drained pictures take their order count from their access unit, as
    // during decoding, so that they sort among the pictures still held.
    if (auto frames = session_->collect(config_, *picture_)) {
      for (auto& f : order(std::move(*frames))) result.push_back(std::move(f));
    }
  }
  if (queue_) {
    for (auto& f : queue_->drain_sorted()) result.push_back(std::move(f));
  }
  return result;
}

base::Result<void, MediaError> H264Decoder::reset() {
  if (queue_) queue_->clear();
  pending_orders_.clear();
  tracking_ = false;
  session_->close();
  return base::ok;
}

}  // namespace h264::windows::decoder

// ---------------------------------------------------------------------------
// HEVC

namespace h265::windows::decoder {

HevcDecoder::HevcDecoder(VideoDecoderConfig config)
    : config_(std::move(config)),
      session_(std::make_unique<detail::DecoderSession>(detail::hevc_decoder_traits())),
      picture_(std::make_unique<detail::PictureState>()) {}

HevcDecoder::~HevcDecoder() {
  session_->close();
  if (media_started_) (void)pm::shutdown();
}

bool HevcDecoder::is_hardware_accelerated() const { return session_->hardware(); }

base::Result<std::vector<VideoFrame>, MediaError> HevcDecoder::decode(const EncodedVideoFrame& packet) {
  const auto data = packet.bytes();
  if (data.empty()) return std::vector<VideoFrame>{};
  Vec au;
  au.reserve(data.size() + 16);
  std::optional<Bytes> packet_vps, packet_sps, packet_pps;
  for (const auto unit : bitstream::annexb_nal_units(data)) {
    if (unit.size() < 2) continue;
    const auto type = bitstream::nal_type(unit);
    if (type == 32) packet_vps = unit;
    if (type == 33) packet_sps = unit;
    if (type == 34) packet_pps = unit;
    au.insert(au.end(), START, START + 4);
    au.insert(au.end(), unit.begin(), unit.end());
  }
  if (packet_sps) {
    if (auto info = bitstream::parse_sps(*packet_sps)) {
      if (!picture_size_allowed(info->width, info->height)) return base::Err{size_error(info->width, info->height)};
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
    if (!media_started_) {
      if (auto r = win::startup_media_foundation(); !r) return base::Err{std::move(r).error()};
      media_started_ = true;
    }
    const auto info = bitstream::parse_sps(*sps_);
    if (!info) return base::Err{MediaError::decoder("Failed to parse HEVC SPS — corrupt or unsupported stream")};
    if (!picture_size_allowed(info->width, info->height)) return base::Err{size_error(info->width, info->height)};
    auto& log = detail::hevc_decoder_traits().log();
    log.info("MF HEVC decoder SPS parsed: {}x{}", info->width, info->height);
    detail::PictureState picture;
    picture.size = std::pair{info->width, info->height};
    if (auto r = session_->create(config_, info->width, info->height, picture); !r) return base::Err{std::move(r).error()};
    *picture_ = picture;
    sps_info_ = *info;
    log.info("MF HEVC decoder session created: hw={}, output={}, VPS={} bytes, SPS={} bytes, PPS={} bytes",
             session_->hardware(), input::to_string(picture_->produced), vps_->size(), sps_->size(), pps_->size());
    if (!packet_vps || !packet_sps || !packet_pps) {
      Vec sets;
      for (const auto* unit : {&*vps_, &*sps_, &*pps_}) {
        sets.insert(sets.end(), START, START + 4);
        sets.insert(sets.end(), unit->begin(), unit->end());
      }
      au.insert(au.begin(), sets.begin(), sets.end());
    }
  }
  if (au.empty()) return std::vector<VideoFrame>{};
  return session_->feed(au, packet.pts, packet.duration ? std::optional<std::uint64_t>(*packet.duration) : std::nullopt,
                        config_, *picture_);
}

base::Result<std::vector<VideoFrame>, MediaError> HevcDecoder::flush() {
  if (!session_->open()) return std::vector<VideoFrame>{};
  session_->send_drain();
  auto frames = session_->collect(config_, *picture_);
  if (!frames) return std::vector<VideoFrame>{};
  return frames;
}

base::Result<void, MediaError> HevcDecoder::reset() {
  session_->close();
  return base::ok;
}

}  // namespace h265::windows::decoder

}  // namespace vorla_framework::media::runtime::codec::video
