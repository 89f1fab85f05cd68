#pragma once
// Scan conversion without anti-aliasing: a pixel is covered when its centre
// lies inside the path (a centre exactly on a left edge is inside, on a right
// edge outside). Curves are flattened to within 1/16 pixel. Coverage goes
// to the blitter's blit_h, row by row. Runs on the calling thread.

#include "quon_raster/path_raster/blitter.hpp"
#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::path_raster::scan::path_scan {

void fill_path_aliased(const Path& path, FillRule rule, const IRect& clip, Blitter& blitter);

}  // namespace quon_raster::path_raster::scan::path_scan
