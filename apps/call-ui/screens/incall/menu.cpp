// The control bar's anchored menus: the layout menu and the quick device
// menus, their entries, picks and in-place refresh.

#include "screens/incall/menu.hpp"

#include "vorla_framework/world/flow/compose.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/widgets/button/native.hpp"

namespace quon_call_ui::active {

namespace compose = ::vorla_framework::world::flow::compose;

namespace popover = ::vorla_framework::world::popover;
namespace button = ::vorla_framework::widgets::button;
namespace setting = ::quon_call_engine::state::setting;

// Builds the control bar's menus, answers presses on their buttons and rows, and keeps the device
// lists current. Each device row carries a QuickDeviceChoice with the panel it belongs to, so its
// pick handler needs nothing but the pressed entity. Handlers change no panel directly: they
// trigger SetAnchoredPanelOpen. A device menu stores the fingerprint of what it shows, and
// refresh_quick_device_menus rebuilds only the menus whose fingerprint no longer matches the
// records.
popover::AnchoredPanelConfig menu_config() {
  popover::AnchoredPanelConfig c;
  c.offset = {0.0F, 0.0F};
  c.gap = 8;
  c.margin = 12;
  c.depth = 20;
  c.side = popover::AnchorSide::Above;
  c.align = popover::AnchorAlign::Center;
  c.pointer = true;
  c.pointer_centered = false;
  c.modal = true;
  c.dismissible = true;
  c.open = false;
  return c;
}

std::vector<MenuEntry> layout_menu_entries(std::uint8_t layout_choice) {
  // A key's position is its layout code, so the array's order and the loop bound of 3 belong
  // together. A choice of 2 selects "incall.layout.focus"; a choice above 2 selects no entry.
  const char* keys[] = {"incall.layout.auto", "incall.layout.grid", "incall.layout.focus"};
  std::vector<MenuEntry> out;
  for (std::uint8_t code = 0; code < 3; ++code) out.push_back({code, {}, keys[code], code == layout_choice});
  return out;
}

std::string effective_device_id(std::uint8_t kind, const DeviceRecords& r) {
  std::optional<setting::LiveDevice> live;
  // Any kind other than 0 picks the microphone record here, but the test below drops it unless the
  // kind is 1. Other kinds are therefore resolved from the stored choice and the listing alone.
  const auto& source = kind == 0 ? r.live.camera : r.live.mic;
  if ((kind == 0 || kind == 1) && source) live = setting::LiveDevice{source->id, source->label};
  const std::string_view chosen = quon_engine::features::call::settings::device_choice(r.settings, kind);
  return setting::device_choices(r.devices, static_cast<setting::DeviceKind>(kind), live, chosen);
}

std::vector<MenuEntry> device_menu_entries(std::uint8_t kind, const DeviceRecords& r) {
  const std::string effective = effective_device_id(kind, r);
  std::vector<MenuEntry> out;
  for (const setting::Device& d : setting::devices_of_kind(r.devices, static_cast<setting::DeviceKind>(kind))) {
    // Guards the list by the record's own kind, so a device of another kind is never offered,
    // whatever the helper returned.
    if (d.kind != kind) continue;
    // A device with an empty id is still listed but never marked selected, even when the effective
    // id is empty as well. The leading 0 is the layout code, which device entries do not use.
    out.push_back({0, d.id, d.label, !d.id.empty() && d.id == effective});
  }
  return out;
}

std::uint64_t menu_fingerprint(std::uint8_t kind, const DeviceRecords& r) {
  // The effective id goes in beside the device list, so that a change of selection with an
  // unchanged listing can also bring a rebuild.
  return setting::device_list_fingerprint(r.devices, static_cast<setting::DeviceKind>(kind),
                                          effective_device_id(kind, r));
}

ecs::Entity spawn_menu_row(ecs::Commands& commands, const Presentation& p, const std::string& text, bool selected,
                           bool wrap) {
  button::NativeButton row = button::NativeButton(text)
                                 .set_variant(selected ? button::NativeButtonVariant::Secondary
                                                       : button::NativeButtonVariant::Plain)
                                 .set_compact(true)
                                 .set_fill_width(true)
                                 .set_align_start(true);
  // The setters are chained on an rvalue, so the button is moved through them and assigned back.
  // Without `wrap` the row keeps the compact button's own height.
  if (wrap) row = std::move(row).set_label_fills(true).set_auto_height(true);
  return button::spawn_native_button(std::move(row), commands, button::NativeButtonContext{p.theme, p.icons, p.now});
}

ecs::Entity build_device_menu_content(ecs::Commands& c, std::uint8_t kind, const DeviceRecords& records,
                                      ecs::Entity panel, const Presentation& p,
                                      const vorla_framework::l10n::Catalog& catalog) {
  const std::vector<MenuEntry> entries = device_menu_entries(kind, records);
  // The column starts empty and is returned without a parent: the caller has to attach it. Both
  // the note and the rows are added to it afterwards.
  const ecs::Entity column = compose::flow_node(c, compose::gap(compose::full_width(compose::column()), 2.0F), {});
  if (entries.empty()) {
    // On the menu's raised surface, light in the light themes.
    vorla_framework::world::text::NativeLabel note =
        compose::content_label(p.theme, catalog.text("devices.none")).set_parent_width_fraction(1.0F);
    const ecs::Entity text = std::move(note).spawn(c);
    const ecs::Entity box = compose::panel(compose::full_width(compose::column()), 0.0F, std::nullopt)
                                .set_padding(12.0F)
                                .set_child(text)
                                .spawn(c);
    c.entity(column).add_child(box);
    return column;
  }
  for (const MenuEntry& e : entries) {
    const ecs::Entity row = spawn_menu_row(c, p, e.text, e.selected, true);
    // The choice is stored on the row itself, since pick_quick_device looks it up by the event's
    // target. A row spawned without it would ignore presses.
    c.entity(row).insert(QuickDeviceChoice{e.device_id, panel, kind});
    c.entity(row).observe<&pick_quick_device>();
    c.entity(column).add_child(row);
  }
  return column;
}

void pick_layout(ecs::On<ButtonActivated> event, ecs::Query<const LayoutChoice&> entries, ecs::Commands commands) {
  auto found = entries.get(event->target);
  if (!found) return;
  const LayoutChoice& choice = *found;
  using quon_call_engine::state::session::InCallCommand;
  // The row's own code is sent, whether or not that layout is already the current one.
  commands.trigger(InCallCommand{InCallCommand::Layout{choice.layout}});
  popover::SetAnchoredPanelOpen close;
  close.target = choice.menu;
  close.open = false;
  commands.trigger(close);
}

void toggle_layout_menu(ecs::On<ButtonActivated> event,
                        ecs::Query<const popover::AnchoredPanel&, ecs::With<LayoutMenu>> menus, ecs::Commands commands) {
  // The pressed entity must itself carry both LayoutMenu and the AnchoredPanel; the device menus
  // differ in that their panel is a separate entity.
  auto found = menus.get(event->target);
  if (!found) return;
  const popover::AnchoredPanel& panel = *found;
  popover::SetAnchoredPanelOpen toggle;
  toggle.target = event->target;
  toggle.open = !panel.open;
  commands.trigger(toggle);
}

void pick_quick_device(ecs::On<ButtonActivated> event, ecs::Query<const QuickDeviceChoice&> entries,
                       ecs::Commands commands) {
  auto found = entries.get(event->target);
  if (!found) return;
  const QuickDeviceChoice& choice = *found;
  // A choice of kind 3 stops here, before anything is triggered, so no setting is edited and the
  // menu stays open.
  if (choice.kind == 3) return;
  commands.trigger(setting::CallSettingsUpdate{{setting::device_id_edit(choice.kind, choice.device_id)}, true});
  popover::SetAnchoredPanelOpen close;
  close.target = choice.panel;
  close.open = false;
  commands.trigger(close);
}

void toggle_quick_device_menu(ecs::On<ButtonActivated> event, ecs::Query<const QuickDeviceMenu&> menus,
                              ecs::Query<const popover::AnchoredPanel&> panels, ecs::Commands commands) {
  auto menu = menus.get(event->target);
  if (!menu) return;
  const QuickDeviceMenu& m = *menu;
  // The button only refers to its panel, so two lookups are needed. If the panel entity is gone,
  // the press does nothing.
  auto panel = panels.get(m.panel);
  if (!panel) return;
  const popover::AnchoredPanel& a = *panel;
  // The state read here is the one before the toggle, so a new listing is requested when the menu
  // is about to open and not when it closes. The menu opens at once with its present entries.
  if (!a.open) commands.trigger(quon_engine::features::common::event::CallDevicesUpdateIntent{});
  popover::SetAnchoredPanelOpen toggle;
  toggle.target = m.panel;
  toggle.open = !a.open;
  commands.trigger(toggle);
}

void refresh_quick_device_menus(
    ecs::Query<const CallSettingState&, const CallDevicesState&, ecs::Opt<const CallLiveDevices&>, ecs::With<AppShell>,
               ecs::Or<ecs::Changed<CallSettingState>, ecs::Changed<CallDevicesState>, ecs::Changed<CallLiveDevices>>>
        shells,
    ecs::Query<ecs::Mut<QuickDeviceMenu>> menus, ecs::Res<vorla_framework::l10n::Localizations> localizations,
    ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
    ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction, ecs::Commands commands) {
  auto first = shells.begin();
  // The Changed filter admits the shell only when one of its three device records changed, so an
  // unchanged frame ends here, before the catalogue is assembled.
  if (first == shells.end()) return;
  auto [settings, devices, live_opt] = *first;
  const CallLiveDevices none;
  const DeviceRecords records{settings, devices, live_opt ? *live_opt : none};
  const vorla_framework::l10n::Catalog catalog = config->catalog(localizations->locale);
  const Presentation p{*theme, icons ? &**icons : nullptr, nullptr,
                       direction ? (*direction)->value : vorla_framework::direction::LayoutDirection::LeftToRight,
                       std::nullopt};
  for (ecs::Mut<QuickDeviceMenu> menu : menus) {
    // Read past change detection, so that inspecting a menu which turns out to be current does not
    // mark it as changed.
    const QuickDeviceMenu& m = menu.bypass_change_detection();
    const std::uint64_t fingerprint = menu_fingerprint(m.kind, records);
    if (fingerprint == m.fingerprint) continue;
    const ecs::Entity content = build_device_menu_content(commands, m.kind, records, m.panel, p, catalog);
    const ecs::Entity list[] = {content};
    // The new list takes its place in the body first, then the old one is despawned. `m` and `w`
    // refer to the same component, so `m.content` must be read for the despawn before `w.content`
    // is overwritten below.
    commands.entity(m.body).replace_children(list);
    commands.entity(m.content).try_despawn();
    QuickDeviceMenu& w = menu.get_mut();
    w.content = content;
    // Stored together with the new content. If it were left out, the menu would be rebuilt at each
    // later change of the records, even one that alters nothing it shows.
    w.fingerprint = fingerprint;
  }
}

}  // namespace quon_call_ui::active
