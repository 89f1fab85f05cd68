// CallUiPlugin: the settings layout default and the finish check.

#include "quon_call_ui/lib.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "quon_call_ui/layout.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace quon_call_ui {
namespace {

// Two apps, since the default depends on what the world holds when the plugin is added: the first
// has no layout and gets the seven sizes, the second keeps the one it brought.
TEST(CallUiPlugin, InsertsTheSettingsLayoutUnlessPresent) {
  ecs::App fresh;
  fresh.add_plugins(CallUiPlugin{});
  const auto& layout = fresh.world().resource<layout::CallSettingsLayout>();
  const float expected[] = {772, 680, 20, 700, 560, 168, 44};
  const float got[] = {layout.dialog_width,  layout.dialog_height,    layout.gap,       layout.content_width,
                       layout.content_height, layout.navigation_width, layout.row_height};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << i;

  ecs::App own;
  layout::CallSettingsLayout mine;
  mine.gap = 3;
  own.insert_resource(mine);
  // The layout has to be inserted before this call. Its gap of 3 differs from the default 20, so
  // an overwrite would show.
  own.add_plugins(CallUiPlugin{});
  EXPECT_EQ(own.world().resource<layout::CallSettingsLayout>().gap, 3.0F);
}

TEST(CallUiPlugin, FinishNeedsTheParticipantTilePlugin) {
  ecs::App app;
  // Only ParticipantTilePlugin is left out. The panic is expected from finish(), so adding the
  // plugins must go through without it.
  app.add_plugins(vorla_framework::l10n::L10nPlugin{});
  app.add_plugins(CallUiPlugin{});
  QUON_EXPECT_PANIC(app.finish(), "CallUiPlugin requires ParticipantTilePlugin to project live tile state");
}

}  // namespace
}  // namespace quon_call_ui
