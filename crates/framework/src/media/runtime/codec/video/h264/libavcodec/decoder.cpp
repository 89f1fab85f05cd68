#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"

#include "base/log.hpp"
#include "media/runtime/codec/video/decoder_session.hpp"

namespace vorla_framework::media::runtime::codec::video::h264::libavcodec::decoder {

namespace {
using Vec = std::vector<std::uint8_t>;
}  // namespace

H264Decoder::H264Decoder(VideoDecoderConfig config)
    : config_(std::move(config)), session_(std::make_unique<detail::DecoderSession>(detail::h264_decoder_traits())) {}

H264Decoder::~H264Decoder() = default;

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
    detail::append_unit(input, *unit);
    if (type != 7 && type != 8) {
      const auto n = static_cast<std::uint32_t>(unit->size());
      const std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
      slices.insert(slices.end(), len, len + 4);
      slices.insert(slices.end(), unit->begin(), unit->end());
    }
  }
  if (packet_sps) {
    if (auto info = bitstream::read_h264_sps(*packet_sps)) {
      if (!picture_size_allowed(info->width, info->height)) {
        return base::Err{detail::picture_size_error(info->width, info->height)};
      }
      sps_info_ = *info;
      // Pictures still held by the transform have the old size: the
      // transform's stream change, not the parameter set, moves the size.
    }
    sps_.emplace(packet_sps->begin(), packet_sps->end());
  }
  if (packet_pps) {
    pps_.emplace(packet_pps->begin(), packet_pps->end());
    if (const auto info = bitstream::read_h264_pps(*packet_pps)) pps_info_ = *info;
  }

  if (!session_->open()) {
    if (!sps_) return base::Err{MediaError::decoder("No SPS available — need keyframe to initialize decoder")};
    if (!pps_) return base::Err{MediaError::decoder("No PPS available — need keyframe to initialize decoder")};
    session_->close();
    if (auto r = session_->start_media(); !r) return base::Err{std::move(r).error()};
    const auto info = bitstream::read_h264_sps(*sps_);
    if (!info) return base::Err{MediaError::decoder("Failed to parse SPS — corrupt or unsupported stream")};
    if (!picture_size_allowed(info->width, info->height)) {
      return base::Err{detail::picture_size_error(info->width, info->height)};
    }
    auto& log = detail::h264_decoder_traits().log();
    log.info("H.264 decoder SPS parsed: {}x{} poc_type={} log2_max_poc_lsb={}", info->width, info->height, info->poc_type,
             info->log2_max_poc_lsb);
    if (auto r = session_->create(config_, info->width, info->height); !r) return base::Err{std::move(r).error()};
    sps_info_ = *info;
    if (info->poc_type == 0) {
      tracking_ = true;
      poc_.emplace(info->log2_max_poc_lsb);
      queue_.emplace(config_.max_reorder.value_or(2));
    } else {
      tracking_ = false;
      queue_.emplace(0);
    }
    log.info("H.264 decoder session created: hw={}, output={}, SPS={} bytes, PPS={} bytes", session_->hardware(),
             input::to_string(session_->picture().produced), sps_->size(), pps_->size());
    pending_orders_.clear();
    // A new transform knows no parameter sets: give it the cached ones first
    // when this packet does not carry them (after a reset, for instance).
    if (!packet_sps || !packet_pps) detail::prepend_parameter_sets(input, {&*sps_, &*pps_});
  }
  if (input.empty()) return std::vector<VideoFrame>{};
  if (tracking_ && sps_info_ && poc_) {
    if (const auto po = picture_order(slices)) {
      // Bounded: pictures that never come out must not pile up.
      if (pending_orders_.size() >= 64) pending_orders_.erase(pending_orders_.begin());
      pending_orders_[packet.pts] = *po;
    }
  }
  auto frames = session_->feed(input, packet, config_);
  if (!frames) return frames;
  return order(std::move(*frames));
}

std::optional<H264Decoder::PictureOrder> H264Decoder::picture_order(std::span<const std::uint8_t> slices) {
  if (!poc_) return std::nullopt;
  const auto slice = bitstream::read_h264_slice_header(slices, *sps_info_, pps_info_);
  if (!slice) return std::nullopt;
  return PictureOrder{poc_->next(*slice), slice->idr};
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
    if (auto frames = session_->collect(config_)) {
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

}  // namespace vorla_framework::media::runtime::codec::video::h264::libavcodec::decoder
