// The form screens' root and message lines (form.hpp).

#include "screens/form.hpp"

#include <utility>

#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace call::views {

namespace text = vorla_framework::world::text;
using vorla_framework::world::display::BindCommandDisplay;
using vorla_framework::world::display::DisplayValue;

ecs::Entity spawn_centred_root(ecs::Commands& commands) {
  namespace flow = vorla_framework::world::flow;
  using vorla_framework::world::ui_layout::flow::FlowAlign;
  using vorla_framework::world::ui_layout::flow::FlowJustify;
  using vorla_framework::world::ui_layout::flow::FlowLength;
  flow::FlowBuilder column = flow::new_column();
  column.flow.width = FlowLength::percent(1.0F);
  column.flow.height = FlowLength::percent(1.0F);
  column.flow.justify_content = FlowJustify::Center;
  column.flow.align_items = FlowAlign::Center;
  return flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
}

void bind_own_display(ecs::Commands& commands, ecs::Entity entity, bool shown) {
  commands.entity(entity).insert(DisplayValue{shown, 0});
  BindCommandDisplay{entity, entity, false}.queue(commands);
}

ecs::Entity spawn_message_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                               std::string line, bool shown) {
  const ecs::Entity label = text::apply_theme_font_family(text::NativeLabel(std::move(line)), theme)
                                .set_color(vorla_framework::world::panel::linear_color(theme.error))
                                .spawn(commands);
  bind_own_display(commands, label, shown);
  return label;
}

}  // namespace call::views
