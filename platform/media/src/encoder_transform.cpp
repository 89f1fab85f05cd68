/*
 * Gathers encoder settings from media types and codec properties, then moves pictures through a
 * codec that a derived class supplies. The output type comes first because the input type is
 * checked against its frame size, and both must be set before a picture is accepted. process_input
 * hands each picture to encode; finished units come back through emit, which queues them in ready_
 * until process_output takes them one per call. Durations wait in a map keyed by sample time,
 * since a unit may leave the codec later than its picture went in. The submitted_ and emitted_
 * counters tell a drain whether the codec still holds anything.
 */
#include "encoder_transform.hpp"

#include <fmt/format.h>

namespace platform::media::detail {

namespace {

// Largest side a software encoder transform accepts.
constexpr std::uint32_t MAX_ENCODE_SIDE = 16384;

}  // namespace

HResult EncoderTransform::set_output_type(std::uint32_t stream, const MediaType& type) {
  if (stream != 0) return E_INVALIDARG;
  // The frame size and other settings describe the open codec, so they must not change beneath it.
  if (is_open()) {
    set_error_info("the output type cannot change while streaming");
    return MF_E_INVALIDMEDIATYPE;
  }
  Guid major, subtype;
  std::uint64_t size = 0;
  if (failed(type.get_guid(Attribute::MajorType, major)) || major != MEDIATYPE_VIDEO ||
      failed(type.get_guid(Attribute::Subtype, subtype)) || subtype != output_subtype_ ||
      failed(type.get_u64(Attribute::FrameSize, size))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // The size packs width in the high 32 bits and height in the low 32. Nothing is stored until
  // every check has passed, so a refused type leaves the earlier settings intact.
  const auto w = static_cast<std::uint32_t>(size >> 32);
  const auto h = static_cast<std::uint32_t>(size);
  // 4:2:0 pictures need even sides.
  if (w == 0 || h == 0 || w > MAX_ENCODE_SIDE || h > MAX_ENCODE_SIDE || (w & 1u) || (h & 1u)) {
    set_error_info(fmt::format("frame size {}x{} is not supported", w, h));
    return MF_E_INVALIDMEDIATYPE;
  }
  settings_.width = w;
  settings_.height = h;
  std::uint64_t rate = 0;
  // The rate packs numerator over denominator, so 30000/1001 has 30000 in the high half. If either
  // half is zero the previous rate stays, initially 30/1, which keeps a zero denominator out of
  // the settings.
  if (succeeded(type.get_u64(Attribute::FrameRate, rate)) && (rate >> 32) != 0 && (rate & 0xFFFFFFFFu) != 0) {
    settings_.fps_num = static_cast<std::uint32_t>(rate >> 32);
    settings_.fps_den = static_cast<std::uint32_t>(rate);
  }
  std::uint32_t v = 0;
  if (succeeded(type.get_u32(Attribute::AvgBitrate, v))) settings_.avg_bitrate = v;
  if (succeeded(type.get_u32(Attribute::Mpeg2Profile, v))) settings_.profile = v;
  output_set_ = true;
  // An input type accepted earlier was matched against the old frame size, so the caller has to
  // set it again after each new output type.
  input_set_ = false;
  return S_OK;
}

HResult EncoderTransform::set_input_type(std::uint32_t stream, const MediaType& type) {
  if (stream != 0) return E_INVALIDARG;
  if (!output_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  Guid major, subtype;
  std::uint64_t size = 0;
  if (failed(type.get_guid(Attribute::MajorType, major)) || major != MEDIATYPE_VIDEO ||
      failed(type.get_guid(Attribute::Subtype, subtype)) || subtype != VIDEO_FORMAT_NV12 ||
      failed(type.get_u64(Attribute::FrameSize, size)) ||
      size != pack_u32_pair(settings_.width, settings_.height)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  std::uint32_t v = 0;
  // Cleared first so that a type naming no range or matrix leaves them unset instead of inheriting
  // the values of an earlier input type.
  settings_.full_range.reset();
  settings_.yuv_matrix.reset();
  if (succeeded(type.get_u32(Attribute::NominalRange, v))) settings_.full_range = v == 1;
  if (succeeded(type.get_u32(Attribute::YuvMatrix, v))) settings_.yuv_matrix = v;
  input_set_ = true;
  return S_OK;
}

// Offers a single type without a frame size. It depends on no earlier call, so a caller can ask
// before setting either type.
HResult EncoderTransform::get_output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& out) {
  if (stream != 0) return E_INVALIDARG;
  if (index != 0) return MF_E_NO_MORE_TYPES;
  out = MediaType{};
  out.set_guid(Attribute::MajorType, MEDIATYPE_VIDEO);
  out.set_guid(Attribute::Subtype, output_subtype_);
  return S_OK;
}

HResult EncoderTransform::get_output_stream_info(std::uint32_t stream, OutputStreamInfo& out) {
  if (stream != 0) return E_INVALIDARG;
  out = OutputStreamInfo{};
  // One raw picture bounds an access unit at any sane rate.
  out.cb_size = static_cast<std::uint32_t>(std::uint64_t{settings_.width} * settings_.height * 3 / 2);
  return S_OK;
}

HResult EncoderTransform::process_message(Message message, std::uintptr_t param) {
  switch (message) {
    case Message::NotifyBeginStreaming:
      if (!output_set_ || !input_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
      // Opening here is optional, as process_input opens the codec on the first picture otherwise.
      // A repeated message leaves an open codec alone.
      return is_open() ? S_OK : open();
    case Message::NotifyStartOfStream:
    case Message::NotifyEndOfStream:
    case Message::NotifyEndStreaming: return S_OK;
    case Message::CommandFlush:
      ready_.clear();
      durations_.clear();
      return S_OK;
    // With 10 pictures submitted and 8 units emitted, two are still held and flush is called; with
    // equal counts the codec is not touched.
    case Message::CommandDrain: return is_open() && submitted_ > emitted_ ? flush() : S_OK;
    case Message::SetD3DManager: return param == 0 ? S_OK : E_NOTIMPL;
  }
  return E_INVALIDARG;
}

HResult EncoderTransform::process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample, std::uint32_t) {
  if (stream != 0 || !sample) return E_INVALIDARG;
  if (!output_set_ || !input_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (!is_open()) {
    if (const HResult r = open(); failed(r)) return r;
  }
  const auto buffer = sample->contiguous();
  // Smallest tightly packed NV12 picture: 1280 x 720 needs 1,382,400 bytes. A longer buffer is
  // accepted, and only its first `needed` bytes reach encode.
  const std::size_t needed = std::size_t{settings_.width} * settings_.height * 3 / 2;
  if (!buffer || buffer->current_length() < needed) {
    set_error_info(fmt::format("input picture holds {} bytes, {}x{} NV12 needs {}",
                               buffer ? buffer->current_length() : 0, settings_.width, settings_.height, needed));
    return E_INVALIDARG;
  }
  std::int64_t time = 0;
  (void)sample->get_time(time);
  std::int64_t duration = 0;
  // Stored before encode so that emit can find it even when the unit comes out during that call.
  // Two samples with the same time share one entry, and the later duration replaces the earlier.
  if (succeeded(sample->get_duration(duration))) durations_[time] = duration;
  std::uint32_t clean = 0;
  // A sample marked as a clean point asks for an IDR picture; a missing or zero attribute leaves
  // the choice to the codec.
  const bool force_idr = succeeded(sample->attributes().get_u32(Attribute::SampleCleanPoint, clean)) && clean != 0;
  const HResult r = encode(buffer->data().first(needed), time, force_idr);
  if (succeeded(r)) ++submitted_;
  return r;
}

HResult EncoderTransform::process_output(std::uint32_t, OutputDataBuffer& out) {
  if (out.stream_id != 0) return E_INVALIDARG;
  if (ready_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
  if (!out.sample) return E_POINTER;
  // The unit leaves the queue only after the checks above, so a call without a sample loses
  // nothing and can be repeated.
  auto unit = std::move(ready_.front());
  ready_.pop_front();
  auto buffer = out.sample->buffer(0);
  if (!buffer) {
    buffer = std::make_shared<MediaBuffer>(unit.bytes.size());
    out.sample->add_buffer(buffer);
  }
  buffer->assign(unit.bytes);
  out.sample->set_time(unit.time);
  if (unit.duration) out.sample->set_duration(*unit.duration);
  out.status = 0;
  return S_OK;
}

// Stores a property after checking its range. Buffer size, QP bounds and mean bitrate also go to
// an open codec through reconfigure; the other properties are merely stored and trigger no
// reconfigure.
HResult EncoderTransform::set_value(CodecProperty property, const PropertyValue& value) {
  const std::uint32_t v = value.u32;
  bool rate_change = false;
  switch (property) {
    case CodecProperty::RateControlMode:
      if (v != 0 && v != 1 && v != 3) return E_INVALIDARG;
      settings_.rate_control = v;
      break;
    case CodecProperty::GopSize: settings_.gop = v; break;
    case CodecProperty::LowLatencyMode: settings_.low_latency = value.kind == PropertyValue::Kind::Bool ? value.boolean : v != 0; break;
    case CodecProperty::DefaultBPictureCount:
      if (v > 16) return E_INVALIDARG;
      settings_.b_frames = v;
      break;
    case CodecProperty::TemporalLayerCount:
      // Temporal scalability is not offered by these software encoders.
      return E_NOTIMPL;
    case CodecProperty::BufferSize:
      settings_.buffer_bits = v;
      rate_change = true;
      break;
    case CodecProperty::MinQp:
      if (v > 51) return E_INVALIDARG;
      settings_.min_qp = v;
      rate_change = true;
      break;
    case CodecProperty::MaxQp:
      if (v > 51) return E_INVALIDARG;
      settings_.max_qp = v;
      rate_change = true;
      break;
    case CodecProperty::MeanBitRate:
      // Zero is the stored mark for "not set", which makes bitrate() fall back to the output
      // type's average, so it cannot be accepted as a rate.
      if (v == 0) return E_INVALIDARG;
      settings_.mean_bitrate = v;
      rate_change = true;
      break;
  }
  if (rate_change && is_open()) return reconfigure();
  return S_OK;
}

// `time` must be the time passed to encode for the picture, since it is the key to the duration. A
// unit without a match is queued with no duration.
void EncoderTransform::emit(std::vector<std::uint8_t> bytes, std::int64_t time) {
  ++emitted_;
  EncodedUnit unit{std::move(bytes), time, std::nullopt};
  if (const auto it = durations_.find(time); it != durations_.end()) {
    unit.duration = it->second;
    durations_.erase(it);
  }
  ready_.push_back(std::move(unit));
}

}  // namespace platform::media::detail
