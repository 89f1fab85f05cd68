// The in-call screen's plugin: its observers and the systems that build,
// refresh and re-theme the screen, in their sets and order.

#include "screens/incall/view.hpp"

#include "ecs/app/app.hpp"
#include "screens/incall/tile.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui::active {

// Registers the in-call screen's action observer, its tile observers and its systems. The
// PostUpdate chain fixes the order: views are mounted, then refreshed and rethemed, then given
// images and avatars, and the device menus come last. The whole chain precedes the tile
// projection, which can thus see this frame's tile states.
void InCallPlugin::build(ecs::App& app) {
  app.add_observer<&handle_action>();
  detail::add_tile_observers(app);
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(detail::mount_views_system(), detail::refresh_system(),
                             ecs::system<&retheme_screen>(), detail::bind_images_system(), detail::avatar_system(),
                             ecs::system<&refresh_quick_device_menus>())
                      .in_set(vorla_framework::plugin::core::VorlaUiStructure::Systems)
                      .before(vorla_framework::widgets::participant_tile::ParticipantTileProjection::Systems));
  app.add_systems(ecs::PostUpdate, detail::statistics_pacing_system());
  // Recolours the copy buttons before button states are projected, so the projection works from
  // the new colours in the same frame.
  app.add_systems(ecs::Update, ecs::system<&retheme_copy_buttons>().before(
                                   vorla_framework::widgets::button::NativeButtonStateProjection::Project));
}

}  // namespace quon_call_ui::active
