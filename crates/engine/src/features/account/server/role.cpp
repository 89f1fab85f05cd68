#include "quon_engine/features/account/server/role.hpp"

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/account/server/ops.hpp"
#include "quon_engine/features/account/server/server.hpp"

namespace quon_engine::features::account::server::role {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace ce = ::quon_engine::features::common::event;
namespace forms = fp::state::view;
namespace rp = ::quon_engine::resources::protocol;
using client_transport::catalogue::SessionWords;
using common::shell::AppShell;
using resources::queue::EventQueue;
using UpdateForm = forms::server::role::ServerRoleUpdateFormState;

base::log::Logger& update_log() {
  static base::log::Logger& l = base::log::get(ops::RoleUpdate::ROW.module);
  return l;
}

// ---- update: the saving flag and the saved copies

void handle_server_role_update(ecs::On<ce::ServerRoleUpdateIntent> intent,
                               ecs::Single<ecs::Mut<UpdateForm>, ecs::With<AppShell>> form, SessionParam session,
                               client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  auto& held = form.get();
  const auto ids = ops::RoleUpdate::guard_ids(held.get(), intent.event());
  if (!words.signed_in() || ids[0] == 0 || ids[1] == 0) {
    update_log().warn("{}", ops::RoleUpdate::ROW.refusal);
    return;
  }
  held->set_pending(1);
  out.send([&](std::uint64_t id) { return ops::RoleUpdate::build(id, words, held.get(), intent.event()); });
}

void handle_server_role_update_response(ecs::On<fp::events::server::role::update::ServerRoleUpdateRequest> reply,
                                        ecs::Single<ecs::Mut<UpdateForm>, ecs::With<AppShell>> form,
                                        ecs::ResMut<EventQueue> queue) {
  auto& held = form.get();
  held->set_pending(0);
  if (op::log_failure<ops::RoleUpdate>(reply.event())) {
    held->set_saved_name_image(held.get().name_image());
    held->set_saved_permissions(held.get().permissions());
    held->set_saved_display(held.get().display());
    held->set_changed(0);
  }
  queue->push_state_updated(ops::SERVER_SUBJECT);
}

// ---- members list: the cursor

void handle_server_role_members_list_cursor(
    ecs::On<fp::events::server::role::member::list::ServerRoleMembersListRequest> reply,
    ecs::Single<ecs::Mut<forms::server::query::ServerQueryFormState>, ecs::With<AppShell>> query) {
  if (reply->view().raw_error_code() != 0) return;
  query.get()->set_member_cursor(reply->next_cursor());
}

// ---- the prompt

using PromptParam = ecs::Single<ecs::Mut<forms::role::RolePromptView>, ecs::With<AppShell>>;

void reset_prompt(ecs::Mut<forms::role::RolePromptView>& prompt) {
  prompt->set_mode(0);
  prompt->set_text({});
  prompt->set_role_id(0);
}

void handle_role_create_prompt_opened(ecs::On<ce::RoleCreatePromptOpened>, PromptParam prompt) {
  auto& p = prompt.get();
  p->set_mode(1);
  p->set_text({});
  p->set_role_id(0);
}

void handle_role_delete_prompt_opened(ecs::On<ce::RoleDeletePromptOpened> opened, PromptParam prompt) {
  auto& p = prompt.get();
  p->set_mode(2);
  p->set_role_id(opened->role_id);
}

void handle_role_prompt_cancelled(ecs::On<ce::RolePromptCancelled>, PromptParam prompt) { reset_prompt(prompt.get()); }

constexpr std::uint8_t CREATE_MODE = 1;
constexpr std::uint8_t DELETE_MODE = 2;

void handle_role_prompt_confirmed(
    ecs::On<ce::RolePromptConfirmed>,
    ecs::Single<ecs::Mut<forms::role::RolePromptView>, ecs::Ref<fp::state::app::role::RoleContextView>,
                ecs::Mut<forms::server::role::ServerRoleCreateFormState>,
                ecs::Mut<forms::server::role::ServerRoleDeleteFormState>, ecs::With<AppShell>>
        shell,
    ecs::Commands commands) {
  auto& [prompt, context, create, remove] = shell.get();
  const std::uint64_t server = context->server_id();
  const std::uint8_t mode = prompt.get().mode();
  if (mode == DELETE_MODE) {
    remove->set_server_id(server);
    remove->set_role_id(prompt.get().role_id());
    commands.trigger(ce::ServerRoleDeleteIntent{});
    commands.trigger(ce::ServerRoleListIntent{});
  } else if (mode == CREATE_MODE && !prompt.get().text().empty()) {
    create->set_server_id(server);
    create->set_name_image(prompt.get().text_image());
    create->set_detail({});
    commands.trigger(ce::ServerRoleCreateIntent{});
  }
  reset_prompt(prompt);
}

// ---- pushes

template <class Push, std::uint32_t Subject>
void announce(ecs::On<Push>, ecs::ResMut<EventQueue> queue) {
  queue->push_state_updated(Subject);
}

void on_server_role_deleted(ecs::On<fp::events::server::role::deleted::ServerRoleDeleted> push,
                            ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue,
                            ecs::Commands commands) {
  registry->remove_server_role(commands, push->role_id());
  queue->push_state_updated(ops::ROLE_SUBJECT);
}

void on_server_role_member_deleted(ecs::On<fp::events::server::role::member_deleted::ServerRoleMemberDeleted> push,
                                   ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue,
                                   ecs::Commands commands) {
  // The registry keys a membership by its account (14), role (22) and
  // server (6).
  registry->remove_server_role_member(commands, push->account_id(), push->role_id(), push->server_id());
  queue->push_state_updated(ops::ROLE_MEMBER_SUBJECT);
}

}  // namespace

void add_observers(ecs::App& app) {
  ops::add_rows<ops::RoleCreateRows>(app);
  app.add_observer<&handle_server_role_update>();
  app.add_observer<&handle_server_role_update_response>();
  ops::add_rows<ops::RoleRows>(app);
  app.add_observer<&handle_role_create_prompt_opened>();
  app.add_observer<&handle_role_delete_prompt_opened>();
  app.add_observer<&handle_role_prompt_cancelled>();
  app.add_observer<&handle_role_prompt_confirmed>();
  ops::add_rows<ops::RoleMemberRows>(app);
  app.add_observer<&handle_server_role_members_list_cursor>();
  ops::add_rows<ops::RoleManifestRows>(app);
}

void add_push_observers(ecs::App& app) {
  namespace sr = fp::events::server::role;
  app.add_observer<&announce<sr::created::ServerRoleCreated, ops::ROLE_SUBJECT>>();
  app.add_observer<&announce<sr::updated::ServerRoleUpdated, ops::ROLE_SUBJECT>>();
  app.add_observer<&on_server_role_deleted>();
  app.add_observer<&announce<sr::member_created::ServerRoleMemberCreated, ops::ROLE_MEMBER_SUBJECT>>();
  app.add_observer<&on_server_role_member_deleted>();
}

}  // namespace quon_engine::features::account::server::role
