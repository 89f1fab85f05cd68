#pragma once
// The 2D path of the rasteriser: move, line, quadratic, cubic and close
// verbs over f32 points in device pixels, with their bounding box.
//
// A Path is a plain value: it is built on one thread and may then be read
// from any number of threads. The builder always stores every point a verb
// consumes, so readers never run short of points.

#include <cstdint>
#include <span>
#include <vector>

namespace quon_raster::path_raster {

enum class PathVerb : uint8_t { Move = 0, Line = 1, Quad = 2, Cubic = 3, Close = 4 };

enum class FillRule : uint8_t { NonZero = 0, EvenOdd = 1 };

struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

// A float box: left/top inclusive, right/bottom exclusive when used as an area.
struct Rect {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

// An integer target rectangle in device pixels.
struct IRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

class Path {
 public:
  Path& move_to(float x, float y);
  Path& line_to(float x, float y);
  Path& quad_to(float x1, float y1, float x2, float y2);
  Path& cubic_to(float x1, float y1, float x2, float y2, float x3, float y3);
  Path& close();

  // Removes every verb and point, keeping the storage.
  void reset();

  std::span<const PathVerb> verbs() const { return verbs_; }
  std::span<const Point> points() const { return points_; }
  bool empty() const { return verbs_.empty(); }

  // Box of all points (NaN coordinates propagate); all zero for a path
  // without points. Kept up to date as points are added.
  Rect bounds() const;

  // A copy moved by (dx, dy).
  Path translated(float dx, float dy) const;

  // How many points consecutive verbs of each kind consume.
  static uint32_t points_of(PathVerb verb);

 private:
  void add_point(float x, float y);

  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  Rect bounds_;
  bool has_nan_ = false;
};

}  // namespace quon_raster::path_raster
