/*
 * Brings the settings dialogs in line with the call records, the transcription settings and the
 * window size. synchronize reads the app shell's records, gathers them into a snapshot and reduces
 * that to a signature, which it compares with the one stored on the root. A match leads to a
 * resize or to nothing; a mismatch hands snapshot and signature to rebuild, which queues a new
 * entity tree and stores signature, content and size on the root for the next comparison. The
 * snapshot refers to the shell's records, so it must be used up within the run that made it.
 */
#include "screens/settings/sync.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "screens/settings/devices.hpp"
#include "vorla_framework/widgets/hairline/hairline.hpp"
#include "vorla_framework/widgets/settings/header.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"
#include "vorla_framework/widgets/settings/scaffold.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::settings::sync {

namespace {

namespace ws = vorla_framework::widgets::settings;
namespace dialog = vorla_framework::world::dialog;
namespace panel = vorla_framework::world::panel;
using vorla_framework::world::owner::OwnedBy;

// Keeps the order of the entries, so the same processors in another order give a different
// signature and cause a rebuild.
std::vector<std::pair<std::uint8_t, std::uint8_t>> effect_keys(const std::vector<ProcessorEntry>& entries) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> keys;
  keys.reserve(entries.size());
  for (const ProcessorEntry& e : entries) {
    // For ids 65 and 67 the flag is fixed, so toggling them leaves the signature equal: id 65
    // gives (65, 2) whether on or off, while id 3 goes from (3, 0) to (3, 1) and forces a rebuild.
    const std::uint8_t flag = (e.id == 65 || e.id == 67) ? 2 : (e.enabled ? 1 : 0);
    keys.emplace_back(e.id, flag);
  }
  return keys;
}

// The action is tied to the root, not to the dialog panel, so it is not part of the tree under the
// panel; rebuild has to despawn the old ones itself.
ecs::Entity spawn_action(ecs::Commands& commands, ecs::Entity root, RootAction::Kind kind, SettingsTab tab) {
  return commands.spawn(RootAction{root, kind, tab}, OwnedBy(root)).id();
}

ecs::Entity spawn_title(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                        const std::string& text) {
  using vorla_framework::widgets::theme::TextStyle;
  vorla_framework::world::text::NativeLabel label = vorla_framework::widgets::text::default_text_style(text);
  label = vorla_framework::widgets::typography::apply_typography_step(std::move(label), theme.style(TextStyle::LabelTitle),
                                                                      theme);
  label = std::move(label).set_color(panel::linear_color(theme.content));
  return vorla_framework::world::text::apply_theme_font_family(std::move(label), theme).spawn(commands);
}

}  // namespace

// With a largest card 800 wide and a gap of 16, a window 700 wide gives a card of 668, one 1000
// wide gives 800, and one 20 wide gives 1, since 20 - 32 is negative.
DialogGeometry dialog_geometry(const layout::CallSettingsLayout& layout, float window_width, float window_height) {
  const auto usable = [](float v) { return std::isfinite(v) && v > 0.0F; };
  float w = window_width;
  float h = window_height;
  // One unusable side replaces both, so a good width is not paired with a made-up height. Taking
  // the margins off again below yields exactly the largest card.
  if (!usable(w) || !usable(h)) {
    w = layout.dialog_width + 2.0F * layout.gap;
    h = layout.dialog_height + 2.0F * layout.gap;
  }
  DialogGeometry g;
  // Judged by the window's size, not the card's, and one short side is enough.
  g.compact = w <= layout.content_width || h <= layout.content_height;
  g.width = std::min(layout.dialog_width, std::max(w - 2.0F * layout.gap, 1.0F));
  g.height = std::min(layout.dialog_height, std::max(h - 2.0F * layout.gap, 1.0F));
  return g;
}

SettingsSnapshot build_snapshot(const ShellRecords& records, const TranscriptionSettings& transcription,
                                ecs::Entity root_entity, const SettingsRoot& root) {
  // The initialisers follow the member order of SettingsSnapshot. The has_depth test must come
  // before the lookup: advanced holds three flags, and the index of Stats, 6, would read past its
  // end.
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

// Whatever a page's structure depends on has to be recorded here, or a change to it leaves the old
// page standing. The root's open flag is left out, so opening or closing alone does not rebuild
// the dialog.
SettingsSignature build_signature(const SettingsSnapshot& snapshot, bool compact, SettingsTab tab) {
  namespace setting = quon_call_engine::state::setting;
  using quon_call_engine::state::transcription::TranscriptionField;
  const CallSettingState& s = snapshot.setting;
  SettingsSignature sig;
  sig.camera_effects = effect_keys(snapshot.camera_effects);
  sig.audio_effects = effect_keys(snapshot.audio_effects);
  sig.camera_fingerprint = devices::device_fingerprint(s, snapshot.devices, snapshot.live_devices, 0);
  sig.microphone_fingerprint = devices::device_fingerprint(s, snapshot.devices, snapshot.live_devices, 1);
  sig.speaker_fingerprint = devices::device_fingerprint(s, snapshot.devices, snapshot.live_devices, 2);
  const std::string_view picture = s.background_image();
  // A picture name that is not valid UTF-8 counts as an empty one, so changing from one invalid
  // name to another does not alter the fingerprint.
  sig.background_fingerprint = setting::text_fingerprint(base::utf8::valid(picture) ? picture : std::string_view());
  // Outside mode 1 the strength stays empty, so a change to it there does not cause a rebuild.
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

// Everything here is queued through commands, while the root's fields are written at once. The
// caller must collect previous_actions beforehand, so that the list holds none of the actions
// spawned here.
void rebuild(ecs::Commands& commands, const RebuildInputs& inputs, ecs::Entity root_entity, SettingsRoot& root,
             const SettingsSnapshot& snapshot, SettingsSignature signature,
             const std::vector<ecs::Entity>& previous_actions) {
  const SettingsPageEnv& env = inputs.env;
  const auto& theme = env.theme;
  const SettingsTab current = root.tab;

  // Navigation.
  std::vector<std::pair<ecs::Entity, SettingsTab>> tab_actions;
  // One action per tab is spawned for either form of navigation, so the tab bar and the rail
  // switch tabs through the same kind of entity.
  for (const SettingsTab t : SETTINGS_TABS) {
    tab_actions.emplace_back(spawn_action(commands, root_entity, RootAction::ShowTab, t), t);
  }
  ecs::Entity navigation = ecs::Entity::PLACEHOLDER;
  if (inputs.geometry.compact) {
    ws::navigation::TabBarConfig config;
    std::vector<std::uint8_t> kinds;
    // Kinds and actions grow together, so the item and the action at one position belong to the
    // same tab. SETTINGS_TABS is in enum order, which lets tab_index serve as the selected
    // position below.
    for (const auto& [action, t] : tab_actions) {
      kinds.push_back(tab_index(t));
      config.actions.push_back(action);
    }
    config.tabs = ws::navigation::settings_tab_items(kinds, env.catalog);
    config.selected = tab_index(current);
    navigation = ws::navigation::spawn_settings_tab_bar(config, commands, theme, env.tab_bar()).tab_bar;
  } else {
    ws::navigation::RailConfig config;
    config.items = settings_rail_items(tab_actions, env.catalog, current);
    config.rail_width = inputs.layout.navigation_width;
    config.top_inset = 12.0F;
    navigation = ws::navigation::spawn_settings_rail(config, commands, theme, ws::nav_item_control(env.icons));
  }

  // Header control: the depth switch of a device tab, else the tab's title.
  ecs::Entity header_control = ecs::Entity::PLACEHOLDER;
  if (has_depth(root.tab)) {
    ws::navigation::TabBarConfig config;
    // The items, the two actions and the selected index share one order: 0 is simple, 1 is
    // advanced. Changing one alone would make a button set the wrong depth.
    config.tabs = ws::navigation::settings_depth_items({false, true}, env.catalog);
    config.actions = {spawn_action(commands, root_entity, RootAction::Simple, current),
                      spawn_action(commands, root_entity, RootAction::Advanced, current)};
    config.selected = root.advanced[tab_index(current)] ? 1 : 0;
    header_control = ws::navigation::spawn_settings_tab_bar(config, commands, theme, env.tab_bar()).tab_bar;
  } else {
    header_control = spawn_title(commands, theme, env.text(ws::navigation::SETTINGS_TAB_KEYS[tab_index(current)]));
  }

  const ecs::Entity page = spawn_tab_page(commands, env, inputs.meshes, snapshot, root.tab);

  std::optional<ecs::Entity> close_button;
  // A root without a close action gets no close button and, further down, no SettingsDialogClose
  // on its panel.
  if (root.close_action) {
    close_button = ws::header::spawn_header_control(
        commands, theme, env.icons, ws::NavItem{env.text("settings.close"), *root.close_action, 0xE5CD, false});
  }
  const ecs::Entity header = ws::header::spawn_header_row(commands, header_control, close_button);

  const ws::header::FooterParts footer = ws::header::spawn_settings_footer(
      commands, theme,
      footer_text(root.tab, snapshot.transcription, snapshot.metrics, env.catalog));
  // The tag tells the footer system which tab's line to keep writing, so new figures change the
  // text without a rebuild.
  commands.entity(footer.label).insert(SettingsFooterText{root.tab});

  const ecs::Entity scaffold = ws::scaffold::spawn_settings_scaffold(
      commands, theme, &vorla_framework::widgets::hairline::spawn_hairline,
      ws::scaffold::ScaffoldParts{navigation, header, page, footer.row}, inputs.geometry.compact,
      inputs.layout.navigation_width, inputs.layout.row_height);

  dialog::DialogPanelConfig config;
  config.scrim_color = panel::linear_color(theme.colors.dialog_scrim);
  config.card_color = panel::linear_color(theme.screens.surface);
  config.card_size = dialog::DialogSize{inputs.geometry.width, inputs.geometry.height};
  config.depth = 40.0F;
  config.dismissible = true;
  // Carries the open state over, so a rebuild does not reopen a closed dialog.
  config.open = root.open;
  config.live_theme = true;
  const ecs::Entity content = dialog::spawn_dialog_panel(commands, theme, env.direction, config, scaffold);
  if (root.close_action) commands.entity(content).insert(SettingsDialogClose{root_entity, *root.close_action});

  commands.entity(root_entity).add_child(content);
  if (root.content) commands.entity(*root.content).try_despawn();
  // Without this, each rebuild would leave seven tab actions behind, or nine when the old tab had
  // a depth switch.
  for (const ecs::Entity old : previous_actions) commands.entity(old).try_despawn();
  // From here on the root describes the new panel; later resizes target this entity.
  root.content = content;
  root.dialog_size = std::pair{inputs.geometry.width, inputs.geometry.height};
  root.signature = std::move(signature);
}

// Works in stages: read the single shell, work out the size and what changed, then decide for each
// root between skipping, resizing and rebuilding.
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
                 ecs::Query<ecs::Entity, const RootAction&> actions, ecs::Commands commands, ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog) {
  // ShellRecords consists of references and cannot exist empty, hence the optional, filled from
  // the first match.
  std::optional<ShellRecords> records;
  std::size_t count = 0;
  for (auto [setting, devices_state, live, camera, audio, metrics] : shell) {
    if (count++ == 0) records.emplace(ShellRecords{setting, devices_state, live, camera, audio, metrics});
  }
  // With no shell, or more than one, there is no single source to show, so the dialogs stay as
  // they are.
  if (count != 1) return;

  // Without a media query the size is passed as 0, which dialog_geometry answers with the largest
  // card.
  const DialogGeometry geometry = dialog_geometry(*layout, media ? (*media)->logical_width : 0.0F,
                                                  media ? (*media)->logical_height : 0.0F);
  const vorla_framework::l10n::Catalog& resolved = cached_catalogue(*catalog, locale, config);
  // Loaded at most once a run, when the first root needs it, and shared by the roots after it.
  std::optional<TranscriptionSettings> transcription;
  bool records_changed = false;
  for (ecs::Entity e : changed_shell) {
    (void)e;
    records_changed = true;
  }
  // The signature holds none of these, so a new theme or language would go unnoticed if signatures
  // alone were compared. Absent optional resources count as unchanged.
  const bool environment_changed = layout.is_changed() || (locale && (*locale).is_changed()) ||
                                   (config && (*config).is_changed()) || theme.is_changed() || icons.is_changed() ||
                                   (direction && (*direction).is_changed()) || (pattern && (*pattern).is_changed());

  for (auto [entity, root_cell] : roots) {
    const SettingsRoot& root = root_cell.get();
    // The window size is not among the change flags, so compact is compared here; otherwise
    // crossing the compact limit would only resize the card and keep the wrong navigation.
    const bool unchanged = !environment_changed && !records_changed && !root_cell.is_changed() && root.signature &&
                           root.content && root.signature->compact == geometry.compact;
    std::optional<SettingsSnapshot> snapshot;
    std::optional<SettingsSignature> signature;
    if (!unchanged) {
      if (!transcription) transcription = load_transcription(store);
      snapshot.emplace(build_snapshot(*records, *transcription, entity, root));
      signature = build_signature(*snapshot, geometry.compact, root.tab);
    }
    // The signature is empty only when unchanged is true, and then the right side is not
    // evaluated. Getting past this test therefore means snapshot and signature are both filled.
    const bool current =
        unchanged || (!environment_changed && root.signature && *root.signature == *signature && root.content);
    if (current) {
      const std::pair size{geometry.width, geometry.height};
      // With a largest width of 800 and a gap of 16, widening the window from 900 to 1000 keeps
      // the card at 800 and sends nothing; narrowing it from 700 to 690 sends 658 in place of 668.
      if (root.dialog_size && *root.dialog_size == size) continue;
      dialog::SetDialogPanelSize resize;
      resize.target = *root.content;
      resize.width = geometry.width;
      resize.height = geometry.height;
      commands.trigger(resize);
      // The root is borrowed mutably only when there is something to store, so an idle run does
      // not touch it.
      root_cell.get_mut().dialog_size = size;
      continue;
    }
    // Holds references and lives for this pass of the loop only, which is long enough because
    // rebuild finishes within it.
    const SettingsPageEnv env{
        theme->skin ? std::optional(panel::SkinnedSurface{0, theme->screens.surface}) : std::nullopt,
        *theme,
        *icons,
        resolved,
        pattern ? &**pattern : nullptr,
        direction ? (*direction)->value : vorla_framework::direction::LayoutDirection::LeftToRight,
    };
    std::vector<ecs::Entity> previous_actions;
    for (auto [action_entity, action] : actions) {
      // The query yields the actions of all roots; without the filter, rebuilding one dialog would
      // remove another's navigation.
      if (action.root == entity) previous_actions.push_back(action_entity);
    }
    rebuild(commands, RebuildInputs{*layout, env, *meshes, geometry}, entity, root_cell.get_mut(), *snapshot,
            std::move(*signature), previous_actions);
  }
}

}  // namespace quon_call_ui::settings::sync
