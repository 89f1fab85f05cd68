/*
 * Keeps the settings dialog's state in a `SettingsRoot` and words the status line at its foot.
 * Button activations and events reach observers that edit the root's tab, depth or open flag; a
 * new tab or depth shows once the synchronisation rebuilds the dialog, while a change of the open
 * flag goes straight to the existing panel. On each update the footer system reads the app shell's
 * metrics and the transcription settings, passes them through `footer_text` and writes the labels
 * that differ. It can also clear the roots' signatures to force a rebuild, so it has to run before
 * the synchronisation.
 */
#include "screens/settings/mod.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ecs/app/app.hpp"
#include "screens/settings/appearance.hpp"
#include "screens/settings/devices.hpp"
#include "screens/settings/sync.hpp"
#include "quon_engine/features/common/event.hpp"
#include "screens/settings/transcription.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/media/runtime/record/native/worker.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace quon_call_ui::settings {

namespace {

namespace l10n = vorla_framework::l10n;
namespace record_native = vorla_framework::media::runtime::record::native;
using quon_call_engine::state::transcription::TranscriptionField;
using quon_call_engine::state::session::MetricsItem;
using ::fenk_protocol::entity::MediaKind;

// The caller passes the same component twice because reading through `root` sets no change mark,
// while `cell.get_mut()` does. Writing without the comparison would mark the root on every click
// on the current tab.
void set_tab(SettingsRoot& root, ecs::Mut<SettingsRoot>& cell, SettingsTab tab) {
  if (root.tab == tab) return;
  cell.get_mut().tab = tab;
}

// Reads with `get()` and asks for `get_mut()` only when the flag differs, so a repeated choice
// leaves no change mark. Tabs without depth drop out first.
void set_depth(ecs::Mut<SettingsRoot>& cell, SettingsTab tab, bool advanced) {
  if (!has_depth(tab)) return;
  if (cell.get().advanced[tab_index(tab)] == advanced) return;
  cell.get_mut().advanced[tab_index(tab)] = advanced;
}

// The picture height a track sends, in the send-cap words where it is one
// of them ("4K" for 2160) and as "{height}p" otherwise.
std::string sent_height_text(std::uint16_t height) {
  if (height == 2160) return "4K";
  return fmt::format("{}p", height);
}

// The first sending track of `kind` in the metrics: what that pipeline
// reported over the last window.
const MetricsItem* sending_track(const CallMetrics& metrics, MediaKind kind) {
  for (const MetricsItem& item : metrics.items) {
    // Remote items are tracks being received, so they are passed over. With several local tracks
    // of one kind the order of `items` decides. The pointer refers into `metrics` and is valid
    // only as long as that list is neither changed nor destroyed.
    if (item.kind == kind && !item.remote) return &item;
  }
  return nullptr;
}

// Looks the stored tier up among the options offered for it, so footer and options share their
// labels. A tier that is not among them is shown as stored.
std::string summary_text(const std::string& tier, const l10n::Catalog& catalog) {
  for (const auto& [value, label] : transcription::summary_tier_options(catalog)) {
    if (tier == value) return label;
  }
  return tier;
}

// Matches the full stored identifier exactly, including case. An identifier not listed here is
// returned unchanged, so the footer still names a model that has no short label.
std::string model_text(const std::string& model) {
  if (model == "onnx-community/moonshine-base-ONNX") return "Moonshine Base";
  if (model == "onnx-community/moonshine-tiny-ONNX") return "Moonshine Tiny";
  if (model == "onnx-community/whisper-tiny.en") return "Whisper Tiny (EN)";
  if (model == "onnx-community/whisper-base") return "Whisper Base";
  return model;
}

// Turns the stored backend name into the kind of processor it runs on, and passes other values
// through.
std::string device_text(const std::string& device) {
  if (device == "webgpu") return "GPU";
  if (device == "wasm") return "CPU";
  return device;
}

}  // namespace

void SettingsPlugin::build(ecs::App& app) {
  app.add_plugins(appearance::AppearancePlugin{});
  app.add_plugins(devices::DevicesPlugin{});
  app.add_plugins(PanesPlugin{});
  app.add_plugins(PermissionsPlugin{});
  app.add_plugins(QualityPlugin{});
  app.add_plugins(StatPlugin{});
  app.add_plugins(TranscriptionPlugin{});
  app.add_observer<&activate>();
  app.add_observer<&show_tab>();
  app.add_observer<&show_depth>();
  app.add_observer<&set_dialog_open>();
  app.add_observer<&dismiss_dialog>();
  // Being in the `Project` set puts the footer system ahead of the synchronisation registered
  // next. A signature it resets is then picked up in the same update.
  app.add_systems(ecs::Update, ecs::system<&sync_settings_footer>().in_set(SettingsProjection::Project));
  app.add_systems(ecs::Update, ecs::system<&sync::synchronize>().after(SettingsProjection::Project));
}

// `SettingsRoot` is filled locally and moved in whole, so no system sees it half set. Either
// action may be absent; one that is given becomes owned by `node`.
void insert_settings_root(ecs::Commands& commands, ecs::Entity node, SettingsTab tab,
                          std::optional<ecs::Entity> close_action, std::optional<ecs::Entity> picker_action, bool open) {
  SettingsRoot root;
  root.close_action = close_action;
  root.picker_action = picker_action;
  root.open = open;
  root.tab = tab;
  commands.entity(node).insert(std::move(root));
  namespace owner = vorla_framework::world::owner;
  if (close_action) commands.entity(*close_action).insert(owner::OwnedBy(node));
  if (picker_action) commands.entity(*picker_action).insert(owner::OwnedBy(node));
  commands.trigger(quon_engine::features::common::event::CallDevicesUpdateIntent{});
}

std::string video_rate_text(std::uint16_t kbps, const l10n::Catalog& catalog) {
  using l10n::text::arg;
  if (kbps < 1000) return l10n::text::format(catalog, "common.unit.kbps", {arg("value", kbps)});
  const float mbps = static_cast<float>(kbps) / 1000.0F;
  // Whole megabits lose the decimal: 3000 gives "3" and 2500 gives "2.5". An exact tie goes to the
  // even digit, so 1250 gives "1.2".
  const std::string value = kbps % 1000 == 0 ? fmt::format("{:.0f}", mbps) : fmt::format("{:.1f}", mbps);
  return l10n::text::format(catalog, "common.unit.mbps", {{"value", value}});
}

// The raw value picks the unit, then the division is done in double and rounded for display.
// 64,400 becomes 64 kbps without decimals, and 1,234,567 becomes 1.23 Mbps with two.
std::string bit_rate_text(std::uint32_t bps, const l10n::Catalog& catalog) {
  using l10n::text::arg;
  if (bps < 1000) return l10n::text::format(catalog, "common.unit.bps", {arg("value", bps)});
  if (bps < 1'000'000) {
    return l10n::text::format(catalog, "common.unit.kbps", {{"value", fmt::format("{:.0f}", bps / 1000.0)}});
  }
  return l10n::text::format(catalog, "common.unit.mbps", {{"value", fmt::format("{:.2f}", bps / 1'000'000.0)}});
}

// Builds the line for one tab from the data passed in and reads no other state, so `rebuild` and
// `sync_settings_footer` get the same text from the same input. The argument names must match the
// placeholders in the catalogue's messages.
std::string footer_text(SettingsTab tab, const TranscriptionSettings& transcription,
                        const CallMetrics& metrics, const l10n::Catalog& catalog) {
  using l10n::text::arg;
  using l10n::text::format;
  switch (tab) {
    case SettingsTab::Camera: {
      const MetricsItem* sent = sending_track(metrics, MediaKind::Video);
      // A height of 0 means the track has reported no picture size, and it is treated like a
      // missing track rather than shown as "0p".
      if (sent == nullptr || sent->height == 0) return format(catalog, "settings.footer.not_sending");
      // The camera line writes the height as a plain number with "p", so 2160 reads "2160p" here
      // and "4K" in the screen line.
      return format(catalog, "settings.footer.camera",
                    {arg("resolution", fmt::format("{}p", sent->height)), arg("fps", sent->frame_rate),
                     arg("bitrate", bit_rate_text(sent->bitrate, catalog))});
    }
    case SettingsTab::Screen: {
      const MetricsItem* sent = sending_track(metrics, MediaKind::ScreenShare);
      if (sent == nullptr || sent->height == 0) return format(catalog, "settings.footer.not_sharing");
      return format(catalog, "settings.footer.screen",
                    {arg("cap", sent_height_text(sent->height)), arg("fps", sent->frame_rate),
                     arg("bitrate", bit_rate_text(sent->bitrate, catalog))});
    }
    case SettingsTab::Microphone: {
      const MetricsItem* sent = sending_track(metrics, MediaKind::Audio);
      // Sound has no height to test, so any local audio track counts as sending, even at a bit
      // rate of 0.
      if (sent == nullptr) return format(catalog, "settings.footer.not_sending");
      // The value is rounded to whole kilobits, halves away from zero: 31,500 bits per second
      // gives 32.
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
      // The track count covers the whole list, sent and received, unlike the lines above that look
      // for one local track.
      return format(catalog, "settings.footer.stats",
                    {arg("tracks", metrics.items.size()),
                     arg("up", bit_rate_text(metrics.figures.upstream_bps, catalog)),
                     arg("down", bit_rate_text(metrics.figures.downstream_bps, catalog))});
  }
  // Reached only with a value outside the enumerators, for which the line stays empty.
  return {};
}

// Sees button activations from any widget, so an entity without a `RootAction` is simply not one
// of this dialog's. The root is looked up as well, since an action may name one that no longer
// exists.
void activate(ecs::On<vorla_framework::widgets::button::ButtonActivated> event, ecs::Query<const RootAction&> actions,
              ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto found = actions.get(event->entity);
  if (!found) return;
  const RootAction& action = *found;
  auto root = roots.get(action.root);
  if (!root) return;
  ecs::Mut<SettingsRoot>& cell = *root;
  if (action.kind == RootAction::ShowTab) {
    // The bypassing reference is for the comparison in `set_tab`; handing over `get_mut()` instead
    // would mark the root before anything was compared.
    set_tab(cell.bypass_change_detection(), cell, action.tab);
    return;
  }
  set_depth(cell, action.tab, action.kind == RootAction::Advanced);
}

void show_tab(ecs::On<ShowSettingsTab> event, ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto root = roots.get(event->root);
  if (!root) return;
  set_tab((*root).bypass_change_detection(), *root, event->tab);
}

void show_depth(ecs::On<ShowSettingsDepth> event, ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto root = roots.get(event->root);
  if (!root) return;
  set_depth(*root, event->tab, event->advanced);
}

void set_dialog_open(ecs::On<SetSettingsDialogOpen> event, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                     ecs::Commands commands) {
  auto root = roots.get(event->root);
  if (!root) return;
  ecs::Mut<SettingsRoot>& cell = *root;
  // Leaving on an unchanged flag keeps a second open request from starting another recheck or
  // sending the panel a second event.
  if (cell.get().open == event->open) return;
  cell.get_mut().open = event->open;
  if (event->open) commands.trigger(RecheckAll{});
  // `content` is empty until the dialog is first built; `rebuild` then reads the flag just stored,
  // so the request is not lost.
  if (const std::optional<ecs::Entity> content = cell.get().content) {
    vorla_framework::world::dialog::SetDialogPanelOpen open;
    open.target = *content;
    open.open = event->open;
    commands.trigger(open);
  }
}

void dismiss_dialog(ecs::On<vorla_framework::world::dialog::DialogPanelDismissed> event,
                    ecs::Query<const SettingsDialogClose&> panels, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                    ecs::Commands commands) {
  auto panel = panels.get(event->target);
  if (!panel) return;
  const SettingsDialogClose& close = *panel;
  if (auto root = roots.get(close.root)) {
    ecs::Mut<SettingsRoot>& cell = *root;
    // No `SetDialogPanelOpen` follows, as the news came from the panel itself. The root only
    // catches up, and is marked changed only if it was still open.
    if (cell.get().open) cell.get_mut().open = false;
  }
  // Dismissing the panel is passed on as a press of the close action, so whoever handles that
  // button handles this too.
  commands.trigger(vorla_framework::widgets::button::ButtonActivated::on(close.close_action, event->target));
}

// Both paths go through `load_settings`, so the defaults are what it makes of a freshly
// constructed store and are not kept in a second place.
TranscriptionSettings load_transcription(const ecs::Option<ecs::Res<TranscribeSettings>>& store) {
  if (store) return quon_call_engine::state::transcription::load_settings(**store);
  return quon_call_engine::state::transcription::load_settings(TranscribeSettings{});
}

// Runs on every update, so it avoids needless work and writes: the catalogue is held in a `Local`
// between runs, the settings and metrics are gathered only if a label exists, and a label is
// written only when its text differs.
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
    if (count++ == 0) metrics_state = &m;
  }
  // Exactly one app shell with both components is required. With none or several the run stops
  // before it touches the labels or the unread messages.
  if (count != 1) return;
  const l10n::Catalog& resolved = cached_catalogue(*catalog, locale, config);
  // Every unread message has the same effect: the dialogs rebuild once.
  if (availability && !(*availability).is_empty()) {
    (*availability).clear();
    // A cleared signature no longer matches the dialog as built, which is what makes the
    // synchronisation rebuild it. Clearing the reader first keeps the same messages from causing
    // another rebuild on the next run.
    for (ecs::Mut<SettingsRoot> root : roots) root.get_mut().signature.reset();
  }
  std::optional<TranscriptionSettings> transcription;
  std::optional<CallMetrics> metrics;
  for (auto [footer, value, node] : labels) {
    // The first label fills both values and later labels reuse them, so several open footers in
    // one run show the same figures.
    if (!transcription) {
      transcription = load_transcription(store);
      metrics = quon_call_engine::state::session::collect_call_metrics(*metrics_state);
    }
    std::string text = footer_text(footer.tab, *transcription, *metrics, resolved);
    // The accessible text must be set before the next line, which may move `text` away. It is set
    // whenever there is a node, apart from the comparison for the visible label.
    if (node) vorla_framework::widgets::stat::set_figure_text(*node, text);
    if (value.get().text != text) value.get_mut().text = std::move(text);
  }
}

}  // namespace quon_call_ui::settings
