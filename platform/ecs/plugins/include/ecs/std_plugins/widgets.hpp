#pragma once
// Headless widgets: the button behaviour without any look.
//
// An entity with `Button` raises the entity event `Activate` when it is
// clicked with the primary button, when it has the input focus and Enter
// or Space is pressed (not a repeat), or when an assistive technology asks
// for its click action (`ActionRequest` Click, read in PostUpdate after
// `AccessibilitySystems::Update`). The
// triggering
// event stops propagating there, so an enclosing button does not activate
// too. Nothing happens while the button carries `InteractionDisabled`.
// `Pressed` is kept on a button between a primary press and its release
// (or a cancel).

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"

namespace ecs::std_plugins {

struct Button {};

struct Activate : EntityEvent {};

// Marker: the button is held down.
struct Pressed {
  static constexpr auto storage = StorageKind::SparseSet;
};

// Marker: the widget ignores interaction.
struct InteractionDisabled {};

// Marker: a toggle widget is checked.
struct Checked {};

struct HeadlessWidgetsPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
