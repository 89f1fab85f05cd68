#pragma once
// Analytic anti-aliased scan conversion: exact per-pixel area coverage of a
// path under the non-zero or even-odd rule, computed in fixed point and
// handed to the blitter row by row as runs of 8-bit coverage.
//
// The clip should be at most 8191 x 8191 pixels: the part of it beyond
// that size, or beyond +-8191 pixels, is not drawn (fill_path() tiles larger
// targets). Coordinates beyond the fixed-point range are
// clipped (curves flattened) before conversion so they never wrap into the
// visible area; a path with a non-finite coordinate draws nothing. Only
// rows with at least one non-zero coverage reach the blitter, each as one
// call covering the whole fill width. Self-contained per call; runs on the
// calling thread.

#include "quon_raster/path_raster/blitter.hpp"
#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::path_raster::scan::path_aaa {

void fill_path_analytic(const Path& path, FillRule rule, const IRect& clip, Blitter& blitter);

}  // namespace quon_raster::path_raster::scan::path_aaa
