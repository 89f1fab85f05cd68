#include "screens/settings/panes/transcription.hpp"

#include <gtest/gtest.h>

#include "../../../../../../crates/framework/tests/widgets/common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::settings::transcription {
namespace {

TEST(ProfileFieldRow, FieldIsBoundAndTheBindingGoesWithTheRow) {
  vorla_framework::testing::WidgetScene s;
  s.update();
  std::optional<vorla_framework::widgets::settings::FieldParams> seen;
  // Keeps the parameters it is called with, because they are the one place where the test can
  // learn the binding's entity.
  vorla_framework::widgets::settings::FieldBuilder field = [&](ecs::Commands& c, const auto&, const auto& params) {
    seen = params;
    return vorla_framework::world::panel::new_panel().spawn(c);
  };
  const ecs::Entity settings_entity = s.world().spawn();
  PageSnapshot snapshot{settings_entity, {}};
  // The row's field number is the index into `texts`, so field 3 must open with this text.
  snapshot.texts[3] = "sk-live";
  const ecs::Entity row = s.with_commands([&](ecs::Commands& c) {
    return spawn_profile_field_row(c, field, s.theme(), "Access key", "Paste it here", true, 3, snapshot);
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->initial, "sk-live");
  EXPECT_TRUE(seen->obscured);
  const ecs::Entity binding = seen->owner;
  ASSERT_TRUE(s.world().contains(binding));
  EXPECT_EQ(s.get<ProfileFieldBinding>(binding).settings, settings_entity);
  EXPECT_EQ(s.get<ProfileFieldBinding>(binding).field, 3);
  // Nothing despawns the binding by name; it has to go along with its row.
  s.world().despawn(row);
  s.world().flush();
  EXPECT_FALSE(s.world().contains(binding));
  // Field numbers run from 0 to 8, so 9 is the first one past the end.
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return spawn_profile_field_row(c, field, s.theme(), "a", "b", false, 9, snapshot);
  }),
                    "profile field number must be 0 to 8");
}

}  // namespace
}  // namespace quon_call_ui::settings::transcription
