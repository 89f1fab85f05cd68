// The permissions page: its build, the observers of its request buttons
// and the platform's answers, the refresh of its rows, and its plugin.

#include "screens/settings/panes/permissions.hpp"

#include "vorla_framework/world/flow/compose.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/permission_tile/permission_tile.hpp"
#include "vorla_framework/widgets/settings/composition.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace quon_call_ui::settings::permissions {

namespace compose = ::vorla_framework::world::flow::compose;

QUON_LOG_TARGET("quon_call_ui::settings::permissions")

namespace {

namespace fp = vorla_framework::permissions;
using Outcome = fp::reset::PermissionResetOutcome;

// Used both for a status of Pending from the platform and for a row that waits here, so the two
// cases read the same.
constexpr std::string_view PENDING_KEY = "settings.permissions.pending";

// The row of `kind`, or none (kinds the page has no row for).
std::optional<std::size_t> row_of(std::uint8_t kind) {
  // The index found is also the index into a pane's `rows` and `labels`, so the three arrays must
  // keep one order. The camera, second in `ROWS`, gives 1.
  for (std::size_t i = 0; i < ROWS.size(); ++i) {
    if (static_cast<std::uint8_t>(ROWS[i].kind) == kind) return i;
  }
  return std::nullopt;
}

// Gives the row of `kind` in every pane `key`, clears its pending flag and
// marks every pane dirty.
void settle_rows(ecs::Query<ecs::Mut<PermissionPane>>& panes, std::uint8_t kind, std::string_view key) {
  const std::optional<std::size_t> row = row_of(kind);
  for (ecs::Mut<PermissionPane> pane : panes) {
    PermissionPane& p = pane.get_mut();
    if (row) {
      p.rows[*row].status_key = std::string(key);
      p.rows[*row].pending = false;
    }
    // Done even when no row matched. The callers have just cleared the in-flight kind, and the
    // enabled state of every row's button depends on it, not only that of the row that was
    // answered.
    p.dirty = true;
  }
}

}  // namespace

std::string_view status_key(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::NotRequested: return "settings.permissions.unknown";
    case PermissionStatus::Pending: return PENDING_KEY;
    case PermissionStatus::Granted: return "settings.permissions.granted";
    case PermissionStatus::Denied: return "settings.permissions.denied";
    case PermissionStatus::Blocked: return "settings.permissions.blocked";
    case PermissionStatus::RestartRequired: return "settings.permissions.restart";
    // Leaves the switch instead of returning, so that it shares the final return with values that
    // match no enumerator.
    case PermissionStatus::Unsupported: break;
  }
  return "settings.permissions.unsupported";
}

std::string_view row_status_key(const PermissionRow& row, PermissionKind kind, std::uint8_t in_flight,
                                PermissionStatus best_known) {
  // A stored key hides even a request in flight, which is why `row_activate` clears it before it
  // marks the row pending.
  if (row.status_key) return *row.status_key;
  // The second test serves a pane that did not start the request. A page built while a camera
  // request is out has `pending` false in its rows, yet its camera row still shows that it waits.
  if (row.pending || in_flight == static_cast<std::uint8_t>(kind)) return PENDING_KEY;
  return status_key(best_known);
}

ecs::Entity build_page(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                       const vorla_framework::widgets::icon::IconFamily& icons,
                       const vorla_framework::l10n::Catalog& catalog) {
  namespace composition = vorla_framework::widgets::settings::composition;
  // Spawned empty because the row targets need its id at once. Its state can only be inserted at
  // the end, when the loop has collected the button and label entities.
  const ecs::Entity pane = commands.spawn_empty().id();
  const float inset = theme.list_tile.padding_x;

  compose::UiFlow help_flow = compose::full_width(compose::column());
  help_flow.padding_left = help_flow.padding_right = compose::FlowLength::px(inset);
  help_flow.padding_top = help_flow.padding_bottom = compose::FlowLength::px(12);
  // On the dialog's surface, light in the light themes.
  const ecs::Entity help_label = compose::content_label(theme, catalog.text("settings.permissions.help")).spawn(commands);
  const ecs::Entity help = compose::panel(std::move(help_flow), 0, std::nullopt).set_child(help_label).spawn(commands);

  PermissionPane state;
  // The pane keeps its own catalogue because `refresh` translates long after the build and is not
  // given the page's environment.
  state.catalog = catalog;
  std::vector<ecs::Entity> stack{help};
  for (std::size_t i = 0; i < ROWS.size(); ++i) {
    // Two linked entities lead from a button back to its row: the button's action names the
    // target, and the target names the pane and the row index. `row_activate` walks this chain,
    // and `completed` also accepts the target itself as a requester.
    const ecs::Entity target =
        commands.spawn(RowTarget{pane, static_cast<std::uint8_t>(i)}, vorla_framework::world::owner::OwnedBy(pane)).id();
    const ecs::Entity action = commands.spawn(RowAction{target}, vorla_framework::world::owner::OwnedBy(pane)).id();
    // Lines go only between tiles, so three rows get two of them, before the second and the third.
    if (i > 0) {
      vorla_framework::widgets::theme::ThemeColor line = theme.content;
      line.a = 0.18F;
      compose::UiFlow divider_flow = compose::full_width(compose::column());
      divider_flow.padding_left = divider_flow.padding_right = compose::FlowLength::px(inset);
      // A step in front of the section's card, whose fill covered it at one
      // depth.
      const ecs::Entity rule =
          compose::panel(compose::full_width(compose::column()), 0, line).set_height(1).set_depth(1.0F).spawn(commands);
      stack.push_back(compose::panel(std::move(divider_flow), 0, std::nullopt).set_child(rule).spawn(commands));
    }
    vorla_framework::widgets::permission_tile::PermissionTile tile;
    tile.title = catalog.text(ROWS[i].title_key);
    // A first text only. The pane starts dirty, so the next `refresh` replaces it with the row's
    // real status.
    tile.status = catalog.text("settings.permissions.unknown");
    tile.icon = ROWS[i].icon;
    tile.first = vorla_framework::widgets::permission_tile::PermissionAction{
        catalog.text("settings.permissions.request"), action};
    const auto parts = tile.spawn(commands, theme, icons);
    // A tile without a first button leaves the placeholder here, so code that uses this id must
    // test the lookup, as `refresh` does.
    state.rows[i].button = parts.first.value_or(ecs::Entity::PLACEHOLDER);
    state.labels[i] = parts.status;
    stack.push_back(parts.root);
  }
  const ecs::Entity section = vorla_framework::widgets::settings::group::spawn_section_stack(stack, commands);
  const ecs::Entity page = composition::spawn_settings_page(
      commands, theme, composition::Section{catalog.text("settings.tab.permissions"), section});
  state.dirty = true;
  // Comes last because it moves the finished state away and because the owning page does not exist
  // before this point.
  commands.entity(pane).insert(std::move(state), vorla_framework::world::owner::OwnedBy(page));
  return page;
}

// Follows the links from the pressed action to its row and gives up quietly when one is missing.
// An accepted press fills the in-flight slot, which stays taken until `completed` or
// `reset_completed` gets a final answer.
void row_activate(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                  ecs::Query<const RowAction&> actions, ecs::Query<const RowTarget&> targets,
                  ecs::Query<ecs::Mut<PermissionPane>> panes, ecs::ResMut<ResetState> reset, ecs::Commands commands) {
  auto action = actions.get(event->entity);
  if (!action) return;
  auto target = targets.get(action->target);
  if (!target || target->row >= ROW_COUNT) return;
  auto pane = panes.get(target->pane);
  if (!pane) return;
  // Read without marking the pane as changed, since the press may still be refused. The marking
  // access comes after the checks.
  PermissionRow& row = pane->bypass_change_detection().rows[target->row];
  // The buttons are disabled only at the next `refresh`, so a second press can arrive before that.
  // This test refuses it, on another row as well.
  if (row.pending || reset->kind != NONE_IN_FLIGHT) return;
  const PermissionKind kind = ROWS[target->row].kind;
  PermissionPane& p = pane->get_mut();
  p.rows[target->row].status_key.reset();
  p.rows[target->row].pending = true;
  reset->kind = static_cast<std::uint8_t>(kind);
  // The component is what identifies the answer later: `completed` and `reset_completed` look for
  // it on the requester to tell this page's requests from others.
  const ecs::Entity operation = commands.spawn(PermissionOperation{static_cast<std::uint8_t>(kind)}).id();
  fp::PermissionService::request(commands, kind, operation);
  p.dirty = true;
}

void reset_completed(ecs::On<vorla_framework::permissions::reset::PermissionResetCompleted> event,
                     ecs::Query<const PermissionOperation&> operations, ecs::Query<ecs::Mut<PermissionPane>> panes,
                     ecs::ResMut<ResetState> reset, ecs::Commands commands) {
  if (!operations.contains(event->target)) return;
  if (event->outcome.kind == Outcome::Kind::Done) {
    // A finished reset is only half the way. Access is asked for again on the same operation, so
    // the entity and the in-flight kind must both stay until `completed` sees the answer.
    fp::PermissionService::request(commands, event->kind, event->target);
    return;
  }
  commands.entity(event->target).despawn();
  reset->kind = NONE_IN_FLIGHT;
  // The default for every other failure. An outcome with a message shows this same text, and its
  // message goes to the log only.
  std::string_view key = "settings.permissions.reset_failed";
  if (event->outcome.kind == Outcome::Kind::Unsupported) key = "settings.permissions.unsupported";
  if (event->outcome.kind == Outcome::Kind::IdentityRequired) key = "settings.permissions.reset_identity";
  if (event->outcome.kind == Outcome::Kind::FailedWithMessage) {
    log().warn("Permission reset failed error={}", event->outcome.message);
  }
  settle_rows(panes, static_cast<std::uint8_t>(event->kind), key);
}

// Sorts answers by who asked: an operation entity settles its kind in all panes, a row target ends
// the waiting of that one row, and a pane is merely redrawn. Other requesters change nothing.
void completed(ecs::On<vorla_framework::permissions::PermissionCompleted> event,
               ecs::Query<const PermissionOperation&> operations, ecs::Query<const RowTarget&> targets,
               ecs::Query<ecs::Mut<PermissionPane>> panes, ecs::ResMut<ResetState> reset, ecs::Commands commands) {
  const ecs::Entity requester = event->requester();
  if (auto operation = operations.get(requester)) {
    // Not a final answer, so the operation lives on and the slot stays taken.
    if (event->status == PermissionStatus::Pending) return;
    const std::uint8_t kind = operation->kind;
    reset->kind = NONE_IN_FLIGHT;
    commands.entity(requester).despawn();
    settle_rows(panes, kind, status_key(event->status));
    return;
  }
  if (auto target = targets.get(requester)) {
    if (auto pane = panes.get(target->pane); pane && target->row < ROW_COUNT) {
      PermissionPane& p = pane->get_mut();
      // No status is stored on this path. Unless the row has an older key, it falls back to what
      // the platform knows, and the in-flight kind is left alone.
      p.rows[target->row].pending = false;
      p.dirty = true;
    }
    return;
  }
  if (auto pane = panes.get(requester)) pane->get_mut().dirty = true;
}

void recheck_all(ecs::On<settings::RecheckAll>, ecs::Query<ecs::Mut<PermissionPane>> panes) {
  for (ecs::Mut<PermissionPane> pane : panes) {
    PermissionPane& p = pane.get_mut();
    // Only the stored keys go. The pending flags stay, so a request still under way keeps its
    // waiting text and its disabled button.
    for (PermissionRow& row : p.rows) row.status_key.reset();
    p.dirty = true;
  }
}

void refresh(ecs::Query<ecs::Mut<PermissionPane>> panes, ecs::Res<ResetState> reset,
             ecs::Option<ecs::Res<vorla_framework::permissions::PermissionPlatformHandle>> platform,
             ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
             ecs::Query<ecs::Mut<vorla_framework::widgets::button::NativeButtonEnabled>> buttons) {
  for (ecs::Mut<PermissionPane> pane : panes) {
    // Looked at without marking the pane, or each idle update would count as a change to it.
    if (!pane.bypass_change_detection().dirty) continue;
    PermissionPane& p = pane.get_mut();
    p.dirty = false;
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
      const PermissionKind kind = ROWS[i].kind;
      // Both the resource and the pointer inside it may be absent, so each is tested before the
      // call.
      const PermissionStatus best = platform && (*platform)->platform ? (*platform)->platform->best_known_status(kind)
                                                                      : PermissionStatus::NotRequested;
      const std::string text = p.catalog.text(row_status_key(p.rows[i], kind, reset->kind, best));
      if (auto label = labels.get(p.labels[i])) {
        // Written only when different, so that an unchanged label does not trigger change
        // detection. The button below is treated the same way.
        if (label->bypass_change_detection().text != text) label->get_mut().text = text;
      }
      // The slot is shared by all kinds: while the camera request is out, the microphone and
      // screen buttons are disabled too.
      const bool enabled = !p.rows[i].pending && reset->kind == NONE_IN_FLIGHT;
      if (auto button = buttons.get(p.rows[i].button)) {
        if (button->bypass_change_detection().value != enabled) button->get_mut().value = enabled;
      }
    }
  }
}

}  // namespace quon_call_ui::settings::permissions

namespace quon_call_ui::settings {

ecs::Entity spawn_permissions_page(ecs::Commands& commands, const SettingsPageEnv& env) {
  return permissions::build_page(commands, env.theme, env.icons, env.catalog);
}

void PermissionsPlugin::build(ecs::App& app) {
  app.init_resource<permissions::ResetState>();
  app.add_observer<&permissions::row_activate>();
  app.add_observer<&permissions::reset_completed>();
  app.add_observer<&permissions::completed>();
  app.add_observer<&permissions::recheck_all>();
  // Placed between the two sets so that answers settled in this update are already visible here,
  // and the enabled flags written here are in place when the buttons are projected.
  app.add_systems(ecs::Update, ecs::system<&permissions::refresh>()
                                   .after(vorla_framework::permissions::PermissionCompletionSystems::Settle)
                                   .before(vorla_framework::widgets::button::NativeButtonStateProjection::Project));
}

void PermissionsPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<vorla_framework::permissions::PermissionsPlugin>()) {
    base::fatal("Call permission settings require vorla_framework::permissions::PermissionsPlugin in the host app");
  }
}

}  // namespace quon_call_ui::settings
