/*
 * Computes the track, thumb length and thumb position of a vertical scrollbar from a node's sizes
 * and offset, keeping no state.
 */
#include "vorla_framework/widgets/scrollbar/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vorla_framework::widgets::scrollbar {

std::optional<ThumbGeometry> scrollbar_thumb_geometry(sp::OverflowAxis overflow_y, const sp::ComputedNode& node,
                                                      float offset, float inset, float min_thumb) {
  if (overflow_y != sp::OverflowAxis::Scroll) return std::nullopt;
  if (node.size.x == 0.0F && node.size.y == 0.0F) return std::nullopt;
  const float s = node.inverse_scale_factor;
  const float viewport = node.size.y * s;
  const float content = node.content_size.y * s;
  const float half = viewport / 2.0F;
  if (!(half >= 0.0F)) return std::nullopt;  // negative or NaN
  // Limiting the inset to half the viewport keeps the track from going negative.
  const float i = std::isnan(inset) ? 0.0F : std::clamp(inset, 0.0F, half);
  float track = viewport - 2.0F * i;
  if (std::isnan(track) || track < 0.0F) track = 0.0F;
  if (track <= 0.0F) return std::nullopt;
  // The lower bound may not exceed the track, as `std::clamp` requires ordered limits.
  const float lower = std::isnan(min_thumb) ? track : std::min(min_thumb, track);
  const float denom = std::isnan(content) ? viewport : std::max(content, viewport);
  // With viewport 200, content 800, no inset and a small minimum, the length is 50. Offset 300 of
  // 600 then puts the thumb at 75.
  const float length = std::clamp(viewport / denom * track, lower, track);
  const float max_scroll = std::max(denom - viewport, 0.0F);
  const float at = std::isnan(offset) ? 0.0F : offset;
  const float fraction = max_scroll > 0.0F ? std::clamp(at, 0.0F, max_scroll) / max_scroll : 0.0F;
  return ThumbGeometry{track, length, i + (track - length) * fraction, max_scroll};
}

}  // namespace vorla_framework::widgets::scrollbar
