/*
 * Keeps the flow width of nodes in step with the primary window. When that window changes, a
 * system picks one of two lengths for each node, by breakpoint or by orientation, turns it into a
 * flow length using the window's width and height, and stores it only if it differs from the
 * current one. The plugin registers the system in the Update schedule and stops with a fatal error
 * at finish if the core plugin was not added.
 */
#include "vorla_framework/widgets/flex/responsive.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::flex {

namespace {

constexpr float FONT_UNIT_PX = 16.0F;

bool same_width(const FlowLength& a, const FlowLength& b) {
  using world::ui_layout::flow::FlowLengthKind;
  // Two Auto widths match whatever their value fields hold, because an Auto has no meaningful
  // number.
  if (a.kind == FlowLengthKind::Auto && b.kind == FlowLengthKind::Auto) return true;
  return a.kind == b.kind && a.value == b.value;
}

}  // namespace

FlowLength responsive_flow_width(sp::Val length, float w, float h) {
  const float v = length.value;
  switch (length.kind) {
    case sp::Val::Kind::Px:
      return FlowLength::px(v);
    case sp::Val::Kind::Percent:
      // Flow percentages are fractions, so 50 percent becomes 0.5.
      return FlowLength::percent(v / 100.0F);
    case sp::Val::Kind::Vw:
      return FlowLength::px(v * w / 100.0F);
    case sp::Val::Kind::Vh:
      return FlowLength::px(v * h / 100.0F);
    case sp::Val::Kind::VMin:
      // In an 800 by 600 window, 50 VMin gives 300 px and 50 VMax gives 400 px.
      return FlowLength::px(v * std::min(w, h) / 100.0F);
    case sp::Val::Kind::VMax:
      return FlowLength::px(v * std::max(w, h) / 100.0F);
    case sp::Val::Kind::Em:
    case sp::Val::Kind::Rem:
      // Both units use the fixed 16 px base and not a node's own font size, so 2 Em gives 32 px.
      return FlowLength::px(v * FONT_UNIT_PX);
    case sp::Val::Kind::Auto:
      break;
  }
  return FlowLength::auto_length();
}

sp::Val choose_responsive_length(const ResponsiveWidth& width, float w, float h) {
  if (const auto* b = std::get_if<BreakpointWidth>(&width.form)) {
    // A NaN comparison fails, which picks the narrow width.
    return w >= b->breakpoint ? b->wide : b->narrow;
  }
  const auto& o = std::get<OrientationWidth>(width.form);
  // A square window counts as portrait, while a window of zero width falls to landscape.
  const bool portrait = w <= h && w > 0.0F;
  return portrait ? o.portrait : o.landscape;
}

void project_responsive_width(
    ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>, ecs::Changed<sp::Window>> windows,
    ecs::Query<const ResponsiveWidth&, ecs::Mut<UiFlow>> nodes) {
  auto window = windows.single();
  if (!window) return;
  const sp::Window& win = *window;
  const float w = win.width();
  const float h = win.height();
  for (auto [responsive, flow] : nodes) {
    const FlowLength width = responsive_flow_width(choose_responsive_length(responsive, w, h), w, h);
    // Compare through the read-only get() first, since writing through the arrow marks the flow as
    // changed even when the value is the same.
    if (same_width(flow.get().width, width)) continue;
    flow->width = width;
  }
}

void FlexPlugin::build(ecs::App& app) { app.add_systems(ecs::Update, ecs::system<&project_responsive_width>()); }

void FlexPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("FlexPlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::flex
