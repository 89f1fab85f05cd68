/*
 * Drives a platform media transform as an H.264 or HEVC encoder: pictures become NV12 samples, go
 * into the transform, and come back as encoded frames with timestamps in the configured time base.
 * `create` finds and configures a transform, while `adopt` wraps one handed in; both preallocate
 * the reusable output sample. The first `encode` call announces the stream, and then the presence
 * of `events_` selects either the synchronous path, which pulls until more input is wanted, or the
 * event-driven one. Both paths end in `process_output_once` and `convert_output_sample`, which
 * puts cached parameter sets in front of keyframes lacking them. `drain` flushes what the
 * transform still holds.
 */
#include "encoder_core.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/bitstream/readers.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/bitstream/readers.hpp"
#include "vorla_framework/media/runtime/codec/video/platform/transforms.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"

namespace vorla_framework::media::runtime::codec::video::detail {

namespace {

namespace tf = platform::transforms;

// The logger is looked up on first use and the reference kept in a function-local static. The
// codec traits store a pointer to this function rather than a logger, so building the traits does
// not touch the logging system.
base::log::Logger& h264_log() {
  static base::log::Logger& l = ::base::log::get("vorla_framework::media::runtime::codec::video::h264::x264::encoder");
  return l;
}
base::log::Logger& hevc_log() {
  static base::log::Logger& l = ::base::log::get("vorla_framework::media::runtime::codec::video::h265::x265::encoder");
  return l;
}

// Floor for the output buffer, applied even when the transform reports a smaller size or zero.
constexpr std::size_t MIN_OUTPUT_BUFFER = 1'048'576;
// Outputs one collector call may take; a transform that keeps answering
// success without ever asking for input is broken, not busy.
constexpr int MAX_OUTPUTS_PER_CALL = 4096;
// Counts events of every type read during an asynchronous drain, not just outputs, so a stream of
// unrelated events cannot keep `drain` looping forever.
constexpr int MAX_DRAIN_EVENTS = 500;
// Media Foundation times count in units of 100 ns, hence ten million to the second.
constexpr std::int64_t MF_UNITS_PER_SECOND = 10'000'000;

// `__int128` is a compiler extension; the `__extension__` prefix keeps GCC and Clang from warning
// about it in pedantic builds.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// Keeps the low 64 bits, so a quotient too large for the result wraps instead of saturating. Going
// through the unsigned type makes the reduction modulo 2^64 explicit.
std::int64_t low64(i128 v) { return static_cast<std::int64_t>(static_cast<u128>(v)); }

// The target bitrate reaches the transform through this type; `creation_properties` does not carry
// it as a property of its own.
pm::MediaType make_output_type(const CodecTraits& traits, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                               std::uint32_t bitrate, std::uint32_t profile) {
  pm::MediaType t;
  t.set_guid(pm::Attribute::MajorType, pm::MEDIATYPE_VIDEO);
  t.set_guid(pm::Attribute::Subtype, traits.subtype);
  t.set_u32(pm::Attribute::AvgBitrate, bitrate);
  t.set_u64(pm::Attribute::FrameSize, pm::pack_u32_pair(w, h));
  // The rate is stored as the ratio fps/1. `integer_frame_rate` returns 0 for NaN and for rates
  // below 0.5, and this turns that into 1 so the type never carries a zero rate.
  t.set_u64(pm::Attribute::FrameRate, pm::pack_u32_pair(fps == 0 ? 1 : fps, 1));
  t.set_u32(pm::Attribute::InterlaceMode, 2);
  t.set_u32(pm::Attribute::Mpeg2Profile, profile);
  return t;
}

// Size and rate must agree with `make_output_type`; `create` passes the same three values to both.
// The subtype is fixed to NV12 because `input_sample` converts each picture to that layout.
pm::MediaType make_input_type(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  pm::MediaType t;
  t.set_guid(pm::Attribute::MajorType, pm::MEDIATYPE_VIDEO);
  t.set_guid(pm::Attribute::Subtype, pm::VIDEO_FORMAT_NV12);
  t.set_u64(pm::Attribute::FrameSize, pm::pack_u32_pair(w, h));
  t.set_u64(pm::Attribute::FrameRate, pm::pack_u32_pair(fps == 0 ? 1 : fps, 1));
  t.set_u32(pm::Attribute::InterlaceMode, 2);
  // The staging pictures hold what `nv12_from_frame` makes of RGB: full
  // range, BT.601 weights. Named here, the stream says so and its decoders
  // (ours included) convert back with the same, instead of taking the
  // pictures for studio range and crushing their darks.
  t.set_u32(pm::Attribute::NominalRange, 1);
  t.set_u32(pm::Attribute::YuvMatrix, 0);
  return t;
}

// Call this once the media types are set, since the size a transform reports can depend on them.
// `process_output_once` calls it again after a stream change to replace the sample.
base::Result<std::shared_ptr<pm::Sample>, MediaError> preallocate_output_sample(pm::Transform& transform) {
  pm::OutputStreamInfo info;
  if (const auto r = transform.get_output_stream_info(0, info); pm::failed(r)) {
    return base::Err{tf::encoder_error("GetOutputStreamInfo", r)};
  }
  auto sample = std::make_shared<pm::Sample>();
  sample->add_buffer(std::make_shared<pm::MediaBuffer>(std::max<std::size_t>(info.cb_size, MIN_OUTPUT_BUFFER)));
  return sample;
}

// One hardware candidate. Transforms that reach here need a Direct3D 11
// device behind a device manager, which this platform cannot give.
std::unique_ptr<pm::Transform> try_hardware_transform(const CodecTraits& traits, const std::string& name,
                                                      std::unique_ptr<pm::Transform> transform) {
  // A transform without an attribute store is handled like a synchronous one: there is nothing to
  // unlock.
  if (auto* attrs = transform->attributes()) {
    std::uint32_t is_async = 0;
    if (pm::succeeded(attrs->get_u32(pm::Attribute::TransformAsync, is_async)) && is_async != 0) {
      traits.log().debug("hardware transform is async, unlocking");
      // Media Foundation keeps an asynchronous transform locked until the client sets this
      // attribute, and other calls on it fail before that. A refused unlock therefore ends the
      // candidate here.
      if (const auto r = attrs->set_u32(pm::Attribute::TransformAsyncUnlock, 1); pm::failed(r)) {
        traits.log().warn("hardware encoder '{}': async unlock failed: {}", name,
                          tf::error_text(tf::transform_error(r)));
        return nullptr;
      }
    }
  }
  traits.log().warn("hardware encoder '{}': no device manager here, skipped", name);
  // The transform was passed by value, so returning null also releases it, and the loop in
  // `create` goes on to the next entry.
  return nullptr;
}

// Best effort: a transform without a codec API is left at its defaults, and the result of each
// `set_value` is discarded, so an unsupported property does not stop creation. The layer messages
// below accordingly say "requested", not "applied".
void apply_properties(pm::Transform& transform, const VideoEncoderConfig& config, const CodecTraits& traits) {
  pm::CodecApi* api = transform.codec_api();
  if (api == nullptr) return;
  for (const auto& s : creation_properties(config)) {
    (void)api->set_value(s.property, s.value);
    if (s.property == pm::CodecProperty::TemporalLayerCount) {
      if (traits.hevc) {
        traits.log().info("HEVC temporal layers requested: {}", config.temporal_layers);
      } else {
        traits.log().info("H.264 temporal layers requested: {}", config.temporal_layers);
      }
    }
  }
}

}  // namespace

// The traits live in statics, so the reference stays valid for the rest of the program and an
// encoder can hold on to it through `traits_`.
const CodecTraits& h264_traits() {
  static const CodecTraits t{false, pm::VIDEO_FORMAT_H264, "H.264", 4096, &h264_log};
  return t;
}

const CodecTraits& hevc_traits() {
  static const CodecTraits t{true, pm::VIDEO_FORMAT_HEVC, "HEVC", 8192, &hevc_log};
  return t;
}

// Returns the sizes to try, in order of preference. A picture within the limit yields just itself.
// A larger one yields a version scaled by the tighter of the two ratios, then the original:
// 8192x4322 with a limit of 4096 has s = 0.5, giving 4096x2160 and then 8192x4322.
std::vector<std::pair<std::uint32_t, std::uint32_t>> size_candidates(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t max_side) {
  if (width <= max_side && height <= max_side) return {{width, height}};
  const double s = std::min(double(max_side) / width, double(max_side) / height);
  auto side = [&](std::uint32_t v) {
    const double p = std::clamp(std::trunc(v * s), 0.0, 4294967295.0);
    // Clearing the lowest bit rounds down to an even side, as NV12 stores chroma at half
    // resolution in both directions; 2161 becomes 2160.
    return static_cast<std::uint32_t>(p) & ~1u;
  };
  return {{side(width), side(height)}, {width, height}};
}

// Rounds to the nearest whole rate, so 29.97 becomes 30. NaN is handled first and the rest is
// clamped, because converting a double that does not fit the integer type is undefined behaviour.
std::uint32_t integer_frame_rate(double fps) {
  if (std::isnan(fps)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(fps), 0.0, 4294967295.0));
}

// Computes ticks * num / den seconds in 100 ns units, truncating toward zero. With a time base of
// 1/1000000, 33333 ticks give 33333 * 10000000 / 1000000 = 333330.
std::int64_t mf_time_from_ticks(std::int64_t ticks, std::uint32_t num, std::uint32_t den) {
  // The factors need at most 32, 63 and 24 bits of magnitude, so the 128-bit product cannot
  // overflow, and multiplying before dividing keeps the precision.
  const i128 product = i128(num) * ticks * MF_UNITS_PER_SECOND;
  return low64(product / (den == 0 ? 1 : den));
}

std::int64_t mf_duration_from_ticks(std::uint64_t ticks, std::uint32_t num, std::uint32_t den) {
  // 64-bit wrapping product, as the stored durations are.
  const auto product = static_cast<std::int64_t>(std::uint64_t{num} * ticks * std::uint64_t(MF_UNITS_PER_SECOND));
  // A zero denominator counts as 1 to avoid dividing by zero. The division is signed, so a product
  // that wrapped past 2^63 comes out negative; with num = 1 that starts at about 922 billion
  // ticks.
  return product / (den == 0 ? 1 : std::int64_t{den});
}

// Length of one frame, used when a frame brings no duration of its own: 30 fps gives 333333 units.
// A rate of zero makes the quotient infinite, which the limit checks turn into the extreme 64-bit
// value, since casting it directly would be undefined.
std::int64_t default_mf_duration(double frame_rate) {
  const double d = double(MF_UNITS_PER_SECOND) / frame_rate;
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Inverse of `mf_time_from_ticks`, used on the way out: with a time base of 1/1000000, 333330
// units give 333330 * 1000000 / 10000000 = 33333 ticks. The product is again held in 128 bits.
std::int64_t ticks_from_mf_time(std::int64_t time, std::uint32_t num, std::uint32_t den) {
  i128 divisor = i128(num) * MF_UNITS_PER_SECOND;
  if (divisor == 0) divisor = 1;
  return low64(i128(time) * den / divisor);
}

std::int64_t ticks_from_mf_duration(std::int64_t duration, std::uint32_t num, std::uint32_t den) {
  // At most 32 bits times 24 bits, so unlike the product below, the divisor cannot overflow. It is
  // zero only when `num` is, and is then replaced by 1.
  std::int64_t divisor = std::int64_t{num} * MF_UNITS_PER_SECOND;
  if (divisor == 0) divisor = 1;
  const auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(duration) * den);
  return product / divisor;
}

// Scans an Annex B stream for a NAL unit of type 5, an IDR slice. The type sits in the low five
// bits of the byte after the start code: 0x65 & 0x1F is 5. Both three-byte and four-byte start
// codes are recognised, and parameter sets in front of the slice are simply stepped over.
bool h264_is_keyframe(std::span<const std::uint8_t> d) {
  const std::size_t n = d.size();
  if (n < 5) return false;
  std::size_t p = 0;
  // The bound keeps `d[p + 4]`, the header byte after a four-byte start code, inside the data.
  while (p + 4 < n) {
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1) {
      if ((d[p + 3] & 0x1F) == 5) return true;
      p += 3;
    } else if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0 && d[p + 3] == 1) {
      if ((d[p + 4] & 0x1F) == 5) return true;
      p += 4;
    } else {
      ++p;
    }
  }
  return false;
}

// Same scan as `h264_is_keyframe`, but HEVC keeps the type in bits 1 to 6 of the header byte, so
// 0x26 is type 19.
bool hevc_is_keyframe(std::span<const std::uint8_t> d) {
  const std::size_t n = d.size();
  if (n < 5) return false;
  auto irap = [](std::uint8_t b) {
    const auto t = h265::bitstream::nal_type(b);
    // Types 16 to 21 are the random access pictures (BLA, IDR and CRA), so a CRA picture counts as
    // a keyframe too, not just an IDR.
    return t >= 16 && t <= 21;
  };
  std::size_t i = 0;
  while (i + 4 < n) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (irap(d[i + 3])) return true;
      i += 3;
    } else if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
      if (irap(d[i + 4])) return true;
      i += 4;
    } else {
      ++i;
    }
  }
  return false;
}

// Translates the configuration into an ordered property list without touching a transform. A zero
// GOP length, a single temporal layer and absent QP bounds add no entry, which leaves the
// transform's own default in place.
std::vector<PropertySetting> creation_properties(const VideoEncoderConfig& c) {
  using P = pm::CodecProperty;
  using V = pm::PropertyValue;
  std::vector<PropertySetting> out;
  // Any rate control other than `Cbr` and `Vbr` falls through to 3.
  const std::uint32_t mode = c.rate_control == EncoderRateControl::Cbr   ? 0
                             : c.rate_control == EncoderRateControl::Vbr ? 1
                                                                         : 3;
  out.push_back({P::RateControlMode, V::of_u32(mode)});
  if (c.gop_length != 0) out.push_back({P::GopSize, V::of_u32(c.gop_length)});
  if (!c.low_latency_off) out.push_back({P::LowLatencyMode, V::of_bool(true)});
  out.push_back({P::DefaultBPictureCount, V::of_u32(c.b_frames)});
  if (c.temporal_layers > 1) out.push_back({P::TemporalLayerCount, V::of_u32(c.temporal_layers)});
  // The buffer size is the bitrate times the window, so it needs both to be nonzero, and it is
  // left out in quality mode.
  if (c.rate_control != EncoderRateControl::Quality && c.vbv_ms != 0 && c.bitrate != 0) {
    // Widened to 64 bits because the product can exceed 32 bits before the division: 6000000 bit/s
    // over 1000 ms is 6000000000, which divided by 1000 gives 6000000 bits.
    out.push_back({P::BufferSize, V::of_u32(static_cast<std::uint32_t>(std::uint64_t{c.bitrate} * c.vbv_ms / 1000))});
  }
  if (c.min_qp) out.push_back({P::MinQp, V::of_u32(*c.min_qp)});
  if (c.max_qp) out.push_back({P::MaxQp, V::of_u32(*c.max_qp)});
  return out;
}

// ---------------------------------------------------------------------------

base::Result<std::unique_ptr<EncoderCore>, MediaError> EncoderCore::create(VideoEncoderConfig config,
                                                                           const CodecTraits& traits) {
  auto& log = traits.log();
  // Returns before the guard exists, so a start that failed is not paired with a shutdown.
  if (auto r = tf::startup_media(); !r) return base::Err{std::move(r).error()};
  // From here on every failure shuts the layer down again.
  struct StartGuard {
    // Disarmed at the very end, once the new core has taken over the duty to shut down through
    // `media_started_`. The guard is declared before `chosen`, so on an early return the transform
    // is destroyed first and the media layer goes down after it.
    bool armed = true;
    ~StartGuard() {
      if (armed) (void)pm::shutdown();
    }
  } guard;

  // The output type needs a bitrate in every mode. In quality mode the configured one is ignored
  // and this fixed figure is used.
  const std::uint32_t bitrate = config.rate_control == EncoderRateControl::Quality ? 2'000'000 : config.bitrate;
  const std::uint32_t fps = integer_frame_rate(config.frame_rate);
  const std::uint32_t profile = traits.hevc ? 1 : profile_number(config.h264_profile);
  const pm::RegisterTypeInfo output_filter{pm::MEDIATYPE_VIDEO, traits.subtype};
  const auto candidates = size_candidates(config.width, config.height, traits.max_side);
  (void)candidates;  // read by the hardware trials, which need a Direct3D 11 device

  // Hardware search over the system list; no adapter list exists here, so the
  // per-adapter phase has nothing to visit.
  std::unique_ptr<pm::Transform> chosen;
  // A failed enumeration is not an error: the search is skipped and the software path below is
  // taken.
  if (auto found = tf::enum_transforms(pm::CATEGORY_VIDEO_ENCODER, nullptr, &output_filter,
                                        pm::ENUM_FLAG_HARDWARE | pm::ENUM_FLAG_SORTANDFILTER)) {
    for (auto& entry : *found) {
      log.info("Trying hardware {} encoder '{}'", traits.label, entry.name);
      chosen = try_hardware_transform(traits, entry.name, std::move(entry.transform));
      if (chosen) break;
    }
  }

  bool hardware = chosen != nullptr;
  if (!hardware) {
    const auto out_type = make_output_type(traits, config.width, config.height, fps, bitrate, profile);
    std::string name;
    auto sw = tf::activate_first_transform(pm::CATEGORY_VIDEO_ENCODER, nullptr, &output_filter,
                                            pm::ENUM_FLAG_SYNCMFT | pm::ENUM_FLAG_SORTANDFILTER, &name);
    if (!sw) return base::Err{std::move(sw).error()};
    log.info("No hardware {} encoder available, using the software one: {}", traits.label, name);
    chosen = std::move(*sw);
    // Media Foundation encoders generally want the output type before the input type, so keep this
    // order.
    if (const auto r = chosen->set_output_type(0, out_type); pm::failed(r)) {
      return base::Err{tf::encoder_error("SW SetOutputType", r)};
    }
    const auto in_type = make_input_type(config.width, config.height, fps);
    if (const auto r = chosen->set_input_type(0, in_type); pm::failed(r)) {
      return base::Err{tf::encoder_error("SW SetInputType", r)};
    }
  }
  apply_properties(*chosen, config, traits);
  // Comes after both types are set, so that the reported buffer size belongs to the agreed format.
  auto sample = preallocate_output_sample(*chosen);
  if (!sample) return base::Err{std::move(sample).error()};
  if (traits.hevc) {
    log.info("HEVC encoder created: {}x{} @ {}fps, bitrate={}, hw={}", config.width, config.height, fps, bitrate,
             hardware);
  } else {
    log.info("H.264 encoder created: {}x{} @ {}fps, bitrate={}, hw={}, profile={}", config.width, config.height, fps,
             bitrate, hardware, profile_name(config.h264_profile));
  }
  auto core = std::unique_ptr<EncoderCore>(new EncoderCore(std::move(config), traits));
  core->transform_ = std::move(chosen);
  core->output_sample_ = std::move(*sample);
  core->hardware_ = hardware;
  if (hardware) {
    core->events_ = core->transform_->event_generator();
    if (core->events_ != nullptr) {
      log.info("{} encoder: using the asynchronous event model (hardware transform)", traits.label);
    }
  }
  // From here the destructor owes the `pm::shutdown` call. Setting this and disarming the guard
  // belong together: doing just one would shut the layer down twice or not at all.
  core->media_started_ = true;
  guard.armed = false;
  return core;
}

// Wraps a transform the caller has already configured: no media types or properties are set here.
// The media layer is not started and `media_started_` is not set, so keeping the layer running is
// up to the caller. `transform` must not be null, as it is dereferenced at once.
base::Result<std::unique_ptr<EncoderCore>, MediaError> EncoderCore::adopt(VideoEncoderConfig config,
                                                                          const CodecTraits& traits,
                                                                          std::unique_ptr<pm::Transform> transform,
                                                                          bool hardware) {
  auto sample = preallocate_output_sample(*transform);
  if (!sample) return base::Err{std::move(sample).error()};
  auto core = std::unique_ptr<EncoderCore>(new EncoderCore(std::move(config), traits));
  core->transform_ = std::move(transform);
  core->output_sample_ = std::move(*sample);
  core->hardware_ = hardware;
  // The generator may be null even for a hardware transform; `encode` and `drain` then use the
  // synchronous path.
  if (hardware) core->events_ = core->transform_->event_generator();
  return core;
}

EncoderCore::~EncoderCore() {
  // A transform that never got its begin-streaming messages is just released. The release comes
  // before `pm::shutdown`, so no transform outlives the media layer it came from.
  if (transform_ && streaming_started_) tf::shutdown_transform(*transform_);
  transform_.reset();
  if (media_started_) (void)pm::shutdown();
}

// Turns a frame into a timed NV12 sample. GPU-backed frames are turned down before any conversion,
// with messages that differ between the codecs; the `gpu_hint` check applies to HEVC alone.
base::Result<std::shared_ptr<pm::Sample>, MediaError> EncoderCore::input_sample(const VideoFrame& frame) {
  if (traits_->hevc) {
    if (frame.gpu_hint) {
      if (frame.gpu_hint->kind != 0) return base::Err{MediaError::encoder("gpu_hint present but not a D3D11 texture")};
      return base::Err{MediaError::encoder("gpu_hint received but no shared D3D11 device")};
    }
    if (const auto* gpu = std::get_if<input::GpuTexture>(&frame.data)) {
      if (gpu->kind != 0) return base::Err{MediaError::encoder("Expected D3D11 GPU texture")};
      return base::Err{MediaError::encoder("GPU frame received but no shared D3D11 device")};
    }
  } else if (std::holds_alternative<input::GpuTexture>(frame.data)) {
    return base::Err{MediaError::encoder("GPU-backed frames not yet supported — convert to CPU first")};
  }
  // The transform was given one picture size; another would be read short.
  if (frame.width != config_.width || frame.height != config_.height) {
    return base::Err{MediaError::encoder(fmt::format("frame size {}x{} does not match the encoder size {}x{}",
                                                     frame.width, frame.height, config_.width, config_.height))};
  }
  auto sample = std::make_shared<pm::Sample>();
  // The staging picture goes to the transform as it is; a transform that
  // still holds the previous one gets a fresh block rather than a changed one.
  if (!staging_ || staging_.use_count() > 1) {
    staging_ = std::make_shared<std::vector<std::uint8_t>>(staging_ ? *staging_ : std::vector<std::uint8_t>{});
  }
  if (auto r = core::video::nv12_from_frame(*staging_, frame); !r) return base::Err{std::move(r).error()};
  // The buffer is built on the shared vector itself, which is what makes the use count test above
  // meaningful.
  auto buffer = std::make_shared<pm::MediaBuffer>(staging_);
  (void)buffer->set_current_length(staging_->size());
  sample->add_buffer(std::move(buffer));
  sample->set_time(mf_time_from_ticks(frame.timestamp_us, config_.time_base_num, config_.time_base_den));
  sample->set_duration(frame.duration_us
                           ? mf_duration_from_ticks(*frame.duration_us, config_.time_base_num, config_.time_base_den)
                           : default_mf_duration(config_.frame_rate));
  return sample;
}

base::Result<std::vector<EncodedVideoFrame>, MediaError> EncoderCore::encode(const VideoFrame& frame) {
  const auto start = std::chrono::steady_clock::now();
  // The start messages go out lazily with the first frame. The flag is set only after both
  // succeed, so a failed start is attempted again on the next call, and `drain` and the destructor
  // do nothing to a stream that never began.
  if (!streaming_started_) {
    if (const auto r = transform_->process_message(pm::Message::NotifyBeginStreaming, 0); pm::failed(r)) {
      return base::Err{tf::encoder_error("BEGIN_STREAMING", r)};
    }
    if (const auto r = transform_->process_message(pm::Message::NotifyStartOfStream, 0); pm::failed(r)) {
      return base::Err{tf::encoder_error("START_OF_STREAM", r)};
    }
    streaming_started_ = true;
  }
  auto sample = input_sample(frame);
  if (!sample) return base::Err{std::move(sample).error()};
  // Cleared only once a sample exists, so a frame rejected by `input_sample` leaves the request
  // pending for the next one.
  if (force_keyframe_) {
    (void)(*sample)->attributes().set_u32(pm::Attribute::SampleCleanPoint, 1);
    force_keyframe_ = false;
  }
  base::Result<std::vector<EncodedVideoFrame>, MediaError> result = std::vector<EncodedVideoFrame>{};
  if (events_ == nullptr) {
    if (const auto r = transform_->process_input(0, *sample, 0); pm::failed(r)) {
      return base::Err{tf::encoder_error("ProcessInput", r)};
    }
    ++frames_submitted_;
    result = collect_sync_outputs();
  } else {
    result = encode_async(*sample);
  }
  if (!result) return result;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto us = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  // The time covers the whole call, including conversion and any wait for events. Each frame
  // returned by one call gets the same figure, even if it came from an earlier input.
  for (auto& f : *result) f.encode_time_us = us;
  return result;
}

// An asynchronous transform announces when it wants input and when output is ready. This collects
// outputs that are already waiting, looks for a request for input, submits the sample, then picks
// up outputs that are ready straight away. The returned frames may therefore belong to earlier
// pictures, or the list may be empty.
base::Result<std::vector<EncodedVideoFrame>, MediaError> EncoderCore::encode_async(
    const std::shared_ptr<pm::Sample>& sample) {
  auto& log = traits_->log();
  std::vector<EncodedVideoFrame> out;
  // Serves one `HaveOutput` event: a single pull, with its frames appended to `out` in order.
  auto take = [&]() -> base::Result<void, MediaError> {
    auto more = collect_async_output();
    if (!more) return base::Err{std::move(more).error()};
    for (auto& f : *more) out.push_back(std::move(f));
    return base::ok;
  };
  bool need_input = false;
  // Poll what is queued.
  for (;;) {
    pm::EventType ev{};
    // With the no-wait flag, an empty queue is reported as a failure, which is the normal way out
    // of this loop.
    if (pm::failed(events_->get_event(pm::EVENT_FLAG_NO_WAIT, std::chrono::milliseconds(0), ev))) break;
    if (ev == pm::EventType::HaveOutput) {
      if (auto r = take(); !r) return base::Err{std::move(r).error()};
      continue;
    }
    if (ev == pm::EventType::NeedInput) {
      // Stops at the first request, since each `NeedInput` event stands for one `process_input`
      // call.
      need_input = true;
      break;
    }
  }
  if (!need_input) {
    // Wait, bounded, for the transform to ask.
    pm::EventType ev{};
    const auto r = events_->get_event(0, ASYNC_EVENT_WAIT, ev);
    if (r == pm::HR_TIMEOUT) {
      return base::Err{MediaError::encoder(
          fmt::format("Async encoder: no event within {} ms", ASYNC_EVENT_WAIT.count()))};
    }
    if (pm::failed(r)) {
      log.warn("Async encoder: waiting for an event failed: {}", tf::error_text(tf::transform_error(r)));
    } else if (ev == pm::EventType::NeedInput) {
      need_input = true;
    } else if (ev == pm::EventType::HaveOutput) {
      if (auto t = take(); !t) return base::Err{std::move(t).error()};
      pm::EventType next{};
      if (pm::succeeded(events_->get_event(pm::EVENT_FLAG_NO_WAIT, std::chrono::milliseconds(0), next)) &&
          next == pm::EventType::NeedInput) {
        need_input = true;
      }
    }
    // A missing request is only logged. The sample is still submitted below, and the transform's
    // answer decides whether the call fails.
    if (!need_input) log.warn("Async encoder: no need-input event received");
  }
  if (const auto r = transform_->process_input(0, sample, 0); pm::failed(r)) {
    return base::Err{tf::encoder_error("ProcessInput (async)", r)};
  }
  ++frames_submitted_;
  for (;;) {
    pm::EventType ev{};
    if (pm::failed(events_->get_event(pm::EVENT_FLAG_NO_WAIT, std::chrono::milliseconds(0), ev))) break;
    if (ev != pm::EventType::HaveOutput) break;
    if (auto r = take(); !r) return base::Err{std::move(r).error()};
  }
  return out;
}

// Pulls at most one output. Success, a stream change and a need for more input come back as the
// result code for the caller to act on; other failures become errors.
base::Result<pm::HResult, MediaError> EncoderCore::process_output_once(std::vector<EncodedVideoFrame>& out,
                                                                       bool async) {
  pm::OutputStreamInfo info;
  if (const auto r = transform_->get_output_stream_info(0, info); pm::failed(r)) {
    return base::Err{tf::encoder_error("GetOutputStreamInfo", r)};
  }
  pm::OutputDataBuffer buffer;
  // Unless the transform supplies its own samples, the caller must provide one. The shared sample
  // is reused, with its length reset so that the previous frame's bytes do not count as content.
  if ((info.flags & pm::OUTPUT_STREAM_PROVIDES_SAMPLES) == 0) {
    if (output_sample_->buffer_count() > 0) (void)output_sample_->buffer(0)->set_current_length(0);
    buffer.sample = output_sample_;
  }
  const auto r = transform_->process_output(0, buffer);
  // The new format may need a larger buffer, so the sample is allocated again. Nothing was
  // produced this time; the synchronous collector simply asks once more.
  if (r == pm::MF_E_TRANSFORM_STREAM_CHANGE) {
    auto fresh = preallocate_output_sample(*transform_);
    if (!fresh) return base::Err{std::move(fresh).error()};
    output_sample_ = std::move(*fresh);
    return r;
  }
  if (r == pm::MF_E_TRANSFORM_NEED_MORE_INPUT) return r;
  if (pm::failed(r)) return base::Err{tf::encoder_error(async ? "ProcessOutput (async)" : "ProcessOutput", r)};
  if (buffer.sample) {
    auto frame = convert_output_sample(*buffer.sample);
    // A sample that cannot be converted is logged and dropped, while the call still reports the
    // transform's own result.
    if (frame) {
      out.push_back(std::move(*frame));
    } else {
      traits_->log().warn("Failed to convert output sample: {}", to_string(frame.error()));
    }
  }
  return r;
}

// Pulls until the transform asks for input, which is the only successful exit. One input can yield
// no frames or several, and a stream change uses up one pass of the bounded loop.
base::Result<std::vector<EncodedVideoFrame>, MediaError> EncoderCore::collect_sync_outputs() {
  std::vector<EncodedVideoFrame> out;
  for (int i = 0; i < MAX_OUTPUTS_PER_CALL; ++i) {
    auto r = process_output_once(out, false);
    if (!r) return base::Err{std::move(r).error()};
    if (*r == pm::MF_E_TRANSFORM_NEED_MORE_INPUT) return out;
  }
  return base::Err{MediaError::encoder("ProcessOutput: the transform never asked for more input")};
}

// Pulls just once, because one `HaveOutput` event promises one output. An answer asking for more
// input gives an empty list, not an error.
base::Result<std::vector<EncodedVideoFrame>, MediaError> EncoderCore::collect_async_output() {
  std::vector<EncodedVideoFrame> out;
  auto r = process_output_once(out, true);
  if (!r) return base::Err{std::move(r).error()};
  return out;
}

base::Result<std::vector<EncodedVideoFrame>, MediaError> EncoderCore::drain() {
  if (!streaming_started_) return std::vector<EncodedVideoFrame>{};
  if (const auto r = transform_->process_message(pm::Message::CommandDrain, 0); pm::failed(r)) {
    return base::Err{tf::encoder_error("COMMAND_DRAIN", r)};
  }
  // After the drain command a synchronous transform hands out its remaining frames and then asks
  // for input, so the ordinary collector does the job.
  if (events_ == nullptr) return collect_sync_outputs();
  std::vector<EncodedVideoFrame> out;
  for (int i = 0; i < MAX_DRAIN_EVENTS; ++i) {
    pm::EventType ev{};
    // Each wait is bounded. A timeout or failure ends the drain, and the frames gathered so far
    // are returned as a success.
    if (pm::failed(events_->get_event(0, ASYNC_EVENT_WAIT, ev))) break;
    if (ev == pm::EventType::DrainComplete) break;
    if (ev != pm::EventType::HaveOutput) continue;
    auto more = collect_async_output();
    if (!more) return base::Err{std::move(more).error()};
    for (auto& f : *more) out.push_back(std::move(f));
  }
  return out;
}

// Makes a keyframe decodable on its own. Parameter sets found in it are cached, without start
// codes, for later keyframes; if the leading set is missing, the cached ones are put in front. It
// runs only for keyframes, so sets are picked up only from those samples.
std::vector<std::uint8_t> EncoderCore::assemble(std::vector<std::uint8_t> copy) {
  static constexpr std::uint8_t START[4] = {0, 0, 0, 1};
  auto append = [](std::vector<std::uint8_t>& v, const std::optional<std::vector<std::uint8_t>>& unit) {
    // A set not seen so far is skipped, so the result may have fewer sets in front, or none.
    if (!unit) return;
    v.insert(v.end(), START, START + 4);
    v.insert(v.end(), unit->begin(), unit->end());
  };
  if (traits_->hevc) {
    bool has_vps = false;
    for (const auto unit : h265::bitstream::annexb_nal_units(copy)) {
      // An HEVC NAL header takes two bytes, so a shorter unit cannot be classified.
      if (unit.size() < 2) continue;
      const auto t = h265::bitstream::nal_type(unit);
      // The comma puts both the caching and the flag under the one `if`. Types 32, 33 and 34 are
      // VPS, SPS and PPS.
      if (t == 32) vps_.emplace(unit.begin(), unit.end()), has_vps = true;
      if (t == 33) sps_.emplace(unit.begin(), unit.end());
      if (t == 34) pps_.emplace(unit.begin(), unit.end());
    }
    if (has_vps) return copy;
    std::vector<std::uint8_t> payload;
    payload.reserve(copy.size() + 256);
    // The order matters: an SPS refers to a VPS and a PPS to an SPS, so each must come before the
    // set that uses it.
    append(payload, vps_);
    append(payload, sps_);
    append(payload, pps_);
    payload.insert(payload.end(), copy.begin(), copy.end());
    return payload;
  }
  bool has_sps = false;
  h264::bitstream::AnnexBSplitter split(copy);
  while (const auto unit = split.next()) {
    const auto t = h264::bitstream::nal_type(*unit);
    // In H.264, type 7 is the SPS and type 8 the PPS. There is no VPS, so the SPS decides whether
    // the keyframe is returned as it is.
    if (t == 7) sps_.emplace(unit->begin(), unit->end()), has_sps = true;
    if (t == 8) pps_.emplace(unit->begin(), unit->end());
  }
  if (has_sps) return copy;
  std::vector<std::uint8_t> payload;
  payload.reserve(copy.size() + 128);
  append(payload, sps_);
  append(payload, pps_);
  payload.insert(payload.end(), copy.begin(), copy.end());
  return payload;
}

// Copies the bytes out of the sample, which is necessary because `process_output_once` reuses it
// for the next output. A missing timestamp is an error, whereas a missing duration merely leaves
// the field unset.
base::Result<EncodedVideoFrame, MediaError> EncoderCore::convert_output_sample(const pm::Sample& sample) {
  const auto buffer = sample.contiguous();
  if (!buffer) return base::Err{tf::encoder_error("ConvertToContiguousBuffer", pm::E_POINTER)};
  const auto bytes = buffer->data();
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  // Decided before the bytes are moved from, and from the stream itself rather than from a sample
  // attribute.
  const bool key = traits_->hevc ? hevc_is_keyframe(copy) : h264_is_keyframe(copy);
  std::vector<std::uint8_t> payload = key ? assemble(std::move(copy)) : std::move(copy);
  std::int64_t time = 0;
  if (const auto r = sample.get_time(time); pm::failed(r)) return base::Err{tf::encoder_error("GetSampleTime", r)};
  EncodedVideoFrame f;
  f.pts = ticks_from_mf_time(time, config_.time_base_num, config_.time_base_den);
  f.dts = f.pts;
  std::int64_t duration = 0;
  if (pm::succeeded(sample.get_duration(duration))) {
    f.duration = ticks_from_mf_duration(duration, config_.time_base_num, config_.time_base_den);
  }
  f.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
  f.time_base_num = config_.time_base_num;
  f.time_base_den = config_.time_base_den;
  f.is_keyframe = key;
  f.codec = traits_->hevc ? CODEC_HEVC : CODEC_H264;
  f.frame_kind = key ? 0 : 3;
  return f;
}

// The configuration changes first, so the new values stay even without a codec API or when the
// call fails. The buffer size is not recomputed here: call `set_vbv_window` afterwards if it
// should follow the new bitrate.
base::Result<void, MediaError> EncoderCore::set_bitrate(std::uint32_t bps) {
  config_.rate_control = EncoderRateControl::Cbr;
  config_.bitrate = bps;
  pm::CodecApi* api = transform_->codec_api();
  if (api == nullptr) return base::ok;
  if (const auto r = api->set_value(pm::CodecProperty::MeanBitRate, pm::PropertyValue::of_u32(bps)); pm::failed(r)) {
    return base::Err{tf::encoder_error("SetValue bitrate", r)};
  }
  return base::ok;
}

void EncoderCore::set_vbv_window(std::uint32_t ms) {
  config_.vbv_ms = ms;
  pm::CodecApi* api = transform_->codec_api();
  if (api == nullptr || config_.rate_control == EncoderRateControl::Quality) return;
  // Same formula as in `creation_properties`, with the current bitrate: 500 ms at 4000000 bit/s
  // gives 2000000 bits.
  const auto value = static_cast<std::uint32_t>(std::uint64_t{ms} * config_.bitrate / 1000);
  (void)api->set_value(pm::CodecProperty::BufferSize, pm::PropertyValue::of_u32(value));
}

// The offset applies to the configured bounds, which stay unchanged, so shifts do not add up and
// an offset of 0 restores the range. With bounds 18 and 40, +6 gives 24 and 46. Unset bounds count
// as 0 and 51, so +6 gives 6 and 51, the upper one being clamped from 57.
void EncoderCore::shift_qp_range(std::int8_t offset) {
  const int lower = std::clamp(int(config_.min_qp.value_or(0)) + offset, 0, 51);
  const int upper = std::clamp(int(config_.max_qp.value_or(51)) + offset, 0, 51);
  pm::CodecApi* api = transform_->codec_api();
  if (api == nullptr) return;
  (void)api->set_value(pm::CodecProperty::MinQp, pm::PropertyValue::of_u32(static_cast<std::uint32_t>(lower)));
  (void)api->set_value(pm::CodecProperty::MaxQp, pm::PropertyValue::of_u32(static_cast<std::uint32_t>(upper)));
}

}  // namespace vorla_framework::media::runtime::codec::video::detail
