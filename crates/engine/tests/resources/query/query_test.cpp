/*
 * Tests the read side of the stored records: resolving a typed number to a profile, collecting
 * values from lists of entities, and turning channel list replies into positions. The collectors
 * get entities from a list or a query, read fields at fixed offsets in each record and pass over
 * entities without the right component. For positions, records are first filed in a
 * ListingPageIndex in arrival order; a reply then takes the latest ones for its server and writes
 * their places into the registry. The order of filing and replying therefore decides the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/resources/query/listing.hpp"
#include "quon_engine/resources/query/stored.hpp"

namespace {

namespace q = quon_engine::resources::query;
namespace stored = quon_engine::features::common::stored;
using quon_engine::resources::protocol::ProtocolRegistry;
using fenk_protocol::entity::primitives::RecordView;
using fenk_protocol::entity::primitives::SharedBytes;

// A record of `size` bytes with its tag, the given u64 fields and raw bytes.
RecordView record(std::uint32_t tag, std::size_t size, std::vector<std::pair<std::size_t, std::uint64_t>> fields,
                  std::vector<std::pair<std::size_t, std::string_view>> raw = {}) {
  // Bytes that no field sets stay zero. Offsets are not checked, so each field must fit: an
  // eight-byte value at 14 needs a record of at least 22 bytes.
  std::vector<std::uint8_t> b(size, 0);
  b[0] = 1;
  // Numbers are stored with the lowest byte first, so the tag 0x06854828 becomes 28 48 85 06 at
  // offsets 2 to 5.
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
  for (auto [off, v] : fields) {
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Raw bytes are written after the number fields and win where the two overlap.
  for (auto [off, bytes] : raw) std::memcpy(b.data() + off, bytes.data(), bytes.size());
  return RecordView(SharedBytes::copy_of(b));
}

// A view, not a copy: the characters must outlive the call. The temporary string passed further
// down qualifies, as it lives until the end of its full expression.
std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(StoredQueries, ParseDecimalIdResolvesMentions) {
  ecs::World w;
  ProtocolRegistry registry;
  // The name starts at 54 and its length is the number at 102, here 3 for "Ann". A profile with
  // that number left at zero has an empty name and still resolves.
  auto profile = record(0x06854828, 110, {{102, 3}}, {{54, "Ann"}});
  registry.put(0x06854828, 42, w.spawn(stored::StoredAccountProfile{profile}));
  registry.put(0x06854828, 18446744073709551615u,
               w.spawn(stored::StoredAccountProfile{record(0x06854828, 110, {})}));
  registry.put(0x06854828, 7, w.spawn());  // no profile any more
  auto profiles = w.query<const stored::StoredAccountProfile&>();

  // One leading plus and leading zeros are accepted, and all three spellings mean 42.
  for (std::string_view ok : {"42", "+42", "0042"}) {
    auto r = q::parse_decimal_id(registry, profiles, 0, text(ok));
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->label, "Ann");
    EXPECT_EQ(r->blob.size(), 110u);
  }
  const std::string max = "18446744073709551615";
  auto empty_name = q::parse_decimal_id(registry, profiles, 0, text(max));
  ASSERT_TRUE(empty_name);
  EXPECT_EQ(empty_name->label, "");
  // Twenty zeros before the largest 64-bit number make 40 digits. Overflow must thus be judged by
  // the value and not by the count of digits.
  EXPECT_TRUE(q::parse_decimal_id(registry, profiles, 0, text(std::string(20, '0') + max)));
  // 18446744073709551616 is one past the largest 64-bit number and must be refused, not wrapped
  // round to 0. "7" is well formed but its entity has no profile, and "43" was never registered.
  for (std::string_view bad : {"+", "-", "-42", " 42", "4 2", "++42", "", "18446744073709551616", "7", "43"}) {
    EXPECT_FALSE(q::parse_decimal_id(registry, profiles, 0, text(bad))) << bad;
  }
  // The number after the query must be 0 for a match here; with 1 or 2 even a known identifier
  // gives nothing.
  EXPECT_FALSE(q::parse_decimal_id(registry, profiles, 1, text("42")));
  EXPECT_FALSE(q::parse_decimal_id(registry, profiles, 2, text("42")));
}

TEST(StoredQueries, Collectors) {
  ecs::World w;
  auto channel = [&](std::uint64_t id, std::uint64_t flags) {
    return w.spawn(stored::StoredServerChannel{record(0x1ff01f55, 382, {{6, id}, {374, flags}})});
  };
  // Bit 0 of the flags leaves a channel out of the candidates, while bit 6 keeps it and sets its
  // flag.
  const ecs::Entity a = channel(1, 1), b = channel(2, 0), gone = channel(3, 0), d = channel(4, 1 << 6);
  // The entity stays in the list after it is despawned, as can happen with a list taken earlier;
  // the collector has to skip it.
  w.despawn(gone);
  const std::vector<ecs::Entity> list = {a, b, gone, d};
  auto candidates = q::channel_candidates(list, w.query<const stored::StoredServerChannel&>());
  ASSERT_EQ(candidates.size(), 2u);
  // The position is the index in the list passed in, counting skipped entries: b is at 1 and d at
  // 3, although they are the first and second candidates.
  EXPECT_EQ(candidates[0].position, 1u);
  EXPECT_EQ(candidates[0].channel_id, 2u);
  EXPECT_FALSE(candidates[0].flag);
  EXPECT_EQ(candidates[1].position, 3u);
  EXPECT_EQ(candidates[1].channel_id, 4u);
  EXPECT_TRUE(candidates[1].flag);

  const ecs::Entity r1 = w.spawn(stored::StoredServerRole{record(0x78d42835, 270, {{6, 11}})});
  const ecs::Entity r2 = w.spawn(stored::StoredServerRole{record(0x78d42835, 270, {{6, 12}})});
  // The channel in the middle has no role component and is skipped, while r1 is listed twice and
  // is reported twice: this collector does not remove repeats.
  const std::vector<ecs::Entity> roles = {r1, a, r2, r1};
  EXPECT_EQ(q::listed_record_ids(std::span<const ecs::Entity>(roles), w.query<const stored::StoredServerRole&>()),
            (std::vector<std::uint64_t>{11, 12, 11}));

  // The tag is 0 on purpose of no consequence: the collector goes by component type and by the
  // conversation at 6, then returns the account at 14.
  const std::vector<ecs::Entity> members = {
      w.spawn(stored::StoredConversationMember{record(0, 22, {{6, 5}, {14, 100}})}),
      w.spawn(stored::StoredConversationMember{record(0, 22, {{6, 6}, {14, 200}})}),
      w.spawn(stored::StoredConversationMember{record(0, 22, {{6, 5}, {14, 300}})})};
  auto member_query = w.query<const stored::StoredConversationMember&>();
  EXPECT_EQ(q::conversation_member_accounts(members, member_query, 5), (std::vector<std::uint64_t>{100, 300}));
  EXPECT_TRUE(q::conversation_member_accounts(members, member_query, 9).empty());

  using q::Participant;
  using q::Track;
  // The call is at 14 and the caps at 66, so asking for call 1 yields 3 and passes over the
  // participant of call 2.
  w.spawn(Participant(record(Participant::TAG, 130, {{14, 1}, {66, 3}})));
  w.spawn(Participant(record(Participant::TAG, 130, {{14, 2}, {66, 1}})));
  auto participants = w.query<const Participant&>();
  EXPECT_EQ(q::participant_caps_of_call(participants, 1), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(q::participant_caps_of_call(participants, 8).empty());

  auto mic = record(Track::TAG, 48, {{6, 70}, {39, 700}});
  // A non-zero byte at 22 is the one difference in kind from the track above, and it makes this
  // track something other than a microphone.
  auto cam = record(Track::TAG, 48, {{6, 71}, {39, 710}}, {{22, "\x01"}});
  w.spawn(Track(mic));
  w.spawn(Track(cam));
  auto tracks = w.query<const Track&>();
  auto roster = q::track_roster(tracks);
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[0].track_id, 70u);
  EXPECT_EQ(roster[0].owner, 700u);
  EXPECT_TRUE(roster[0].microphone);
  EXPECT_FALSE(roster[1].microphone);
}

// A server channel list reply for `server`.
RecordView reply(std::uint64_t server, std::uint32_t offset, std::uint32_t page, std::uint32_t total,
                 std::uint16_t error = 0) {
  // The last of the three 32-bit numbers starts at 49, so the reply ends at 53. Server, offset,
  // page and total are written lowest byte first, like the tag.
  std::vector<std::uint8_t> b(53, 0);
  b[0] = 1;
  const std::uint32_t tag = q::SERVER_CHANNEL_LIST_REPLY_TAG;
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
  b[15] = static_cast<std::uint8_t>(error);
  for (int i = 0; i < 8; ++i) b[33 + i] = static_cast<std::uint8_t>(server >> (8 * i));
  for (int i = 0; i < 4; ++i) {
    b[41 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    b[45 + i] = static_cast<std::uint8_t>(page >> (8 * i));
    b[49 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  }
  return RecordView(SharedBytes::copy_of(b));
}

TEST(ListingPageIndex, RepliesPositionTheLatestEntries) {
  ecs::World w;
  ProtocolRegistry registry;
  constexpr std::uint64_t S = 9;
  std::vector<ecs::Entity> entities;
  // Registers an entity and files its record under server S. The entity carries no component,
  // since positions need only its key.
  auto file = [&](q::ListingPageIndex& index, std::uint32_t kind, std::uint64_t id) {
    const ecs::Entity e = w.spawn();
    registry.put(kind, id, e);
    entities.push_back(e);
    q::index_state_record(index, record(kind, 382, {{6, id}, {14, S}}));
    return e;
  };
  // An absent entry comes back as nullopt, which keeps "no position" apart from position 0.
  auto position = [&](ecs::Entity e) -> std::optional<std::uint32_t> {
    auto it = registry.listing_positions.find({S, e});
    if (it == registry.listing_positions.end()) return std::nullopt;
    return it->second;
  };

  // Offset 0, page 50, total 4: everything, after clearing old positions.
  const ecs::Entity stale = w.spawn();
  // A leftover on an entity that is never filed, so only the clearing done by a reply at offset 0
  // can remove it.
  registry.listing_positions[{S, stale}] = 7;
  {
    q::ListingPageIndex index;
    const ecs::Entity c1 = file(index, 0x1ff01f55, 1), c2 = file(index, 0x1ff01f55, 2),
                      cat = file(index, 0x65518495, 3), c3 = file(index, 0x1ff01f55, 4);
    // The reply covers min(50, 4 - 0) = 4 entries. Channels and the category share one list, so
    // the category filed third gets position 2. Using the list also removes it from the index.
    q::apply_channel_list_reply(index, registry, reply(S, 0, 50, 4));
    EXPECT_EQ(position(c1), 0u);
    EXPECT_EQ(position(c2), 1u);
    EXPECT_EQ(position(cat), 2u);
    EXPECT_EQ(position(c3), 3u);
    EXPECT_FALSE(position(stale));
    EXPECT_TRUE(index.lists.empty());
  }
  // Offset 10, page 5, total 12: the last two filed, nothing cleared.
  {
    q::ListingPageIndex index;
    const ecs::Entity old = file(index, 0x1ff01f55, 20);
    q::apply_channel_list_reply(index, registry, reply(S, 0, 50, 4, 3101));  // failed: takes nothing
    EXPECT_FALSE(position(old));
    const ecs::Entity a = file(index, 0x1ff01f55, 21), b = file(index, 0x1ff01f55, 22);
    // Here min(5, 12 - 10) = 2, so the last two filed get 10 and 11. An offset above 0 continues
    // an earlier page, which is why the positions from the first block must survive.
    q::apply_channel_list_reply(index, registry, reply(S, 10, 5, 12));
    EXPECT_FALSE(position(old)) << "filed before the failed reply, outside the page";
    EXPECT_EQ(position(a), 10u);
    EXPECT_EQ(position(b), 11u);
    EXPECT_EQ(position(entities[0]), 0u) << "kept";
    // A second reply in the same run finds only what came after the first.
    const std::uint64_t changes = registry.change_counter;
    q::apply_channel_list_reply(index, registry, reply(S, 0, 50, 4));
    // The clearing alone counts as one change, even though the reply found nothing to place.
    EXPECT_EQ(registry.change_counter, changes + 1);
    EXPECT_FALSE(position(a)) << "offset 0 cleared the server, and the page was empty";
  }
  // Offset beyond the total: n = 0 but the list is still removed.
  q::ListingPageIndex index;
  q::index_push(index, S, 0x1ff01f55, 1);
  // Asking for no entries still uses up the server's list, so these records cannot be placed by a
  // later reply. A server with no list, like 77 below, gives an empty answer.
  EXPECT_TRUE(q::latest_entries(index, S, 0).empty());
  EXPECT_TRUE(index.lists.empty());
  EXPECT_TRUE(q::latest_entries(index, 77, 3).empty());
}

}  // namespace
