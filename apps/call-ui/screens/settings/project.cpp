// The settings dialog following the records: the status line at its foot
// and its texts, the card geometry, the snapshot and signature of a settings
// root, and the synchronisation that keeps each dialog current (nothing, a
// resize or a rebuild).

#include "screens/settings/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "screens/settings/panes/devices.hpp"
#include "screens/settings/panes/stat.hpp"
#include "screens/settings/panes/transcription.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/media/runtime/record/native/worker.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::settings {

namespace {

namespace l10n = vorla_framework::l10n;
namespace record_native = vorla_framework::media::runtime::record::native;
using quon_call_engine::state::transcription::TranscriptionField;
using quon_call_engine::state::session::MetricsItem;
using ::fenk_protocol::entity::MediaKind;

// The picture height a track sends, in the send-cap words where it is one
// of them ("4K" for 2160) and as "{height}p" otherwise.
std::string sent_height_text(std::uint16_t height) {
  if (height == 2160) return "4K";
  return fmt::format("{}p", height);
}

// The first sending track of `kind` in the metrics: what that pipeline
// reported over the last window.
const MetricsItem* sending_track(const CallMetrics& metrics, MediaKind kind) {
  // The result points into metrics.items and is valid only as long as that list is neither changed
  // nor destroyed. Received tracks of the same kind are passed over, and null means that nothing
  // of this kind is being sent.
  for (const MetricsItem& item : metrics.items) {
    if (item.kind == kind && !item.remote) return &item;
  }
  return nullptr;
}

// Searches the table the dropdown is built from, so the footer and the row use the same word. A
// tier missing from the table is shown as its stored text.
std::string summary_text(const std::string& tier, const l10n::Catalog& catalog) {
  for (const auto& [value, label] : transcription::summary_tier_options(catalog)) {
    if (tier == value) return label;
  }
  return tier;
}

// These pairs repeat live_model_options and have to be kept in step with it. An unknown model is
// shown by its stored value, so the footer is not left blank.
std::string model_text(const std::string& model) {
  if (model == "onnx-community/moonshine-base-ONNX") return "Moonshine Base";
  if (model == "onnx-community/moonshine-tiny-ONNX") return "Moonshine Tiny";
  if (model == "onnx-community/whisper-tiny.en") return "Whisper Tiny (EN)";
  if (model == "onnx-community/whisper-base") return "Whisper Base";
  return model;
}

// This reverses device_options for the footer and likewise passes an unknown value through
// unchanged.
std::string device_text(const std::string& device) {
  if (device == "webgpu") return "GPU";
  if (device == "wasm") return "CPU";
  return device;
}

}  // namespace

// Composes the footer line for one tab from the stored settings or from the metrics. It changes
// nothing, so sync_settings_footer can call it for each label on every run and compare the result
// with the text already shown.
std::string footer_text(SettingsTab tab, const TranscriptionSettings& transcription,
                        const CallMetrics& metrics, const l10n::Catalog& catalog) {
  using l10n::text::arg;
  using l10n::text::format;
  switch (tab) {
    case SettingsTab::Camera: {
      const MetricsItem* sent = sending_track(metrics, MediaKind::Video);
      // A track can be listed before it has a picture height. Height 0 counts as not sending, so
      // the line never reads "0p".
      if (sent == nullptr || sent->height == 0) return format(catalog, "settings.footer.not_sending");
      return format(catalog, "settings.footer.camera",
                    {arg("resolution", fmt::format("{}p", sent->height)), arg("fps", sent->frame_rate),
                     arg("bitrate", stat::bits_text(sent->bitrate, catalog))});
    }
    case SettingsTab::Screen: {
      const MetricsItem* sent = sending_track(metrics, MediaKind::ScreenShare);
      if (sent == nullptr || sent->height == 0) return format(catalog, "settings.footer.not_sharing");
      // Unlike the camera line, this one goes through sent_height_text: a height of 2160 reads
      // "4K" here and "2160p" there, while 1080 reads "1080p" in both.
      return format(catalog, "settings.footer.screen",
                    {arg("cap", sent_height_text(sent->height)), arg("fps", sent->frame_rate),
                     arg("bitrate", stat::bits_text(sent->bitrate, catalog))});
    }
    case SettingsTab::Microphone: {
      const MetricsItem* sent = sending_track(metrics, MediaKind::Audio);
      // Sound has no picture height to test, so a listed local audio track is enough to count as
      // sending.
      if (sent == nullptr) return format(catalog, "settings.footer.not_sending");
      // The bitrate is divided by 1000 and rounded to the nearest whole number: 31600 becomes 31.6
      // and is shown as 32.
      return format(catalog, "settings.footer.microphone",
                    {arg("bitrate", static_cast<std::uint32_t>(std::lround(sent->bitrate / 1000.0)))});
    }
    case SettingsTab::Recording:
      return format(catalog, "settings.footer.recording",
                    {arg("line", record_native::recording_format_line(transcription.record_video)),
                     arg("summary", summary_text(transcription.text(TranscriptionField::SummaryTier), catalog))});
    case SettingsTab::Transcription:
      return format(catalog, "settings.footer.transcription",
                    {arg("model", model_text(transcription.text(TranscriptionField::AsrModel))),
                     arg("device", device_text(transcription.text(TranscriptionField::AsrDevice)))});
    case SettingsTab::Permissions: return format(catalog, "settings.permissions.footer");
    case SettingsTab::Stats:
      return format(catalog, "settings.footer.stats",
                    {arg("tracks", metrics.items.size()),
                     arg("up", stat::bits_text(metrics.figures.upstream_bps, catalog)),
                     arg("down", stat::bits_text(metrics.figures.downstream_bps, catalog))});
  }
  // Every case above returns, so this is reached only by a tab value that has no case, and the
  // footer is then empty.
  return {};
}

// Without a store resource the settings are loaded from a default-constructed TranscribeSettings,
// so callers get a usable value and need no branch of their own.
TranscriptionSettings load_transcription(const ecs::Option<ecs::Res<TranscribeSettings>>& store) {
  if (store) return quon_call_engine::state::transcription::load_settings(**store);
  return quon_call_engine::state::transcription::load_settings(TranscribeSettings{});
}

// Refreshes the footer labels in place, without rebuilding a dialog. It also turns a change in the
// recogniser's availability into a rebuild request, which synchronize then carries out.
void sync_settings_footer(
    ecs::Query<const CallSettingState&, const CallMetricsState&, ecs::With<quon_engine::features::common::shell::AppShell>>
        shell,
    ecs::Query<const SettingsFooterText&, ecs::Mut<vorla_framework::world::text::LabelValue>,
               ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>>
        labels,
    ecs::Query<ecs::Mut<SettingsRoot>> roots, ecs::Option<ecs::Res<l10n::Localizations>> locale,
    ecs::Option<ecs::Res<l10n::LocalizationsConfig>> config, ecs::Option<ecs::Res<TranscribeSettings>> store,
    ecs::Option<ecs::MessageReader<quon_engine::features::call::transcribe::settings::BuiltinAvailabilityChanged>>
        availability,
    ecs::Local<std::optional<l10n::Catalog>> catalog) {
  const CallMetricsState* metrics_state = nullptr;
  std::size_t count = 0;
  for (auto [s, m] : shell) {
    (void)s;
    // Only the first shell's metrics are remembered, but the loop goes on counting so that a
    // second shell is noticed.
    if (count++ == 0) metrics_state = &m;
  }
  // With no shell, or with several, it is unclear whose metrics to show, so the labels keep their
  // text. This return comes before the reader is cleared, so such a run consumes no availability
  // message.
  if (count != 1) return;
  const l10n::Catalog& resolved = cached_catalogue(*catalog, locale, config);
  // Every unread message has the same effect: the dialogs rebuild once.
  if (availability && !(*availability).is_empty()) {
    (*availability).clear();
    // Every open dialog is affected, whatever its tab, because the messages do not say which page
    // depends on the availability.
    for (ecs::Mut<SettingsRoot> root : roots) root.get_mut().signature.reset();
  }
  std::optional<TranscriptionSettings> transcription;
  std::optional<CallMetrics> metrics;
  for (auto [footer, value, node] : labels) {
    // Settings and metrics are loaded for the first label and reused for the rest, so a run
    // without any footer label loads neither. Both are filled together, which is why testing one
    // of them is enough before both are dereferenced below.
    if (!transcription) {
      transcription = load_transcription(store);
      metrics = quon_call_engine::state::session::collect_call_metrics(*metrics_state);
    }
    std::string text = footer_text(footer.tab, *transcription, *metrics, resolved);
    // The accessibility text must be set first, because the line below may move the string away.
    if (node) vorla_framework::widgets::stat::set_figure_text(*node, text);
    // The comparison uses read access, and mutable access is taken only when the text differs.
    // Writing every time would mark the label as changed on every run.
    if (value.get().text != text) value.get_mut().text = std::move(text);
  }
}

}  // namespace quon_call_ui::settings

namespace quon_call_ui::settings::sync {

namespace {

namespace dialog = vorla_framework::world::dialog;
namespace panel = vorla_framework::world::panel;

// Reduces each effect to its id and a small state for comparison in the signature. The order of
// the entries counts, since the resulting lists are compared position by position.
std::vector<std::pair<std::uint8_t, std::uint8_t>> effect_keys(const std::vector<ProcessorEntry>& entries) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> keys;
  keys.reserve(entries.size());
  for (const ProcessorEntry& e : entries) {
    // Entries 65 and 67 get the fixed value 2, so switching them on or off does not alter the
    // signature or cause a rebuild through it. For any other id the state counts: id 10 gives (10,
    // 1) when enabled and (10, 0) when disabled.
    const std::uint8_t flag = (e.id == 65 || e.id == 67) ? 2 : (e.enabled ? 1 : 0);
    keys.emplace_back(e.id, flag);
  }
  return keys;
}

}  // namespace

// Fits the dialog into the window with a gap on each side and decides whether the compact form is
// used. For a 500 wide window, a gap of 20 and a dialog width of 800, the width is min(800, 500 -
// 40) = 460.
DialogGeometry dialog_geometry(const layout::CallSettingsLayout& layout, float window_width, float window_height) {
  const auto usable = [](float v) { return std::isfinite(v) && v > 0.0F; };
  float w = window_width;
  float h = window_height;
  // One unusable side replaces both. The substitute is the dialog plus two gaps, so the
  // subtraction below gives back the full dialog size. synchronize passes 0 for both sides when
  // there is no media query and relies on this.
  if (!usable(w) || !usable(h)) {
    w = layout.dialog_width + 2.0F * layout.gap;
    h = layout.dialog_height + 2.0F * layout.gap;
  }
  DialogGeometry g;
  // Either side is enough to make the dialog compact, and a window exactly as large as the content
  // limit already counts.
  g.compact = w <= layout.content_width || h <= layout.content_height;
  // The lower bound of 1 matters in tiny windows: a width of 30 with a gap of 20 would otherwise
  // give -10.
  g.width = std::min(layout.dialog_width, std::max(w - 2.0F * layout.gap, 1.0F));
  g.height = std::min(layout.dialog_height, std::max(h - 2.0F * layout.gap, 1.0F));
  return g;
}

// Gathers what the page builders read, so that a page and its signature come from the same state.
// The values are matched to the members by position, so their order must follow the declaration of
// SettingsSnapshot.
SettingsSnapshot build_snapshot(const ShellRecords& records, const TranscriptionSettings& transcription,
                                ecs::Entity root_entity, const SettingsRoot& root) {
  return SettingsSnapshot{
      quon_call_engine::state::effect::processor_entries(records.camera),
      quon_call_engine::state::effect::processor_entries(records.audio),
      transcription,
      quon_call_engine::state::session::collect_call_metrics(records.metrics),
      root_entity,
      records.setting,
      records.live,
      records.devices,
      root.picker_action,
      has_depth(root.tab) && root.advanced[tab_index(root.tab)],
  };
}

// Collects the values whose change must rebuild a dialog. The typed key and model texts are left
// out on purpose of the rule in the text field handlers: if they were included, any run that
// compared signatures during typing would despawn the field.
SettingsSignature build_signature(const SettingsSnapshot& snapshot, bool compact, SettingsTab tab) {
  namespace setting = quon_call_engine::state::setting;
  using quon_call_engine::state::transcription::TranscriptionField;
  const CallSettingState& s = snapshot.setting;
  SettingsSignature sig;
  sig.camera_effects = effect_keys(snapshot.camera_effects);
  sig.audio_effects = effect_keys(snapshot.audio_effects);
  // The last argument selects the kind of device: 0 for cameras, 1 for microphones, 2 for
  // speakers.
  sig.camera_fingerprint = devices::device_fingerprint(s, snapshot.devices, snapshot.live_devices, 0);
  sig.microphone_fingerprint = devices::device_fingerprint(s, snapshot.devices, snapshot.live_devices, 1);
  sig.speaker_fingerprint = devices::device_fingerprint(s, snapshot.devices, snapshot.live_devices, 2);
  const std::string_view picture = s.background_image();
  // A picture text that is not valid UTF-8 is fingerprinted as empty, so two different invalid
  // texts give the same result and a change between them causes no rebuild.
  sig.background_fingerprint = setting::text_fingerprint(base::utf8::valid(picture) ? picture : std::string_view());
  // The strength is recorded in mode 1 only. In any other mode the member keeps its default, and a
  // changed strength does not rebuild the page.
  if (s.background_mode() == 1) sig.blur_strength = s.blur_strength();
  sig.audio_backend = s.dsp_backend();
  sig.background_mode = s.background_mode();
  sig.summary_tier = snapshot.transcription.text(TranscriptionField::SummaryTier);
  // Only the stats page is built from the track rows. On the other pages a
  // track arriving or a figure appearing would rebuild the page under the
  // pointer and lose a click pressed before it and released after.
  if (tab == SettingsTab::Stats) sig.track_rows = stat::collect_track_stats_shapes(snapshot.metrics.items);
  sig.advanced = snapshot.advanced;
  sig.compact = compact;
  sig.record_video = snapshot.transcription.record_video;
  sig.summariser_availability = snapshot.transcription.builtin_availability;
  sig.tab = tab;
  return sig;
}

// Brings each settings root up to date by the cheapest means that suffices: nothing, a resize of
// the panel, or a full rebuild. Whether anything changed is tested first, and the snapshot and
// signature are built only if that test cannot settle it.
void synchronize(ShellQuery shell, ChangedShellQuery changed_shell, ecs::Res<layout::CallSettingsLayout> layout,
                 ecs::Option<ecs::Res<vorla_framework::media::query::MediaQuery>> media,
                 ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
                 ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config,
                 ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                 ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
                 ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>> pattern,
                 ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction,
                 ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes,
                 ecs::Option<ecs::Res<TranscribeSettings>> store, ecs::Query<ecs::Entity, ecs::Mut<SettingsRoot>> roots,
                 ecs::Query<ecs::Entity, const RootAction&> actions, ecs::Commands commands,
                 ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog) {
  std::optional<ShellRecords> records;
  std::size_t count = 0;
  for (auto [setting, devices_state, live, camera, audio, metrics] : shell) {
    if (count++ == 0) records.emplace(ShellRecords{setting, devices_state, live, camera, audio, metrics});
  }
  // The records of exactly one shell are needed. With none or several, the dialogs stay as they
  // are.
  if (count != 1) return;

  const DialogGeometry geometry = dialog_geometry(*layout, media ? (*media)->logical_width : 0.0F,
                                                  media ? (*media)->logical_height : 0.0F);
  const vorla_framework::l10n::Catalog& resolved = cached_catalogue(*catalog, locale, config);
  std::optional<TranscriptionSettings> transcription;
  bool records_changed = false;
  // The query yields only shells whose records changed, so a single hit is enough and its entity
  // is of no interest.
  for (ecs::Entity e : changed_shell) {
    (void)e;
    records_changed = true;
  }
  // None of these resources is part of the signature. A new language or theme would give equal
  // signatures, so a change here has to force the rebuild by itself.
  const bool environment_changed = layout.is_changed() || (locale && (*locale).is_changed()) ||
                                   (config && (*config).is_changed()) || theme.is_changed() || icons.is_changed() ||
                                   (direction && (*direction).is_changed()) || (pattern && (*pattern).is_changed());

  for (auto [entity, root_cell] : roots) {
    const SettingsRoot& root = root_cell.get();
    // This is the cheap test that avoids building a snapshot on quiet runs. The transcription
    // store is not among its inputs, which is why the setting handlers clear the root's signature.
    // The compact flag is compared directly because a window resize marks neither the root nor the
    // records as changed.
    const bool unchanged = !environment_changed && !records_changed && !root_cell.is_changed() && root.signature &&
                           root.content && root.signature->compact == geometry.compact;
    std::optional<SettingsSnapshot> snapshot;
    std::optional<SettingsSignature> signature;
    if (!unchanged) {
      // The settings are loaded at most once per run and shared by all roots that need a closer
      // look.
      if (!transcription) transcription = load_transcription(store);
      snapshot.emplace(build_snapshot(*records, *transcription, entity, root));
      signature = build_signature(*snapshot, geometry.compact, root.tab);
    }
    // The order of the operands matters: the new signature exists only when the first test failed,
    // and it is dereferenced only in that case. Records can change without affecting the page, and
    // equal signatures then keep the dialog as it is.
    const bool current =
        unchanged || (!environment_changed && root.signature && *root.signature == *signature && root.content);
    if (current) {
      const std::pair size{geometry.width, geometry.height};
      // The size is not part of the signature, so a window that changes without crossing the
      // compact limit resizes the panel and leaves the page, with its focus and typed text, in
      // place.
      if (root.dialog_size && *root.dialog_size == size) continue;
      dialog::SetDialogPanelSize resize;
      // The content entity is present here, because both ways of being current require it.
      resize.target = *root.content;
      resize.width = geometry.width;
      resize.height = geometry.height;
      commands.trigger(resize);
      // The size is stored only after a resize was sent. Writing it on every run would mark the
      // root as changed each time and defeat the cheap test above.
      root_cell.get_mut().dialog_size = size;
      continue;
    }
    const SettingsPageEnv env{
        theme->skin ? std::optional(panel::SkinnedSurface{0, theme->screens.surface}) : std::nullopt,
        *theme,
        *icons,
        resolved,
        pattern ? &**pattern : nullptr,
        direction ? (*direction)->value : vorla_framework::direction::LayoutDirection::LeftToRight,
    };
    // Only actions that belong to this root are collected, so rebuilding one dialog does not hand
    // over the actions of another.
    std::vector<ecs::Entity> previous_actions;
    for (auto [action_entity, action] : actions) {
      if (action.root == entity) previous_actions.push_back(action_entity);
    }
    // Snapshot and signature are both set at this point, since an unchanged root has already left
    // the loop. The signature is moved because this iteration does not use it again.
    rebuild(commands, RebuildInputs{*layout, env, *meshes, geometry}, entity, root_cell.get_mut(), *snapshot,
            std::move(*signature), previous_actions);
  }
}

}  // namespace quon_call_ui::settings::sync
