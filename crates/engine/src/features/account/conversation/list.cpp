// The account's conversation list, direct creates and the message-request
// policy lookup (modules conversation::list and conversation::create).
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "quon_engine/features/account/conversation/conversation.hpp"
#include "observers.hpp"
#include "quon_engine/features/account/profile/fetch.hpp"
#include "quon_engine/resources/random.hpp"

namespace quon_engine::features::account::conversation {

namespace {
namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
constexpr std::uint8_t GROUP = 1;
constexpr std::uint32_t MEMBER_PAGE = 50;
}  // namespace

namespace rows {

List::Request List::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.cursor(), form.limit());
}

}  // namespace rows

namespace list {

QUON_LOG_TARGET("quon_engine::features::account::conversation::list")

void handle_conversation_list_response(ecs::On<rows::List::Request> reply, ecs::Res<rp::ProtocolRegistry> registry,
                                       ecs::Query<const rp::entity::StoredAccountConversation&> conversations,
                                       ecs::Query<const rp::entity::StoredConversationMetadata&> metadata,
                                       ecs::Query<const rp::entity::StoredConversationMember&> members,
                                       SessionParam session, client_transport::Outbound out,
                                       ecs::ResMut<resources::queue::EventQueue> queue) {
  if (op::log_failure<rows::List>(reply.event())) {
    const SessionWords words = SessionWords::of(*session.get());
    std::vector<std::uint64_t> incomplete, accounts;
    for (ecs::Entity e : registry->entities_of_kind(rp::KIND_ACCOUNT_CONVERSATION)) {
      auto held = conversations.get(e);
      if (!held) continue;
      const std::uint64_t conversation = fp::conversation::AccountConversation::wrap(held->record).conversation_id();
      const auto& stored_members = registry->group(rp::Group::MembersByConversation, conversation);
      for (ecs::Entity m : stored_members) {
        if (auto member = members.get(m)) {
          accounts.push_back(fp::conversation::ConversationMember::wrap(member->record).account_id());
        }
      }
      const auto meta_entity = registry->find(KIND_CONVERSATION_METADATA, conversation);
      if (!meta_entity) continue;
      auto meta = metadata.get(*meta_entity);
      if (!meta) continue;
      const auto record = fp::conversation::ConversationMetadata::wrap(meta->record);
      if (record.type() == GROUP && stored_members.size() < record.member_count()) incomplete.push_back(conversation);
    }
    for (std::uint64_t conversation : incomplete) {
      out.send([&](std::uint64_t id) {
        return rows::MemberList::Request::new_(id, words.session, words.account, conversation, 0, MEMBER_PAGE);
      });
    }
    profile::fetch::request_profiles(accounts, *registry, out);
  }
  queue->push_state_updated(rows::List::ROW.notice);
}

}  // namespace list

namespace create {

QUON_LOG_TARGET("quon_engine::features::account::conversation::create")

namespace {
std::uint64_t unix_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}
}  // namespace

void handle_conversation_create(ecs::On<ev::ConversationCreateIntent>, CreateFormRef form, SessionParam session,
                                ecs::ResMut<resources::random::RandomService> random,
                                client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  const auto& held = *form.get();
  if (!words.signed_in() || held.recipient_id() == 0) {
    log().warn("{}", rows::Create::ROW.refusal);
    return;
  }
  std::uint64_t conversation = held.conversation_id();
  if (conversation == 0) conversation = fp::primitives::snowflake::SnowflakeId::generate().value();
  std::array<std::uint8_t, 16> key{};
  const auto kept = held.request_key();
  std::copy(kept.begin(), kept.end(), key.begin());
  if (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) {
    key = resources::random::new_uuid_v7(*random, unix_ms());
  }
  out.send([&](std::uint64_t id) {
    return rows::Create::Request::new_(id, words.session, words.account, held.recipient_id(), held.text_image(),
                                       conversation, key, held.policy_value(), held.sender_value());
  });
}

void handle_message_request_policy_lookup(ecs::On<ev::ConversationMessageRequestPolicyIntent>,
                                          CreateFormRef form, SessionParam session,
                                          ecs::ResMut<panel::PanelWaits> waits, client_transport::Outbound out) {
  const std::uint64_t recipient = form.get()->recipient_id();
  if (recipient == 0) return;
  const SessionWords words = SessionWords::of(*session.get());
  waits->policy_recipient = recipient;
  out.send([&](std::uint64_t id) {
    return fp::events::account::message_request_policy::AccountMessageRequestPolicyGetRequest::new_(
        id, words.session, words.account, recipient);
  });
}

void handle_message_request_policy(
    ecs::On<fp::events::account::message_request_policy::AccountMessageRequestPolicy> answer, CreateFormMut form,
    ecs::ResMut<panel::PanelWaits> waits, ecs::ResMut<resources::random::RandomService> random,
    ecs::Commands commands) {
  const std::uint64_t asked = answer->account_id();
  if (asked == 0 || waits.get().policy_recipient != asked || form.get().get().recipient_id() != asked) {
    log().debug("message request policy for account {} not awaited; ignored", asked);
    return;
  }
  waits->policy_recipient = 0;
  auto& held = form.get();
  held->set_policy_mode(answer->mode());
  held->set_policy_value(answer->policy_value());
  held->set_policy_detail(answer->policy_detail());
  const auto key = resources::random::new_uuid_v7(*random, unix_ms());
  held->set_request_key(key);
  held->set_conversation_id(fp::primitives::snowflake::SnowflakeId::generate().value());
  held->set_flag(0);
  constexpr std::uint8_t ALLOWED = 1;
  if (answer->mode() == ALLOWED) {
    held->set_sender_value(0);
    commands.trigger(ev::ConversationCreateIntent{});
  }
}

}  // namespace create

}  // namespace quon_engine::features::account::conversation
