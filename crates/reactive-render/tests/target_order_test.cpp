// Render target order and deduplication.

#include <gtest/gtest.h>

#include <cmath>

#include "reactive_render/gpu/target_order.hpp"

namespace reactive_render::gpu {
namespace {

using Kind = plan::ViewTarget::Kind;
namespace sp = ecs::std_plugins;

plan::ViewTarget window(uint64_t bits) {
  plan::ViewTarget t;
  t.kind = Kind::Window;
  t.window = ecs::Entity::from_bits(bits);
  return t;
}
plan::ViewTarget image(sp::UntypedAssetId id, float scale) {
  plan::ViewTarget t;
  t.kind = Kind::Image;
  t.image = plan::ImageId(id);
  t.image_scale_factor = scale;
  return t;
}
plan::ViewTarget sized(uint32_t w, uint32_t h) {
  plan::ViewTarget t;
  t.kind = Kind::Size;
  t.size = {w, h};
  return t;
}
plan::ViewTarget absent() { return plan::ViewTarget{}; }

// Each case lists the lesser target first and is compared both ways, so a comparison that is not
// antisymmetric fails. The window pair differs in opposite directions in its two halves: comparing
// just the low 32 bits would see 1 against 0 and reverse it. Sizes go by width before height, so
// 640 × 900 comes before 800 × 400.
TEST(TargetOrderTest, KindsThenFields) {
  // Index and generation run against each other: `a` has index 3 and generation 1, `b` index 1 and
  // generation 2. Ordering by index first would put `b` ahead and fail.
  const sp::UntypedAssetId a = sp::AssetIndex{3, 1}, b = sp::AssetIndex{1, 2};
  const sp::UntypedAssetId uuid = sp::Uuid::from_u128(0, 1);
  struct Case {
    plan::ViewTarget first, second;
  } cases[] = {
      {window(99), image(a, 1)},
      {image(uuid, 1), plan::ViewTarget{Kind::TextureView, {}, {}, 1, 0, {}}},
      {sized(4000, 4000), absent()},
      {window(1), window(1ull << 32)},
      {image(a, 1), image(b, 1)},  // generation 1 before generation 2
      {image(b, 1), image(uuid, 1)},
      {image(a, NAN), image(a, 1)},
      {sized(640, 900), sized(800, 400)},
      {sized(800, 400), sized(800, 600)},
  };
  for (const Case& c : cases) {
    EXPECT_LT(compare_render_targets(c.first, c.second), 0);
    EXPECT_GT(compare_render_targets(c.second, c.first), 0);
  }
  // Unlike with ==, a NaN scale ties with itself; sorting needs such a consistent order. The two
  // zeros tie as well.
  EXPECT_EQ(compare_render_targets(image(a, NAN), image(a, NAN)), 0);
  EXPECT_EQ(compare_render_targets(image(a, 0.0f), image(a, -0.0f)), 0);
  EXPECT_EQ(compare_render_targets(absent(), absent()), 0);
}

TEST(TargetOrderTest, SortAndDedup) {
  const sp::UntypedAssetId a = sp::AssetIndex{3, 1};
  std::vector<plan::ViewTarget> targets = {sized(800, 600), window(7), image(a, NAN), window(7), absent(),
                                           image(a, NAN), window(7), image(a, -0.0f), image(a, 0.0f)};
  sort_and_dedup_render_targets(targets);
  // Nine go in: three equal windows, two NaN images and two zero-scale images shrink to one each,
  // and the size and the absent target stay, which makes five.
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0].kind, Kind::Window);
  // Tested with isnan, because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(targets[1].image_scale_factor));
  // Holds whichever of -0 and 0 was kept, since they compare equal.
  EXPECT_EQ(targets[2].image_scale_factor, 0.0f);
  EXPECT_EQ(targets[3].kind, Kind::Size);
  EXPECT_EQ(targets[4].kind, Kind::None);
  std::vector<plan::ViewTarget> empty;
  sort_and_dedup_render_targets(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace reactive_render::gpu
