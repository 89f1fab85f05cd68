#pragma once
// The media records shared by capture, the codecs, audio processing, playback
// and the video bridge: one picture (`VideoFrame`) and one block of audio
// samples (`AudioFrame`).
//
// Ownership: a frame owns its pixel planes through shared, immutable buffers;
// copying a `VideoFrame` shares them, so a frame handed to two consumers costs
// no pixel copy and dropping one copy leaves the other intact. Frames are
// plain values and may move between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorla_framework::media::runtime::input {

// One microphone or camera as the list operations return it.
struct InputSourceInfo {
  std::string id;     // what `open` takes; compared byte for byte
  std::string label;  // the name shown to the user
  friend bool operator==(const InputSourceInfo&, const InputSourceInfo&) = default;
};

enum class PixelFormat : std::uint8_t {
  I420 = 0,  // three planes: Y, U, V (chroma at half width and half height)
  NV12 = 1,  // two planes: Y, interleaved U/V (half height)
  Bgra = 2,  // one plane: 4 bytes per pixel B, G, R, A
  Rgba = 3,  // one plane: 4 bytes per pixel R, G, B, A
  Rgb = 4,   // one plane: 3 bytes per pixel
};

std::string_view to_string(PixelFormat format);

// A shared, immutable byte buffer: one plane of a picture.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The same picture as a GPU texture on a device shared with the encoder.
// Kind 0 is the only kind the system produces or accepts; `texture` is the
// counted reference released when the last holder drops it. No producer on
// this platform makes one, so frames here never carry a texture.
struct GpuTexture {
  std::uint32_t kind = 0;
  std::shared_ptr<void> texture;
};

struct CpuFrameData {
  std::vector<SharedBytes> planes;    // one per plane
  std::vector<std::size_t> strides;   // row stride in bytes, one per plane
};

using FrameData = std::variant<CpuFrameData, GpuTexture>;

// Builds the `Cpu` variant: every plane becomes a shared buffer holding the
// same bytes; strides are taken over unchanged.
FrameData cpu_frame_data(std::vector<std::vector<std::uint8_t>> planes, std::vector<std::size_t> strides);

// How the samples of an I420 or NV12 picture map to RGB: the matrix, and
// whether luma spans 16-235 and chroma 16-240 (limited) or all 256 values.
enum class YuvMatrix : std::uint8_t { Bt601 = 0, Bt709 = 1 };
struct YuvEncoding {
  YuvMatrix matrix = YuvMatrix::Bt601;
  bool full_range = false;
  friend bool operator==(const YuvEncoding&, const YuvEncoding&) = default;
};

struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Bgra;
  // Captured frames count microseconds; decoded frames carry their packet's
  // timestamp in the decoder's time base.
  std::int64_t timestamp_us = 0;
  std::optional<std::uint64_t> duration_us;
  FrameData data;
  std::optional<GpuTexture> gpu_hint;
  bool captured = false;  // true for local capture, false for decoded frames
  // The YUV encoding of an I420 or NV12 picture; none reads as limited-range
  // BT.601. Other formats ignore it.
  std::optional<YuvEncoding> yuv;
  // Every pixel of a BGRA or RGBA picture has full alpha (a camera's).
  bool opaque = false;

  // The CPU planes, or null for a GPU frame.
  const CpuFrameData* cpu() const { return std::get_if<CpuFrameData>(&data); }
  // Plane `i` as bytes; empty when absent.
  std::span<const std::uint8_t> plane(std::size_t i) const;
  // Stride of plane `i`, or `fallback` when the frame lists none.
  std::size_t stride(std::size_t i, std::size_t fallback) const;
};

// ---------------------------------------------------------------------------
// Audio

enum class ChannelLayout : std::uint8_t { Mono = 0, Stereo = 1, Surround51 = 2, Surround71 = 3 };

std::string_view to_string(ChannelLayout layout);  // "Mono", "Stereo", ...
std::uint32_t channel_count(ChannelLayout layout);  // 1, 2, 6, 8

// The samples of an AudioFrame, interleaved by channel. `F32` is full scale
// -1.0..1.0; `Bytes` are raw bytes that convert to no samples.
struct SampleBuffer {
  struct F32 { std::vector<float> samples; };
  struct I16 { std::vector<std::int16_t> samples; };
  struct I32 { std::vector<std::int32_t> samples; };
  struct Bytes { std::vector<std::uint8_t> bytes; };
  std::variant<F32, I16, I32, Bytes> value;

  static SampleBuffer f32(std::vector<float> s) { return {F32{std::move(s)}}; }
  static SampleBuffer i16(std::vector<std::int16_t> s) { return {I16{std::move(s)}}; }
  static SampleBuffer i32(std::vector<std::int32_t> s) { return {I32{std::move(s)}}; }
  static SampleBuffer bytes(std::vector<std::uint8_t> b) { return {Bytes{std::move(b)}}; }

  // The float samples, or null when the buffer holds another form.
  const std::vector<float>* as_f32() const;
  std::vector<float>* as_f32();
  // Number of samples (bytes for `Bytes`).
  std::size_t size() const;
};

struct AudioFrame {
  std::optional<std::uint64_t> duration;  // producer's time-base units; absent in captured frames
  SampleBuffer samples;
  std::uint64_t frames = 0;               // samples per channel
  std::uint64_t timestamp = 0;            // captured frames: sample frames since capture start
  std::uint32_t sample_rate = 0;
  ChannelLayout layout = ChannelLayout::Mono;
  std::optional<bool> flag;               // absent on the capture and codec paths
};

// Processing the platform already applies to a microphone's samples.
struct CaptureCapabilities {
  bool noise_suppression = false;
  bool auto_gain = false;
  bool echo_cancellation = false;
  friend bool operator==(const CaptureCapabilities&, const CaptureCapabilities&) = default;
};

}  // namespace vorla_framework::media::runtime::input
