#pragma once
// The recording, transcription and screen-sharing pages, and the bound
// controls the first two edit the transcription settings with: option rows
// over fixed tables of text values, free text fields, and the record-video
// switch. A change leaves as one TranscriptionSettingsUpdate.
//
// Option rows and the switch also clear the settings root's signature, so
// the next synchronisation rebuilds the dialog from the stored settings
// (captions and rows depend on them). A text field sends its whole text on
// every change but asks for the rebuild only once it has been edited and
// then loses the focus or is submitted: a rebuild per keystroke would
// despawn the field being typed in.
//
// Bindings live on the row entities and go with the page. Main thread.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "screens/settings/options.hpp"
#include "screens/settings/view.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "vorla_framework/widgets/field/action.hpp"
#include "vorla_framework/widgets/overlay/dropdown_value.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::settings::transcription {

// Text settings are numbered 0 to 8.
inline constexpr size_t PROFILE_FIELD_COUNT = 9;

// On a text field's owner entity.
struct ProfileFieldBinding {
  ecs::Entity settings = ecs::Entity::PLACEHOLDER;
  uint8_t field = 0;
  // A change was sent since the field was built.
  bool edited = false;
};
// On the value entity of an option row.
struct EnginePickerBinding {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  uint8_t field = 0;
};
// On the record-video switch row.
struct RecordVideoBinding {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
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

using OptionTable = std::vector<std::pair<const char*, std::string>>;  // (value, label)
// Models, devices and providers by their names; caption sizes and summary
// tiers in the catalogue's words.
OptionTable live_model_options();
OptionTable device_options();
OptionTable caption_size_options(const vorla_framework::l10n::Catalog& catalog);
OptionTable transcript_model_options();
OptionTable summary_tier_options(const vorla_framework::l10n::Catalog& catalog);
OptionTable summary_provider_options();

// "Anthropic" / "OpenAI", and the model each uses when none is named.
// The catalogue key of the "Engine" row's value: where captions run, or
// that this build has no speech recogniser to run them.
const char* engine_location_key(quon_engine::features::call::transcribe::settings::BuiltinAvailability availability);
std::string provider_name(const std::string& provider);
std::string provider_default_model(const std::string& provider);

// The caption under the summariser row for the snapshot's settings.
std::string summary_caption(const vorla_framework::l10n::Catalog& catalog,
                            const quon_call_engine::state::transcription::TranscriptionSettings& settings);
// The caption under the model field.
std::string model_caption(const vorla_framework::l10n::Catalog& catalog,
                          const quon_call_engine::state::transcription::TranscriptionSettings& settings);

ecs::Entity engine_option_row(ecs::Commands& commands, const SettingsPageEnv& env, const std::string& label_key,
                              const OptionTable& options, uint8_t field, const SettingsSnapshot& snapshot);
ecs::Entity profile_field_row(ecs::Commands& commands, const SettingsPageEnv& env,
                              ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes, const std::string& label_key,
                              const std::string& hint_key, bool obscured, uint8_t field, const SettingsSnapshot& snapshot);

void engine_choice_changed(ecs::On<vorla_framework::widgets::overlay::SelectDropdown<std::string>> event,
                           ecs::Query<const EnginePickerBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                           ecs::Commands commands);
void profile_field_changed(ecs::On<vorla_framework::widgets::field::TextFieldChanged> event,
                           ecs::Query<ecs::Mut<ProfileFieldBinding>> bindings, ecs::Commands commands);
void profile_field_blurred(ecs::On<vorla_framework::widgets::field::TextFieldBlurred> event,
                           ecs::Query<const ProfileFieldBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots);
void profile_field_submitted(ecs::On<vorla_framework::widgets::field::TextFieldSubmitted> event,
                             ecs::Query<const ProfileFieldBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots);
void record_video_changed(ecs::On<vorla_framework::widgets::settings::row::SwitchRowChanged> event,
                          ecs::Query<const RecordVideoBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                          ecs::Commands commands);

}  // namespace quon_call_ui::settings::transcription
