#pragma once
// The order of a pointer's hits, shared by the picking backend and the
// retained pointer index.

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorla_framework::world::ui_layout::picking {

// Laid-out nodes lie in their root's plane, but the distance a ray meets
// each at is rounded through a transform chain of its own length: distances
// within this fraction of the nearest hit of their run are one plane.
inline constexpr float SAME_PLANE_FRACTION = 1e-5F;

// Orders `hits` nearest first (`distance_of(hit)`, finite); within each run
// of hits on one plane, `over(a, b)` (a strict weak order: a lies over b)
// decides. Runs are measured from their nearest hit, so the order does not
// depend on where distances fall against fixed buckets.
template <class Hit, class DistanceOf, class Over>
void order_hits(std::vector<Hit>& hits, const DistanceOf& distance_of, const Over& over) {
  std::stable_sort(hits.begin(), hits.end(),
                   [&](const Hit& a, const Hit& b) { return distance_of(a) < distance_of(b); });
  for (auto run = hits.begin(); run != hits.end();) {
    const float nearest = distance_of(*run);
    const float reach = nearest + std::fabs(nearest) * SAME_PLANE_FRACTION;
    const auto end = std::find_if(run, hits.end(), [&](const Hit& h) { return distance_of(h) > reach; });
    std::stable_sort(run, end, over);
    run = end;
  }
}

}  // namespace vorla_framework::world::ui_layout::picking
