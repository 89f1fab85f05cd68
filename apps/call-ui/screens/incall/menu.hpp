#pragma once
// The control bar's anchored menus: the layout menu (Auto, Grid, Focus) and
// the quick device menus of the microphone and camera disclosures.
//
// Every menu is built closed with the same anchored configuration (above
// the anchor, centred, with a pointer, modal and dismissible). Picking an
// entry queues its command before closing the menu. Opening a device menu
// first asks the engine to list the devices again; when the listing, the
// stored choice or the live device changes what a menu shows (its
// fingerprint), `refresh_quick_device_menus` swaps the menu's entries in
// place, open or closed. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/popover/popover.hpp"

namespace quon_call_ui::active {

using CallSettingState = ::quon_engine::features::call::settings::CallSettingState;
using CallDevicesState = ::fenk_protocol::entity::state::app::call::devices::CallDevicesState;
using CallLiveDevices = ::quon_engine::features::call::settings::devices::live::CallLiveDevices;

// What the in-call builders read besides their inputs.
struct Presentation {
  const vorla_framework::widgets::theme::Theme& theme;
  const vorla_framework::widgets::icon::IconFamily* icons = nullptr;
  const vorla_framework::widgets::theme::ThemeSurfacePattern* pattern = nullptr;
  vorla_framework::direction::LayoutDirection direction = vorla_framework::direction::LayoutDirection::LeftToRight;
  std::optional<double> now;
};

// The settings, device and live-device records of the app shell.
struct DeviceRecords {
  const CallSettingState& settings;
  const CallDevicesState& devices;
  const CallLiveDevices& live;
};

// Above, centred, gap 8, margin 12, depth 20, pointer (not centred), modal,
// dismissible, closed.
vorla_framework::world::popover::AnchoredPanelConfig menu_config();

struct LayoutMenu {};
struct LayoutChoice {
  ecs::Entity menu;
  std::uint8_t layout = 0;
};
struct QuickDeviceMenu {
  ecs::Entity panel;    // the disclosure part, carrying the AnchoredPanel
  ecs::Entity body;     // the panel's content column
  ecs::Entity content;  // the current entry list, the body's only child
  std::uint64_t fingerprint = 0;
  std::uint8_t kind = 0;
};
struct QuickDeviceChoice {
  std::string device_id;
  ecs::Entity panel;
  std::uint8_t kind = 0;
};

struct MenuEntry {
  std::uint8_t layout = 0;  // layout entries
  std::string device_id;    // device entries
  std::string text;         // a message key for layout entries, the name for devices
  bool selected = false;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
// (0 "incall.layout.auto"), (1 "incall.layout.grid"), (2 "incall.layout.focus").
std::vector<MenuEntry> layout_menu_entries(std::uint8_t layout_choice);

// The device of `kind` in effect: the live one of the kind (camera 0,
// microphone 1), else the stored choice, as the call state layer resolves.
std::string effective_device_id(std::uint8_t kind, const DeviceRecords& records);
// The listed devices of `kind` in record order, the one in effect selected.
std::vector<MenuEntry> device_menu_entries(std::uint8_t kind, const DeviceRecords& records);
std::uint64_t menu_fingerprint(std::uint8_t kind, const DeviceRecords& records);

// A menu-row text button (full-width wrapping label when `wrap`).
ecs::Entity spawn_menu_row(ecs::Commands& commands, const Presentation& p, const std::string& text, bool selected,
                           bool wrap);

// The entry list of a device menu: a column of gap 2 with one row per
// device, or a padded "devices.none" note.
ecs::Entity build_device_menu_content(ecs::Commands& commands, std::uint8_t kind, const DeviceRecords& records,
                                      ecs::Entity panel, const Presentation& p,
                                      const vorla_framework::l10n::Catalog& catalog);

using vorla_framework::widgets::button::ButtonActivated;
void pick_layout(ecs::On<ButtonActivated> event, ecs::Query<const LayoutChoice&> entries, ecs::Commands commands);
void toggle_layout_menu(ecs::On<ButtonActivated> event,
                        ecs::Query<const vorla_framework::world::popover::AnchoredPanel&, ecs::With<LayoutMenu>> menus,
                        ecs::Commands commands);
void pick_quick_device(ecs::On<ButtonActivated> event, ecs::Query<const QuickDeviceChoice&> entries,
                       ecs::Commands commands);
void toggle_quick_device_menu(ecs::On<ButtonActivated> event, ecs::Query<const QuickDeviceMenu&> menus,
                              ecs::Query<const vorla_framework::world::popover::AnchoredPanel&> panels,
                              ecs::Commands commands);

using quon_engine::features::common::shell::AppShell;
void refresh_quick_device_menus(
    ecs::Query<const CallSettingState&, const CallDevicesState&, ecs::Opt<const CallLiveDevices&>, ecs::With<AppShell>,
               ecs::Or<ecs::Changed<CallSettingState>, ecs::Changed<CallDevicesState>, ecs::Changed<CallLiveDevices>>>
        shells,
    ecs::Query<ecs::Mut<QuickDeviceMenu>> menus, ecs::Res<vorla_framework::l10n::Localizations> localizations,
    ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
    ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction, ecs::Commands commands);

}  // namespace quon_call_ui::active
