// The settings dialog's layout: the settings root the in-call screen
// mounts, the plugin that registers the dialog and its panes, the page of a
// tab, and the rebuild that spawns the whole dialog (navigation, header,
// page, footer and panel) in place of the old one.

#include "screens/settings/view.hpp"

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/common/event.hpp"
#include "screens/settings/panes/appearance.hpp"
#include "screens/settings/panes/devices.hpp"
#include "vorla_framework/widgets/hairline/hairline.hpp"
#include "vorla_framework/widgets/settings/header.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"
#include "vorla_framework/widgets/settings/scaffold.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::settings {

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
  // The footer system runs inside the `Project` set and the synchronisation after it, so a
  // signature the footer system clears is seen in the same update. Without that order the rebuild
  // could come an update late.
  app.add_systems(ecs::Update, ecs::system<&sync_settings_footer>().in_set(SettingsProjection::Project));
  app.add_systems(ecs::Update, ecs::system<&sync::synchronize>().after(SettingsProjection::Project));
}

// The root starts without content or signature; `rebuild` fills both in. The two actions are
// optional and come from the caller, and ownership ties them to `node`. The device update is
// requested last, once the root's insertion has been queued.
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

// The switch has no default, so a compiler can warn when a new tab lacks a case. A value outside
// the enumerators falls through to the fatal error, as there is no page to return.
ecs::Entity spawn_tab_page(ecs::Commands& commands, const SettingsPageEnv& env,
                           ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes, const SettingsSnapshot& snapshot,
                           SettingsTab tab) {
  switch (tab) {
    case SettingsTab::Camera: return spawn_camera_page(commands, env, snapshot);
    case SettingsTab::Screen: return spawn_screen_quality_page(commands, env, snapshot);
    case SettingsTab::Microphone: return spawn_microphone_page(commands, env, snapshot);
    case SettingsTab::Recording: return spawn_recording_page(commands, env, meshes, snapshot);
    case SettingsTab::Transcription: return spawn_transcription_page(commands, env, snapshot);
    case SettingsTab::Permissions: return spawn_permissions_page(commands, env);
    case SettingsTab::Stats: return spawn_stats_page(commands, env, snapshot.root, snapshot.metrics);
  }
  base::fatal("settings tab must be 0 to 6");
}

}  // namespace quon_call_ui::settings

namespace quon_call_ui::settings::sync {

namespace {

namespace ws = vorla_framework::widgets::settings;
namespace dialog = vorla_framework::world::dialog;
namespace panel = vorla_framework::world::panel;
using vorla_framework::world::owner::OwnedBy;

// An action is an entity of its own that a navigation widget refers to. When the widget is
// activated, `activate` reads the `RootAction` from it to find the root, the kind and the tab. It
// is owned by the root but is not part of the panel's tree, so `rebuild` has to remove old ones
// separately.
ecs::Entity spawn_action(ecs::Commands& commands, ecs::Entity root, RootAction::Kind kind, SettingsTab tab) {
  return commands.spawn(RootAction{root, kind, tab}, OwnedBy(root)).id();
}

// Each step takes the label and returns it altered. The colour comes after the typography step, so
// the theme's content colour is applied on top of whatever that step sets.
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

// Builds the new dialog from the inside out (navigation, header, page, footer, scaffold, panel)
// and removes the old one only at the end. `previous_actions` must hold the actions of the old
// dialog alone: one spawned here would be despawned with them and leave its widget without an
// effect.
void rebuild(ecs::Commands& commands, const RebuildInputs& inputs, ecs::Entity root_entity, SettingsRoot& root,
             const SettingsSnapshot& snapshot, SettingsSignature signature,
             const std::vector<ecs::Entity>& previous_actions) {
  const SettingsPageEnv& env = inputs.env;
  const auto& theme = env.theme;
  const SettingsTab current = root.tab;

  // Navigation.
  std::vector<std::pair<ecs::Entity, SettingsTab>> tab_actions;
  // Both forms of navigation use the same actions, one for each tab, so a choice reaches
  // `activate` the same way in either layout.
  for (const SettingsTab t : SETTINGS_TABS) {
    tab_actions.emplace_back(spawn_action(commands, root_entity, RootAction::ShowTab, t), t);
  }
  ecs::Entity navigation = ecs::Entity::PLACEHOLDER;
  // The compact layout uses a tab bar, the wide one a rail. `kinds` and `config.actions` are
  // filled in the same loop because entry i of one belongs to entry i of the other. The selection
  // is given as a `tab_index`, so `SETTINGS_TABS` has to list the tabs in that order.
  if (inputs.geometry.compact) {
    ws::navigation::TabBarConfig config;
    std::vector<std::uint8_t> kinds;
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
    // The scaffold below receives the same width, which keeps the rail and the space reserved for
    // it in step.
    config.rail_width = inputs.layout.navigation_width;
    config.top_inset = 12.0F;
    navigation = ws::navigation::spawn_settings_rail(config, commands, theme, ws::nav_item_control(env.icons));
  }

  // Header control: the depth switch of a device tab, else the tab's title.
  ecs::Entity header_control = ecs::Entity::PLACEHOLDER;
  if (has_depth(root.tab)) {
    ws::navigation::TabBarConfig config;
    // Items, actions and selection share one order: simple is 0 and advanced is 1. Swapping the
    // entries in one list alone would make a choice set the opposite depth.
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
  // The button uses the caller's close action, the same one that `dismiss_dialog` activates, so
  // both ways of closing reach the same handler. Without an action the header has no button.
  if (root.close_action) {
    close_button = ws::header::spawn_header_control(
        commands, theme, env.icons, ws::NavItem{env.text("settings.close"), *root.close_action, 0xE5CD, false});
  }
  const ecs::Entity header = ws::header::spawn_header_row(commands, header_control, close_button);

  const ws::header::FooterParts footer = ws::header::spawn_settings_footer(
      commands, theme,
      footer_text(root.tab, snapshot.transcription, snapshot.metrics, env.catalog));
  // The tag lets `sync_settings_footer` find the label and refresh its text without a rebuild. The
  // tab can be fixed here because a tab change builds a new footer.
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
  // Taking the flag from the root keeps an open dialog open when a tab or depth change replaces
  // its panel.
  config.open = root.open;
  config.live_theme = true;
  const ecs::Entity content = dialog::spawn_dialog_panel(commands, theme, env.direction, config, scaffold);
  // `dismiss_dialog` gets from the panel to the root and the close action through this component,
  // and ignores a panel that lacks it.
  if (root.close_action) commands.entity(content).insert(SettingsDialogClose{root_entity, *root.close_action});

  commands.entity(root_entity).add_child(content);
  // `root.content` still names the old panel here, so it must be despawned before the assignment
  // below overwrites the handle. The old actions need their own loop, being outside that panel's
  // tree. The `try_` form tolerates entities that are already gone.
  if (root.content) commands.entity(*root.content).try_despawn();
  for (const ecs::Entity old : previous_actions) commands.entity(old).try_despawn();
  // The new handle is what `set_dialog_open` addresses and what the next rebuild removes. Size and
  // signature record what this dialog was built for, so a later difference can be noticed.
  root.content = content;
  root.dialog_size = std::pair{inputs.geometry.width, inputs.geometry.height};
  root.signature = std::move(signature);
}

}  // namespace quon_call_ui::settings::sync
