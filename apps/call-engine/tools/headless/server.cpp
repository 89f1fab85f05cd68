// The server intents of quon-call-headless (create, invite, join, roles,
// members, moderation) and the voice room actions, with the replies and
// views they report.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "headless.hpp"
#include "client_transport/request_id.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/server/member.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/dashboard/voice.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace headless::server {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace sv = st::view::server;
namespace se = ::fenk_protocol::entity::events::server;
namespace rp = ::quon_engine::resources::protocol;
namespace dv = ::quon_engine::features::dashboard::voice;
using AppShell = ::quon_engine::features::common::shell::AppShell;

// The requests of the last server-roles and server-members commands, whose
// replies are reported (the dashboard sends such lists of its own).
struct Asked {
  // Zero means there is no request to report, so on_roles then drops the replies it sees. A later
  // server-roles command overwrites the number, after which a reply to the earlier request no
  // longer matches.
  std::uint64_t roles = 0;
  // Kept apart from the roles number so that both commands can wait for their replies at the same
  // time.
  std::uint64_t members = 0;
};

// The request the intent just triggered sent (0 when it refused).
std::uint64_t sent_by(ecs::World& w, std::uint64_t before) {
  // The flush lets work queued by the intent run before the counter is read again; a request sent
  // from that queue would otherwise look like a refusal.
  w.flush();
  const std::uint64_t now = w.resource<client_transport::RequestId>().value;
  // Takes the first number after the old one, even when the intent led to several requests: 41
  // then 42 gives 42, 41 then 43 still gives 42, and 41 then 41 gives 0.
  return now != before ? before + 1 : 0;
}

// ---- reports

void on_created(ecs::On<se::create::ServerCreateRequest> reply, ecs::Res<Reporter> out) {
  // The server id is printed whatever the error code, so a reader of the line has to look at error
  // before relying on server.
  out->say(Line("server-created").field("error", reply->view().raw_error_code()).field("server", reply->server_id()));
}
void on_invite(ecs::On<se::invite::create::ServerInviteCreateRequest> reply, ecs::Res<Reporter> out) {
  out->say(Line("server-invite").field("error", reply->view().raw_error_code()).field("invite", reply->invite_id()));
}
void on_joined(ecs::On<se::join_by_invite::ServerJoinByInviteRequest> reply, ecs::Res<Reporter> out) {
  out->say(Line("server-joined").field("error", reply->view().raw_error_code()));
}
void on_selected(ecs::On<ev::ServerSelected> selected, ecs::Res<Reporter> out) {
  // This comes from a feature event and not from a protocol reply, hence no error field.
  out->say(Line("server-selected").field("server", selected->server_id));
}
void on_roles(ecs::On<se::role::list::ServerRoleListRequest> reply, ecs::Res<rp::ProtocolRegistry> registry,
              ecs::Query<const rp::entity::StoredServerRole&> roles, ecs::Res<Asked> asked, ecs::Res<Reporter> out) {
  // The zero test is needed as well as the comparison: without it a reply carrying request number
  // 0 would match while nothing is asked.
  if (asked->roles == 0 || reply->view().request_id() != asked->roles) return;
  std::vector<std::uint64_t> ids;
  // The ids are read from the registry's stored records, not from the reply, so the line shows the
  // roles held for this server when the reply is observed. An entity without a StoredServerRole is
  // skipped. Since no error ends the method early, a filled list can stand beside an error code.
  for (ecs::Entity e : registry->group(rp::Group::RolesByServer, reply->server_id())) {
    if (auto r = roles.get(e)) ids.push_back(::fenk_protocol::entity::server::role::ServerRole::wrap(r->record).role_id());
  }
  out->say(Line("server-roles")
               .field("error", reply->view().raw_error_code())
               .field("server", reply->server_id())
               .field("roles", id_list(ids)));
}
void on_members(ecs::On<se::role::member::list::ServerRoleMembersListRequest> reply,
                ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredServerRoleMember&> held,
                ecs::Res<Asked> asked, ecs::Res<Reporter> out) {
  // Matched as in on_roles, but against the number the members command stored; a refused command
  // leaves 0 there and nothing is reported.
  if (asked->members == 0 || reply->view().request_id() != asked->members) return;
  std::vector<std::uint64_t> ids;
  // The group is looked up by role id alone and yields what the registry holds for that role,
  // whichever reply brought it.
  for (ecs::Entity e : registry->group(rp::Group::RoleMembersByRole, reply->role_id())) {
    if (auto m = held.get(e)) {
      ids.push_back(::fenk_protocol::entity::server::role::ServerRoleMember::wrap(m->record).account_id());
    }
  }
  out->say(Line("server-members")
               .field("error", reply->view().raw_error_code())
               .field("role", reply->role_id())
               .field("members", id_list(ids)));
}

// "server-reply name= error=": the reply to a role create, role give,
// time-out or kick.
template <class Reply, const char* NAME>
void on_reply(ecs::On<Reply> reply, ecs::Res<Reporter> out) {
  // Reply type and printed name are paired at compile time, so a further reply needs a name
  // constant and a line in add_reporters. No request number is compared here, unlike in on_roles:
  // a reply of the type is reported whichever part of the program asked.
  out->say(Line("server-reply").field("name", NAME).field("error", reply->view().raw_error_code()));
}
// Named arrays are used because a string literal cannot be a template argument for a const char
// pointer, while an array with static storage can.
constexpr char ROLE_CREATE[] = "role-create";
constexpr char ROLE_GIVE[] = "role-give";
constexpr char TIMEOUT[] = "timeout";
constexpr char KICK[] = "kick";

// The account's own time-outs, whenever they change (an expiry shows at the
// first update past its end).
void report_timeouts(ecs::Res<::quon_engine::features::account::server::member::AccountTimeouts> timeouts,
                     ecs::Res<Reporter> out) {
  if (!timeouts.is_changed()) return;
  // Sized in advance because std::transform writes through held.begin() and does not grow the
  // vector.
  std::vector<std::pair<std::uint64_t, std::int64_t>> held(timeouts->by_server.size());
  std::transform(timeouts->by_server.begin(), timeouts->by_server.end(), held.begin(),
                 [](const auto& kv) { return std::pair{kv.first, kv.second.ends_us}; });
  // Pairs compare by server id first, so the printed order does not depend on how the map
  // iterates.
  std::sort(held.begin(), held.end());
  std::string list;
  // Server 7 ending at 5000 and server 9 ending at 3000 give "7:5000,9:3000"; the second number is
  // ends_us as stored, an end time and not a remaining duration.
  for (const auto& [server, end] : held) list += fmt::format("{}{}:{}", list.empty() ? "" : ",", server, end);
  out->say(Line("timeouts").field("by_server", list.empty() ? std::string("-") : list));
}

void report_dashboard(ecs::Query<ecs::Ref<st::app::dashboard::DashboardView>, ecs::With<AppShell>> views,
                      ecs::Res<Reporter> out) {
  for (auto v : views) {
    // The test covers the whole view, so the same server and channel can be printed again when
    // another part of it changed.
    if (v.is_changed()) {
      out->say(Line("dashboard").field("server", v->selected_server_id()).field("channel", v->selected_channel_id()));
    }
  }
}

void report_voice_room(ecs::Query<ecs::Ref<dv::VoiceRoom>, ecs::With<AppShell>> rooms, ecs::Res<Reporter> out) {
  for (auto room : rooms) {
    if (!room.is_changed()) continue;
    std::string people;
    for (const auto& p : room->participants) {
      // An unmuted participant "a" at level 3 and a muted "b" at level 0 give "a:0:3,b:1:0".
      people += fmt::format("{}{}:{}:{}", people.empty() ? "" : ",", p.identity, p.muted ? 1 : 0, p.level);
    }
    // The muted field is the room's own microphone switch; the participants' mute flags are inside
    // the list.
    out->say(Line("voice-room")
                 .field("call", room->call)
                 .field("server", room->server)
                 .field("channel", room->channel)
                 .field("muted", room->microphone_muted ? 1 : 0)
                 .field("participants", people.empty() ? std::string("-") : people));
  }
}

// ---- commands

void create(Headless&, ecs::World& w, const Args& a) {
  auto form = w.get_mut<sv::ServerCreateFormState>(shell_of(w));
  // ServerCreateIntent is triggered without data, so the form on the shell carries the request and
  // has to be filled before the trigger.
  form->set_name(text<64>(a.text));
  form->set_create_flag(1);
  form->set_channel_name(text<64>("general"));
  form->set_role_name(text<64>("member"));
  form->set_role_detail(text<128>("Default member role"));
  w.trigger(ev::ServerCreateIntent{});
}

void invite(Headless&, ecs::World& w, const Args& a) {
  auto form = w.get_mut<sv::invite::ServerInviteFormState>(shell_of(w));
  form->set_server_id(a.numbers[0]);
  form->set_setting(0);
  // Seven days in seconds: 7 * 24 * 3600 = 604800.
  form->set_lifetime(604800);
  w.trigger(ev::ServerInviteCreateIntent{});
}

void join_invite(Headless&, ecs::World& w, const Args& a) {
  w.get_mut<sv::invite::ServerJoinByInviteFormState>(shell_of(w))->set_invite_id(a.numbers[0]);
  w.trigger(ev::ServerJoinByInviteIntent{});
}

void roles(Headless&, ecs::World& w, const Args& a) {
  w.get_mut<sv::query::ServerQueryFormState>(shell_of(w))->set_server_id(a.numbers[0]);
  // Must be read before the trigger, since sent_by detects a sent request by comparing the counter
  // with this value.
  const std::uint64_t before = w.resource<client_transport::RequestId>().value;
  w.trigger(ev::ServerRoleListIntent{});
  // A refused intent stores 0 here, which also ends the wait for an earlier server-roles reply.
  w.resource<Asked>().roles = sent_by(w, before);
}

void members(Headless&, ecs::World& w, const Args& a) {
  auto query = w.get_mut<sv::query::ServerQueryFormState>(shell_of(w));
  query->set_server_id(a.numbers[0]);
  query->set_role_id(a.numbers[1]);
  // The form stays on the shell between commands, so the cursor is reset to ask for the first page
  // whatever it held before.
  query->set_member_cursor(0);
  const std::uint64_t before = w.resource<client_transport::RequestId>().value;
  w.trigger(ev::ServerRoleMembersListIntent{});
  w.resource<Asked>().members = sent_by(w, before);
}

void role_create(Headless&, ecs::World& w, const Args& a) {
  auto form = w.get_mut<sv::role::ServerRoleCreateFormState>(shell_of(w));
  form->set_server_id(a.numbers[0]);
  form->set_name(text<64>(a.text));
  w.trigger(ev::ServerRoleCreateIntent{});
}

void role_give(Headless&, ecs::World& w, const Args& a) {
  auto form = w.get_mut<sv::role::ServerRoleMemberFormState>(shell_of(w));
  // The numbers follow the usage text: "server-role-give 5 12 77" sets server 5, role 12 and
  // target account 77.
  form->set_server_id(a.numbers[0]);
  form->set_role_id(a.numbers[1]);
  form->set_target_id(a.numbers[2]);
  w.trigger(ev::ServerRoleMemberCreateIntent{});
}

void timeout(Headless&, ecs::World& w, const Args& a) {
  // The values travel in the intent itself, so no form is touched: "server-timeout 5 77 60" asks
  // for 60 seconds for account 77 on server 5.
  w.trigger(ev::ServerMemberTimeoutIntent{{}, a.numbers[0], a.numbers[1], a.numbers[2], {}});
}

void kick(Headless&, ecs::World& w, const Args& a) {
  w.trigger(ev::ServerMemberKickIntent{{}, a.numbers[0], a.numbers[1], {}});
}

// The event names no room, so the result depends on the channel selected on the dashboard;
// voice_join takes server and channel from the command line instead.
void voice_toggle(Headless&, ecs::World& w, const Args&) { w.trigger(ev::VoiceRoomToggled{}); }
void voice_join(Headless&, ecs::World& w, const Args& a) {
  w.trigger(ev::VoiceRoomJoinRequested{{}, a.numbers[0], a.numbers[1]});
}
void voice_leave(Headless&, ecs::World& w, const Args&) { w.trigger(ev::VoiceRoomLeft{}); }
void voice_mute(Headless&, ecs::World& w, const Args&) { w.trigger(ev::VoiceMuteToggled{}); }

// The order of the words in a usage text is the order in which its handler indexes a.numbers, so
// both have to change together. With Shape::NumbersText the trailing NAME arrives in a.text and
// not in a.numbers.
constexpr Command COMMANDS[] = {
    {"server-create", Shape::Text, "NAME", &create,
     "the create form as the create prompt fills it (channel \"general\", role \"member\"), then the create"},
    {"server-invite", Shape::Numbers, "SERVER", &invite, "an invite to SERVER for seven days"},
    {"server-join-invite", Shape::Numbers, "INVITE", &join_invite, "a join by the invite's identifier"},
    {"server-roles", Shape::Numbers, "SERVER", &roles, "the server's role list"},
    {"server-members", Shape::Numbers, "SERVER ROLE", &members, "the role's first page of members"},
    {"server-role-create", Shape::NumbersText, "SERVER NAME", &role_create,
     "a role with the create form's default mask"},
    {"server-role-give", Shape::Numbers, "SERVER ROLE ACCOUNT", &role_give, "the role for that account"},
    {"server-timeout", Shape::Numbers, "SERVER ACCOUNT SECONDS", &timeout, "a time-out of that account"},
    {"server-kick", Shape::Numbers, "SERVER ACCOUNT", &kick, "a kick of that account"},
    {"voice-toggle", Shape::None, "", &voice_toggle,
     "the voice room button on the dashboard's selected channel (join, switch or leave)"},
    {"voice-join", Shape::Numbers, "SERVER CHANNEL", &voice_join, "a join of that room (a switch when in another)"},
    {"voice-leave", Shape::None, "", &voice_leave, "leaves the room"},
    {"voice-mute", Shape::None, "", &voice_mute, "the room's microphone switch"},
};

void add_reporters(ecs::App& app) {
  // on_roles, on_members and their two commands use this resource, so it has to exist before any
  // of them runs.
  app.init_resource<Asked>();
  app.add_systems(ecs::Update, ecs::system<&report_dashboard>());
  app.add_observer<&on_reply<se::role::create::ServerRoleCreateRequest, ROLE_CREATE>>();
  app.add_observer<&on_reply<se::role::member::create::ServerRoleMemberCreateRequest, ROLE_GIVE>>();
  app.add_observer<&on_reply<se::member::timeout::ServerMemberTimeoutRequest, TIMEOUT>>();
  app.add_observer<&on_reply<se::member::kick::ServerMemberKickRequest, KICK>>();
  app.add_systems(ecs::Update, ecs::system<&report_timeouts>());
  app.add_observer<&on_created>();
  app.add_observer<&on_invite>();
  app.add_observer<&on_joined>();
  app.add_observer<&on_selected>();
  app.add_observer<&on_roles>();
  app.add_observer<&on_members>();
  app.add_systems(ecs::PostUpdate, ecs::system<&report_voice_room>());
}

}  // namespace

// constinit makes the build fail if this needed run-time initialisation, so the table is ready
// before dynamic initialisers run.
constinit const Feature FEATURE{COMMANDS, &add_reporters};

}  // namespace headless::server
