#pragma once
// The screens' layout vocabulary: a flow is written as a value
// (`gap(centred_items(row()), 6)`) and spawned with its children as one
// flow container; panels and labels come in the same style, themed.
//
//   const ecs::Entity header =
//       compose::flow_node(commands, compose::gap(compose::centred_items(compose::row()), 6.0F), {title, copy});

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::flow::compose {

using ::vorla_framework::widgets::theme::Theme;
using ::vorla_framework::widgets::theme::ThemeColor;
using ::vorla_framework::world::panel::NativePanel;
using ::vorla_framework::world::ui_layout::flow::FlowAlign;
using ::vorla_framework::world::ui_layout::flow::FlowJustify;
using ::vorla_framework::world::ui_layout::flow::FlowLength;
using ::vorla_framework::world::ui_layout::flow::UiFlow;

// A theme colour as the engine's linear colour.
inline ::ecs::std_plugins::Color engine(const ThemeColor& c) {
  const auto l = ::vorla_framework::widgets::interaction::to_linear(c);
  return ::ecs::std_plugins::Color{l.r, l.g, l.b, l.a};
}

inline UiFlow column() { return UiFlow::column(); }
inline UiFlow row() { return UiFlow::row(); }
inline UiFlow full_width(UiFlow f) {
  f.width = FlowLength::percent(1.0F);
  return f;
}
inline UiFlow full(UiFlow f) {
  f.width = FlowLength::percent(1.0F);
  f.height = FlowLength::percent(1.0F);
  return f;
}
inline UiFlow centred_items(UiFlow f) {
  f.align_items = FlowAlign::Center;
  return f;
}
inline UiFlow centred(UiFlow f) {
  f.align_items = FlowAlign::Center;
  f.justify_content = FlowJustify::Center;
  return f;
}
inline UiFlow gap(UiFlow f, float g) {
  f.row_gap = FlowLength::px(g);
  f.column_gap = FlowLength::px(g);
  return f;
}
inline UiFlow padding(UiFlow f, float p) {
  f.padding_left = f.padding_right = f.padding_top = f.padding_bottom = FlowLength::px(p);
  return f;
}

// The flow container of `flow` holding `children` in order, with the flow
// builder's name, layout marker and picking (the pointer passes through it
// to what it holds and to what lies below) but no depth of its own: what it
// holds counts its depth from 0, as the screens' layers are drawn.
inline ecs::Entity flow_node(ecs::Commands& c, UiFlow flow, std::initializer_list<ecs::Entity> children) {
  using Components = node::SceneComponents;
  ecs::EntityCommands e =
      c.spawn(Components::name("vorla_world_flow"), node::LayoutNode{}, Components::picking_ignore(), std::move(flow));
  for (ecs::Entity child : children) e.add_child(child);
  return e.id();
}

// A panel laid out by `flow` with corners of `radius`, filled with `fill`
// when given.
inline NativePanel panel(UiFlow flow, float radius, std::optional<ThemeColor> fill) {
  NativePanel p = ::vorla_framework::world::panel::new_panel().set_corner_radius(radius);
  p.flow = std::move(flow);
  if (fill) p = ::vorla_framework::world::panel::set_fill_color(std::move(p), engine(*fill));
  return p;
}

// A label in the framework's default style with the theme's font family.
inline ecs::Entity label(ecs::Commands& c, const Theme& theme, const std::string& text) {
  return ::vorla_framework::world::text::apply_theme_font_family(::vorla_framework::world::text::NativeLabel(text), theme)
      .spawn(c);
}

// As label, in the theme's content colour: for text on the theme's
// surfaces, which are light in the light themes, where the default white
// would not show.
inline ::vorla_framework::world::text::NativeLabel content_label(const Theme& theme, const std::string& text) {
  return ::vorla_framework::world::text::apply_theme_font_family(::vorla_framework::world::text::NativeLabel(text), theme)
      .set_color(engine(theme.content));
}

}  // namespace vorla_framework::world::flow::compose
