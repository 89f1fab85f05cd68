// The control bar's layout: `spawn_control_bar` builds the controls
// `control_specs` lists into a centred row, each combo with its quick
// device menu and the Layout button with its menu.

#include "screens/control_bar/view.hpp"

#include "vorla_framework/world/flow/compose.hpp"
#include "screens/theme_menu/view.hpp"
#include "vorla_framework/widgets/button/combo.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/anchored.hpp"
#include "vorla_framework/world/tooltip/tooltip.hpp"

namespace quon_call_ui::control {

namespace compose = ::vorla_framework::world::flow::compose;

namespace {

namespace button = ::vorla_framework::widgets::button;
namespace panel = ::vorla_framework::world::panel;
using active::ActionCode;

// Shared by the icon buttons and the combos so that the controls built here line up in the row.
constexpr float EXTENT = 36;
constexpr float ICON_SIZE = 20;

// Returns a reference into the theme, so the result must not outlive it. Roles other than Error
// all get the surface colour.
const vorla_framework::widgets::theme::ThemeColor& color_of(const vorla_framework::widgets::theme::Theme& t,
                                                           ControlRole role) {
  return role == ControlRole::Error ? t.error : t.screens.surface;
}

// With no colour given, the button goes back unchanged and keeps the content colour it already
// had.
button::NativeButton with_icon_color(button::NativeButton b,
                                    const std::optional<vorla_framework::widgets::theme::ThemeColor>& icon) {
  if (icon) return std::move(b).set_content_color(*icon);
  return b;
}

button::NativeButtonContext context(const active::Presentation& p) {
  return button::NativeButtonContext{p.theme, p.icons, p.now};
}

// The Layout button with its menu of the three layouts.
ecs::Entity layout_button(ecs::Commands& c, const active::Presentation& p, const vorla_framework::l10n::Catalog& catalog,
                          const ControlSpec& control, std::uint8_t layout_choice) {
  // Spawned before the menu because each row and the panel refer to it. No action target is set:
  // the button itself carries `LayoutMenu` and the observer that toggles the menu.
  const ecs::Entity trigger =
      button::spawn_native_button(with_icon_color(button::new_icon_button(control.glyph)
                                                      .set_extent(EXTENT)
                                                      .set_radius(p.theme.control_radius)
                                                      .set_icon_size(ICON_SIZE)
                                                      .set_container_color(color_of(p.theme, control.role))
                                                      .set_accessible_label(catalog.text(control.text)),
                                                  control_icon_color(p.theme, control.role)),
                                  c, context(p));
  compose::UiFlow menu_flow = compose::gap(compose::padding(compose::column(), 4.0F), 2.0F);
  menu_flow.width = compose::FlowLength::px(220.0F);
  // Starts without children; the rows are added one by one below, in the order
  // `layout_menu_entries` returns them.
  const ecs::Entity menu = compose::flow_node(c, menu_flow, {});
  for (const active::MenuEntry& e : active::layout_menu_entries(layout_choice)) {
    const ecs::Entity row = active::spawn_menu_row(c, p, catalog.text(e.text), e.selected, false);
    // Each row carries its own layout and the trigger it belongs to, so the one observer
    // `pick_layout` serves all rows without a captured value.
    c.entity(row).insert(active::LayoutChoice{trigger, e.layout});
    c.entity(row).observe<&active::pick_layout>();
    c.entity(menu).add_child(row);
  }
  panel::build_native_panel({trigger, menu, active::menu_config()}, c, p.theme, p.pattern, p.direction);
  c.entity(trigger).insert(active::LayoutMenu{});
  c.entity(trigger).observe<&active::toggle_layout_menu>();
  return trigger;
}

}  // namespace

// Expects `action` to exist already, as presses are directed to that entity and not to the button.
// `text` is used twice, as accessible label and as tooltip, so an icon without visible words still
// has a name.
ecs::Entity control_button(ecs::Commands& c, const active::Presentation& p, std::uint32_t glyph,
                           const vorla_framework::widgets::theme::ThemeColor& color,
                           const std::optional<vorla_framework::widgets::theme::ThemeColor>& icon,
                           const std::string& text, ecs::Entity action) {
  const ecs::Entity b = button::spawn_native_button(with_icon_color(button::new_icon_button(glyph)
                                                                        .set_extent(EXTENT)
                                                                        .set_radius(p.theme.control_radius)
                                                                        .set_icon_size(ICON_SIZE)
                                                                        .set_container_color(color)
                                                                        .set_accessible_label(text)
                                                                        .set_action_target(action),
                                                                    icon),
                                                    c, context(p));
  c.entity(b).insert(vorla_framework::world::tooltip::CommandTooltip{text});
  return b;
}

// Works with two entities. `disclosure` is the visible part the panel is attached to, while
// `disclosure_action` receives the presses and therefore holds the menu's state and its observer.
// Both must exist before the call.
void spawn_quick_device_menu(ecs::Commands& c, const active::Presentation& p,
                             const vorla_framework::l10n::Catalog& catalog, ecs::Entity disclosure,
                             ecs::Entity disclosure_action, std::uint8_t kind, const active::DeviceRecords& records) {
  // The content is an entity of its own inside the padded body, and `QuickDeviceMenu` records
  // both, so the device list can be told apart from the frame around it.
  const ecs::Entity content = active::build_device_menu_content(c, kind, records, disclosure, p, catalog);
  compose::UiFlow body_flow = compose::padding(compose::column(), 4.0F);
  body_flow.width = compose::FlowLength::px(280.0F);
  const ecs::Entity body = compose::flow_node(c, body_flow, {content});
  panel::build_native_panel({disclosure, body, active::menu_config()}, c, p.theme, p.pattern, p.direction);
  // The fingerprint is computed from the same kind and records the content was built from, so the
  // two agree at this point. Passing different records to either would break that.
  c.entity(disclosure_action)
      .insert(vorla_framework::world::owner::OwnedBy(disclosure),
              active::QuickDeviceMenu{disclosure, body, content, active::menu_fingerprint(kind, records), kind});
  c.entity(disclosure_action).observe<&active::toggle_quick_device_menu>();
}

// Goes over the specs twice, first for the leading action entities and then for the widgets, and
// returns the row with the controls as children. `records` is used only for the device menus of
// the combos.
ecs::Entity spawn_control_bar(ecs::Commands& c, const active::Presentation& p,
                              const vorla_framework::l10n::Catalog& catalog, ecs::Entity root,
                              const active::InCallState& state, const active::DeviceRecords& records) {
  const std::vector<ControlSpec> specs = control_specs(state);
  // Action entities first: microphone, camera, then share.
  std::vector<std::optional<ecs::Entity>> actions(specs.size());
  // Relies on `control_specs` listing at least three entries and on the first three having an
  // action; both are used without a check.
  for (std::size_t i = 0; i < 3; ++i) actions[i] = active::spawn_action(c, root, *specs[i].action);
  std::vector<ecs::Entity> controls;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ControlSpec& control = specs[i];
    const std::string text = catalog.text(control.text);
    const auto& color = color_of(p.theme, control.role);
    const auto icon = control_icon_color(p.theme, control.role);
    switch (control.kind) {
      case ControlKind::Combo: {
        // Spawned bare because the combo needs its disclosure's target while it is being built,
        // but the menu can only be attached once the disclosure exists. `spawn_quick_device_menu`
        // fills the entity in afterwards.
        const ecs::Entity disclosure_action = c.spawn().id();
        // `actions[i]` is dereferenced directly, so a combo has to be among the first three specs,
        // whose actions were spawned above.
        button::ComboButton combo = button::ComboButton(text, control.glyph)
                                        .set_combo_extent(EXTENT)
                                        .set_disclosure_width(28.0F)
                                        .set_combo_icon_size(ICON_SIZE)
                                        .set_combo_radius(p.theme.control_radius)
                                        .set_action_target(*actions[i])
                                        .set_disclosure_action_target(disclosure_action)
                                        .set_main_color(color);
        if (icon) combo = std::move(combo).set_content_color(*icon);
        const button::ComboButtonParts parts = button::build_combo_button(std::move(combo), c, context(p));
        // A camera switch refused for want of a camera: "No camera found"
        // is the control's name and shows on hover.
        if (control.action == ActionCode::ToggleCamera && state.camera_missing) {
          c.entity(parts.root).insert(vorla_framework::world::tooltip::CommandTooltip{text});
        }
        // A combo's spec must name a device kind, since the value is taken without a check.
        spawn_quick_device_menu(c, p, catalog, parts.disclosure, disclosure_action, *control.device_kind, records);
        controls.push_back(parts.root);
        break;
      }
      // Opens a menu and sends no action, so no action entity is spawned for it; the current
      // choice is passed on to mark the selected row.
      case ControlKind::Layout: controls.push_back(layout_button(c, p, catalog, control, state.layout_choice)); break;
      case ControlKind::Theme: {
        const ecs::Entity b =
            button::spawn_native_button(with_icon_color(theme_menu::theme_button(p.theme, text), icon), c, context(p));
        // Attached after spawning because the menu needs the button's entity; no action entity is
        // involved here either.
        theme_menu::attach_theme_menu(c, context(p), p.pattern, p.direction, b);
        controls.push_back(b);
        break;
      }
      case ControlKind::Button: {
        // Reuses the action spawned up front where there is one. The button at index 2 takes that
        // path, while one at index 5 gets its action here; spawning without the check would leave
        // the first entity with no button.
        const ecs::Entity action = actions[i] ? *actions[i] : active::spawn_action(c, root, *control.action);
        controls.push_back(control_button(c, p, control.glyph, color, icon, text, action));
        break;
      }
    }
  }
  // Reads from the inside out: a row, stretched to full width, with centred content, 16 between
  // controls and 16 around them.
  compose::UiFlow bar = compose::padding(compose::gap(compose::centred(compose::full_width(compose::row())), 16.0F), 16.0F);
  const ecs::Entity node = compose::flow_node(c, bar, {});
  // Children are added in the order of the specs, so `control_specs` decides the order along the
  // bar.
  for (ecs::Entity control : controls) c.entity(node).add_child(control);
  return node;
}

}  // namespace quon_call_ui::control
