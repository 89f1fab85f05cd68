#include "quon_engine/features/call/session/participant/track/local/video.hpp"

#include <algorithm>
#include <limits>

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {

namespace {

// The scaled side of a fit: made even by adding 1 when odd; above the box it
// becomes the box rounded down to even (1 when that is 0), else at least 2.
std::uint32_t fitted_side(std::uint64_t scaled, std::uint32_t box) {
  if (scaled % 2 == 1) ++scaled;
  if (scaled > box) {
    const std::uint32_t even = box & ~std::uint32_t{1};
    return even == 0 ? 1 : even;
  }
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, 2));
}

std::uint32_t even_at_least_2(std::uint32_t v) {
  if (v % 2 == 1) return v == std::numeric_limits<std::uint32_t>::max() ? v - 1 : v + 1;
  return v < 2 ? 2 : v;
}

}  // namespace

Size fit_frame_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h) {
  if (w == 0 || h == 0 || box_w == 0 || box_h == 0) return {w, h};
  const auto near = [](std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) <= 1; };
  if (near(w, box_w) && near(h, box_h)) return {box_w, box_h};
  if (w <= box_w && h <= box_h) return {w, h};
  const std::uint64_t w64 = w, h64 = h;
  if (w64 * box_h < std::uint64_t{box_w} * h64) {
    return {fitted_side((w64 * box_h + h64 / 2) / h64, box_w), box_h};
  }
  return {box_w, fitted_side((h64 * box_w + w64 / 2) / w64, box_h)};
}

Size output_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h,
                 std::uint16_t longer_side_cap) {
  Size s = fit_frame_size(w, h, box_w, box_h);
  const std::uint32_t longer = std::max(s.width, s.height);
  if (longer_side_cap != 0 && longer > longer_side_cap) {
    const double k = static_cast<double>(longer_side_cap) / static_cast<double>(longer);
    s.width = static_cast<std::uint32_t>(static_cast<double>(s.width) * k);
    s.height = static_cast<std::uint32_t>(static_cast<double>(s.height) * k);
  }
  return {even_at_least_2(s.width), even_at_least_2(s.height)};
}

std::chrono::nanoseconds pipeline_period(std::uint32_t rate) {
  if (rate < 2) return std::chrono::seconds(1);
  return std::chrono::nanoseconds(1'000'000'000 / rate);
}

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
