#pragma once
// The anchored menu's state machine and the input that drives it: opening
// and closing (with the owner's entry on the modal stack), pointer input on
// triggers, rows and the barrier, modal dismissal, menu-bar switching,
// keyboard navigation with type-ahead, and row activation. Only
// `AnchoredMenuState` (and, on activation, `PopupSelection` and the
// projection's selected row) change here; what is seen follows in
// project.hpp.
//
// A row activates on a click: press and release of the same pointer on the
// same enabled row of an open menu. Releasing the press that opened a menu
// never activates a row. Keys reach only the menu on top of the modal
// stack. Type-ahead keys within 1.0 s of each other (engine clock) extend
// the prefix. Observers that miss an entity or component do nothing.
// While open, the owner holds a `focus::KeyGrab` of the four arrows, so
// arrow-key focus navigation leaves them to the menu; closing drops it.

#include <cstdint>
#include <optional>

#include "ecs/event.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/menu/anchored/api.hpp"
#include "vorla_framework/widgets/menu/anchored/view.hpp"
#include "vorla_framework/world/button/button.hpp"

namespace vorla_framework::widgets::menu::anchored {

struct OpenAnchoredMenu : ecs::EntityEvent {
  std::optional<uint32_t> definition;
  std::optional<TriggerPress> press;
  ecs::Entity menu = ecs::Entity::PLACEHOLDER;
  ecs::Entity trigger = ecs::Entity::PLACEHOLDER;
  static OpenAnchoredMenu on(ecs::Entity menu, ecs::Entity trigger, std::optional<uint32_t> definition = std::nullopt,
                             std::optional<TriggerPress> press = std::nullopt) {
    OpenAnchoredMenu e;
    e.target = menu;
    e.menu = menu;
    e.trigger = trigger;
    e.definition = definition;
    e.press = press;
    return e;
  }
};
struct CloseAnchoredMenu : ecs::EntityEvent {
  ecs::Entity menu = ecs::Entity::PLACEHOLDER;
  static CloseAnchoredMenu on(ecs::Entity menu) {
    CloseAnchoredMenu e;
    e.target = menu;
    e.menu = menu;
    return e;
  }
};
struct ActivateAnchoredMenuRow : ecs::EntityEvent {
  ecs::Entity row = ecs::Entity::PLACEHOLDER;
  static ActivateAnchoredMenuRow on(ecs::Entity row) {
    ActivateAnchoredMenuRow e;
    e.target = row;
    e.row = row;
    return e;
  }
};
struct NavigateAnchoredMenuBar : ecs::EntityEvent {
  ecs::Entity menu = ecs::Entity::PLACEHOLDER;
  int8_t step = 1;
};
struct HoverAnchoredMenuBarItem : ecs::EntityEvent {
  ecs::Entity menu = ecs::Entity::PLACEHOLDER;
  ecs::Entity trigger = ecs::Entity::PLACEHOLDER;
  uint32_t definition = 0;
};

// The layer's depth when it lies on the open path of `state`.
std::optional<size_t> open_layer_depth(const AnchoredMenuState& state, const AnchoredMenuLayer& layer);

// The release of `pointer`: whether the released row (on the open path of
// an open menu) activates. Clears the press records of that pointer.
bool release_decision(AnchoredMenuState& state, const ecs::std_plugins::PointerId& pointer,
                      std::optional<MenuRowKey> released);

namespace sp = ecs::std_plugins;
using MenuStates = ecs::Query<ecs::Mut<AnchoredMenuState>>;

void open_requested(ecs::On<OpenAnchoredMenu> event, MenuStates states, ecs::ResMut<plugin::modal::ModalStack> stack,
                    ecs::Option<ecs::Res<sp::FrameCount>> frame, ecs::Commands commands);
void close_requested(ecs::On<CloseAnchoredMenu> event, MenuStates states, ecs::ResMut<plugin::modal::ModalStack> stack,
                     ecs::Commands commands);
void dismiss_modal(ecs::On<plugin::modal::DismissModal> event, ecs::Query<const AnchoredMenuState&> states,
                   ecs::Commands commands);
void dismiss_barrier(ecs::On<sp::Click> event, ecs::Query<ecs::Entity, const AnchoredMenuParts&> menus,
                     ecs::Commands commands);
void press_trigger(ecs::On<sp::Press> event, ecs::Query<const AnchoredMenuTrigger&> triggers,
                   ecs::Query<const AnchoredMenuState&> states, ecs::Res<sp::Time<>> time, ecs::Commands commands);
void activate_trigger(ecs::On<button::ButtonActivated> event, ecs::Query<const AnchoredMenuTrigger&> triggers,
                      ecs::Query<const AnchoredMenuState&> states, ecs::Commands commands);
void hover_trigger(ecs::On<sp::Over> event, ecs::Query<const AnchoredMenuTrigger&> triggers,
                   ecs::Query<const AnchoredMenuState&> states, ecs::Commands commands);
void switch_hovered_bar_item(ecs::On<HoverAnchoredMenuBarItem> event, MenuStates states);
void navigate_bar_requested(ecs::On<NavigateAnchoredMenuBar> event,
                            ecs::Query<ecs::Entity, const AnchoredMenuTrigger&> triggers, MenuStates states);
void hover_row(ecs::On<sp::Over> event,
               ecs::Query<const AnchoredMenuRowView&, ecs::Opt<const AnchoredMenuSubmenuView&>> rows,
               ecs::Query<const AnchoredMenuLayer&> layers, MenuStates states);
void leave_row(ecs::On<sp::Out> event, ecs::Query<const AnchoredMenuRowView&> rows, MenuStates states);
void press_row(ecs::On<sp::Press> event, ecs::Query<const AnchoredMenuRowView&> rows,
               ecs::Query<const AnchoredMenuLayer&> layers, MenuStates states);
void release_row(ecs::On<sp::Release> event, ecs::Query<const AnchoredMenuRowView&> rows,
                 ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const AnchoredMenuLayer&> layers,
                 MenuStates states, ecs::Commands commands);
void cancel_pointer(ecs::On<sp::Cancel> event, MenuStates states);
void activate_requested(ecs::On<ActivateAnchoredMenuRow> event,
                        ecs::Query<const AnchoredMenuRowView&, ecs::Opt<const AnchoredMenuActionView&>,
                                   ecs::Opt<const AnchoredMenuSubmenuView&>>
                            rows,
                        ecs::Query<const AnchoredMenuLayer&> layers,
                        ecs::Query<ecs::Mut<AnchoredMenuState>, ecs::Opt<ecs::Mut<PopupSelection>>,
                                   ecs::Opt<ecs::Mut<AnchoredMenuProjectionConfig>>>
                            owners,
                        ecs::Commands commands);

// Keyboard navigation of the menu on top of the modal stack. The keys of
// the update in which the menu opened are left alone.
void navigate(ecs::Res<sp::ButtonInput<sp::KeyCode>> keys, ecs::Option<ecs::Res<direction::Directionality>> direction,
              ecs::Res<sp::Time<>> time, ecs::Option<ecs::Res<sp::FrameCount>> frame, ecs::Res<plugin::modal::ModalStack> stack, MenuStates states,
              ecs::Query<ecs::Entity, const AnchoredMenuRowView&, ecs::Opt<const AnchoredMenuSubmenuView&>,
                         ecs::Opt<const world::button::WorldButton&>>
                  rows,
              ecs::Query<ecs::Entity, const AnchoredMenuLayer&> layers, ecs::Commands commands);

}  // namespace vorla_framework::widgets::menu::anchored
