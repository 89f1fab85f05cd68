/*
 * Builds a separator from two thin panels, a shadow line with a highlight line after it, stacked
 * in a column that becomes the returned root. The lines are spawned first because the column takes
 * their entities as children.
 */
#include "vorla_framework/widgets/hairline/hairline.hpp"

#include <cmath>
#include <string>

#include "ecs/std_plugins/name.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::hairline {

namespace {

namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowLength;

ecs::Entity spawn_line(ecs::Commands& commands, float thickness, const theme::ThemeColor& color, const char* name) {
  world::panel::NativePanel panel = world::panel::new_panel().set_width_fraction(1.0F).set_height(thickness);
  const ecs::Entity e =
      world::panel::set_fill_color(std::move(panel), world::panel::linear_color(color)).spawn(commands);
  commands.entity(e).insert(sp::Name{std::string(name)});
  return e;
}

}  // namespace

// Both lines get the full thickness, so a value of 1 makes two lines of height 1. NaN, infinity
// and negative values become 0, and the entities are spawned all the same, so callers get the same
// tree.
ecs::Entity spawn_hairline(ecs::Commands& commands, const theme::Theme& theme) {
  // A thickness that is not finite and positive draws nothing.
  const float t = std::isfinite(theme.hairline_thickness) && theme.hairline_thickness > 0.0F
                      ? theme.hairline_thickness
                      : 0.0F;
  const ecs::Entity shadow = spawn_line(commands, t, theme.elevation_shadow, "vorla_hairline_shadow");
  const ecs::Entity light = spawn_line(commands, t, theme.elevation_highlight, "vorla_hairline_light");
  world::flow::FlowBuilder rule = world::flow::new_column().push_child(shadow).push_child(light);
  // Each line's width is a fraction of its parent, so the column needs a width of its own.
  rule.flow.width = FlowLength::percent(1.0F);
  const ecs::Entity root = world::flow::spawn_flow_node<world::node::SceneComponents>(std::move(rule), commands);
  commands.entity(root).insert(sp::Name{std::string("vorla_hairline")});
  return root;
}

}  // namespace vorla_framework::widgets::hairline
