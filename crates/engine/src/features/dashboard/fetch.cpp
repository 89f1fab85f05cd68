/*
 * Sends the follow-up requests that a listing calls for: reactions and energy for listed messages,
 * profiles for the members of a role, and topics for each stored server. The handlers first check
 * that an account is signed in, then collect ids from the registry, and only then send. The
 * records are read from local storage rather than from the answer, so the answer's content must be
 * stored before its observer runs.
 */
#include "quon_engine/features/dashboard/fetch.hpp"

#include <array>
#include <vector>

#include "client_transport/catalogue.hpp"
#include "quon_engine/features/account/profile/fetch.hpp"

namespace quon_engine::features::dashboard::fetch {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
using client_transport::catalogue::SessionWords;
using EnergyList = fp::messaging::message::energy_reaction::MessageEnergyReactionListRequest;
using ReactionTarget = fp::messaging::message::energy_reaction::ReactionTarget;

constexpr std::uint32_t REACTION_KIND = 0xa48037fb;
constexpr std::uint32_t ENERGY_AGGREGATE_KIND = 0x41ed08d1;
// The energy target of a channel message: kind 1, server, channel, 0, message.
constexpr std::uint8_t CHANNEL_MESSAGE_TARGET = 1;
constexpr std::uint16_t ENERGY_LIMIT = 1;

// True only when the registry knows an entity for this kind and id and that entity also carries
// the Stored component. Either part missing counts as not stored and leads to a request.
template <class Stored>
bool stored(const rp::ProtocolRegistry& registry, const ecs::Query<const Stored&>& q, std::uint32_t kind,
            std::uint64_t id) {
  const auto e = registry.find(kind, id);
  return e && q.get(*e);
}

ReactionTarget::Packed energy_target(std::uint64_t server, std::uint64_t channel, std::uint64_t message) {
  return ReactionTarget{CHANNEL_MESSAGE_TARGET, server, channel, 0, message}.packed();
}

}  // namespace

void fetch_on_messages_listed(
    ecs::On<fp::events::messaging::get::ServerChannelMessageListRequest>,
    ecs::Single<ecs::Ref<fp::state::app::dashboard::DashboardView>, ecs::With<common::shell::AppShell>> view,
    Session session, ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredMessage&> messages,
    ecs::Query<const rp::entity::StoredMessageReaction&> reactions,
    ecs::Query<const rp::entity::StoredEnergyReactionAggregate&> aggregates, client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  if (!words.signed_in()) return;
  // Server and channel come from the current selection, not from the answer that woke this
  // handler.
  const std::uint64_t server = view.get()->selected_server_id();
  const std::uint64_t channel = view.get()->selected_channel_id();
  std::vector<std::uint64_t> listed;
  for (ecs::Entity e : registry->group(rp::Group::MessagesByContainer, channel)) {
    if (auto m = messages.get(e)) {
      const auto record = fp::message::Message::wrap(m->record);
      // The group is keyed by channel alone, so the server has to be compared on each record.
      if (record.server_id() == server) listed.push_back(record.listed_id());
    }
  }
  for (std::uint64_t message : listed) {
    // The two checks are independent. With ten listed messages, seven with stored reactions and
    // four with a stored aggregate, three reaction requests and six energy requests go out.
    if (!stored(*registry, reactions, REACTION_KIND, message)) {
      out.send([&](std::uint64_t id) {
        return fp::events::server::message::reaction::get::MessageReactionGetRequest::new_(
            id, words.session, words.account, server, channel, message);
      });
    }
    if (!stored(*registry, aggregates, ENERGY_AGGREGATE_KIND, message)) {
      // Kept in a local that outlives the send call, because the request is built from a span over
      // these bytes.
      const auto target = energy_target(server, channel, message);
      out.send([&](std::uint64_t id) {
        return EnergyList::new_(id, words.session, words.account, std::span<const std::uint8_t>(target), {},
                                ENERGY_LIMIT);
      });
    }
  }
}

void fetch_on_members_listed(
    ecs::On<fp::events::server::role::member::list::ServerRoleMembersListRequest> answer, Session session,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredServerRoleMember&> members,
    client_transport::Outbound out) {
  if (!SessionWords::of(*session.get()).signed_in()) return;
  std::vector<std::uint64_t> accounts;
  // The role id is taken from the answer, so this works for whichever role was listed, whatever is
  // selected on the dashboard.
  for (ecs::Entity e : registry->group(rp::Group::RoleMembersByRole, answer->role_id())) {
    if (auto m = members.get(e)) accounts.push_back(fp::server::role::ServerRoleMember::wrap(m->record).account_id());
  }
  account::profile::fetch::request_profiles(accounts, *registry, out);
}

// Sends one topics request per stored server profile, without regard to the selected server. With
// no profiles stored nothing is sent.
void handle_global_topics_list(ecs::On<common::event::GlobalTopicsListIntent>, Session session,
                               ecs::Res<rp::ProtocolRegistry> registry,
                               ecs::Query<const rp::entity::StoredServerProfile&> profiles,
                               client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  if (!words.signed_in()) return;
  std::vector<std::uint64_t> servers;
  for (ecs::Entity e : registry->kind_list(rp::KIND_SERVER_PROFILE)) {
    if (auto p = profiles.get(e)) servers.push_back(fp::server::profile::ServerProfile::wrap(p->record).server_id());
  }
  for (std::uint64_t server : servers) {
    out.send([&](std::uint64_t id) { return client_transport::catalogue::global_topics_list(id, words, server); });
  }
}

}  // namespace quon_engine::features::dashboard::fetch
