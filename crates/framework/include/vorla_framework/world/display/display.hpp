#pragma once
// Display values: a value held by a source entity shows or hides the flow
// nodes bound to it.
//
// While a source's `DisplayValue` equals a target's `hidden_value`, the
// target's flow `display` is `None` and its visibility hidden; otherwise
// both return to what the target had when it was bound. The projection runs
// in `VorlaUiProjection`, before the layout of the same update, and writes
// only values that differ.
//
// `SetCommandDisplay` shows or hides one node directly, restoring on every
// show the display and visibility the node had before its first use. It
// must see the node's authored display: called first on a node whose
// display is already `None` (also one hidden by a binding), it stops the
// program. The two mechanisms are meant for different nodes.

#include <cstdint>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::display {

struct DisplayValue {
  static constexpr bool tracks_column_changes = true;
  bool shown = false;
  // A second setting the screens leave 0.
  uint8_t flag = 0;
  friend constexpr bool operator==(const DisplayValue&, const DisplayValue&) = default;
};

// On a source: its targets in binding order (kept by bindings and by the
// discard hook of `DisplayBinding`).
struct DisplayTargets {
  std::vector<ecs::Entity> targets;
};

// On a target: its source and its authored state.
struct DisplayBinding {
  ecs::Entity source;
  ui_layout::flow::FlowDisplay display = ui_layout::flow::FlowDisplay::Flex;
  ecs::std_plugins::VisibilityKind visibility = ecs::std_plugins::VisibilityKind::Inherited;
  bool hidden_value = false;
  // Removes the target from its source's `DisplayTargets`.
  static void on_replace(ecs::DeferredWorld w, ecs::HookContext ctx);
};

// The authored state captured by the first `SetCommandDisplay`.
struct RetainedDisplay {
  ecs::std_plugins::VisibilityKind visibility = ecs::std_plugins::VisibilityKind::Inherited;
  ui_layout::flow::FlowDisplay display = ui_layout::flow::FlowDisplay::Flex;
};

// Binds `target` to `source`. Applied with the commands; a missing entity
// makes it a no-op. Stops the program with "a native display source must
// carry DisplayValue", "a native display target must carry UiFlow" or "a
// native display target may have only one source".
struct BindCommandDisplay {
  ecs::Entity target;
  ecs::Entity source;
  bool hidden_value = false;
  void apply(ecs::World& world) const;
  void queue(ecs::Commands& commands) const;
};

// Shows or hides one node; a missing entity or one without `UiFlow` is left
// alone. Stops the program with "display updates must observe an entity's
// authored display before hiding it" (see above).
struct SetCommandDisplay {
  bool visible = true;
  void apply(ecs::World& world, ecs::Entity entity) const;
  void queue(ecs::Commands& commands, ecs::Entity entity) const;
};

void project_display_values(
    ecs::Query<const DisplayValue&, const DisplayTargets&, ecs::Changed<DisplayValue>> sources,
    ecs::Query<const DisplayBinding&, ecs::Mut<ui_layout::flow::UiFlow>,
               ecs::Opt<ecs::Mut<ecs::std_plugins::Visibility>>>
        targets);

// Adds `project_display_values` to `VorlaUiProjection`. Finish: "DisplayPlugin
// requires CorePlugin".
struct DisplayPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::display
