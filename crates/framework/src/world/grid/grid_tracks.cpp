/*
 * Turns track descriptions into layout lengths, one for one and in the same order, checking the
 * numbers on the way.
 */
#include "vorla_framework/world/grid/grid_tracks.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::world::grid {

using ui_layout::flow::FlowLength;

std::vector<FlowLength> grid_tracks(std::span<const GridTrack> tracks) {
  std::vector<FlowLength> lengths;
  lengths.reserve(tracks.size());
  for (const GridTrack& track : tracks) {
    switch (track.kind) {
      // A fixed track of 0 is accepted, but a fraction of 0 fails its check below.
      case GridTrackKind::Fixed:
        QUON_CHECK(std::isfinite(track.value) && track.value >= 0.0F,
                   "native grid track must be finite and non-negative");
        lengths.push_back(FlowLength::px(track.value));
        break;
      case GridTrackKind::Fraction:
        QUON_CHECK(std::isfinite(track.value) && track.value > 0.0F, "native grid fractions must be finite and positive");
        lengths.push_back(FlowLength::fr(track.value));
        break;
      // Every other kind becomes an automatic length, and its value is neither read nor checked.
      default:
        lengths.push_back(FlowLength::auto_length());
        break;
    }
  }
  return lengths;
}

}  // namespace vorla_framework::world::grid
