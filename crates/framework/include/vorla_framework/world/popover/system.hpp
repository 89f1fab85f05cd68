#pragma once
// The popovers' systems and observers (registered by `WorldPopoverPlugin`).

#include "ecs/observer.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::popover::system {

using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

void set_open(ecs::On<SetAnchoredPanelOpen> event, ecs::Query<ecs::Mut<AnchoredPanel>> panels,
              ecs::Query<ecs::Mut<ecs::std_plugins::Visibility>> visibility,
              ecs::Query<ecs::Mut<ui_layout::UiDepth>> depths, ecs::ResMut<plugin::modal::ModalStack> stack,
              ecs::Option<ecs::ResMut<Pacer>> pacer);
void set_target(ecs::On<SetAnchoredPanelTarget> event, ecs::Query<ecs::Mut<AnchoredPanel>> panels,
                ecs::Query<ecs::Mut<ecs::std_plugins::Visibility>> visibility);
void dismiss_barrier(ecs::On<ecs::std_plugins::Click> event, ecs::Query<const AnchoredBarrier&> barriers,
                     ecs::Query<const AnchoredPanel&> panels, ecs::Commands commands);
void dismiss_modal(ecs::On<plugin::modal::DismissModal> event, ecs::Query<const AnchoredPanel&> panels,
                   ecs::Commands commands);
// The condition that runs `place_panels` whatever its inputs: a panel
// waits for its reveal, which takes a second update that nothing else may
// wake, or there is no pacer to ask for that update.
bool reveal_pending(ecs::Option<ecs::Res<Pacer>> pacer);
void place_panels(ecs::Query<ecs::Entity, ecs::Mut<AnchoredPanel>> owners, ecs::Query<const ui_layout::Dimension&> sizes,
                  ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const surface::Surface&> surfaces,
                  ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>> decorated,
                  ecs::Query<ecs::Mut<ecs::std_plugins::Transform>> transforms,
                  ecs::Query<ecs::Mut<ecs::std_plugins::Visibility>> visibility,
                  ecs::Query<ecs::Entity> alive, ecs::ResMut<plugin::modal::ModalStack> stack,
                  ecs::Option<ecs::ResMut<Pacer>> pacer, ecs::Commands commands);

}  // namespace vorla_framework::world::popover::system
