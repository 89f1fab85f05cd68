/*
 * Reads stored records into the plain values that queries work with, and matches channel list
 * replies to the records that came with them. Lookups by entity skip those whose component is not
 * there instead of failing. For listings, index_state_record collects channel and category ids per
 * server, and apply_channel_list_reply takes the newest of them as one page and gives the registry
 * their positions. The records of a page must therefore be indexed before its reply is applied.
 */
#include <algorithm>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "quon_engine/resources/query/listing.hpp"
#include "quon_engine/resources/query/stored.hpp"

namespace quon_engine::resources::query {

// Accepts a single leading plus sign and leading zeros. Empty text, a lone "+", any non-digit and
// values beyond 64 bits give nullopt.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. With value at 1844674407370955161, digit 5
    // still fits and gives the maximum; digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Resolves only ids whose profile is already stored. A kind other than 0, text that is not a
// number, an id unknown to the registry and an entity without a profile component all give
// nullopt.
std::optional<ResolvedMention> parse_decimal_id(const protocol::ProtocolRegistry& registry,
                                                const ecs::Query<const stored::StoredAccountProfile&>& profiles,
                                                std::uint8_t kind, std::span<const std::uint8_t> text) {
  if (kind != 0 || text.empty()) return std::nullopt;
  auto id = parse_decimal_u64(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!id) return std::nullopt;
  auto entity = registry.find(protocol::KIND_ACCOUNT_PROFILE, *id);
  if (!entity) return std::nullopt;
  auto profile = profiles.get(*entity);
  if (!profile) return std::nullopt;
  const auto record = fenk_protocol::entity::account::profile::AccountProfile::wrap(profile->record);
  const auto bytes = record.bytes();
  return ResolvedMention{std::string(record.display_name()), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::vector<ChannelCandidate> channel_candidates(std::span<const ecs::Entity> channels,
                                                 const ecs::Query<const stored::StoredServerChannel&>& stored_channels) {
  std::vector<ChannelCandidate> out;
  std::uint64_t position = 0;
  for (ecs::Entity e : channels) {
    // Counted for skipped entities too, so a candidate keeps its index in the input: if the second
    // of three is skipped, the others report 0 and 2.
    const std::uint64_t here = position++;
    auto c = stored_channels.get(e);
    if (!c) continue;
    const auto channel = fenk_protocol::entity::server::channel::ServerChannel::wrap(c->record);
    const std::uint64_t flags = channel.flags();
    // Bit 0 leaves the channel out; bit 6 is only passed on. Flags of 64 give a candidate with
    // true, flags of 65 give none.
    if (flags & 1) continue;
    out.push_back({here, channel.channel_id(), (flags & (1u << 6)) != 0});
  }
  return out;
}

std::vector<std::uint64_t> conversation_member_accounts(
    std::span<const ecs::Entity> members, const ecs::Query<const stored::StoredConversationMember&>& stored_members,
    std::uint64_t conversation_id) {
  std::vector<std::uint64_t> out;
  for (ecs::Entity e : members) {
    auto m = stored_members.get(e);
    if (!m) continue;
    const auto member = fenk_protocol::entity::conversation::ConversationMember::wrap(m->record);
    // The conversation is checked on the record itself, so the span may mix members of several
    // conversations.
    if (member.conversation_id() == conversation_id) out.push_back(member.account_id());
  }
  return out;
}

std::vector<std::uint64_t> participant_caps_of_call(ecs::Query<const Participant&>& participants,
                                                    std::uint64_t call_id) {
  std::vector<std::uint64_t> out;
  for (const Participant& p : participants) {
    if (p.call_id() == call_id) out.push_back(p.capabilities());
  }
  return out;
}

std::vector<TrackRosterEntry> track_roster(ecs::Query<const Track&>& tracks) {
  std::vector<TrackRosterEntry> out;
  // The kind is reduced to a flag: true for kind 0, false for any other.
  for (const Track& t : tracks) out.push_back({t.track_id(), t.owner_id(), t.kind() == 0});
  return out;
}

void index_push(ListingPageIndex& index, std::uint64_t parent, std::uint32_t kind, std::uint64_t id) {
  index.lists[parent].emplace_back(kind, id);
}

// Returns the last n entries in arrival order and uses up the whole list. With five entries and n
// of 3, the last three come back and the first two are dropped; a second call returns nothing
// until new entries are pushed.
std::vector<protocol::ProtocolRegistry::Key> latest_entries(ListingPageIndex& index, std::uint64_t parent,
                                                            std::uint64_t n) {
  auto it = index.lists.find(parent);
  if (it == index.lists.end()) return {};
  // Moved out before the erase, which destroys the map's own list.
  auto list = std::move(it->second);
  index.lists.erase(it);
  // Capped at the list size, so the iterator below cannot step before the beginning.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, list.size()));
  return {list.end() - static_cast<std::ptrdiff_t>(take), list.end()};
}

// Channels and categories of a server share one list, which keeps their mixed order of arrival.
// Records with other tags are ignored.
void index_state_record(ListingPageIndex& index, const fenk_protocol::entity::primitives::RecordView& record) {
  namespace server = fenk_protocol::entity::server;
  const std::uint32_t tag = record.tag();
  if (tag == protocol::KIND_SERVER_CHANNEL) {
    const auto channel = server::channel::ServerChannel::wrap(record);
    index_push(index, channel.server_id(), tag, channel.channel_id());
  } else if (tag == protocol::KIND_SERVER_CATEGORY) {
    const auto category = server::category::ServerCategory::wrap(record);
    index_push(index, category.server_id(), tag, category.category_id());
  }
}

void apply_channel_list_reply(ListingPageIndex& index, protocol::ProtocolRegistry& registry,
                              const fenk_protocol::entity::primitives::RecordView& reply) {
  // A failed or foreign reply returns before latest_entries, so the collected entries stay in the
  // index.
  if (reply.tag() != SERVER_CHANNEL_LIST_REPLY_TAG || reply.raw_error_code() != 0) return;
  const auto list = fenk_protocol::entity::events::server::channel::list::ServerChannelListRequest::wrap(reply);
  const std::uint64_t server = list.server_id();
  const std::uint32_t offset = list.list_offset();
  const std::uint32_t page = list.page_size();
  const std::uint32_t total = list.total();
  // The comparison keeps the unsigned subtraction from wrapping. With a page of 50 and an offset
  // of 100, a total of 120 gives 20 and a total of 80 gives 0. Even with 0, the call below empties
  // the server's list.
  const std::uint64_t n = std::min<std::uint64_t>(page, total > offset ? total - offset : 0);
  registry.assign_listing_positions(server, offset, latest_entries(index, server, n));
}

}  // namespace quon_engine::resources::query
