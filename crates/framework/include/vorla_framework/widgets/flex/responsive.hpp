#pragma once
// Responsive width: a flow node of the retained scene takes one of two
// widths depending on the primary window, either below or at a breakpoint
// of the window's logical width, or in portrait or landscape.
//
// `project_responsive_width` recomputes only in updates in which the
// primary window changed (created, resized, rescaled or any other setting),
// so a `ResponsiveWidth` added later takes effect at the next window change.
// A width is written only when it differs: auto equals any auto, other
// widths compare kind and value.

#include <variant>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::flex {

namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

struct BreakpointWidth {
  sp::Val narrow;
  sp::Val wide;
  float breakpoint = 0;  // logical px of the window width
};

struct OrientationWidth {
  sp::Val portrait;
  sp::Val landscape;
};

struct ResponsiveWidth {
  std::variant<BreakpointWidth, OrientationWidth> form;
};

// The flow width of an engine length on a logical window of w × h; em and
// rem count 16 px each.
FlowLength responsive_flow_width(sp::Val length, float w, float h);

// The length chosen for a logical window of w × h.
sp::Val choose_responsive_length(const ResponsiveWidth& width, float w, float h);

void project_responsive_width(
    ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>, ecs::Changed<sp::Window>> windows,
    ecs::Query<const ResponsiveWidth&, ecs::Mut<UiFlow>> nodes);

// Adds `project_responsive_width` to Update. Finish: "FlexPlugin requires
// CorePlugin".
struct FlexPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::flex
