// The pre-call screen following the records: `project_view` writes the
// call view and the stored name back onto the widgets, `project_session`
// shows the not-found line; the reads of the records they and the mount
// share.

#include "screens/precall/view.hpp"

#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "fenk_protocol/error.hpp"

namespace call::views::precall {

namespace {

using vorla_framework::world::display::DisplayValue;

}  // namespace

// An entity without a DisplayValue is passed over silently, so the mount has to bind one to
// everything that is shown or hidden here.
void set_shown(ecs::Query<ecs::Mut<DisplayValue>>& displays, ecs::Entity entity, bool shown) {
  if (auto display = displays.get(entity)) (*display)->shown = shown;
}

std::string display_name(const AnonIdentity* identity) {
  // A missing identity and a name that is not valid UTF-8 both give an empty name, so the name
  // field never receives malformed text.
  if (identity == nullptr || !base::utf8::valid(identity->name())) return {};
  return std::string(identity->name());
}

// Status and error code must both match. A call that failed for another reason, or an error code
// on a session that has not failed, does not show the line.
bool call_not_found(const CallSessionState* session) {
  return session != nullptr && session->status() == fenk_protocol::entity::state::app::call::CallStatus::Failed &&
         session->error_code() == static_cast<std::uint16_t>(fenk_protocol::ServiceErrorCode::CallNotFound);
}

// Runs its body only when the call view changed. The stored name is read along with it, so a
// change of the identity alone does not reach the name field until the next call view change.
void project_view(ecs::Query<const CallView&, ecs::With<AppShell>, ecs::Changed<CallView>> changed,
                  ecs::Option<ecs::Res<AnonIdentity>> identity, ecs::Query<const PrecallScreen&> screens,
                  ecs::Query<ecs::Mut<DisplayValue>> displays,
                  ecs::Query<ecs::Mut<vorla_framework::widgets::tab::TabSelection>> tabs,
                  ecs::Query<ecs::Mut<vorla_framework::widgets::switch_::SwitchValue>> switches,
                  ecs::Query<const vorla_framework::widgets::settings::row::SwitchRowControl&> rows,
                  ecs::Query<const vorla_framework::widgets::field::TextValue&> values, ecs::Commands commands) {
  auto view = changed.single();
  if (!view) return;
  const bool join_tab = view->join_tab() != 0;
  const std::string name = display_name(identity ? &**identity : nullptr);
  // The value sits two steps away: the row names its control entity, and that entity carries the
  // SwitchValue. A row lacking either is skipped.
  const auto set_switch = [&](ecs::Entity row_entity, bool on) {
    auto control = rows.get(row_entity);
    if (!control) return;
    // The value is read first and written only if it differs, so a switch the user has just moved
    // is not marked changed again when the record catches up.
    if (auto value = switches.get(control->control); value && value->get().on != on) (*value)->on = on;
  };
  for (const PrecallScreen& screen : screens) {
    set_shown(displays, screen.create_pane, !join_tab);
    set_shown(displays, screen.join_pane, join_tab);
    const std::size_t index = join_tab ? 1 : 0;
    if (auto selection = tabs.get(screen.tabs); selection && selection->get().index != index) (*selection)->index = index;
    set_switch(screen.microphone_row, view->microphone() != 0);
    set_switch(screen.camera_row, view->camera() != 0);
    // The edit is sent only when the texts differ. Once the stored name equals what was typed, the
    // field is left alone; otherwise the record's name replaces the field's text.
    if (auto value = values.get(screen.name_input); value && value->value != name) {
      vorla_framework::widgets::field::EditTextField edit;
      edit.target = screen.name_input;
      edit.entity = screen.name_input;
      edit.value = name;
      commands.trigger(std::move(edit));
    }
  }
}

void project_session(ecs::Query<const CallSessionState&, ecs::With<AppShell>, ecs::Changed<CallSessionState>> changed,
                     ecs::Query<const PrecallScreen&> screens, ecs::Query<ecs::Mut<DisplayValue>> displays) {
  auto session = changed.single();
  if (!session) return;
  const bool not_found = call_not_found(&*session);
  // Writes the result either way, so the line disappears again once the session leaves the
  // not-found failure.
  for (const PrecallScreen& screen : screens) set_shown(displays, screen.failure, not_found);
}

}  // namespace call::views::precall
