#pragma once
// The server operations of the request-response shape (op.hpp): membership,
// channels and categories, the channel manifest, the server profile and
// statistics, server themes, pins and reactions. Every row guards on the
// sign-in and on the identifiers its `guard_ids` names, sends its form's (or
// intent's) fields as they stand and pushes its notice as its policy says.
//
// Payloads after the session words (bytes 17 and 25):
//   servers list      list value u32, page size u32, u32 0
//   create            server name, create flag 0/1, channel name, role name,
//                     role text, server identifier 0 (386; the reply's)
//   join              server identifier (the reply's at the same place)
//   invite create     server, setting, lifetime, u64 0 (57; the reply's)
//   role list         server, list value u32, page size u32, u32 0
//   role members list server, role, cursor (query form 46), page size, 0...
//   role get          server, role (query form 22)
//   role create       server, name, text, mask, u64 0, u64 0, extra text
//   role update       server, role, name, text, mask, value A, value B, extra
//   role delete       server, role, delete text
//   role manifest     server, role, text, number, an empty 2048-byte text
//   role member       server (unchecked), role, target, member text
//   channel list      server, list value u32, page size u32, u32 0
//   channel create    server, name, text, flags (0x40 for a set flag byte), 0
//   channel update    server, channel, name, text
//   channel delete    server, channel
//   category create   server, name, text, 0
//   category update   server, category, name
//   category delete   server, category
//   manifest          server (the intent's), count min(n, 512), 512 slots
//   profile get/stats server
//   profile update    server, name, text, u64 0, u64 0
//   theme get/delete  server, theme (the theme form)
//   theme list        server, the query form's 8 bytes from 38, page size, 0
//   theme create      server (the intent record's 33), u64 0, body after 49
//   theme update      server, theme (intent record's 33, 41), body after 49
//   theme select      server, theme (0 allowed)
//   pin / unpin       server, channel, message (the intent's)
//   reaction add      server, channel, message, reaction text, u64 0
//   reaction remove   server, channel, message, reaction text
//   reaction get      server, channel, message, u32 0
// Notices: 0x06854828 for the servers list; 0x1ff01f55 for a channel
// delete; 0x65518495 for a category delete; no notice for pins; reaction
// get's reply is handled by its own observer (server.hpp); every other reply
// pushes the server notice 0x15bfa915, failed or not.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_engine::features::account::server::ops {

namespace ev = ::fenk_protocol::entity::events;
namespace forms = ::fenk_protocol::entity::state::view;
namespace intent = ::quon_engine::features::common::event;
using op::NoForm;
using op::NoticePolicy;
using op::OpSpec;
using op::SessionWords;

inline constexpr std::uint32_t ACCOUNT_PROFILE_SUBJECT = 0x06854828;
inline constexpr std::uint32_t SERVER_SUBJECT = 0x15bfa915;
inline constexpr std::uint32_t CHANNEL_SUBJECT = 0x1ff01f55;
inline constexpr std::uint32_t CATEGORY_SUBJECT = 0x65518495;
inline constexpr std::uint32_t THEME_SUBJECT = 0x3bd3ac1f;
inline constexpr std::uint32_t REACTION_SUBJECT = 0xa48037fb;
inline constexpr std::uint32_t INVITE_SUBJECT = 0x433f35c6;
inline constexpr std::uint32_t ROLE_SUBJECT = 0x78d42835;
inline constexpr std::uint32_t ROLE_MEMBER_SUBJECT = 0x555b55ce;

// The identifiers a row needs besides the sign-in, in guard order.
#define QUON_SERVER_GUARD(N) \
  static std::array<std::uint64_t, N> guard_ids(const Form& form, const Intent& intent);

#define QUON_SERVER_OP(NAME, MODULE, INTENT, FORM, REQUEST, REFUSAL, FAILURE, NOTICE, POLICY, ...)             \
  struct NAME {                                                                                               \
    using Intent = intent::INTENT;                                                                            \
    using Form = FORM;                                                                                        \
    using Request = REQUEST;                                                                                  \
    static constexpr OpSpec ROW{"quon_engine::features::account::server::" MODULE, #INTENT, #FORM,           \
                                 REQUEST::TAG, op::Guard::SignIn, REFUSAL, FAILURE, NOTICE,                   \
                                 NoticePolicy::POLICY};                                                       \
    static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent& intent);           \
    __VA_ARGS__                                                                                               \
  };

// ---- membership

QUON_SERVER_OP(ServersList, "list", AccountServersListIntent, forms::account::AccountServersListFormState,
               ev::account::server::list::AccountServersListRequest, "servers list before sign-in; ignored",
               "servers list failed: ", ACCOUNT_PROFILE_SUBJECT, Always)
QUON_SERVER_OP(Create, "create", ServerCreateIntent, forms::server::ServerCreateFormState,
               ev::server::create::ServerCreateRequest, "server create before sign-in; ignored",
               "server create failed: ", SERVER_SUBJECT, Always,
               // A created server with an identifier is selected.
               static void after(const Request& reply, ecs::Commands& commands);)
QUON_SERVER_OP(Join, "join", ServerJoinIntent, forms::server::ServerJoinFormState,
               ev::server::join::ServerJoinRequest, "server join with no identity/server; ignored",
               "server join failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1)
               // A joined server with an identifier is selected.
               static void after(const Request& reply, ecs::Commands& commands);)

// ---- invites

QUON_SERVER_OP(InviteCreate, "invite::create", ServerInviteCreateIntent, forms::server::invite::ServerInviteFormState,
               ev::server::invite::create::ServerInviteCreateRequest,
               "server invite create with no identity/server; ignored", "server invite create failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))

// ---- profile and statistics

QUON_SERVER_OP(ProfileUpdate, "profile::update", ServerProfileUpdateIntent, forms::server::ServerProfileFormState,
               ev::server::profile::update::ServerProfileUpdateRequest,
               "server profile update with no identity/server; ignored", "server profile update failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(ProfileGet, "profile::get", ServerProfileGetIntent, forms::server::query::ServerQueryFormState,
               ev::server::profile::get::ServerProfileGetRequest,
               "server profile get with no identity/server; ignored", "server profile get failed: ", SERVER_SUBJECT,
               Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(StatsGet, "stats::get", ServerStatsGetIntent, forms::server::query::ServerQueryFormState,
               ev::server::stats::get::ServerStatsGetRequest, "server stats get with no identity/server; ignored",
               "server stats get failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))

// ---- channels, categories and the manifest

QUON_SERVER_OP(ChannelCreate, "channel::create", ServerChannelCreateIntent,
               forms::server::channel::ServerChannelCreateFormState, ev::server::channel::create::ServerChannelCreateRequest,
               "server channel create with no identity/server; ignored", "server channel create failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(ChannelUpdate, "channel::update", ServerChannelUpdateIntent,
               forms::server::channel::ServerChannelUpdateFormState, ev::server::channel::update::ServerChannelUpdateRequest,
               "server channel update with no identity/server/channel; ignored", "server channel update failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(ChannelDelete, "channel::delete", ServerChannelDeleteIntent,
               forms::server::channel::ServerChannelUpdateFormState, ev::server::channel::delete_::ServerChannelDeleteRequest,
               "server channel delete with no identity/server/channel; ignored", "server channel delete failed: ",
               CHANNEL_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(ChannelList, "channel::list", ServerChannelListIntent, forms::server::query::ServerQueryFormState,
               ev::server::channel::list::ServerChannelListRequest,
               "server channel list with no identity/server; ignored", "server channel list failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(CategoryCreate, "category::create", ServerCategoryCreateIntent,
               forms::server::category::ServerCategoryCreateFormState,
               ev::server::category::create::ServerCategoryCreateRequest,
               "server category create with no identity/server; ignored", "server category create failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(CategoryUpdate, "category::update", ServerCategoryUpdateIntent,
               forms::server::category::ServerCategoryUpdateFormState,
               ev::server::category::update::ServerCategoryUpdateRequest,
               "server category update with no identity/server/category; ignored", "server category update failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(CategoryDelete, "category::delete", ServerCategoryDeleteIntent,
               forms::server::category::ServerCategoryUpdateFormState,
               ev::server::category::delete_::ServerCategoryDeleteRequest,
               "server category delete with no identity/server/category; ignored", "server category delete failed: ",
               CATEGORY_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(ChannelManifestUpdate, "manifest::channel", ServerChannelManifestUpdateIntent, NoForm,
               ev::server::channel::manifest::update::ServerChannelManifestUpdateRequest,
               "server channel manifest update before sign-in; ignored", "server channel manifest update failed: ",
               SERVER_SUBJECT, Always)

// ---- pins and reactions

QUON_SERVER_OP(MessagePin, "channel::message::pinned", ServerMessagePinIntent, NoForm,
               ev::server::message::pin::create::ServerMessagePinRequest,
               "server message pin with an incomplete identity or target; ignored", "server message pin failed: ",
               SERVER_SUBJECT, Never, QUON_SERVER_GUARD(3))
QUON_SERVER_OP(MessageUnpin, "channel::message::pinned", ServerMessageUnpinIntent, NoForm,
               ev::server::message::pin::delete_::ServerMessageUnpinRequest,
               "server message unpin with an incomplete identity or target; ignored",
               "server message unpin failed: ", SERVER_SUBJECT, Never, QUON_SERVER_GUARD(3))
QUON_SERVER_OP(ReactionAdd, "channel::message::reaction::add", MessageReactionAddIntent,
               forms::server::message::MessageReactionFormState, ev::server::message::reaction::add::MessageReactionAddRequest,
               "message reaction add with no identity/message; ignored", "message reaction add failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(ReactionRemove, "channel::message::reaction::remove", MessageReactionRemoveIntent,
               forms::server::message::MessageReactionFormState,
               ev::server::message::reaction::remove::MessageReactionRemoveRequest,
               "message reaction remove with no identity/message; ignored", "message reaction remove failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
// The reply is stored by its own observer; the row's notice policy is not
// used (the response observer is not registered for this row).
QUON_SERVER_OP(ReactionGet, "channel::message::reaction::get", MessageReactionGetIntent,
               forms::server::message::MessageReactionFormState,
               ev::server::message::reaction::get::MessageReactionGetRequest,
               "message reaction get with no identity/message; ignored", "message reaction get failed: ",
               REACTION_SUBJECT, OnSuccess, QUON_SERVER_GUARD(1))

// ---- roles

QUON_SERVER_OP(RoleList, "role::list", ServerRoleListIntent, forms::server::query::ServerQueryFormState,
               ev::server::role::list::ServerRoleListRequest, "server role list with no identity/server; ignored",
               "server role list failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(RoleGet, "role::get", ServerRoleGetIntent, forms::server::query::ServerQueryFormState,
               ev::server::role::get::ServerRoleGetRequest, "server role get with no identity/server/role; ignored",
               "server role get failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(RoleCreate, "role::create", ServerRoleCreateIntent, forms::server::role::ServerRoleCreateFormState,
               ev::server::role::create::ServerRoleCreateRequest, "server role create with no identity/server; ignored",
               "server role create failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
// Its intent and reply observers are server.hpp's (the saving flag and the
// saved copies); the row gives the request and the texts.
QUON_SERVER_OP(RoleUpdate, "role::update", ServerRoleUpdateIntent, forms::server::role::ServerRoleUpdateFormState,
               ev::server::role::update::ServerRoleUpdateRequest, "server role update with no identity/server/role; ignored",
               "server role update failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(RoleDelete, "role::delete", ServerRoleDeleteIntent, forms::server::role::ServerRoleDeleteFormState,
               ev::server::role::delete_::ServerRoleDeleteRequest, "server role delete with no identity/server/role; ignored",
               "server role delete failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(RoleManifestUpdate, "role::manifest::update", ServerRoleManifestUpdateIntent,
               forms::server::role::ServerRoleManifestFormState,
               ev::server::role::manifest::update::ServerRoleManifestUpdateRequest,
               "server role manifest update with no identity/server/role; ignored",
               "server role manifest update failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(RoleMemberCreate, "role::member::create", ServerRoleMemberCreateIntent,
               forms::server::role::ServerRoleMemberFormState,
               ev::server::role::member::create::ServerRoleMemberCreateRequest,
               "server role member create with no identity/role/target; ignored", "server role member create failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(RoleMemberDelete, "role::member::delete", ServerRoleMemberDeleteIntent,
               forms::server::role::ServerRoleMemberFormState,
               ev::server::role::member::delete_::ServerRoleMemberDeleteRequest,
               "server role member delete with no identity/role/target; ignored", "server role member delete failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
// A successful reply's next cursor goes back to the query form (server.hpp
// registers that observer after the shared one).
QUON_SERVER_OP(RoleMembersList, "role::member::list", ServerRoleMembersListIntent,
               forms::server::query::ServerQueryFormState, ev::server::role::member::list::ServerRoleMembersListRequest,
               "server role members list with no identity/server/role; ignored", "server role members list failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))

// ---- themes

QUON_SERVER_OP(ThemeCreate, "theme::create", ServerThemeCreateIntent, NoForm,
               ev::server::theme::create::ServerThemeCreateRequest, "server theme create before sign-in; ignored",
               "server theme create failed: ", SERVER_SUBJECT, Always)
QUON_SERVER_OP(ThemeUpdate, "theme::update", ServerThemeUpdateIntent, NoForm,
               ev::server::theme::update::ServerThemeUpdateRequest, "server theme update before sign-in; ignored",
               "server theme update failed: ", SERVER_SUBJECT, Always)
QUON_SERVER_OP(ThemeDelete, "theme::delete", ServerThemeDeleteIntent, forms::server::ServerThemeFormState,
               ev::server::theme::delete_::ServerThemeDeleteRequest,
               "server theme delete with no identity/server/theme; ignored", "server theme delete failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(ThemeGet, "theme::get", ServerThemeGetIntent, forms::server::ServerThemeFormState,
               ev::server::theme::get::ServerThemeGetRequest,
               "server theme get with no identity/server/theme; ignored", "server theme get failed: ", SERVER_SUBJECT,
               Always, QUON_SERVER_GUARD(2))
QUON_SERVER_OP(ThemeList, "theme::list", ServerThemeListIntent, forms::server::query::ServerQueryFormState,
               ev::server::theme::list::ServerThemeListRequest, "server theme list with no identity/server; ignored",
               "server theme list failed: ", SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))
QUON_SERVER_OP(ThemeSelect, "theme::select", ServerProfileThemeUpdateIntent, forms::server::ServerThemeFormState,
               ev::server::profile::theme::update::ServerProfileThemeUpdateRequest,
               "server active-theme select with no identity/server; ignored", "server active-theme select failed: ",
               SERVER_SUBJECT, Always, QUON_SERVER_GUARD(1))

#undef QUON_SERVER_OP
#undef QUON_SERVER_GUARD

// Rows whose intent and response observers are both the shared ones, in
// the order the plugin registers them between its other observers (see
// ServerPlugin).
using MembershipRows = std::tuple<ServersList>;
using ProfileRows = std::tuple<ProfileUpdate, ProfileGet>;
using CreateJoinRows = std::tuple<Create, Join>;
using ChannelRows = std::tuple<ChannelCreate, ChannelUpdate, ChannelDelete, ChannelList>;
using PinRows = std::tuple<MessagePin, MessageUnpin>;
using ReactionRows = std::tuple<ReactionAdd, ReactionRemove>;
using CategoryRows = std::tuple<CategoryCreate, CategoryUpdate, CategoryDelete>;
using ManifestRows = std::tuple<ChannelManifestUpdate>;
using InviteRows = std::tuple<InviteCreate>;
// In registration order; RoleUpdate has observers of its own between
// create and delete.
using RoleCreateRows = std::tuple<RoleCreate>;
using RoleRows = std::tuple<RoleDelete, RoleGet, RoleList>;
using RoleMemberRows = std::tuple<RoleMemberCreate, RoleMemberDelete, RoleMembersList>;
using RoleManifestRows = std::tuple<RoleManifestUpdate>;
using StatsRows = std::tuple<StatsGet>;
using ThemeRows = std::tuple<ThemeCreate, ThemeUpdate, ThemeDelete, ThemeGet, ThemeList, ThemeSelect>;

// Registers the shared intent and response observers of each row, in order.
template <class Rows>
void add_rows(ecs::App& app) {
  [&]<class... Row>(std::tuple<Row...>*) {
    ((app.add_observer<&op::handle_intent<Row>>(), app.add_observer<&op::handle_response<Row>>()), ...);
  }(static_cast<Rows*>(nullptr));
}

}  // namespace quon_engine::features::account::server::ops
