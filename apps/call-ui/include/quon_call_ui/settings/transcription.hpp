#pragma once
// Text setting rows of the recording and transcription page: a text field
// row whose field names a binding entity as its owner; the binding carries
// which setting the row edits and is despawned with the row.

#include <array>
#include <cstdint>
#include <string>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::settings::transcription {

// Text settings are numbered 0 to 8.
inline constexpr size_t PROFILE_FIELD_COUNT = 9;

struct ProfileFieldBinding {
  ecs::Entity settings = ecs::Entity::PLACEHOLDER;
  uint8_t field = 0;
};

// The page's view of the settings it was built from.
struct PageSnapshot {
  ecs::Entity settings = ecs::Entity::PLACEHOLDER;
  std::array<std::string, PROFILE_FIELD_COUNT> texts;
};

// A field number past 8 is a programming error ("profile field number must
// be 0 to 8").
ecs::Entity spawn_profile_field_row(ecs::Commands& commands, const vorla_framework::widgets::settings::FieldBuilder& field,
                                    const vorla_framework::widgets::theme::Theme& theme, std::string label,
                                    std::string hint, bool obscured, uint8_t field_number, const PageSnapshot& snapshot);

}  // namespace quon_call_ui::settings::transcription
