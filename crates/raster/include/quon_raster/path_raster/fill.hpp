#pragma once
// The rasteriser's fill operation.
//
// fill_path() rasterises `path` (device pixels) under `rule` into the target
// rectangle `clip` and reports coverage to `blitter`. With anti-aliasing each
// pixel gets the exact fraction of its area that the path covers (analytic
// coverage, see scan/path_aaa.hpp); without it a pixel is covered when its
// centre is inside the path.
//
// Paths with a non-finite coordinate or one beyond +-8.5e37, and paths whose
// bounds are at most 1/4096 pixel wide or high, draw nothing. Targets larger
// than 8191 x 8191 pixels (or lying outside [0, 8191]) are filled tile by
// tile with the path moved to each tile's origin. Runs on the calling thread.

#include "quon_raster/path_raster/blitter.hpp"
#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::path_raster {

// Largest tile handed to a scan converter, in pixels per side.
inline constexpr int32_t MAX_TILE = 8191;

void fill_path(const Path& path, FillRule rule, bool anti_alias, const IRect& clip, Blitter& blitter);

}  // namespace quon_raster::path_raster
