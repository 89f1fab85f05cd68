// The pre-call screen's widget events to `PrecallCommand`s: the tab strip,
// the create and join buttons, the name field and the two switches. Only
// the pane swap and the invalid-code line change the screen at once.

#include "screens/precall/view.hpp"

#include <memory>
#include <optional>
#include <string>

namespace call::views::precall {

namespace {

namespace session = ::quon_call_engine::state::session;
using vorla_framework::world::display::DisplayValue;

}  // namespace

// Index 1 is the join tab; any other index shows the create pane. The panes swap here at once, and
// project_view sets them again from the call view when that record changes.
void tab_changed(ecs::On<vorla_framework::widgets::tab::TabStripChanged> event,
                 ecs::Query<const PrecallScreen&> screens, ecs::Query<ecs::Mut<DisplayValue>> displays,
                 ecs::Commands commands) {
  // The tab strip names the screen root as its action target, so an event on an entity without
  // PrecallScreen belongs to some other strip and is ignored.
  auto screen = screens.get(event->entity);
  if (!screen) return;
  const bool join = event->index == 1;
  set_shown(displays, screen->create_pane, !join);
  set_shown(displays, screen->join_pane, join);
  commands.trigger(session::PrecallCommand{session::PrecallCommand::JoinTabSelected{join}});
}

// Both buttons report to the same root, so the event's source tells them apart.
void button_action(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                   ecs::Query<const PrecallScreen&> screens,
                   ecs::Query<const vorla_framework::widgets::field::TextValue&> values,
                   ecs::Query<ecs::Mut<DisplayValue>> displays, ecs::Commands commands) {
  auto screen = screens.get(event->entity);
  if (!screen) return;
  if (event->source == screen->create_button) {
    commands.trigger(session::PrecallCommand{session::PrecallCommand::Create{}});
    return;
  }
  if (event->source != screen->join_button) return;
  // An input without a TextValue is parsed as an empty string.
  auto value = values.get(screen->code_input);
  const std::optional<std::uint64_t> code = session::parse_join_code(value ? value->value : std::string());
  if (code) commands.trigger(session::PrecallCommand{session::PrecallCommand::Join{*code}});
  // Runs for both outcomes: a code that parses hides a line left by an earlier attempt, and one
  // that does not shows it and sends no Join. Typing alone does not touch the line.
  set_shown(displays, screen->invalid_code, !code);
}

void field_changed(ecs::On<vorla_framework::widgets::field::TextFieldChanged> event,
                   ecs::Query<const PrecallScreen&> screens,
                   ecs::Query<const vorla_framework::widgets::field::TextFieldOwner&> owners, ecs::Commands commands) {
  auto screen = screens.get(event->entity);
  if (!screen) return;
  auto owner = owners.get(screen->name_input);
  // The event may name the input itself or the entity that its TextFieldOwner points to, and both
  // count. The code field reports its changes to the same root, so without this test a typed join
  // code would be sent as the display name.
  const bool name_field = event->field == screen->name_input || (owner && event->field == owner->entity);
  if (!name_field) return;
  commands.trigger(
      session::PrecallCommand{session::PrecallCommand::DisplayName{std::make_shared<const std::string>(event->value)}});
}

// The mount puts a PrecallToggle on each switch row, which is how a row is matched to its command;
// rows without one are ignored.
void switch_changed(ecs::On<vorla_framework::widgets::settings::row::SwitchRowChanged> event,
                    ecs::Query<const PrecallToggle&> toggles, ecs::Commands commands) {
  auto toggle = toggles.get(event->entity);
  if (!toggle) return;
  if (*toggle == PrecallToggle::Microphone) {
    commands.trigger(session::PrecallCommand{session::PrecallCommand::MicrophoneEnabled{event->on}});
  } else {
    commands.trigger(session::PrecallCommand{session::PrecallCommand::CameraEnabled{event->on}});
  }
}

}  // namespace call::views::precall
