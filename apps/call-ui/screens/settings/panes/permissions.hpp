#pragma once
// The settings dialog's permissions page: for the microphone, the camera and
// screen recording, whether the app may use the device, and a button that
// asks the platform for access.
//
// One request is in flight at a time (`ResetState`), whichever page started
// it; it is made on behalf of an operation entity of its own that nothing
// owns, so an answer arriving after the page is gone still ends it. A pane
// entity (owned by the page) keeps the rows' state; `refresh` writes the
// status texts and the buttons' enabled state whenever a pane is dirty.
//
// A row shows its stored status when it has one, "Waiting for a response"
// while a request for its kind is in flight, and otherwise the status the
// platform knows best for its kind (never an unchecked "Allowed"; "Not
// requested" when no platform is installed). `RecheckAll` (the dialog
// opening) forgets every stored status.
//
// `PermissionsPlugin` requires the framework's permission plugin: its
// finish step stops start-up with "Call permission settings require
// vorla_framework::permissions::PermissionsPlugin in the host app".
// Main thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "screens/settings/view.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/permissions/permissions.hpp"
#include "vorla_framework/permissions/reset.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::settings::permissions {

using vorla_framework::permissions::PermissionKind;
using vorla_framework::permissions::PermissionStatus;

inline constexpr std::size_t ROW_COUNT = 3;
inline constexpr std::uint8_t NONE_IN_FLIGHT = 255;

struct RowSpec {
  const char* title_key;
  std::uint32_t icon;
  PermissionKind kind;
};
// In page order: microphone, camera, screen recording.
inline constexpr std::array<RowSpec, ROW_COUNT> ROWS = {{
    {"settings.permissions.microphone", 0xE029, PermissionKind::Microphone},
    {"settings.permissions.camera", 0xE04B, PermissionKind::Camera},
    {"settings.permissions.screen", 0xE0E2, PermissionKind::ScreenCapture},
}};

// The catalogue key of a status (0 to 6); a value past 6 reads as 6.
std::string_view status_key(PermissionStatus status);

struct PermissionRow {
  ecs::Entity button = ecs::Entity::PLACEHOLDER;
  std::optional<std::string> status_key;  // last reported
  bool pending = false;
};

// On the pane entity, one per built page.
struct PermissionPane {
  vorla_framework::l10n::Catalog catalog;
  std::array<PermissionRow, ROW_COUNT> rows;
  std::array<ecs::Entity, ROW_COUNT> labels{ecs::Entity::PLACEHOLDER, ecs::Entity::PLACEHOLDER,
                                            ecs::Entity::PLACEHOLDER};
  bool dirty = true;
};
struct RowTarget {
  ecs::Entity pane = ecs::Entity::PLACEHOLDER;
  std::uint8_t row = 0;
};
// The action entity of a row's request button.
struct RowAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
};
// The requester of one access request.
struct PermissionOperation {
  std::uint8_t kind = 0;
};
// Resource: the kind of the request in flight, or NONE_IN_FLIGHT.
struct ResetState {
  std::uint8_t kind = NONE_IN_FLIGHT;
};

// What a row shows: its stored key; else the pending key when the row is
// pending or its kind is in flight; else the key of `best_known`.
std::string_view row_status_key(const PermissionRow& row, PermissionKind kind, std::uint8_t in_flight,
                                PermissionStatus best_known);

// The page: a help line, then one tile per row with its request button,
// in a settings page titled "settings.tab.permissions".
ecs::Entity build_page(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                       const vorla_framework::widgets::icon::IconFamily& icons,
                       const vorla_framework::l10n::Catalog& catalog);

// The page (`settings::spawn_permissions_page`) is built from the page
// context's theme, icons and catalogue; `settings::PermissionsPlugin`
// registers the observers and `refresh`.

void row_activate(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                  ecs::Query<const RowAction&> actions, ecs::Query<const RowTarget&> targets,
                  ecs::Query<ecs::Mut<PermissionPane>> panes, ecs::ResMut<ResetState> reset, ecs::Commands commands);
void reset_completed(ecs::On<vorla_framework::permissions::reset::PermissionResetCompleted> event,
                     ecs::Query<const PermissionOperation&> operations, ecs::Query<ecs::Mut<PermissionPane>> panes,
                     ecs::ResMut<ResetState> reset, ecs::Commands commands);
void completed(ecs::On<vorla_framework::permissions::PermissionCompleted> event,
               ecs::Query<const PermissionOperation&> operations, ecs::Query<const RowTarget&> targets,
               ecs::Query<ecs::Mut<PermissionPane>> panes, ecs::ResMut<ResetState> reset, ecs::Commands commands);
void recheck_all(ecs::On<settings::RecheckAll> event, ecs::Query<ecs::Mut<PermissionPane>> panes);

void refresh(ecs::Query<ecs::Mut<PermissionPane>> panes, ecs::Res<ResetState> reset,
             ecs::Option<ecs::Res<vorla_framework::permissions::PermissionPlatformHandle>> platform,
             ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
             ecs::Query<ecs::Mut<vorla_framework::widgets::button::NativeButtonEnabled>> buttons);

}  // namespace quon_call_ui::settings::permissions
