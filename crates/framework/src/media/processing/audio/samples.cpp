/*
 * Converts the sample formats a buffer can hold to floats, scaling integers by their full negative
 * range so that the lowest value becomes exactly -1.
 */
#include "vorla_framework/media/processing/audio/samples.hpp"

#include <type_traits>

namespace vorla_framework::media::processing::audio {

std::vector<float> samples_to_f32(const runtime::input::SampleBuffer& payload) {
  return std::visit(
      [](const auto& v) -> std::vector<float> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, runtime::input::SampleBuffer::F32>) {
          // Float samples are copied without scaling or clamping.
          return v.samples;
        } else if constexpr (std::is_same_v<T, runtime::input::SampleBuffer::I16>) {
          std::vector<float> out(v.samples.size());
          // 16384 becomes 0.5, and 32767 stays just below 1.
          for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(v.samples[i]) * (1.0f / 32768.0f);
          return out;
        } else if constexpr (std::is_same_v<T, runtime::input::SampleBuffer::I32>) {
          std::vector<float> out(v.samples.size());
          for (std::size_t i = 0; i < out.size(); ++i) {
            // A float can't hold all 32 bits, so low bits are rounded and 2147483647 becomes
            // exactly 1.
            out[i] = static_cast<float>(v.samples[i]) * (1.0f / 2147483648.0f);
          }
          return out;
        } else {
          // Any other format yields an empty vector, just like an empty buffer.
          return {};
        }
      },
      payload.value);
}

}  // namespace vorla_framework::media::processing::audio
