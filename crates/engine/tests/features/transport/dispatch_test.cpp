#include "dispatch_fixture.hpp"

#include <algorithm>
#include <map>

#include "quon_engine/features/common/account.hpp"

namespace quon_engine::features::transport::dispatch::testing {
namespace {

using quon_engine::testing::record_bytes;
using quon_engine::testing::U8At;
namespace rp = ::quon_engine::resources::protocol;

std::string tag_text(std::uint32_t tag) { return "Tag(" + std::to_string(tag) + ")"; }

// The call records' exact lengths and the engine event each one raises.
const std::map<std::uint32_t, std::pair<std::size_t, std::string>> CALL_RECORDS = {
    {0x0d611dde, {30, "ParticipantLeft"}},   {0x1cf45a7e, {22, "ParticipantLeft"}},
    {0x53e69e00, {30, "ParticipantLeft"}},   {0x10616395, {66, "TrackStateChanged"}},
    {0x4996f52f, {42, "TrackStateChanged"}}, {0x6a2032ea, {31, "TrackStateChanged"}},
    {0xa8301f66, {39, "TrackStateChanged"}}, {0x8733b98d, {39, "TrackSubscribed"}},
    {0x995d5c9c, {31, "TrackSubscribed"}},   {0x51e9b8e7, {38, "TrackUnsubscribed"}},
    {0xea6bf41f, {38, "TrackUnsubscribed"}}, {0xf2664723, {30, "TrackUnsubscribed"}},
    {0x41e8e090, {30, "TrackUnpublished"}},  {0x69798fc6, {38, "TrackUnpublished"}},
    {0xa3724955, {38, "TrackUnpublished"}},
};

TEST(RoutingTable, GroupsInOrderWithTheirMembers) {
  using G = routes::Group;
  std::map<G, int> count;
  int reply = 0, state = 0;
  for (std::size_t i = 0; i < routes::TABLE.size(); ++i) {
    const auto& r = routes::TABLE[i];
    ++count[r.group];
    (r.sw == routes::Switch::Reply ? reply : state) += 1;
    if (i > 0) {
      EXPECT_LE(routes::TABLE[i - 1].group, r.group) << "row " << i << " breaks the group order";
    }
    EXPECT_EQ(r.sw == routes::Switch::Reply, r.group <= G::Gif);
  }
  EXPECT_EQ(reply, 130);
  EXPECT_EQ(state, 95);
  const std::map<G, int> want = {
      {G::ReplyDirect, 8},     {G::CallRequests, 13}, {G::AccountRequests, 24}, {G::ConversationRequests, 22},
      {G::Energy, 5},          {G::EnergyReactions, 7}, {G::Commerce, 2},       {G::AccountMedia, 4},
      {G::ServerRequests, 23}, {G::ServerRoleRequests, 20}, {G::Gif, 2},        {G::StateDirect, 1},
      {G::CallRecords, 15},    {G::StateRecords, 27}, {G::ServerPushes, 21},    {G::MessagePushes, 12},
      {G::AccountPushes, 10},  {G::Tail, 9},
  };
  EXPECT_EQ(count, want);
}

// Every row: a record of the length its arm needs has the row's effect; one
// byte less is dropped with the short-record warning.
TEST_F(DispatchTest, EveryTagTakesItsArm) {
  for (const auto& route : routes::TABLE) {
    const std::uint32_t tag = route.tag;
    SCOPED_TRACE(tag_text(tag));
    reset();
    switch (route.arm) {
      case routes::Arm::Event: {
        const std::size_t need = detail::required_length(tag);
        ASSERT_GE(need, 6u);
        dispatch(record_bytes(tag, need + 3));
        EXPECT_EQ(seen().records, (std::vector<std::pair<std::uint32_t, std::size_t>>{{tag, need + 3}}));
        EXPECT_TRUE(warnings().empty());
        if (need <= 6) break;  // shorter still has no tag: Tag(0), unhandled
        reset();
        dispatch(record_bytes(tag, need - 1));
        EXPECT_TRUE(seen().records.empty());
        EXPECT_EQ(warnings(), (std::vector<std::string>{"dispatch_inbound: dropping short record " + tag_text(tag) +
                                                        " (len=" + std::to_string(need - 1) +
                                                        ", need " + std::to_string(need) + ")"}));
        break;
      }
      case routes::Arm::Store: {
        const std::size_t need = std::max<std::size_t>(detail::required_length(tag), 6);
        dispatch(record_bytes(tag, need));
        EXPECT_EQ(registry().entities_of_kind(tag).size(), 1u);
        EXPECT_TRUE(seen().records.empty());
        EXPECT_TRUE(warnings().empty());
        if (detail::required_length(tag) > 6) {
          const std::size_t before = registry().size();
          reset();
          dispatch(record_bytes(tag, need - 1));
          EXPECT_EQ(registry().size(), before);
          EXPECT_EQ(warnings().size(), 1u);
        }
        break;
      }
      case routes::Arm::CallRecord: {
        const auto& [len, name] = CALL_RECORDS.at(tag);
        for (std::size_t l : {len - 1, len + 1}) dispatch(record_bytes(tag, l));
        EXPECT_TRUE(seen().engine.empty());
        dispatch(record_bytes(tag, len));
        EXPECT_EQ(seen().engine, (std::vector<std::string>{name}));
        if (tag == 0x10616395 || tag == 0x4996f52f) {
          reset();
          dispatch(record_bytes(tag, len, {}, {{14, 3}}));  // an echo with status 3
          EXPECT_TRUE(seen().engine.empty());
        }
        EXPECT_TRUE(log_.lines().size() == 0 || warnings().empty());
        break;
      }
      case routes::Arm::Ignore:
        dispatch(record_bytes(tag, 60));
        EXPECT_TRUE(seen().records.empty());
        EXPECT_TRUE(warnings().empty());
        break;
      case routes::Arm::Special:
        break;  // the tests below
    }
  }
}

// The call pushes hand the call feature its identifiers from their own
// offsets: 11 and 22 stand for the two u64, 5 for the flag or byte.
TEST_F(DispatchTest, CallPushesCarryTheirIdentifiers) {
  struct Case {
    std::uint32_t tag;
    std::size_t size, first, second, byte;  // second/byte 0: none
    std::array<std::uint64_t, 3> fields;
  };
  const Case cases[] = {
      {0x1cf45a7e, 22, 6, 14, 0, {11, 22, 0}},   // participant left: call, participant
      {0x53e69e00, 30, 14, 22, 0, {11, 22, 0}},  //
      {0x6a2032ea, 31, 6, 14, 30, {11, 22, 1}},  // track state: call, track, enabled
      {0x4996f52f, 42, 17, 33, 41, {11, 22, 1}}, // our own state echo (participant at 25 skipped)
      {0x8733b98d, 39, 22, 30, 38, {11, 22, 5}}, // subscribed: track, subscriber, notice
      {0xf2664723, 30, 14, 22, 0, {11, 22, 0}},  // unsubscribed
      {0xa3724955, 38, 22, 0, 0, {11, 0, 0}},    // unpublished: track
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tag_text(c.tag));
    reset();
    std::vector<std::pair<std::size_t, std::uint64_t>> u64s{{c.first, 11}};
    if (c.second != 0) u64s.emplace_back(c.second, 22);
    if (c.tag == 0x4996f52f) u64s.emplace_back(25, 99);
    std::vector<U8At> u8s;
    if (c.byte != 0) u8s.push_back({c.byte, static_cast<std::uint8_t>(c.tag == 0x8733b98d ? 5 : 1)});
    dispatch(record_bytes(c.tag, c.size, u64s, u8s));
    EXPECT_EQ(seen().call_fields, (std::vector<std::array<std::uint64_t, 3>>{c.fields}));
  }
}

TEST_F(DispatchTest, UnknownTagsAreLoggedWithTheirHead) {
  dispatch(record_bytes(0x01020304, 40, {{6, 0x1122334455667788}}));
  dispatch({1, 0, 0xab, 0xcd, 0xef});
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "dispatch_inbound: unhandled inbound tag Tag(16909060) (len=40, head=[01, 00, 04, 03, 02, "
                            "01, 88, 77, 66, 55, 44, 33, 22, 11, 00, 00])",
                            "dispatch_inbound: unhandled inbound tag Tag(0) (len=5, head=[01, 00, ab, cd, ef])"}));
}

// The batch that dispatch_inbound hands its records to dispatches each one
// once and in order, whatever their count against its depth, and may be
// used again after finishing. The records: the lowest and the highest event
// tag, an unknown tag and a null buffer in turn, each event record one byte
// longer than the one before so that a repeat or a swap shows.
TEST_F(DispatchTest, ABatchDispatchesEveryRecordOnceInOrder) {
  std::uint32_t low = ~0u, high = 0;
  for (const auto& r : routes::TABLE) {
    if (r.arm != routes::Arm::Event) continue;
    low = std::min(low, r.tag);
    high = std::max(high, r.tag);
  }
  constexpr std::uint32_t UNKNOWN = 0x01020304;
  ASSERT_FALSE(routes::knows(UNKNOWN));
  const auto records_of = [&](std::size_t count) {
    std::vector<common::inbound::AppInbound> out;
    for (std::size_t i = 0; i < count; ++i) {
      switch (i % 4) {
        case 0:
        case 1: {
          const std::uint32_t tag = i % 4 == 0 ? low : high;
          out.push_back({fenk_protocol::entity::primitives::SharedBytes::copy_of(
                             record_bytes(tag, detail::required_length(tag) + i)),
                         tag});
          break;
        }
        case 2:
          out.push_back({fenk_protocol::entity::primitives::SharedBytes::copy_of(record_bytes(UNKNOWN, 14)), UNKNOWN});
          break;
        default: out.push_back({fenk_protocol::entity::primitives::SharedBytes{}, low}); break;
      }
    }
    return out;
  };
  constexpr std::size_t D = DispatchBatch::DEPTH;
  ecs::Commands commands = world_.commands();
  DispatchContext ctx{registry(), pins(), friends(), wallet(), commands};
  DispatchBatch batch(ctx);
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, D - 1, D, D + 1, 2 * D, 3 * D + 5}) {
    SCOPED_TRACE(count);
    reset();
    const auto records = records_of(count);
    for (const auto& r : records) batch.push(r);
    batch.finish();
    world_.flush();
    std::vector<std::pair<std::uint32_t, std::size_t>> want;
    std::size_t unhandled = 0;
    for (const auto& r : records) {
      if (routes::is_event_tag(r.tag) && !r.bytes.null()) {
        want.emplace_back(r.tag, r.bytes.size());
      } else {
        ++unhandled;
      }
    }
    EXPECT_EQ(seen().records, want);
    EXPECT_EQ(warnings().size(), unhandled);
  }
}

// The exact-size records of the reply switch.
TEST_F(DispatchTest, ExactSizeRecords) {
  wallet().identity = wallet::cache::Identity{7, 8};
  struct Case {
    const char* name;
    std::uint32_t tag;
    std::size_t len;
    std::vector<std::pair<std::size_t, std::uint64_t>> u64s;
    std::vector<U8At> u8s;
    bool raised;
  };
  const Case cases[] = {
      {"snapshot", 0x2b7226c6, 86, {{6, 7}, {14, 1}, {22, 1}, {30, 1}}, {}, true},
      {"snapshot too short", 0x2b7226c6, 85, {{6, 7}}, {}, false},
      {"snapshot too long", 0x2b7226c6, 87, {{6, 7}}, {}, false},
      {"coherence", 0x87ef4127, 16, {{6, 7}}, {{14, 0}, {15, 1}}, true},
      {"coherence flag 2", 0x87ef4127, 16, {{6, 7}}, {{14, 2}}, false},
      {"coherence 1, 0 is not applied", 0x87ef4127, 16, {{6, 7}}, {{14, 1}, {15, 0}}, false},
      {"purchase", 0x9a294c0c, 193, {}, {{22, 1}, {23, 1}, {24, 1}}, true},
      {"purchase byte 24 = 2", 0x9a294c0c, 193, {}, {{24, 2}}, false},
      {"purchase 192", 0x9a294c0c, 192, {}, {}, false},
      {"marketplace", 0xcf824bbf, 26, {}, {{22, 1}}, true},
      {"marketplace u64 at 6", 0xcf824bbf, 26, {{6, 1}}, {}, false},
      {"session 110", 0x5540a887, 110, {}, {}, false},
      {"session 112", 0x5540a887, 112, {}, {}, false},
      {"session kind 5", 0x5540a887, 111, {}, {{30, 5}}, false},
      {"session", 0x5540a887, 111, {}, {{30, 4}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    dispatch(record_bytes(c.tag, c.len, c.u64s, c.u8s));
    EXPECT_EQ(seen().records.size(), c.raised ? 1u : 0u);
    EXPECT_TRUE(log_.lines().empty() || warnings().empty());
  }
}

// The seventeenth projection replacement poisons the wallet cache: the
// dispatch removes the ledger entries and raises a coherence loss it builds
// itself, once.
TEST_F(DispatchTest, APoisoningSnapshotRaisesOneCoherenceLoss) {
  wallet().identity = wallet::cache::Identity{7, 8};
  const auto snapshot = [](std::uint8_t projection) {
    return record_bytes(0x2b7226c6, 86, {{6, 7}, {30, 1}}, {{14, projection}});
  };
  for (std::uint8_t p = 1; p <= 17; ++p) dispatch(snapshot(p));
  EXPECT_EQ(seen().records.size(), 17u);
  EXPECT_EQ(wallet().retired_projections.size(), 16u);
  reset();
  dispatch(snapshot(18));
  ASSERT_EQ(seen().records.size(), 1u);
  EXPECT_EQ(seen().records[0], (std::pair<std::uint32_t, std::size_t>{0x87ef4127, 16}));
  EXPECT_TRUE(wallet().poisoned);
  reset();
  dispatch(snapshot(19));
  EXPECT_TRUE(seen().records.empty()) << "poisoned already";
}

TEST_F(DispatchTest, SessionChangesResetTheRegistryForTheNewAccount) {
  dispatch(record_bytes(0x1ff01f55, 22, {{6, 1}, {14, 2}}));
  ASSERT_EQ(registry().size(), 1u);
  // account_id 5 at 6, session_id 9 at 14: the registry is kept under the
  // field at 14, the wallet under (account, session).
  dispatch(record_bytes(0x5540a887, 111, {{6, 5}, {14, 9}}));
  EXPECT_TRUE(registry().empty());
  EXPECT_EQ(registry().reset_markers(), (std::deque<std::uint64_t>{9}));
  EXPECT_EQ(wallet().identity, (wallet::cache::Identity{5, 9}));
  // The same key again changes nothing; signing out resets for 0.
  dispatch(record_bytes(0x5540a887, 111, {{6, 5}, {14, 9}}));
  EXPECT_EQ(registry().reset_markers().size(), 1u);
  dispatch(record_bytes(0x5540a887, 111));
  EXPECT_EQ(registry().reset_markers(), (std::deque<std::uint64_t>{9, 0}));
  EXPECT_FALSE(wallet().identity);
  EXPECT_EQ(seen().records.size(), 3u);
}

TEST_F(DispatchTest, UnsubscribeRejections) {
  const std::pair<std::uint32_t, const char*> kinds[] = {
      {0x33ba40a0, "channel track unsubscribe rejected"},
      {0x5685e582, "conversation track unsubscribe rejected"},
      {0xc50ca09c, "anonymous track unsubscribe rejected"},
  };
  for (auto [tag, text] : kinds) {
    reset();
    dispatch(record_bytes(tag, 65));
    EXPECT_TRUE(log_.lines().empty() || warnings().empty());
    dispatch(record_bytes(tag, 65, {}, {{15, 3}}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{std::string(text) + " error=DuplicateRequestId"}));
    EXPECT_TRUE(seen().records.empty());
  }
}

TEST_F(DispatchTest, ValidatedStateRecords) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* warning;  // nullptr: stored
  };
  const Case cases[] = {
      {"settings of 22 bytes", record_bytes(0xa8a31749, 22, {{6, 4}}), "invalid ServerSettings payload error=InvalidLayout"},
      {"settings byte 22 = 4", record_bytes(0xa8a31749, 23, {{6, 4}}, {{22, 4}}),
       "invalid ServerSettings payload error=InvalidLayout"},
      {"room metadata of 286 bytes", record_bytes(0xd0dcddad, 286), "invalid RoomMetadata payload error=InvalidLayout"},
      {"invite of 61 bytes", record_bytes(0x433f35c6, 61), "invalid ServerInvite payload error=InvalidLayout"},
      {"pin of 45 bytes", record_bytes(0xada0920b, 45), ""},
      {"settings", record_bytes(0xa8a31749, 23, {{6, 4}}, {{22, 3}}), nullptr},
      {"room metadata", record_bytes(0xd0dcddad, 287, {{6, 4}}), nullptr},
      {"invite", record_bytes(0x433f35c6, 62, {{6, 4}}), nullptr},
      {"pin", record_bytes(0xada0920b, 46, {{6, 4}, {14, 5}}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::size_t before = registry().size();
    dispatch(c.bytes);
    const std::uint32_t tag =
        fenk_protocol::entity::primitives::RecordView(fenk_protocol::entity::primitives::SharedBytes::copy_of(c.bytes)).tag();
    if (c.warning == nullptr) {
      EXPECT_TRUE(registry().find(tag, 4)) << "stored under the u64 at 6";
      EXPECT_TRUE(warnings().empty());
    } else {
      EXPECT_EQ(registry().size(), before);
      EXPECT_EQ(warnings(), std::string(c.warning).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.warning});
    }
  }
  EXPECT_EQ(registry().pinned_message_ids(5), (std::unordered_set<std::uint64_t>{4}));
}

TEST_F(DispatchTest, FriendListsAccumulateAndDropStaleEdgesOnTheLastPage) {
  for (std::uint64_t id : {1, 2, 3}) dispatch(record_bytes(0x3c828ea0, 14, {{6, id}}));
  EXPECT_EQ(friends().pending_friends, (std::vector<std::uint64_t>{1, 2, 3}));
  auto reply = [](std::uint64_t offset, std::uint32_t count, std::uint32_t total, std::uint16_t error = 0) {
    auto b = record_bytes(0xa9113763, 49, {{33, offset}});
    for (int i = 0; i < 4; ++i) {
      b[41 + i] = static_cast<std::uint8_t>(count >> (8 * i));
      b[45 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    }
    b[15] = static_cast<std::uint8_t>(error);
    b[16] = static_cast<std::uint8_t>(error >> 8);
    return b;
  };
  dispatch(reply(0, 100, 100));  // friends 1, 2, 3: nothing stale
  EXPECT_EQ(registry().ids_with_tag(0x3c828ea0).size(), 3u);

  // A new listing of 250: the first page names 1 and 2; nothing goes before
  // the page that reaches the total.
  for (std::uint64_t id : {2, 1}) dispatch(record_bytes(0x3c828ea0, 14, {{6, id}}));
  dispatch(reply(0, 100, 250));
  EXPECT_EQ(registry().ids_with_tag(0x3c828ea0).size(), 3u);
  dispatch(reply(200, 50, 250));
  EXPECT_FALSE(registry().find(0x3c828ea0, 3));
  EXPECT_TRUE(registry().find(0x3c828ea0, 1));
  EXPECT_EQ(friends().friends, (std::vector<std::uint64_t>{1, 2}));
  // Each reply raised its event after the list work, failed ones too.
  dispatch(reply(0, 0, 0, 3000));
  EXPECT_EQ(seen().records.size(), 4u);
}

TEST_F(DispatchTest, AFailedIncomingListDropsThePendingEdges) {
  dispatch(record_bytes(0x7f379c22, 14, {{6, 1}}));
  dispatch(record_bytes(0x7f379c22, 14, {{6, 2}}));
  EXPECT_EQ(friends().pending_edges.size(), 2u);
  dispatch(record_bytes(0x4bab938c, 49, {}, {{15, 1}}));
  EXPECT_TRUE(friends().pending_edges.empty());
  dispatch(record_bytes(0x7f379c22, 14, {{6, 5}}));
  dispatch(record_bytes(0x06c1bbed, 49));
  ASSERT_EQ(friends().outgoing.size(), 1u);
  EXPECT_EQ(fenk_protocol::entity::primitives::view::entity_id(friends().outgoing[0]), 5u);
}

TEST_F(DispatchTest, GifResults) {
  auto gif = [](std::uint64_t len128) {
    auto b = record_bytes(0x329b10c9, 1258, {{6 + 64, 2}, {1122 + 128, len128}, {78 + 512, 0}, {598 + 512, 1}});
    b[6] = 'h';
    b[7] = 'i';
    b[1122] = 0xff;  // not UTF-8
    b[598] = 'x';
    b[1118] = 9;
    return b;
  };
  dispatch(gif(1));
  ASSERT_EQ(seen().gifs.size(), 1u);
  EXPECT_EQ(seen().gifs[0].id, "hi");
  EXPECT_EQ(seen().gifs[0].title, "");
  EXPECT_EQ(seen().gifs[0].media_url, "x");
  EXPECT_EQ(seen().gifs[0].rank, 9u);
  dispatch(gif(129));  // longer than its field: malformed
  EXPECT_EQ(seen().gifs.size(), 1u);
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(DispatchTest, PinnedListingRemovesPinsTheServiceNoLongerLists) {
  for (std::uint64_t m : {10, 11}) dispatch(record_bytes(0xada0920b, 46, {{6, m}, {14, 5}}));
  pins().begin(/*request_id=*/9, /*channel=*/5, registry().pinned_message_ids(5));
  dispatch(record_bytes(0xada0920b, 46, {{6, 10}, {14, 5}}));  // still pinned
  dispatch(record_bytes(0x1a03bd6e, 49, {{6, 9}, {41, 5}}));
  EXPECT_EQ(registry().pinned_message_ids(5), (std::unordered_set<std::uint64_t>{10}));
  EXPECT_FALSE(registry().find(0xada0920b, 11));
  EXPECT_EQ(seen().records, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0x1a03bd6e, 49}}));
}

TEST_F(DispatchTest, ManifestsAreStoredForTheSignedInAccountOnly) {
  const auto manifest = record_bytes(0x3358fa57, 18);
  dispatch(manifest);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"received AccountServersManifest without an authenticated account"}));
  using fenk_protocol::entity::account::session::AccountSessionState;
  world_.spawn(common::account::Account{}, AccountSessionState::new_(/*account_id=*/5, /*session_id=*/9));
  reset();
  dispatch(manifest);
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(registry().find(rp::KIND_ACCOUNT_SERVERS_MANIFEST, 9));
  dispatch(record_bytes(0x3358fa57, 17));
  EXPECT_EQ(warnings(), (std::vector<std::string>{"invalid AccountServersManifest payload error=InvalidLayout"}));
}

}  // namespace
}  // namespace quon_engine::features::transport::dispatch::testing

namespace quon_engine::features::transport::dispatch::testing {
namespace {

// Every routed tag at every length from 0 to 8 past what its arm reads (and
// around the call and exact sizes), with random bytes: no crash, no read past
// the bytes under the sanitizers, and the registry holds at most one entity
// per stored record.
TEST_F(DispatchTest, HostileRecordsOfEveryTag) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint8_t>(state);
  };
  std::size_t records = 0;
  for (const auto& route : routes::TABLE) {
    const std::size_t need = std::max<std::size_t>(detail::required_length(route.tag), 200);
    const std::size_t top = std::min<std::size_t>(need + 8, 1300);
    for (std::size_t len = 0; len <= top; len += (len < 130 ? 1 : 37)) {
      auto bytes = record_bytes(route.tag, len);
      for (std::size_t i = 6; i < len; ++i) bytes[i] = next();
      dispatch(std::move(bytes));
      ++records;
    }
  }
  EXPECT_LE(registry().size(), records);
  EXPECT_LE(world_.entity_count(), records + 64);
}

}  // namespace
}  // namespace quon_engine::features::transport::dispatch::testing
