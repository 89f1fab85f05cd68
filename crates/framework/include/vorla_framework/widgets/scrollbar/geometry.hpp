#pragma once
// The thumb of a vertical scrollbar: track, thumb length and offset, and
// the largest scroll, in logical pixels, from the scrolling node's overflow,
// computed size and content size, its vertical scroll offset, and the bar's
// inset and minimum thumb length. Pure; constant time; any thread.

#include <optional>

#include "ecs/std_plugins/ui.hpp"

namespace vorla_framework::widgets::scrollbar {

namespace sp = ecs::std_plugins;

struct ThumbGeometry {
  float track = 0.0F;         // the length the thumb moves along
  float thumb_length = 0.0F;  // never shorter than the minimum unless the track is
  float thumb_offset = 0.0F;  // leading edge from the bar's start, inset included
  float max_scroll = 0.0F;
  friend constexpr bool operator==(ThumbGeometry, ThumbGeometry) = default;
};

// None when the node does not scroll vertically, is not laid out (size
// exactly (0, 0)), has an invalid viewport, or leaves no track between the
// insets (an inset is clamped to [0, half the viewport]). A NaN minimum
// thumb takes the whole track, a NaN content height counts as the viewport,
// and the offset is clamped to [0, max scroll].
std::optional<ThumbGeometry> scrollbar_thumb_geometry(sp::OverflowAxis overflow_y, const sp::ComputedNode& node,
                                                      float offset, float inset, float min_thumb);

}  // namespace vorla_framework::widgets::scrollbar
