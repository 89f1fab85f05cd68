/*
 * Pins down equality for two values that the render plan compares. Fog equality reads only the
 * parameters its falloff kind uses, plus the colours and exponent, while clip lists compare by
 * content even though copies share one list. Both follow float rules, so a NaN in a compared field
 * makes a value unequal to an identical one.
 */
#include "reactive_render/plan/components.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reactive_render/clip.hpp"

namespace {

using reactive_render::plan::ReactiveDistanceFog;
using Falloff = ReactiveDistanceFog::Falloff;

// A short list leaves the remaining parameters at zero: {1, 2} fills the first two and zeroes the
// other four.
ReactiveDistanceFog fog(Falloff f, std::array<float, 6> p) {
  ReactiveDistanceFog out;
  out.falloff = f;
  out.parameters = p;
  return out;
}

TEST(ReactiveDistanceFog, EqualityLooksOnlyAtTheKindsParameters) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    ReactiveDistanceFog a, b;
    bool equal;
  } cases[] = {
      {"no fog ignores leftover parameters", fog(Falloff::None, {1, 2, 3, 4, 5, 6}), fog(Falloff::None, {}), true},
      {"linear compares start and end", fog(Falloff::Linear, {1, 2, 9, 9, 9, 9}), fog(Falloff::Linear, {1, 2}), true},
      {"linear end differs", fog(Falloff::Linear, {1, 2}), fog(Falloff::Linear, {1, 3}), false},
      {"exponential compares the density only", fog(Falloff::Exponential, {0.5f, 7}),
       fog(Falloff::Exponential, {0.5f, 8}), true},
      {"atmospheric compares all six", fog(Falloff::Atmospheric, {1, 2, 3, 4, 5, 6}),
       fog(Falloff::Atmospheric, {1, 2, 3, 4, 5, 7}), false},
      {"kinds differ", fog(Falloff::Exponential, {1}), fog(Falloff::ExponentialSquared, {1}), false},
      {"a NaN parameter in use is never equal", fog(Falloff::Exponential, {nan}), fog(Falloff::Exponential, {nan}),
       false},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the one check below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
  ReactiveDistanceFog tinted = fog(Falloff::None, {});
  tinted.directional_light_exponent = 2;
  EXPECT_FALSE(tinted == ReactiveDistanceFog{}) << "colours and exponent count for every kind";
}

TEST(ComputedReactiveClips, CopiesShareTheListAndCompareByContent) {
  using reactive_render::clip::ComputedReactiveClips;
  using reactive_render::clip::ReactiveClipRegion;
  ReactiveClipRegion r;
  r.half_size = {0.0f, 2};
  const ComputedReactiveClips a({r});
  const ComputedReactiveClips copy = a;
  EXPECT_EQ(copy.list_id(), a.list_id());
  // The two owners are a and copy, so another copy made before this line would change the count.
  EXPECT_EQ(a.use_count(), 2);

  ReactiveClipRegion negative_zero = r;
  negative_zero.half_size.x = -0.0f;
  // The lists are built separately and their bytes differ in the sign of zero, so neither a shared
  // list nor a bytewise comparison could make them equal.
  EXPECT_EQ(a, ComputedReactiveClips({negative_zero})) << "0 and -0 are equal";
  ReactiveClipRegion nan = r;
  nan.world_to_local.cols[1].y = std::numeric_limits<float>::quiet_NaN();
  const ComputedReactiveClips with_nan({nan});
  // Both sides hold the same region in separately built lists, so the result comes from the NaN in
  // the matrix and not from differing data.
  EXPECT_FALSE(with_nan == ComputedReactiveClips({nan})) << "a NaN anywhere makes lists unequal";
  EXPECT_FALSE(a == ComputedReactiveClips{});
}

}  // namespace
