#pragma once
// Bringing any path into the range the fixed-point converters can represent.
//
// clamp_to_box() rewrites a path as closed polylines whose points all lie in
// `box`: curves are flattened where they may reach the box (pieces wholly
// outside it are replaced by their chords, short curves wholly inside may be
// kept), lines are chopped where they cross
// a side of the box, and every piece outside is moved onto the nearest side.
// Moving a piece above or below the box onto its top or bottom makes it
// horizontal (no winding inside); moving a piece left or right of the box
// onto a vertical side keeps its winding for every point inside. So inside
// the box the winding number, and with it the coverage, is unchanged up to
// the flattening tolerance. The caller rejects non-finite coordinates first.

#include "path_raster/analytic_path.hpp"

namespace quon_raster::path_raster::path_clip {

// Upper bound on the line pieces produced for one path; beyond it curves are
// replaced by their chords, so the work per path stays bounded.
inline constexpr uint32_t MAX_FLATTENED_LINES = 1u << 18;

// `keep_curves_within`: a curve whose control points all lie inside the box
// and span at most this many pixels is kept as it is (0 flattens every curve).
analytic_path::AnalyticPath clamp_to_box(const analytic_path::AnalyticPath& path,
                                         analytic_path::BoundsF box, float tolerance,
                                         float keep_curves_within = 0.0f);

}  // namespace quon_raster::path_raster::path_clip
