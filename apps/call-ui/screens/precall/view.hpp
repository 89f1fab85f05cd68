#pragma once
// The pre-call screen: a Create/Join tab strip, a title, the display-name
// field, microphone and camera switch rows, and either the create button
// (create tab) or the join pane (call-code field, join button, the
// "Invalid call code" line), and a line for a join that found no call.
//
// The screen keeps no state beyond links to its widgets. What it shows is
// the engine's: the tab, the switches and the code in the app shell's
// `CallView`, the name in `AnonIdentity`. Every user action becomes a
// `PrecallCommand`; `project_view` writes the record back onto the widgets
// when it changes. Only the pane swap on a tab change and the invalid-code
// line on a join press happen without waiting for the engine.
//
// build.cpp mounts the screen, actions.cpp turns its widget events into
// commands, project.cpp follows the call view and the session.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/field/action.hpp"
#include "vorla_framework/widgets/field/field.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/tab/tab.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/display/display.hpp"

namespace call::views::precall {

using CallView = ::fenk_protocol::entity::state::view::call::CallView;
using AppShell = ::quon_engine::features::common::shell::AppShell;
using AnonIdentity = ::quon_engine::features::call::session::identity::AnonIdentity;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;

// The name field's limit, as the engine stores names.
inline constexpr std::uint32_t DISPLAY_NAME_MAX = 48;

struct PrecallRoot {};

struct PrecallScreen {
  ecs::Entity tabs = ecs::Entity::PLACEHOLDER;
  ecs::Entity create_pane = ecs::Entity::PLACEHOLDER;
  ecs::Entity create_button = ecs::Entity::PLACEHOLDER;
  ecs::Entity join_pane = ecs::Entity::PLACEHOLDER;
  ecs::Entity join_button = ecs::Entity::PLACEHOLDER;
  ecs::Entity microphone_row = ecs::Entity::PLACEHOLDER;
  ecs::Entity camera_row = ecs::Entity::PLACEHOLDER;
  ecs::Entity name_input = ecs::Entity::PLACEHOLDER;
  ecs::Entity code_input = ecs::Entity::PLACEHOLDER;
  ecs::Entity invalid_code = ecs::Entity::PLACEHOLDER;
  // The line that says a join found no call, shown while the session has
  // failed with that error.
  ecs::Entity failure = ecs::Entity::PLACEHOLDER;
};

enum class PrecallToggle : std::uint8_t { Microphone = 0, Camera = 1 };

// The stored display name; empty without the resource or when not UTF-8.
std::string display_name(const AnonIdentity* identity);

ecs::Entity spawn_precall_root(ecs::Commands& commands);

// Whether the session's failure is a join that found no call.
bool call_not_found(const CallSessionState* session);

// Sets the shown flag of `entity`'s `DisplayValue`; an entity without one is
// left alone.
void set_shown(ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>>& displays, ecs::Entity entity,
               bool shown);

void mount_precall_views(ecs::Query<ecs::Entity, ecs::With<PrecallRoot>, ecs::Without<PrecallScreen>> roots,
                         ecs::Query<ecs::Opt<const CallView&>, ecs::Opt<const CallSessionState&>, ecs::With<AppShell>> shell,
                         ecs::Option<ecs::Res<AnonIdentity>> identity,
                         ecs::Res<vorla_framework::l10n::LocalizationsConfig> config,
                         ecs::Res<vorla_framework::l10n::Localizations> localizations,
                         ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                         ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
                         ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes,
                         ecs::Commands commands);

void project_view(ecs::Query<const CallView&, ecs::With<AppShell>, ecs::Changed<CallView>> changed,
                  ecs::Option<ecs::Res<AnonIdentity>> identity, ecs::Query<const PrecallScreen&> screens,
                  ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays,
                  ecs::Query<ecs::Mut<vorla_framework::widgets::tab::TabSelection>> tabs,
                  ecs::Query<ecs::Mut<vorla_framework::widgets::switch_::SwitchValue>> switches,
                  ecs::Query<const vorla_framework::widgets::settings::row::SwitchRowControl&> rows,
                  ecs::Query<const vorla_framework::widgets::field::TextValue&> values, ecs::Commands commands);

// Shows the failure line while the app shell's call session has failed
// because the call was not found, and hides it otherwise, whenever the
// session state changes.
void project_session(ecs::Query<const CallSessionState&, ecs::With<AppShell>, ecs::Changed<CallSessionState>> changed,
                     ecs::Query<const PrecallScreen&> screens,
                     ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays);

void tab_changed(ecs::On<vorla_framework::widgets::tab::TabStripChanged> event,
                 ecs::Query<const PrecallScreen&> screens,
                 ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays, ecs::Commands commands);

void button_action(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                   ecs::Query<const PrecallScreen&> screens,
                   ecs::Query<const vorla_framework::widgets::field::TextValue&> values,
                   ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays,
                   ecs::Commands commands);

// A field's change names the field by its root (the editor's
// `TextFieldOwner`), the screen knows the name field by its editor.
void field_changed(ecs::On<vorla_framework::widgets::field::TextFieldChanged> event,
                   ecs::Query<const PrecallScreen&> screens,
                   ecs::Query<const vorla_framework::widgets::field::TextFieldOwner&> owners, ecs::Commands commands);

void switch_changed(ecs::On<vorla_framework::widgets::settings::row::SwitchRowChanged> event,
                    ecs::Query<const PrecallToggle&> toggles, ecs::Commands commands);

}  // namespace call::views::precall
