// The recording, transcription and screen-sharing pages and their bound
// controls.

#include "screens/settings/panes/transcription.hpp"

#include "ecs/app/app.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/settings/composition.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace quon_call_ui::settings::transcription {

namespace {

namespace ws_row = vorla_framework::widgets::settings::row;
using quon_call_engine::state::transcription::TranscriptionField;
using quon_call_engine::state::transcription::TranscriptionSettings;
using quon_call_engine::state::transcription::TranscriptionSettingsUpdate;

// The field number is turned back into the enumerator it was flattened from when the page was
// built, so a binding only has to carry a small integer. The text sits behind a shared pointer to
// a constant string, so copies of the update share one text that no receiver can change through
// it.
void send_text(ecs::Commands& commands, uint8_t field, std::string text) {
  commands.trigger(TranscriptionSettingsUpdate{TranscriptionSettingsUpdate::Field{
      static_cast<TranscriptionField>(field), std::make_shared<const std::string>(std::move(text))}});
}

// Marks the root changed and clears its signature: the next
// synchronisation rebuilds the dialog.
void request_rebuild(ecs::Query<ecs::Mut<SettingsRoot>>& roots, ecs::Entity owner) {
  // An owner that no longer has a settings root is skipped. The reset is needed because
  // synchronize does not test the transcription store for changes: a new stored value alone leaves
  // a dialog as it is. An empty signature fails both of its "still current" tests, and the mutable
  // access also marks the root as changed.
  if (auto root = roots.get(owner)) root->get_mut().signature.reset();
}

}  // namespace

// The first text of each pair is what gets stored and sent, the second is only shown. model_text
// in project.cpp repeats these four pairs for the footer, so a model added here without a line
// there would appear in the footer by its raw value.
OptionTable live_model_options() {
  return {{"onnx-community/moonshine-base-ONNX", "Moonshine Base"},
          {"onnx-community/moonshine-tiny-ONNX", "Moonshine Tiny"},
          {"onnx-community/whisper-tiny.en", "Whisper Tiny (EN)"},
          {"onnx-community/whisper-base", "Whisper Base"}};
}
// Both the live and the transcript device rows use this table. device_text in project.cpp maps the
// same two values back to "CPU" and "GPU".
OptionTable device_options() { return {{"wasm", "CPU"}, {"webgpu", "GPU"}}; }
// Only the labels come from the catalogue. The stored values stay the same in every language, so a
// change of language does not invalidate a saved choice.
OptionTable caption_size_options(const vorla_framework::l10n::Catalog& catalog) {
  return {{"s", catalog.text("settings.caption_size.small")},
          {"m", catalog.text("settings.caption_size.medium")},
          {"l", catalog.text("settings.caption_size.large")},
          {"xl", catalog.text("settings.caption_size.extra_large")}};
}
// This is a separate table from the live one, although two models appear in both. The footer's
// model_text covers the live table only, because the footer names the live model.
OptionTable transcript_model_options() {
  return {{"onnx-community/whisper-base", "Whisper Base"},
          {"onnx-community/whisper-small", "Whisper Small"},
          {"onnx-community/whisper-large-v3-turbo", "Whisper Large v3 Turbo"},
          {"onnx-community/moonshine-base-ONNX", "Moonshine Base"}};
}
// These values are compared as literal text elsewhere: summary_caption tests "cloud" and
// "builtin", and spawn_recording_page adds its provider, key and model rows for "cloud". Renaming
// a value here means changing those tests too. summary_text reads this table itself and needs no
// change.
OptionTable summary_tier_options(const vorla_framework::l10n::Catalog& catalog) {
  return {{"cloud", catalog.text("settings.summary_tier.cloud")},
          {"builtin", catalog.text("settings.summary_tier.builtin")},
          {"extractive", catalog.text("settings.summary_tier.extractive")}};
}
// provider_name and provider_default_model recognise "openai" by its exact text and treat any
// other value as the other provider, so a third entry here needs a branch in both.
OptionTable summary_provider_options() { return {{"anthropic", "Anthropic"}, {"openai", "OpenAI"}}; }

// Only Unavailable selects the unsupported text. Every other state, including one where the
// recogniser is not ready yet, is shown as the browser location.
const char* engine_location_key(quon_engine::features::call::transcribe::settings::BuiltinAvailability availability) {
  using quon_engine::features::call::transcribe::settings::BuiltinAvailability;
  return availability == BuiltinAvailability::Unavailable ? "settings.permissions.unsupported"
                                                          : "settings.transcription.browser";
}

// Anything but the exact text "openai" gives "Anthropic", and that includes an empty or unknown
// value.
std::string provider_name(const std::string& provider) { return provider == "openai" ? "OpenAI" : "Anthropic"; }
// This uses the same fallback as provider_name. model_caption prints both results in one sentence,
// so the two must go on splitting the values alike.
std::string provider_default_model(const std::string& provider) {
  return provider == "openai" ? "gpt-4o-mini" : "claude-sonnet-5";
}

// The stored tier picks the sentence, and the effective provider or the availability number
// refines it. With tier "cloud" and the effective provider "openai", the cloud text is filled with
// "OpenAI". A tier that is neither "cloud" nor "builtin" gets the extractive text, even if it is
// unknown.
std::string summary_caption(const vorla_framework::l10n::Catalog& catalog, const TranscriptionSettings& s) {
  const std::string& tier = s.text(TranscriptionField::SummaryTier);
  if (tier == "cloud") {
    // Without an effective provider there is no name to put into the sentence, and the dereference
    // below relies on this return.
    if (!s.effective_provider) return catalog.text("settings.summary.cloud_needs_key");
    return vorla_framework::l10n::text::format(catalog, "settings.summary.cloud",
                                               {{"provider", provider_name(*s.effective_provider)}});
  }
  if (tier == "builtin") {
    // The position in this table is the availability number, so the order must follow that
    // numbering: 1 reads as ready, 3 as unavailable.
    constexpr const char* BY_AVAILABILITY[5] = {
        "settings.summary.builtin_checking", "settings.summary.builtin_ready", "settings.summary.builtin_downloadable",
        "settings.summary.builtin_unavailable", "settings.summary.builtin_unsupported"};
    // A number past the table is read as its last entry, so 7 gives index 4, the unsupported text,
    // and not a read beyond the array.
    return catalog.text(BY_AVAILABILITY[s.builtin_availability <= 4 ? s.builtin_availability : 4]);
  }
  return catalog.text("settings.summary.extractive");
}

// The model named here is the provider's default, not the text typed into the model field. For
// "openai" the sentence receives "OpenAI" and "gpt-4o-mini". With no effective provider a general
// text without names is used.
std::string model_caption(const vorla_framework::l10n::Catalog& catalog, const TranscriptionSettings& s) {
  if (!s.effective_provider) return catalog.text("settings.summary.model_default");
  return vorla_framework::l10n::text::format(catalog, "settings.summary.model_provider",
                                             {{"provider", provider_name(*s.effective_provider)},
                                              {"model", provider_default_model(*s.effective_provider)}});
}

// Builds a dropdown row out of two entities: a value entity that holds the current text and the
// binding, and the visible row that refers to it. engine_choice_changed later finds the binding on
// the value entity and so learns which setting and which dialog a selection belongs to.
ecs::Entity engine_option_row(ecs::Commands& commands, const SettingsPageEnv& env, const std::string& label_key,
                              const OptionTable& options, uint8_t field, const SettingsSnapshot& snapshot) {
  // The bounds-checked access throws for a field number outside the stored texts, before anything
  // has been spawned.
  const std::string& current = snapshot.transcription.texts.at(field);
  // The value entity comes first because the row below takes its id. The binding has to sit on
  // this entity and not on the row, since the selection handler looks it up on the event's target.
  const ecs::Entity value = commands
                                .spawn(vorla_framework::widgets::overlay::DropdownValue<std::string>{current},
                                       EnginePickerBinding{snapshot.root, field})
                                .id();
  std::vector<vorla_framework::widgets::settings::DropdownOption<std::string>> list;
  for (const auto& [v, label] : options) list.push_back({v, label, std::nullopt, true});
  const ecs::Entity row = ws_row::spawn_dropdown_row<std::string>(commands, env.theme, env.dropdown<std::string>(),
                                                                  env.text(label_key), current, std::move(list), value);
  // Ownership can only be set now, because the row did not exist when the value entity was
  // spawned.
  commands.entity(value).insert(vorla_framework::world::owner::OwnedBy(row));
  return row;
}

// Wraps the framework's text field in a builder and leaves the row itself to
// spawn_profile_field_row. The builder holds a reference to the mesh assets, so it must not be
// kept beyond their lifetime.
ecs::Entity profile_field_row(ecs::Commands& commands, const SettingsPageEnv& env,
                              ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes, const std::string& label_key,
                              const std::string& hint_key, bool obscured, uint8_t field, const SettingsSnapshot& snapshot) {
  // The framework field, telling its owner of changes, of losing the focus
  // and of Enter.
  const vorla_framework::widgets::settings::FieldBuilder builder =
      [&meshes](ecs::Commands& c, const vorla_framework::widgets::theme::Theme& theme,
                const vorla_framework::widgets::settings::FieldParams& params) {
        vorla_framework::widgets::field::Field built(params.initial);
        // All three notifications go to the same owner entity. That entity must carry the
        // ProfileFieldBinding, because the change, blur and submit handlers each look it up on the
        // event's target and do nothing if it is absent.
        built.set_hint(params.hint)
            .set_obscured(params.obscured)
            .set_on_change(params.owner)
            .set_on_blur(params.owner)
            .set_on_submit(params.owner)
            .set_submit_on_enter(true);
        return built.spawn(c, meshes, theme);
      };
  // The row builder gets only the root entity and a copy of the texts, not the whole settings
  // snapshot.
  PageSnapshot page{snapshot.root, snapshot.transcription.texts};
  return spawn_profile_field_row(commands, builder, env.theme, env.text(label_key), env.text(hint_key), obscured, field,
                                 page);
}

// Selections from other text dropdowns reach this observer as well. A target without a binding is
// one of those and is ignored. A selection is complete at once, so the rebuild is requested
// straight away, unlike for a text field.
void engine_choice_changed(ecs::On<vorla_framework::widgets::overlay::SelectDropdown<std::string>> event,
                           ecs::Query<const EnginePickerBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                           ecs::Commands commands) {
  auto binding = bindings.get(event->target);
  if (!binding) return;
  send_text(commands, binding->field, event->value);
  request_rebuild(roots, binding->owner);
}

// Sends the text on each change, also when it has become empty, and leaves the root alone so that
// the field being typed in survives. The flag set here is what later lets the blur and submit
// handlers ask for the rebuild.
void profile_field_changed(ecs::On<vorla_framework::widgets::field::TextFieldChanged> event,
                           ecs::Query<ecs::Mut<ProfileFieldBinding>> bindings, ecs::Commands commands) {
  auto binding = bindings.get(event->target);
  if (!binding) return;
  // The flag is read without touching change detection and written only the first time. Typing ten
  // characters therefore marks the binding as changed once, not ten times.
  if (!binding->bypass_change_detection().edited) binding->get_mut().edited = true;
  send_text(commands, binding->bypass_change_detection().field, event->value);
}

// A field that was only focused and left again has edited still false, and the page stays as it
// is. The flag is not cleared here, because the rebuild replaces the row along with its binding.
void profile_field_blurred(ecs::On<vorla_framework::widgets::field::TextFieldBlurred> event,
                           ecs::Query<const ProfileFieldBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto binding = bindings.get(event->target);
  if (!binding || !binding->edited) return;
  request_rebuild(roots, binding->settings);
}

// This applies the same condition as leaving the field. If Enter and the loss of focus both arrive
// before the next synchronisation, the second request finds the signature already empty, and one
// rebuild serves both.
void profile_field_submitted(ecs::On<vorla_framework::widgets::field::TextFieldSubmitted> event,
                             ecs::Query<const ProfileFieldBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto binding = bindings.get(event->target);
  if (!binding || !binding->edited) return;
  request_rebuild(roots, binding->settings);
}

// The switch is a boolean and not one of the numbered texts, so it leaves as its own kind of
// update and its binding has no field number. The rebuild is needed because the caption under the
// switch is chosen from the stored value when the page is built.
void record_video_changed(ecs::On<vorla_framework::widgets::settings::row::SwitchRowChanged> event,
                          ecs::Query<const RecordVideoBinding&> bindings, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                          ecs::Commands commands) {
  auto binding = bindings.get(event->target);
  if (!binding) return;
  commands.trigger(TranscriptionSettingsUpdate{TranscriptionSettingsUpdate::RecordVideo{event->on}});
  request_rebuild(roots, binding->owner);
}

}  // namespace quon_call_ui::settings::transcription

namespace quon_call_ui::settings {

namespace {
namespace tr = transcription;
namespace ws_row = vorla_framework::widgets::settings::row;
namespace composition = vorla_framework::widgets::settings::composition;
using quon_call_engine::state::transcription::TranscriptionField;

ecs::Entity caption_row(ecs::Commands& commands, const SettingsPageEnv& env, const std::string& text) {
  return ws_row::spawn_caption_row(commands, env.theme, text).row;
}
ecs::Entity rows(ecs::Commands& commands, const std::vector<ecs::Entity>& list) {
  return vorla_framework::widgets::settings::group::spawn_section_stack(list, commands);
}
// This is the counterpart of the cast in send_text: rows and bindings carry the number, and the
// update restores the enumerator. A field given to engine_option_row must lie within the stored
// texts.
constexpr uint8_t field(TranscriptionField f) { return static_cast<uint8_t>(f); }
}  // namespace

// Builds one of two layouts from the snapshot's advanced flag: a single capture section with the
// source button and a preset, or three sections with the quality tier, the encoder rows and the
// send cap.
ecs::Entity spawn_screen_quality_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                      const SettingsSnapshot& snapshot) {
  // Both layouts pass this same number to the shared quality, encoder and send-cap builders, which
  // is how those rows are tied to this page.
  constexpr uint8_t SCREEN = 1;
  if (!snapshot.advanced) {
    // The button's action comes from the settings root by way of the snapshot, so the page does
    // not create one of its own.
    const ecs::Entity source =
        ws_row::spawn_button_row(commands, env.theme, env.icons, env.text("settings.screen.source"),
                                 env.text("settings.screen.choose_source"), 0xE89E, snapshot.picker_action);
    return composition::spawn_settings_page(
        commands, env.theme,
        composition::Section{env.text("settings.section.capture"),
                             rows(commands, {source, caption_row(commands, env, env.text("settings.caption.screen_source")),
                                             spawn_quality_preset_row(commands, env, SCREEN, snapshot)})});
  }
  const ecs::Entity capture =
      rows(commands, {spawn_quality_tier_row(commands, env, SCREEN, snapshot),
                      caption_row(commands, env, env.text("settings.caption.screen_quality"))});
  return composition::spawn_settings_page(
      commands, env.theme,
      std::array<composition::Section, 3>{
          composition::Section{env.text("settings.section.capture"), capture},
          composition::Section{env.text("settings.section.encode"), spawn_encoder_rows(commands, env, SCREEN, snapshot)},
          composition::Section{env.text("settings.section.send"), spawn_send_cap_row(commands, env, SCREEN, snapshot)}});
}

// Everything here is chosen once, from the snapshot. Rows that depend on a setting, such as the
// cloud ones, appear or vanish only when the page is built again, which is why the handlers of the
// tier row and the switch ask for a rebuild.
ecs::Entity spawn_recording_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                 ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes,
                                 const SettingsSnapshot& snapshot) {
  const auto& s = snapshot.transcription;
  const ecs::Entity video_switch = ws_row::spawn_switch_row(commands, env.theme, vorla_framework::widgets::settings::switch_control(),
                                                            env.text("settings.field.record_video"), s.record_video);
  // The binding goes on the switch row itself, because record_video_changed looks it up on the
  // event's target. Without it the switch would still be drawn but its changes would be ignored.
  commands.entity(video_switch).insert(tr::RecordVideoBinding{snapshot.root});
  const ecs::Entity video = rows(
      commands, {video_switch, caption_row(commands, env,
                                           env.text(s.record_video ? "settings.caption.record_video_on"
                                                                   : "settings.caption.record_video_off"))});

  // The rows are collected in a growing list because their number depends on the tier: two for the
  // local tiers and seven for "cloud". Each caption is pushed right after the row it explains.
  std::vector<ecs::Entity> summary = {
      tr::engine_option_row(commands, env, "settings.field.summarizer", tr::summary_tier_options(env.catalog),
                            field(TranscriptionField::SummaryTier), snapshot),
      caption_row(commands, env, tr::summary_caption(env.catalog, s))};
  // Provider, key and model matter to the cloud tier only. The tier is also part of the dialog's
  // signature, so a dialog built for another tier does not count as current once the signatures
  // are compared.
  if (s.text(TranscriptionField::SummaryTier) == "cloud") {
    summary.push_back(tr::engine_option_row(commands, env, "settings.field.provider", tr::summary_provider_options(),
                                            field(TranscriptionField::SummaryProvider), snapshot));
    // The true argument makes the field obscure its text, since it holds a key. The model field
    // below passes false and stays readable.
    summary.push_back(tr::profile_field_row(commands, env, meshes, "settings.field.api_key", "settings.hint.api_key",
                                            true, field(TranscriptionField::SummaryKey), snapshot));
    summary.push_back(caption_row(commands, env, env.text("settings.caption.summary_key_privacy")));
    summary.push_back(tr::profile_field_row(commands, env, meshes, "settings.summary.model",
                                            "settings.summary.provider_default", false,
                                            field(TranscriptionField::SummaryModel), snapshot));
    // This caption names the effective provider and its default model, so it can be out of date
    // while the key is being typed. Leaving the edited field rebuilds the page and brings it up to
    // date.
    summary.push_back(caption_row(commands, env, tr::model_caption(env.catalog, s)));
  }
  return composition::spawn_settings_page(
      commands, env.theme,
      std::vector<composition::Section>{{env.text("settings.section.video"), video},
                                        {env.text("settings.section.summary"), rows(commands, summary)}});
}

// This page consists of option rows, captions and one plain value row. It has no text field, so
// unlike the recording page it needs no mesh assets.
ecs::Entity spawn_transcription_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                     const SettingsSnapshot& snapshot) {
  // The helper captures by reference, which is sound because it is called only while this function
  // runs. It keeps the enumerator at the call site and converts it to the number in one place.
  const auto option = [&](const char* key, const tr::OptionTable& table, TranscriptionField f) {
    return tr::engine_option_row(commands, env, key, table, field(f), snapshot);
  };
  const ecs::Entity live =
      rows(commands, {option("settings.field.live_model", tr::live_model_options(), TranscriptionField::AsrModel),
                      option("settings.field.live_device", tr::device_options(), TranscriptionField::AsrDevice),
                      caption_row(commands, env, env.text("settings.caption.live_performance"))});
  const ecs::Entity text =
      rows(commands, {option("settings.field.caption_size", tr::caption_size_options(env.catalog),
                             TranscriptionField::CaptionSize),
                      caption_row(commands, env, env.text("settings.caption.caption_size"))});
  // The transcript has its own pair of settings, AsrTakeModel and AsrTakeDevice. Changing them
  // leaves the live caption model and device above untouched, although the device table is shared.
  const ecs::Entity transcript = rows(
      commands,
      {option("settings.field.transcript_model", tr::transcript_model_options(), TranscriptionField::AsrTakeModel),
       option("settings.field.transcript_device", tr::device_options(), TranscriptionField::AsrTakeDevice),
       caption_row(commands, env, env.text("settings.caption.transcript_performance"))});
  // The state is read once, while the page is built. A later change reaches the page because
  // sync_settings_footer clears every root's signature when a BuiltinAvailabilityChanged message
  // arrives.
  const auto recogniser = quon_engine::features::call::transcribe::settings::builtin_availability();
  const ecs::Entity location =
      rows(commands, {ws_row::spawn_value_row(commands, env.theme, env.text("settings.transcription.engine"),
                                              env.text(tr::engine_location_key(recogniser))),
                      caption_row(commands, env, env.text("settings.caption.transcription_privacy"))});
  return composition::spawn_settings_page(commands, env.theme,
                                          std::vector<composition::Section>{
                                              {env.text("settings.section.live_captions"), live},
                                              {env.text("settings.section.caption_text"), text},
                                              {env.text("settings.section.transcript"), transcript},
                                              {env.text("settings.section.location"), location}});
}

// The rows only carry bindings, and these observers give them their effect. Leaving one out would
// still show the controls but drop that kind of event.
void TranscriptionPlugin::build(ecs::App& app) {
  app.add_observer<&tr::engine_choice_changed>();
  app.add_observer<&tr::profile_field_changed>();
  app.add_observer<&tr::profile_field_blurred>();
  app.add_observer<&tr::profile_field_submitted>();
}

// The record-video observer is registered here and not with the four above, so the recording page
// needs both plugins for all its controls to work.
void PanesPlugin::build(ecs::App& app) { app.add_observer<&tr::record_video_changed>(); }

}  // namespace quon_call_ui::settings
