// The form screens' root and message lines (form.hpp).

#include "screens/form.hpp"

#include <utility>

#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/flow/compose.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace call::views {

namespace compose = ::vorla_framework::world::flow::compose;
namespace text = vorla_framework::world::text;
using vorla_framework::world::display::BindCommandDisplay;
using vorla_framework::world::display::DisplayValue;

// Small builders that queue their work on the given commands and hand back the entity where they
// make one. A message line is an ordinary label whose visibility is bound to a value on the label
// itself, so a caller that keeps the returned entity can show or hide the line without rebuilding
// it.
ecs::Entity spawn_centred_root(ecs::Commands& commands) {
  return compose::flow_node(commands, compose::centred(compose::full(compose::column())), {});
}

void bind_own_display(ecs::Commands& commands, ecs::Entity entity, bool shown) {
  commands.entity(entity).insert(DisplayValue{shown, 0});
  // The entity is passed twice because it is both the one displayed and the one whose value
  // decides.
  BindCommandDisplay{entity, entity, false}.queue(commands);
}

ecs::Entity spawn_message_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                               std::string line, bool shown) {
  // The colour is taken from the theme once, at spawn.
  const ecs::Entity label = text::apply_theme_font_family(text::NativeLabel(std::move(line)), theme)
                                .set_color(vorla_framework::world::panel::linear_color(theme.error))
                                .spawn(commands);
  bind_own_display(commands, label, shown);
  return label;
}

}  // namespace call::views
