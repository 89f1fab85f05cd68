#pragma once
// The local video pipeline's sizing and cadence rules: the size each
// captured frame is fitted to before the camera effects and the encoder, and
// the pipeline's tick period.
//
// Thread: pure functions, any thread.

#include <chrono>
#include <cstdint>
#include <utility>

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Fits (w, h) into the box keeping the aspect ratio: a zero anywhere leaves
// the frame as it is, a frame within one pixel of the box takes the box, a
// smaller frame is never upscaled; a scaled side is rounded, made even and
// kept within the box.
Size fit_frame_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h);

// The output size of a frame: fitted into the applied box, then the longer
// side capped (0: no cap), then each side made even (at least 2).
Size output_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h,
                 std::uint16_t longer_side_cap);

// The tick period: one second for rates below 2, else 1e9 / rate ns.
std::chrono::nanoseconds pipeline_period(std::uint32_t rate);

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
