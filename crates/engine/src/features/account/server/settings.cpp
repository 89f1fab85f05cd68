/*
 * Keeps the theme-apply and profile-save statuses of the server settings view in step with the
 * requests behind them. Selecting a theme edits only the view; applying copies the choice into the
 * theme form and triggers an update intent, after which the id of the request is recorded in
 * SettingsRequests. A reply settles the view only when its id equals the recorded one, and 0 there
 * means that nothing is awaited. The observers that record an id read the current counter, so they
 * depend on running after the request has been sent.
 */
#include "quon_engine/features/account/server/settings.hpp"

#include "client_transport/catalogue.hpp"
#include "client_transport/request_id.hpp"
#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::account::server::settings {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace ce = ::quon_engine::features::common::event;
using client_transport::catalogue::SessionWords;
using fp::account::session::AccountSessionState;
using fp::state::app::settings::ServerSettingsView;
using fp::state::view::server::ServerProfileFormState;
using fp::state::view::server::ServerThemeFormState;
using fp::state::view::server::query::ServerQueryFormState;
using common::shell::AppShell;

// The save and the apply status share these values. A successful reply goes back to IDLE, so
// success has no value of its own.
constexpr std::uint8_t IDLE = 0;
constexpr std::uint8_t UNDER_WAY = 1;
constexpr std::uint8_t FAILED = 2;

using ViewParam = ecs::Single<ecs::Mut<ServerSettingsView>, ecs::With<AppShell>>;
using Views = ecs::Query<ecs::Mut<ServerSettingsView>, ecs::With<AppShell>>;
using Sessions = ecs::Query<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;

// The words of the one session, when there is exactly one.
std::optional<SessionWords> single_session(const Sessions& sessions) {
  std::optional<SessionWords> words;
  std::size_t count = 0;
  for (auto s : sessions) {
    words = SessionWords::of(*s);
    ++count;
  }
  // The loop keeps the words of the last session it saw, so the count is what rejects two or more
  // sessions.
  return count == 1 ? words : std::nullopt;
}

// The code as the view keeps it: 0 for one the enumeration does not define.
std::uint16_t kept_code(std::uint16_t raw) { return fenk_protocol::ServiceErrorCode::from_u16(raw).to_u16(); }

void handle_settings_section_selected(ecs::On<ce::SettingsSectionSelected> event, ViewParam view) {
  view.get()->set_section(event->section);
}

void handle_settings_theme_selected(ecs::On<ce::SettingsThemeSelected> event, ViewParam view) {
  auto& v = view.get();
  v->set_selected_theme(event->theme_id);
  // A new choice dismisses the error of an earlier apply, but leaves an apply that is still under
  // way as it is.
  if (v.get().theme_apply_status() == FAILED) {
    v->set_theme_apply_status(IDLE);
    v->set_theme_apply_error(0);
  }
}

void handle_settings_theme_applied(
    ecs::On<ce::SettingsThemeApplied>,
    ecs::Single<ecs::Mut<ServerSettingsView>, ecs::Mut<ServerThemeFormState>, ecs::Ref<ServerQueryFormState>,
                ecs::With<AppShell>>
        shell,
    ecs::ResMut<SettingsRequests> requests, ecs::Commands commands) {
  auto& [view, theme, query] = shell.get();
  const std::uint64_t server = query->server_id();
  if (server == 0) return;
  // A second apply is dropped while one is under way; it would otherwise overwrite the id by which
  // the first reply is recognised.
  if (view.get().theme_apply_status() == UNDER_WAY) return;
  theme->set_server_id(server);
  theme->set_theme_id(view.get().selected_theme());
  view->set_theme_apply_status(UNDER_WAY);
  view->set_theme_apply_error(0);
  // Both fields are set before the trigger, because note_theme_apply_sent uses apply_queued to
  // tell this apply from the same intent triggered elsewhere.
  requests->apply = 0;
  requests->apply_queued = true;
  commands.trigger(ce::ServerProfileThemeUpdateIntent{});
}

// Runs after the theme select row has sent (or refused) the apply's request.
void note_theme_apply_sent(ecs::On<ce::ServerProfileThemeUpdateIntent>, Views views, Sessions sessions,
                           ecs::Res<client_transport::RequestId> ids, ecs::ResMut<SettingsRequests> requests) {
  if (!requests.bypass_change_detection().apply_queued) return;
  requests->apply_queued = false;
  const auto words = single_session(sessions);
  if (words && words->signed_in()) {
    // Reads the counter without advancing it. This is the apply's own id only if no other request
    // has drawn one since the send.
    requests->apply = ids->value;
    return;
  }
  // Nothing left: no reply will come to settle the view.
  requests->apply = 0;
  for (auto v : views) {
    if (v.get().theme_apply_status() == UNDER_WAY) v->set_theme_apply_status(IDLE);
  }
}

// Runs after the profile update row has sent (or refused) its request.
void on_profile_update_saving(ecs::On<ce::ServerProfileUpdateIntent>, Views views,
                              ecs::Query<ecs::Ref<ServerProfileFormState>, ecs::With<AppShell>> forms,
                              Sessions sessions, ecs::Res<client_transport::RequestId> ids,
                              ecs::ResMut<SettingsRequests> requests) {
  for (auto v : views) {
    v->set_profile_save_status(UNDER_WAY);
    v->set_profile_save_error(0);
  }
  std::size_t form_count = 0;
  std::uint64_t server = 0;
  for (auto f : forms) {
    server = f->server_id();
    ++form_count;
  }
  const auto words = single_session(sessions);
  // With several forms, server holds the id of the last one, hence the demand for exactly one. An
  // unmet condition stores 0, which on_profile_update_settled never matches.
  const bool sent = form_count == 1 && words && words->signed_in() && server != 0;
  requests->save = sent ? ids->value : 0;
}

void on_profile_update_settled(ecs::On<fp::events::server::profile::update::ServerProfileUpdateRequest> reply,
                               Views views, ecs::ResMut<SettingsRequests> requests) {
  const std::uint64_t awaited = requests.bypass_change_detection().save;
  // The test for 0 comes first, since a reply whose own id is 0 would otherwise match while
  // nothing is awaited.
  if (awaited == 0 || reply->view().request_id() != awaited) return;
  // Cleared before settling, so a repeated reply with the same id is ignored.
  requests->save = 0;
  const std::uint16_t code = reply->view().raw_error_code();
  for (auto v : views) {
    v->set_profile_save_status(code == 0 ? IDLE : FAILED);
    // A code outside the enumeration gives FAILED with an error of 0, so the status, not the
    // error, tells whether the save failed.
    v->set_profile_save_error(code == 0 ? 0 : kept_code(code));
  }
}

void on_theme_apply_settled(ecs::On<fp::events::server::profile::theme::update::ServerProfileThemeUpdateRequest> reply,
                            Views views, ecs::ResMut<SettingsRequests> requests) {
  const std::uint64_t awaited = requests.bypass_change_detection().apply;
  // Apply and save have separate fields, so both can be awaited at once and settle in either
  // order.
  if (awaited == 0 || reply->view().request_id() != awaited) return;
  requests->apply = 0;
  const std::uint16_t code = reply->view().raw_error_code();
  for (auto v : views) {
    v->set_theme_apply_status(code == 0 ? IDLE : FAILED);
    v->set_theme_apply_error(code == 0 ? 0 : kept_code(code));
  }
}

}  // namespace

void add_observers(ecs::App& app) {
  app.add_observer<&handle_settings_section_selected>();
  app.add_observer<&handle_settings_theme_selected>();
  app.add_observer<&handle_settings_theme_applied>();
  app.add_observer<&note_theme_apply_sent>();
  app.add_observer<&on_profile_update_saving>();
  app.add_observer<&on_profile_update_settled>();
  app.add_observer<&on_theme_apply_settled>();
}

}  // namespace quon_engine::features::account::server::settings
