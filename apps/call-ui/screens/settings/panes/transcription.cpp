// The bound profile field row of the transcription settings.

#include "screens/settings/panes/transcription.hpp"

#include "base/check.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace quon_call_ui::settings::transcription {

ecs::Entity spawn_profile_field_row(ecs::Commands& commands, const vorla_framework::widgets::settings::FieldBuilder& field,
                                    const vorla_framework::widgets::theme::Theme& theme, std::string label,
                                    std::string hint, bool obscured, uint8_t field_number, const PageSnapshot& snapshot) {
  // This must come first, since the number is stored in the binding and also indexes
  // `snapshot.texts`.
  QUON_CHECK(field_number < PROFILE_FIELD_COUNT, "profile field number must be 0 to 8");
  // The binding and the row refer to each other, so the work takes three steps: spawn the binding,
  // build the row with its id, then add the ownership once the row exists.
  const ecs::Entity binding = commands.spawn(ProfileFieldBinding{snapshot.settings, field_number}).id();
  const ecs::Entity row = vorla_framework::widgets::settings::row::spawn_text_field_row(
      commands, theme, field, label, hint, snapshot.texts[field_number], obscured, binding);
  // Ownership links the separate binding entity to its row.
  commands.entity(binding).insert(vorla_framework::world::owner::OwnedBy(row));
  return row;
}

}  // namespace quon_call_ui::settings::transcription
