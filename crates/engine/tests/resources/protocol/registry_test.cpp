/*
 * Drives ProtocolRegistry with hand-built records and checks that its lookups, kind lists, groups
 * and pinned sets stay in step as records are stored, replaced, moved and removed. A change has
 * two stages: the registry updates its own maps at once, while changes to entities wait in the
 * command queue until the world is flushed. The tests therefore make changes inside run() and look
 * at components and entities afterwards. Keys are mostly read out of the record's bytes, which is
 * why sizes and offsets matter so much in the cases below.
 */
#include "quon_engine/resources/protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/world.hpp"
#include "../../record_builder.hpp"

namespace quon_engine::resources::protocol {
namespace {

using namespace entity;
using testing::record;

// GoogleTest builds a new fixture for each test, so every test starts with an empty world and an
// empty registry.
class RegistryTest : public ::testing::Test {
 protected:
  // Runs `f(registry, commands)` and applies the queued commands.
  template <class F>
  void run(F&& f) {
    ecs::Commands c = world_.commands();
    // The registry is changed here, the world only by the flush that follows. A lookup inside `f`
    // already finds an entity whose component cannot yet be read from the world.
    f(registry_, c);
    world_.flush();
  }
  template <class Stored>
  const Stored* component(std::optional<ecs::Entity> e) {
    // Takes the optional straight from find(), so a key that is not stored reads as a null pointer
    // and not as a dereference of an empty optional.
    return e ? world_.get<Stored>(*e) : nullptr;
  }
  ecs::World world_;
  ProtocolRegistry registry_;
};

// 22 bytes is the shortest record that holds both fields: the server's eight bytes start at 14 and
// end at 22.
RecordView channel(std::uint64_t id, std::uint64_t server) { return record(KIND_SERVER_CHANNEL, 22, {{6, id}, {14, server}}); }
// The container at 54 is the last field needed, hence 62 bytes. Bit 0 of the flags at 38 marks a
// deletion, so the default of 0 is an ordinary message.
RecordView message(std::uint64_t id, std::uint64_t container, std::uint64_t flags = 0) {
  return record(KIND_MESSAGE, 62, {{6, id}, {38, flags}, {54, container}});
}
// The message identifier at 6 is the key, and the channel at 14 only says which pinned set it
// belongs to. Storing the same message with another channel is therefore a move, not a second pin.
RecordView pin(std::uint64_t message_id, std::uint64_t channel_id) {
  return record(KIND_SERVER_PINNED_MESSAGE, 46, {{6, message_id}, {14, channel_id}});
}

TEST_F(RegistryTest, SameKeyReplacesOnTheSameEntity) {
  run([](auto& r, auto& c) {
    EXPECT_TRUE(r.template store<StoredServerChannel>(c, channel(5, 1)));
    EXPECT_TRUE(r.template store<StoredServerChannel>(c, record(KIND_SERVER_CHANNEL, 30, {{6, 5}, {14, 1}})));
  });
  const auto e = registry_.find(KIND_SERVER_CHANNEL, 5);
  ASSERT_TRUE(e);
  ASSERT_NE(component<StoredServerChannel>(e), nullptr);
  // The two records share identifier and server and differ only in length, so 30 shows that the
  // later one replaced the first.
  EXPECT_EQ(component<StoredServerChannel>(e)->record.size(), 30u);
  // Replacing must not list the entity a second time, neither under its kind nor under its server.
  EXPECT_EQ(registry_.entities_of_kind(KIND_SERVER_CHANNEL), (std::vector<ecs::Entity>{*e}));
  EXPECT_EQ(registry_.channels_of(1), (std::vector<ecs::Entity>{*e}));
}

// A list of lookups at once answers as a find of each, in order: lists
// shorter and longer than the run-ahead, an empty registry, identifiers
// stored under another kind only, repeats, and keys whose probes collide.
TEST_F(RegistryTest, FindAllAnswersAsAFindOfEach) {
  // Holds 7, 14 and so on up to 700, then 7 again and 5000, which is no multiple of 7 and is never
  // stored: 102 identifiers in all.
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= 100; ++id) ids.push_back(id * 7);
  ids.push_back(7);
  ids.push_back(5000);
  const auto check = [&](std::size_t n) {
    SCOPED_TRACE(n);
    const std::span<const std::uint64_t> asked(ids.data(), n);
    // Filled with a placeholder instead of nullopt, so a slot that find_all forgets to write fails
    // the comparison even where the right answer is "not found".
    std::vector<std::optional<ecs::Entity>> out(n, ecs::Entity::PLACEHOLDER);
    registry_.find_all(KIND_MESSAGE, asked, out);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], registry_.find(KIND_MESSAGE, asked[i])) << "id " << asked[i];
  };
  check(5);  // nothing stored at all
  run([](auto& r, auto& c) {
    // Every third identifier is a message, the others channels: a channel
    // must not answer for a message.
    for (std::uint64_t id = 1; id <= 300; ++id) {
      if (id % 3 == 0) r.template store<StoredMessage>(c, message(id * 7, 1));
      else r.template store<StoredServerChannel>(c, channel(id * 7, 1));
    }
  });
  // The sizes take growing prefixes of the list. Only 102 reaches the repeated 7 and the missing
  // 5000, and 0 asks for nothing.
  for (std::size_t n : {0u, 1u, 7u, 8u, 17u, 102u}) check(n);
  // Makes sure that the loop compared some real hits: 21 is 3 * 7, so it is a message. If no
  // message had been stored, both sides would have agreed on "not found" throughout.
  EXPECT_TRUE(registry_.find(KIND_MESSAGE, 21));
}

// Message 1 starts in container 100 and is stored again with 200. It must leave the old group,
// which then counts as empty, and join the end of the new one behind message 2.
TEST_F(RegistryTest, ContainerChangeMovesTheMessageBetweenGroups) {
  run([](auto& r, auto& c) {
    r.template store<StoredMessage>(c, message(1, 100));
    r.template store<StoredMessage>(c, message(2, 200));
    r.template store<StoredMessage>(c, message(1, 200));
  });
  const auto m1 = *registry_.find(KIND_MESSAGE, 1), m2 = *registry_.find(KIND_MESSAGE, 2);
  EXPECT_TRUE(registry_.group(Group::MessagesByContainer, 100).empty());
  EXPECT_EQ(registry_.group(Group::MessagesByContainer, 200), (std::vector<ecs::Entity>{m2, m1}));
}

TEST_F(RegistryTest, DeletionBitRemovesAStoredMessageOnly) {
  run([](auto& r, auto& c) { r.template store<StoredMessage>(c, message(1, 100)); });
  // The entity is noted before the deletion, since afterwards the registry can no longer name it
  // and the world check below needs it.
  const auto e = *registry_.find(KIND_MESSAGE, 1);
  run([](auto& r, auto& c) {
    // The result says that the record was accepted, not that something is now stored. 0x3 carries
    // another bit besides bit 0, so the deletion bit has to be tested by mask and not by equality.
    EXPECT_TRUE(r.template store<StoredMessage>(c, message(1, 100, 0x3)));
    EXPECT_TRUE(r.template store<StoredMessage>(c, message(9, 100, 0x1)));  // unknown: nothing happens
  });
  EXPECT_FALSE(registry_.find(KIND_MESSAGE, 1));
  EXPECT_FALSE(registry_.find(KIND_MESSAGE, 9));
  EXPECT_FALSE(world_.contains(e));
  EXPECT_TRUE(registry_.group(Group::MessagesByContainer, 100).empty());
  EXPECT_TRUE(registry_.empty());
}

// Removal does not keep order: taking 2 out of {1, 2, 3, 4} puts 4 in its place and gives {1, 4,
// 3}. The kind list and the server's list each track their own positions, and both must be
// corrected for the entity that moved.
TEST_F(RegistryTest, SwapRemoveMovesTheLastEntityIntoThePlace) {
  run([](auto& r, auto& c) {
    for (std::uint64_t id : {1, 2, 3, 4}) r.template store<StoredServerChannel>(c, channel(id, 7));
  });
  const auto e = [&](std::uint64_t id) { return *registry_.find(KIND_SERVER_CHANNEL, id); };
  run([](auto& r, auto& c) { r.remove_server_channel(c, 2); });
  EXPECT_EQ(registry_.channels_of(7), (std::vector<ecs::Entity>{e(1), e(4), e(3)}));
  EXPECT_EQ(registry_.entities_of_kind(KIND_SERVER_CHANNEL), (std::vector<ecs::Entity>{e(1), e(4), e(3)}));
  run([](auto& r, auto& c) {
    // The list is {1, 4, 3} at this point, so 3 is at its end. Removing 1 then moves 4 to the
    // front, and removing 4 empties the list.
    r.remove_server_channel(c, 3);  // the last one: nothing moves
    r.remove_server_channel(c, 1);
    r.remove_server_channel(c, 4);
  });
  EXPECT_TRUE(registry_.entities_of_kind(KIND_SERVER_CHANNEL).empty());
  EXPECT_TRUE(registry_.channels_of(7).empty());
}

TEST_F(RegistryTest, PinnedMessagesFollowTheirChannel) {
  run([](auto& r, auto& c) {
    r.template store<StoredServerPinnedMessage>(c, pin(10, 1));
    r.template store<StoredServerPinnedMessage>(c, pin(11, 1));
    r.template store<StoredServerPinnedMessage>(c, pin(10, 2));
  });
  // Message 10 was stored again with channel 2, so it must be gone from channel 1's set, leaving
  // 11 alone there.
  EXPECT_EQ(registry_.pinned_message_ids(1), (std::unordered_set<std::uint64_t>{11}));
  EXPECT_EQ(registry_.pinned_message_ids(2), (std::unordered_set<std::uint64_t>{10}));
  EXPECT_TRUE(registry_.pinned_message_ids(3).empty());

  // Removal cleans the pinned maps even when no entity is stored.
  run([](auto& r, auto& c) {
    // This call takes no command queue and drops the registry's entry first, so the next one finds
    // no entity for message 11 and still has to clear the pinned set.
    r.remove(KIND_SERVER_PINNED_MESSAGE, 11);
    r.remove_server_pinned_message(c, 11);
  });
  EXPECT_TRUE(registry_.pinned_message_ids(1).empty());
}

// A key is made of a shape, a tag and up to three numbers. Without the shape, a two-part key with
// an unused second part could be mistaken for a single identifier.
TEST_F(RegistryTest, ShapeDistinguishesKeys) {
  run([](auto& r, auto& c) {
    r.template store<StoredConversationMember>(c, record(0x33172b39, 22, {{6, 5}, {14, 6}}));
    r.template store<StoredMessageReadReceipt>(c, record(0xc91ee6b2, 22, {{6, 5}, {14, 6}}));
    r.template store<StoredAccountProfile>(c, record(0x33172b39, 14, {{6, 5}}));  // same tag and a, shape 0
  });
  EXPECT_TRUE(registry_.get(RegistryKey{1, 0x33172b39, 5, 6, 0}));
  EXPECT_TRUE(registry_.get(RegistryKey{1, 0xc91ee6b2, 5, 6, 0}));
  // The read receipt is held under shape 1 with 5 as its first part; asking with shape 0 must not
  // find it.
  EXPECT_FALSE(registry_.get(RegistryKey{0, 0xc91ee6b2, 5, 0, 0}));
  // A conversation member is held under this tag, but a two-part key has no single identifier to
  // list.
  EXPECT_EQ(registry_.ids_with_tag(0x33172b39), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(registry_.group(Group::MembersByConversation, 5).size(), 1u);
}

TEST_F(RegistryTest, RoleMembersAreKeyedByRoleServerAccount) {
  run([](auto& r, auto& c) { r.template store<StoredServerRoleMember>(c, record(0x555b55ce, 30, {{6, 1}, {14, 2}, {22, 3}})); });
  // The parts are not in record order: the key takes the fields at 14, 22 and 6, giving 2, 3 and
  // 1. The group uses the field at 22, and the removal below takes its arguments in the key's
  // order.
  ASSERT_TRUE(registry_.get(RegistryKey{2, 0x555b55ce, 2, 3, 1}));
  EXPECT_EQ(registry_.group(Group::RoleMembersByRole, 3).size(), 1u);
  run([](auto& r, auto& c) { r.remove_server_role_member(c, 2, 3, 1); });
  EXPECT_TRUE(registry_.empty());
  EXPECT_TRUE(registry_.group(Group::RoleMembersByRole, 3).empty());
}

// The message, channel, role member and ledger records are each one byte short of the end of their
// last needed field: 61 of 62, 21 of 22, 29 of 30 and 93 of 94. A length check that is off by one
// would let them through.
TEST_F(RegistryTest, ShortRecordsAreRefusedWithoutReading) {
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas in the table can convert to because they capture
    // nothing. It lets one loop call store with a different type for each case.
    bool (*store)(ProtocolRegistry&, ecs::Commands&, RecordView);
    RecordView rec;
  };
  const Case cases[] = {
      {"message without its container", [](auto& r, auto& c, RecordView v) { return r.template store<StoredMessage>(c, std::move(v)); },
       record(KIND_MESSAGE, 61, {{6, 1}})},
      {"ledger entry without its identifier at 86",
       [](auto& r, auto& c, RecordView v) { return r.template store<StoredLedgerEntry>(c, std::move(v)); },
       record(KIND_LEDGER_ENTRY, 93)},
      {"role member without its account", [](auto& r, auto& c, RecordView v) { return r.template store<StoredServerRoleMember>(c, std::move(v)); },
       record(0x555b55ce, 29)},
      {"channel without its server", [](auto& r, auto& c, RecordView v) { return r.template store<StoredServerChannel>(c, std::move(v)); },
       record(KIND_SERVER_CHANNEL, 21)},
      {"empty record", [](auto& r, auto& c, RecordView v) { return r.template store<StoredAccountProfile>(c, std::move(v)); },
       record(KIND_ACCOUNT_PROFILE, 0)},
  };
  for (const Case& k : cases) {
    run([&](auto& r, auto& c) { EXPECT_FALSE(k.store(r, c, k.rec)) << k.name; });
  }
  // A refusal must leave nothing behind, not even a key without an entity.
  EXPECT_TRUE(registry_.empty());
  // A server folder too short for its identifier is stored under 0.
  run([](auto& r, auto& c) { EXPECT_TRUE(r.template store<StoredAccountServerFolder>(c, record(0x87bcf82e, 13))); });
  EXPECT_TRUE(registry_.find(0x87bcf82e, 0));
}

TEST_F(RegistryTest, UpsertTakesOnlyBlobTags) {
  // The identifier 4 comes from the argument, not from the record: the two bytes given here could
  // not hold one. The tag chooses the component type.
  run([](auto& r, auto& c) { r.upsert(c, 0x264c5a6a, 4, SharedBytes::copy_of(std::vector<std::uint8_t>{1, 2})); });
  EXPECT_NE(component<StoredMessageAttachment>(registry_.find(0x264c5a6a, 4)), nullptr);
  // A tag that is not accepted stops with a panic that names it in decimal; here the tag is
  // KIND_MESSAGE, whose records go through store instead.
  QUON_EXPECT_PANIC(
      {
        ecs::Commands c = world_.commands();
        registry_.upsert(c, KIND_MESSAGE, 1, SharedBytes{});
      },
      "Tag(1776931393) is not a protocol blob tag");
}

// Each account reset empties the registry and queues a marker, and markers are taken in the order
// they were queued.
TEST_F(RegistryTest, ResetMarkersAndClear) {
  run([](auto& r, auto& c) {
    r.template store<StoredServerChannel>(c, channel(1, 7));
    r.reset_for_account(c, 0xA);
    r.reset_for_account(c, 0xB);
  });
  EXPECT_TRUE(registry_.empty());
  // 0xA is still at the front, so 0xB is refused and stays queued. Once 0xA is taken, only 0xB is
  // left.
  EXPECT_FALSE(registry_.take_reset_marker(0xB));
  EXPECT_TRUE(registry_.take_reset_marker(0xA));
  EXPECT_EQ(registry_.reset_markers(), (std::deque<std::uint64_t>{0xB}));
  // clear keeps the markers; a key stored before gets a new entity.
  std::optional<ecs::Entity> before;
  run([&](auto& r, auto& c) {
    r.template store<StoredServerChannel>(c, channel(1, 7));
    // Read before the flush, while the registry still knows the first entity. After clear, the
    // same key must be given a new entity, and the flush must remove this one.
    before = r.find(KIND_SERVER_CHANNEL, 1);
    r.clear(c);
    r.template store<StoredServerChannel>(c, channel(1, 7));
  });
  EXPECT_EQ(registry_.reset_markers().size(), 1u);
  ASSERT_TRUE(registry_.find(KIND_SERVER_CHANNEL, 1));
  EXPECT_NE(*registry_.find(KIND_SERVER_CHANNEL, 1), *before);
  EXPECT_FALSE(world_.contains(*before));
  EXPECT_FALSE(registry_.take_reset_marker(0xC));
}

// Three entries matter because removal moves the last one into the gap. A loop that steps through
// the shrinking list would take 1, then 2 out of {3, 2}, and leave 3 behind.
TEST_F(RegistryTest, RemoveAllOfKindTakesEveryLedgerEntry) {
  run([](auto& r, auto& c) {
    for (std::uint64_t id : {1, 2, 3}) r.template store<StoredLedgerEntry>(c, record(KIND_LEDGER_ENTRY, 94, {{86, id}}));
    r.template store<StoredServerChannel>(c, channel(1, 7));
  });
  run([](auto& r, auto& c) { r.remove_all_of_kind(c, KIND_LEDGER_ENTRY); });
  EXPECT_TRUE(registry_.entities_of_kind(KIND_LEDGER_ENTRY).empty());
  EXPECT_EQ(registry_.size(), 1u);
}

}  // namespace
}  // namespace quon_engine::resources::protocol
