/*
 * Checks that attach_tap_recognizer adds neither Pickable nor TapState when both kinds of tap are
 * off, and adds both components, with the flags copied, when one is on.
 */
#include <gtest/gtest.h>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"

namespace vorla_framework::widgets::gesture {
namespace {

TEST(TapTargets, PickableAndTapStateOnlyWhenSomethingIsRecognised) {
  vorla_framework::testing::WidgetScene s;
  s.update();
  struct Row {
    bool taps, double_taps;
  } rows[] = {{false, false}, {false, true}, {true, false}};
  for (const Row& r : rows) {
    const ecs::Entity e = s.world().spawn();
    s.with_commands([&](ecs::Commands& c) {
      attach_tap_recognizer(c, e, r.taps, r.double_taps);
      return 0;
    });
    const bool any = r.taps || r.double_taps;
    const auto* picking = s.world().get<ecs::std_plugins::Pickable>(e);
    // Asserts because the lines below dereference picking; a missing component has to end the test
    // here.
    ASSERT_EQ(picking != nullptr, any);
    ASSERT_EQ(s.world().get<TapState>(e) != nullptr, any);
    if (!any) continue;
    EXPECT_TRUE(picking->should_block_lower);
    EXPECT_TRUE(picking->is_hoverable);
    const TapState& state = s.get<TapState>(e);
    EXPECT_EQ(state.taps, r.taps);
    EXPECT_EQ(state.double_taps, r.double_taps);
    // A new recogniser tracks no pointer and has no tap waiting for a second click.
    EXPECT_FALSE(state.pointer);
    EXPECT_FALSE(state.pending_deadline);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::gesture
