/*
 * Records a path as a list of verbs beside a flat list of points, and keeps a bounding box current
 * as points arrive. The drawing calls push a verb and then feed add_point(), which updates the
 * box, the NaN flag and the list together. No offsets are stored, so a reader has to walk both
 * lists in step, with points_of() telling how many points a verb takes.
 */
#include "quon_raster/path_raster/path.hpp"

#include <algorithm>
#include <cmath>

namespace quon_raster::path_raster {

void Path::add_point(float x, float y) {
  // The first point seeds the box; growing it from zeros would pull in the origin.
  if (points_.empty()) {
    bounds_ = Rect{x, y, x, y};
  } else {
    bounds_.left = std::min(bounds_.left, x);
    bounds_.top = std::min(bounds_.top, y);
    bounds_.right = std::max(bounds_.right, x);
    bounds_.bottom = std::max(bounds_.bottom, y);
  }
  // std::min and std::max can drop a NaN, so the box alone would not reveal one.
  has_nan_ = has_nan_ || std::isnan(x) || std::isnan(y);
  points_.push_back(Point{x, y});
}

Path& Path::move_to(float x, float y) {
  verbs_.push_back(PathVerb::Move);
  add_point(x, y);
  return *this;
}

Path& Path::line_to(float x, float y) {
  verbs_.push_back(PathVerb::Line);
  add_point(x, y);
  return *this;
}

Path& Path::quad_to(float x1, float y1, float x2, float y2) {
  verbs_.push_back(PathVerb::Quad);
  add_point(x1, y1);
  add_point(x2, y2);
  return *this;
}

Path& Path::cubic_to(float x1, float y1, float x2, float y2, float x3, float y3) {
  verbs_.push_back(PathVerb::Cubic);
  add_point(x1, y1);
  add_point(x2, y2);
  add_point(x3, y3);
  return *this;
}

Path& Path::close() {
  verbs_.push_back(PathVerb::Close);
  return *this;
}

void Path::reset() {
  verbs_.clear();
  points_.clear();
  bounds_ = Rect{};
  has_nan_ = false;
}

Rect Path::bounds() const {
  if (has_nan_) {
    const float q = std::nanf("");
    return Rect{q, q, q, q};
  }
  return points_.empty() ? Rect{} : bounds_;
}

Path Path::translated(float dx, float dy) const {
  Path out;
  out.verbs_ = verbs_;
  out.points_.reserve(points_.size());
  // Re-adding the points rebuilds the box from the rounded sums.
  for (const Point& p : points_) out.add_point(p.x + dx, p.y + dy);
  return out;
}

uint32_t Path::points_of(PathVerb verb) {
  switch (verb) {
    case PathVerb::Move:
    case PathVerb::Line:
      return 1;
    case PathVerb::Quad:
      return 2;
    case PathVerb::Cubic:
      return 3;
    case PathVerb::Close:
      return 0;
  }
  return 0;
}

}  // namespace quon_raster::path_raster
