#include "decoder_session.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"
#include "vorla_framework/media/runtime/codec/video/platform/transforms.hpp"

namespace vorla_framework::media::runtime::codec::video::detail {

namespace {

namespace tf = platform::transforms;
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

base::log::Logger& h264_log() {
  static base::log::Logger& l = ::base::log::get("vorla_framework::media::runtime::codec::video::h264::libavcodec::decoder");
  return l;
}
base::log::Logger& hevc_log() {
  static base::log::Logger& l = ::base::log::get("vorla_framework::media::runtime::codec::video::h265::libavcodec::decoder");
  return l;
}

constexpr std::uint8_t START_CODE[4] = {0, 0, 0, 1};
constexpr std::size_t DEFAULT_OUTPUT_BYTES = 6'220'800;  // one 1920x1080 picture at 3 bytes a pixel
// Pictures one call may take; a transform that never asks for input again is
// broken, not busy.
constexpr int MAX_OUTPUTS_PER_CALL = 1024;

std::int64_t low64(i128 v) { return static_cast<std::int64_t>(static_cast<u128>(v)); }

pm::Guid subtype_for(PixelFormat f) {
  switch (f) {
    case PixelFormat::I420: return pm::VIDEO_FORMAT_IYUV;
    case PixelFormat::NV12: return pm::VIDEO_FORMAT_NV12;
    case PixelFormat::Bgra:
    case PixelFormat::Rgba: return pm::VIDEO_FORMAT_ARGB32;
    case PixelFormat::Rgb: return pm::VIDEO_FORMAT_RGB24;
  }
  return pm::VIDEO_FORMAT_NV12;
}

// The YUV encoding a decoded sample carries, when the stream signalled its
// matrix or its range (the other then takes its usual value: BT.601,
// limited range).
std::optional<input::YuvEncoding> signalled_yuv(const pm::Sample& sample) {
  std::uint32_t matrix = 0, range = 0;
  const bool has_matrix = pm::succeeded(sample.attributes().get_u32(pm::Attribute::YuvMatrix, matrix));
  const bool has_range = pm::succeeded(sample.attributes().get_u32(pm::Attribute::NominalRange, range));
  if (!has_matrix && !has_range) return std::nullopt;
  return input::YuvEncoding{matrix == 1 ? input::YuvMatrix::Bt709 : input::YuvMatrix::Bt601, range == 1};
}

}  // namespace

const DecoderTraits& h264_decoder_traits() {
  static const DecoderTraits t{false, pm::VIDEO_FORMAT_H264, "H.264", "H.264 decoder", &h264_log};
  return t;
}

const DecoderTraits& hevc_decoder_traits() {
  static const DecoderTraits t{true, pm::VIDEO_FORMAT_HEVC, "HEVC", "HEVC decoder", &hevc_log};
  return t;
}

std::int64_t decoder_sample_time(std::int64_t pts, std::uint32_t num, std::uint32_t den) {
  return low64(i128(pts) * num * 10'000'000 / (den == 0 ? 1 : den));
}

std::int64_t decoder_sample_duration(std::uint64_t duration, std::uint32_t num, std::uint32_t den) {
  const u128 v = static_cast<u128>(duration) * num * 10'000'000u / (den == 0 ? 1u : den);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v));
}

std::int64_t decoder_ticks(std::int64_t mf_time, std::uint32_t num, std::uint32_t den) {
  i128 divisor = i128(num) * 10'000'000;
  if (divisor == 0) divisor = 1;
  return low64(i128(mf_time) * den / divisor);
}

DecoderSession::~DecoderSession() {
  close();
  if (media_started_) (void)pm::shutdown();
}

base::Result<void, MediaError> DecoderSession::start_media() {
  if (media_started_) return base::ok;
  if (auto r = tf::startup_media(); !r) return base::Err{std::move(r).error()};
  media_started_ = true;
  return base::ok;
}

void append_unit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
  out.insert(out.end(), START_CODE, START_CODE + 4);
  out.insert(out.end(), unit.begin(), unit.end());
}

void prepend_parameter_sets(std::vector<std::uint8_t>& au,
                            std::initializer_list<const std::vector<std::uint8_t>*> sets) {
  std::vector<std::uint8_t> front;
  for (const auto* unit : sets) append_unit(front, *unit);
  au.insert(au.begin(), front.begin(), front.end());
}

MediaError picture_size_error(std::uint32_t width, std::uint32_t height) {
  return MediaError::decoder(fmt::format("picture size {}x{} exceeds the decoder limits", width, height));
}

base::Result<void, MediaError> DecoderSession::create(const VideoDecoderConfig& config, std::uint32_t width,
                                                      std::uint32_t height) {
  auto& log = traits_->log();
  close();
  PictureState picture;
  picture.size = std::pair{width, height};
  const pm::RegisterTypeInfo input_filter{pm::MEDIATYPE_VIDEO, traits_->subtype};
  std::unique_ptr<pm::Transform> transform;
  bool hw = false;
  if (config.prefer_hardware) {
    auto found = tf::activate_first_transform(pm::CATEGORY_VIDEO_DECODER, &input_filter, nullptr,
                                               pm::ENUM_FLAG_HARDWARE | pm::ENUM_FLAG_SORTANDFILTER);
    if (found) {
      transform = std::move(*found);
      hw = true;
    } else {
      log.info("No hardware {} decoder found, trying software", traits_->label);
    }
  }
  if (!transform) {
    auto found = tf::activate_first_transform(pm::CATEGORY_VIDEO_DECODER, &input_filter, nullptr,
                                               pm::ENUM_FLAG_SYNCMFT | pm::ENUM_FLAG_SORTANDFILTER);
    if (!found) return base::Err{std::move(found).error()};
    transform = std::move(*found);
  }
  pm::MediaType in;
  in.set_guid(pm::Attribute::MajorType, pm::MEDIATYPE_VIDEO);
  in.set_guid(pm::Attribute::Subtype, traits_->subtype);
  in.set_u64(pm::Attribute::FrameSize, pm::pack_u32_pair(width, height));
  in.set_u32(pm::Attribute::InterlaceMode, 2);
  if (const auto r = transform->set_input_type(0, in); pm::failed(r)) {
    return base::Err{tf::decoder_error("SetInputType", r)};
  }
  // Zero-copy output needs a Direct3D 11 aware transform; none is here, so
  // pictures are extracted on the CPU.

  const PixelFormat wanted = config.output_format.value_or(PixelFormat::NV12);
  const pm::Guid wanted_subtype = subtype_for(wanted);
  bool set = false;
  for (std::uint32_t i = 0; i < 32 && !set; ++i) {
    pm::MediaType t;
    if (pm::failed(transform->get_output_available_type(0, i, t))) break;
    pm::Guid s;
    if (pm::succeeded(t.get_guid(pm::Attribute::Subtype, s)) && s == wanted_subtype) {
      if (const auto r = transform->set_output_type(0, t); pm::failed(r)) {
        return base::Err{tf::decoder_error("SetOutputType", r)};
      }
      picture.produced = wanted;
      set = true;
    }
  }
  for (std::uint32_t i = 0; i < 32 && !set; ++i) {
    pm::MediaType t;
    if (pm::failed(transform->get_output_available_type(0, i, t))) break;
    pm::Guid s;
    if (pm::failed(t.get_guid(pm::Attribute::Subtype, s))) continue;
    if (const auto f = tf::subtype_pixel_format(s)) {
      if (const auto r = transform->set_output_type(0, t); pm::failed(r)) {
        return base::Err{tf::decoder_error("SetOutputType fallback", r)};
      }
      log.info("Requested output format {} not available, the decoder produces {}", input::to_string(wanted),
               input::to_string(*f));
      picture.produced = *f;
      set = true;
    }
  }
  if (!set) {
    pm::MediaType t;
    if (const auto r = transform->get_output_available_type(0, 0, t); pm::failed(r)) {
      return base::Err{tf::decoder_error("GetOutputAvailableType(0)", r)};
    }
    if (const auto r = transform->set_output_type(0, t); pm::failed(r)) {
      return base::Err{tf::decoder_error("SetOutputType last-resort", r)};
    }
    pm::Guid s;
    std::optional<PixelFormat> f;
    if (pm::succeeded(t.get_guid(pm::Attribute::Subtype, s))) f = tf::subtype_pixel_format(s);
    picture.produced = f.value_or(PixelFormat::NV12);
  }
  if (const auto r = transform->process_message(pm::Message::NotifyBeginStreaming, 0); pm::failed(r)) {
    return base::Err{tf::decoder_error("BEGIN_STREAMING", r)};
  }
  if (const auto r = transform->process_message(pm::Message::NotifyStartOfStream, 0); pm::failed(r)) {
    return base::Err{tf::decoder_error("START_OF_STREAM", r)};
  }
  transform_ = std::move(transform);
  hardware_ = hw;
  picture_ = picture;
  return base::ok;
}

base::Result<std::vector<VideoFrame>, MediaError> DecoderSession::feed(std::span<const std::uint8_t> au,
                                                                       const EncodedVideoFrame& packet,
                                                                       const VideoDecoderConfig& config) {
  auto sample = std::make_shared<pm::Sample>();
  auto buffer = std::make_shared<pm::MediaBuffer>(au.size());
  buffer->assign(au);
  sample->add_buffer(std::move(buffer));
  sample->set_time(decoder_sample_time(packet.pts, config.time_base_num, config.time_base_den));
  if (packet.duration) {
    sample->set_duration(decoder_sample_duration(static_cast<std::uint64_t>(*packet.duration), config.time_base_num,
                                                 config.time_base_den));
  }
  if (const auto r = transform_->process_input(0, sample, 0); pm::failed(r)) {
    return base::Err{tf::decoder_error("ProcessInput", r)};
  }
  return collect(config);
}

base::Result<std::vector<VideoFrame>, MediaError> DecoderSession::collect(const VideoDecoderConfig& config) {
  auto& log = traits_->log();
  PictureState& picture = picture_;
  std::vector<VideoFrame> frames;
  for (int n = 0; n < MAX_OUTPUTS_PER_CALL; ++n) {
    const std::uint32_t w = picture.size ? picture.size->first : 0;
    const std::uint32_t h = picture.size ? picture.size->second : 0;
    pm::OutputStreamInfo info;
    if (const auto r = transform_->get_output_stream_info(0, info); pm::failed(r)) {
      return base::Err{tf::decoder_error("GetOutputStreamInfo", r)};
    }
    pm::OutputDataBuffer out;
    if ((info.flags & pm::OUTPUT_STREAM_PROVIDES_SAMPLES) == 0) out.sample = lend_sample(info, config);
    const auto r = transform_->process_output(0, out);
    if (r == pm::MF_E_TRANSFORM_NEED_MORE_INPUT) return frames;
    if (r == pm::MF_E_TRANSFORM_STREAM_CHANGE) {
      log.debug("{}: handling stream format change", traits_->prefix);
      pm::MediaType t;
      if (const auto e = transform_->get_output_available_type(0, 0, t); pm::failed(e)) {
        return base::Err{tf::decoder_error("GetOutputAvailableType after stream change", e)};
      }
      std::uint64_t size = 0;
      if (pm::succeeded(t.get_u64(pm::Attribute::FrameSize, size)) && (size >> 32) != 0 && (size & 0xFFFFFFFFu) != 0) {
        const auto nw = static_cast<std::uint32_t>(size >> 32);
        const auto nh = static_cast<std::uint32_t>(size);
        if (!picture_size_allowed(nw, nh)) {
          return base::Err{picture_size_error(nw, nh)};
        }
        if (picture.size) picture.size = {nw, nh};
        log.info("{}: stream change updated dimensions to {}x{}", traits_->prefix, nw, nh);
      }
      pm::Guid s;
      if (pm::succeeded(t.get_guid(pm::Attribute::Subtype, s))) {
        if (const auto f = tf::subtype_pixel_format(s)) picture.produced = *f;
      }
      if (const auto e = transform_->set_output_type(0, t); pm::failed(e)) {
        return base::Err{tf::decoder_error("SetOutputType after stream change", e)};
      }
      continue;
    }
    if (pm::failed(r)) return base::Err{tf::decoder_error("ProcessOutput", r)};
    if (!out.sample) continue;
    auto picture_result = [&]() -> base::Result<CpuPicture, MediaError> {
      if (auto planes = planes_of(*out.sample, config)) return std::move(*planes);
      const auto buffer = out.sample->contiguous();
      if (!buffer) return base::Err{tf::decoder_error("ConvertToContiguousBuffer", pm::E_POINTER)};
      if (!picture.size) return base::Err{MediaError::decoder("No SPS info for frame extraction")};
      return extract_cpu_picture(buffer->data(), w, h, picture.produced, config.output_format);
    }();
    if (!picture_result) {
      log.warn("Failed to extract decoded frame: {}", to_string(picture_result.error()));
      continue;
    }
    VideoFrame frame;
    frame.width = w;
    frame.height = h;
    frame.format = picture_result->format;
    frame.data = std::move(picture_result->data);
    if (frame.format == PixelFormat::I420 || frame.format == PixelFormat::NV12) frame.yuv = signalled_yuv(*out.sample);
    std::int64_t time = 0;
    (void)out.sample->get_time(time);
    frame.timestamp_us = decoder_ticks(time, config.time_base_num, config.time_base_den);
    std::int64_t duration = 0;
    if (pm::succeeded(out.sample->get_duration(duration))) {
      frame.duration_us = static_cast<std::uint64_t>(decoder_ticks(duration, config.time_base_num, config.time_base_den));
    }
    frame.captured = false;
    frames.push_back(std::move(frame));
  }
  return base::Err{MediaError::decoder("ProcessOutput: the transform never asked for more input")};
}

namespace {

// Bytes of each plane of a tightly packed w x h picture, or nothing for the
// layouts that are one plane or are converted after decoding.
std::optional<std::vector<std::size_t>> plane_sizes(const PictureState& picture,
                                                    const VideoDecoderConfig& config) {
  if (!picture.size || config.output_format == PixelFormat::Bgra) return std::nullopt;
  const auto [w, h] = *picture.size;
  if (!picture_size_allowed(w, h)) return std::nullopt;
  const std::size_t luma = std::size_t{w} * h;
  const std::size_t cw = (std::size_t{w} + 1) / 2;
  const std::size_t ch = (std::size_t{h} + 1) / 2;
  switch (picture.produced) {
    case PixelFormat::NV12: return std::vector<std::size_t>{luma, std::size_t{w} * ch};
    case PixelFormat::I420: return std::vector<std::size_t>{luma, cw * ch, cw * ch};
    default: return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<pm::Sample> DecoderSession::lend_sample(const pm::OutputStreamInfo& info,
                                                        const VideoDecoderConfig& config) {
  auto sample = std::make_shared<pm::Sample>();
  if (const auto sizes = plane_sizes(picture_, config)) {
    for (const std::size_t n : *sizes) sample->add_buffer(std::make_shared<pm::MediaBuffer>(pool_.acquire(n)));
    return sample;
  }
  // Sizes come from a parsed SPS, already held to the picture limits.
  const std::size_t min_bytes =
      picture_.size ? std::size_t{3} * picture_.size->first * picture_.size->second : DEFAULT_OUTPUT_BYTES;
  sample->add_buffer(std::make_shared<pm::MediaBuffer>(pool_.acquire(std::max<std::size_t>(info.cb_size, min_bytes))));
  return sample;
}

std::optional<CpuPicture> DecoderSession::planes_of(const pm::Sample& sample, const VideoDecoderConfig& config) const {
  const auto sizes = plane_sizes(picture_, config);
  if (!sizes || sample.buffer_count() != sizes->size()) return std::nullopt;
  CpuPicture pic;
  pic.format = picture_.produced;
  for (std::size_t i = 0; i < sizes->size(); ++i) {
    const auto buffer = sample.buffer(i);
    // A plane the transform did not fill exactly goes the copying way.
    if (buffer->current_length() != (*sizes)[i] || buffer->storage()->size() != (*sizes)[i]) return std::nullopt;
  }
  for (std::size_t i = 0; i < sizes->size(); ++i) pic.data.planes.push_back(sample.buffer(i)->storage());
  const std::size_t w = picture_.size->first;
  pic.data.strides = pic.format == PixelFormat::NV12 ? std::vector<std::size_t>{w, w}
                                                     : std::vector<std::size_t>{w, (w + 1) / 2, (w + 1) / 2};
  return pic;
}

void DecoderSession::send_drain() {
  if (transform_) (void)transform_->process_message(pm::Message::CommandDrain, 0);
}

void DecoderSession::close() {
  if (transform_) tf::shutdown_transform(*transform_);
  transform_.reset();
}

}  // namespace vorla_framework::media::runtime::codec::video::detail
