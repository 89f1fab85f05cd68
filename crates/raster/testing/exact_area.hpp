#pragma once
// Reference coverage for tests: exact per-pixel area of polygons computed in
// double precision by clipping against each pixel (signed area, so it equals
// the covered area where the winding number is 0 or +-1 everywhere).

#include <cstdint>
#include <vector>

#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::testing {

struct DPoint {
  double x = 0, y = 0;
};
using Polygon = std::vector<DPoint>;

// Flattens every contour of `path` (curves into `segments_per_curve` lines
// each), closing contours as the fill does.
std::vector<Polygon> flatten(const path_raster::Path& path, int segments_per_curve = 64);

// |signed area| of the polygons inside pixel (px, py).
double pixel_area(const std::vector<Polygon>& polys, int32_t px, int32_t py);

// Exact coverage (0..1) of every pixel of a (width x height) grid at (left, top).
std::vector<double> exact_coverage(const std::vector<Polygon>& polys, int32_t left, int32_t top,
                                   int32_t width, int32_t height);

// The polygon with every y snapped to the nearest quarter pixel (halves up)
// and every x truncated to 1/256 pixel, as the analytic converter sees lines.
std::vector<Polygon> snapped(const std::vector<Polygon>& polys);

}  // namespace quon_raster::testing
