/*
 * Gives the shared frame types their basic operations: names for formats and layouts,
 * bounds-checked access to video planes, and typed access to audio samples.
 */
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::input {

std::string_view to_string(PixelFormat format) {
  switch (format) {
    case PixelFormat::I420: return "I420";
    case PixelFormat::NV12: return "NV12";
    case PixelFormat::Bgra: return "Bgra";
    case PixelFormat::Rgba: return "Rgba";
    case PixelFormat::Rgb: return "Rgb";
  }
  return "Unknown";
}

FrameData cpu_frame_data(std::vector<std::vector<std::uint8_t>> planes, std::vector<std::size_t> strides) {
  CpuFrameData cpu;
  cpu.planes.reserve(planes.size());
  // Each plane is moved, not copied, into a shared read-only buffer, so copies of the frame data
  // refer to the same bytes.
  for (auto& p : planes) cpu.planes.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(p)));
  cpu.strides = std::move(strides);
  return cpu;
}

// Returns an empty span when the frame has no CPU data, the index is out of range or the plane is
// null. The span borrows the plane's memory, so it must not outlive the buffer.
std::span<const std::uint8_t> VideoFrame::plane(std::size_t i) const {
  const auto* c = cpu();
  if (c == nullptr || i >= c->planes.size() || !c->planes[i]) return {};
  return {c->planes[i]->data(), c->planes[i]->size()};
}

std::size_t VideoFrame::stride(std::size_t i, std::size_t fallback) const {
  const auto* c = cpu();
  if (c == nullptr || i >= c->strides.size()) return fallback;
  return c->strides[i];
}

std::string_view to_string(ChannelLayout layout) {
  switch (layout) {
    case ChannelLayout::Mono: return "Mono";
    case ChannelLayout::Stereo: return "Stereo";
    case ChannelLayout::Surround51: return "Surround51";
    case ChannelLayout::Surround71: return "Surround71";
  }
  return "Mono";
}

// The result is at least 1 for any input, so resample_block can divide by it. A Surround51 block
// of 480 frames holds 480 * 6 = 2880 samples.
std::uint32_t channel_count(ChannelLayout layout) {
  switch (layout) {
    case ChannelLayout::Mono: return 1;
    case ChannelLayout::Stereo: return 2;
    case ChannelLayout::Surround51: return 6;
    case ChannelLayout::Surround71: return 8;
  }
  return 1;
}

const std::vector<float>* SampleBuffer::as_f32() const {
  const auto* f = std::get_if<F32>(&value);
  return f ? &f->samples : nullptr;
}

std::vector<float>* SampleBuffer::as_f32() {
  auto* f = std::get_if<F32>(&value);
  return f ? &f->samples : nullptr;
}

std::size_t SampleBuffer::size() const {
  return std::visit(
      [](const auto& v) -> std::size_t {
        // Alternatives with a samples member are counted in samples and the others in bytes, so
        // sizes of different formats are not directly comparable.
        if constexpr (requires { v.samples; }) return v.samples.size();
        else return v.bytes.size();
      },
      value);
}

}  // namespace vorla_framework::media::runtime::input
