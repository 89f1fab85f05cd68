#pragma once
// Shared building steps of the settings, statistics, picker and tile
// widgets: flow nodes in the scene world, themed labels, widths in percent.

#include <string_view>
#include <utility>

#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::screens {

namespace flow = world::flow;
namespace panel = world::panel;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

inline ecs::Entity spawn_flow(flow::FlowBuilder builder, ecs::Commands& commands) {
  return flow::spawn_flow_node<world::node::SceneComponents>(std::move(builder), commands);
}

inline void full_width(UiFlow& f) { f.width = FlowLength::percent(1.0F); }
inline void full_height(UiFlow& f) { f.height = FlowLength::percent(1.0F); }

// A label of type-scale step `number` (1 = largest, 10 = smallest) in
// `color`, with the theme's font family.
inline world::text::NativeLabel step_label(std::string_view text, const theme::Theme& theme, int number,
                                           const theme::ThemeColor& color,
                                           flow::SourceLocation at = flow::SourceLocation::current()) {
  world::text::NativeLabel label = text::default_text_style(text, at);
  label = typography::apply_typography_step(std::move(label), theme.type_scale[static_cast<size_t>(number - 1)], theme);
  label = std::move(label).set_color(panel::linear_color(color));
  return world::text::apply_theme_font_family(std::move(label), theme);
}

// A label in the default text style, with the theme's font family.
inline world::text::NativeLabel plain_label(std::string_view text, const theme::Theme& theme,
                                            flow::SourceLocation at = flow::SourceLocation::current()) {
  return world::text::apply_theme_font_family(text::default_text_style(text, at), theme);
}

// A label in the default text style inked with the theme's content colour:
// the style's fixed white vanishes on the light presets' surfaces.
inline world::text::NativeLabel content_label(std::string_view text, const theme::Theme& theme,
                                              flow::SourceLocation at = flow::SourceLocation::current()) {
  return plain_label(text, theme, at).set_color(panel::linear_color(theme.content));
}

inline theme::ThemeColor outline_role(const theme::Theme& theme) { return theme.outline.value_or(theme.screens.outline); }

inline ecs::std_plugins::Color linear(const theme::ThemeColor& c) { return panel::linear_color(c); }

}  // namespace vorla_framework::widgets::screens
