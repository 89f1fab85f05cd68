#pragma once
// The inbound routing table: every tag the dispatcher knows, the switch and
// handler group that recognise it, and the arm that handles it. One row per
// tag (no tag is known to both switches, and a tag belongs to at most one
// group of its switch), kept in the switches' order: the reply switch's
// direct arms, then its ten groups in order, then the state switch's direct
// arms and tail, then its five groups in order. A row marked `direct` runs
// its switch's direct arm first and then its group's arm.
//
// Internal to the transport feature; the tests walk it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quon_engine::features::transport::dispatch::routes {

enum class Switch : std::uint8_t { Reply, State };

enum class Group : std::uint8_t {
  // reply switch
  ReplyDirect,
  CallRequests,
  AccountRequests,
  ConversationRequests,
  Energy,
  EnergyReactions,
  Commerce,
  AccountMedia,
  ServerRequests,
  ServerRoleRequests,
  Gif,
  // state switch
  StateDirect,
  Tail,  // listed with the direct arms; tried after the groups
  CallRecords,
  StateRecords,
  ServerPushes,
  MessagePushes,
  AccountPushes,
};

enum class Arm : std::uint8_t {
  Event,       // trigger the record's own type with the record
  Store,       // store in the protocol registry, no event
  CallRecord,  // exact-length call record -> call engine event
  Special,     // the tag's own handling (dispatch.cpp)
  Ignore,      // dropped without effect and without a log line
};

struct Route {
  std::uint32_t tag;
  Switch sw;
  Group group;
  Arm arm;
  bool direct = false;
};

namespace detail {
using enum Switch;
using enum Group;
using enum Arm;
inline constexpr Route ROWS[] = {
    // ---- reply switch, direct arms
    {0x2b7226c6, Reply, ReplyDirect, Special},  // EnergyBalanceSnapshotUpdated, exactly 86
    {0x33ba40a0, Reply, ReplyDirect, Special},  // ServerChannelCallTrackUnsubscribeRequest
    {0x5540a887, Reply, ReplyDirect, Special},  // AccountSessionState, exactly 111
    {0x5685e582, Reply, ReplyDirect, Special},  // ConversationCallTrackUnsubscribeRequest
    {0x87ef4127, Reply, ReplyDirect, Special},  // EnergyProjectionCoherenceChanged, exactly 16
    {0x9a294c0c, Reply, ReplyDirect, Special},  // PurchaseProjectionChanged, exactly 193
    {0xc50ca09c, Reply, ReplyDirect, Special},  // AnonymousCallTrackUnsubscribeRequest
    {0xcf824bbf, Reply, ReplyDirect, Special},  // MarketplaceProjectionChanged, exactly 26
    // ---- 1. call sessions and call requests
    {0x2e926de6, Reply, CallRequests, Special},  // call key package
    {0x002702e1, Reply, CallRequests, Event},
    {0x05602109, Reply, CallRequests, Event},
    {0xd81bf012, Reply, CallRequests, Event},
    {0x463cce0d, Reply, CallRequests, Event},
    {0xccbddaa7, Reply, CallRequests, Event},
    {0x4c9e632f, Reply, CallRequests, Event},
    {0xccc6afad, Reply, CallRequests, Event},
    {0x107ffed5, Reply, CallRequests, Event},
    {0x9fa8ac4b, Reply, CallRequests, Event},
    {0xa4e4f6dc, Reply, CallRequests, Event},
    {0x873a87c5, Reply, CallRequests, Event},
    {0xd820d4f1, Reply, CallRequests, Event},
    // ---- 2. account, friend and creation requests (friend lists: direct arm first)
    {0xa9113763, Reply, AccountRequests, Event, true},  // FriendListRequest
    {0x4bab938c, Reply, AccountRequests, Event, true},  // FriendIncomingListRequest
    {0x06c1bbed, Reply, AccountRequests, Event, true},  // FriendOutgoingListRequest
    {0xb53177f8, Reply, AccountRequests, Event},
    {0x44327688, Reply, AccountRequests, Event},
    {0xf094e7fe, Reply, AccountRequests, Event},
    {0xd7049e41, Reply, AccountRequests, Event},
    {0x1003cef6, Reply, AccountRequests, Event},
    {0xc13a665b, Reply, AccountRequests, Event},
    {0x21228f45, Reply, AccountRequests, Event},
    {0xc04e1a93, Reply, AccountRequests, Event},
    {0x628f15dc, Reply, AccountRequests, Event},
    {0x60cf7d0a, Reply, AccountRequests, Event},
    {0x384cdccd, Reply, AccountRequests, Event},
    {0x9db90a89, Reply, AccountRequests, Event},
    {0x1e6fe4f9, Reply, AccountRequests, Event},
    {0xb4f463b4, Reply, AccountRequests, Event},
    {0x16360cf7, Reply, AccountRequests, Event},
    {0x92707ea9, Reply, AccountRequests, Event},
    {0x4120f843, Reply, AccountRequests, Event},
    {0x30565781, Reply, AccountRequests, Event},
    {0xaf34c371, Reply, AccountRequests, Event},
    {0x3f366e34, Reply, AccountRequests, Event},
    {0x878e784f, Reply, AccountRequests, Event},
    // ---- 3. conversation, reaction and profile theme requests
    {0x5e8eaf08, Reply, ConversationRequests, Event},
    {0x3a8aee9a, Reply, ConversationRequests, Event},
    {0x61960ca8, Reply, ConversationRequests, Event},
    {0x61982305, Reply, ConversationRequests, Event},
    {0xaddee0c3, Reply, ConversationRequests, Event},
    {0xff1448cd, Reply, ConversationRequests, Event},
    {0x3b3c8697, Reply, ConversationRequests, Event},
    {0x3ab8e838, Reply, ConversationRequests, Event},
    {0x0b77ac31, Reply, ConversationRequests, Event},
    {0xde7dbc4a, Reply, ConversationRequests, Event},
    {0x2a48875f, Reply, ConversationRequests, Event},
    {0xe75d793d, Reply, ConversationRequests, Event},
    {0x0e32c512, Reply, ConversationRequests, Event},
    {0xe10e35f3, Reply, ConversationRequests, Event},
    {0xe60b1f77, Reply, ConversationRequests, Event},  // ConversationMessageUnpinRequest
    {0x3c886a94, Reply, ConversationRequests, Event},
    {0x0a1229d0, Reply, ConversationRequests, Event},
    {0xc6bfd944, Reply, ConversationRequests, Event},
    {0x617ecee2, Reply, ConversationRequests, Event},
    {0x10768aa0, Reply, ConversationRequests, Event},
    {0xa48037fb, Reply, ConversationRequests, Event},
    {0xf0208e13, Reply, ConversationRequests, Event},
    // ---- 4. energy
    {0x192d90cc, Reply, Energy, Store},  // ledger entry
    {0x6a530423, Reply, Energy, Event},
    {0x61af58a4, Reply, Energy, Event},
    {0x9b8dcf86, Reply, Energy, Event},
    {0x19d131ff, Reply, Energy, Event},
    // ---- 5. energy reactions
    {0x7e97050f, Reply, EnergyReactions, Event},
    {0xa47203af, Reply, EnergyReactions, Event},
    {0x807b6863, Reply, EnergyReactions, Event},
    {0x724d69df, Reply, EnergyReactions, Event},
    {0x3356ba3a, Reply, EnergyReactions, Event},
    {0x40c76334, Reply, EnergyReactions, Event},
    {0x5351ecb5, Reply, EnergyReactions, Event},
    // ---- 6. commerce gateways
    {0x87eef05d, Reply, Commerce, Event},
    {0x05412286, Reply, Commerce, Event},
    // ---- 7. account media and server list
    {0x05776385, Reply, AccountMedia, Event},
    {0x0fada2c4, Reply, AccountMedia, Event},
    {0x922c8573, Reply, AccountMedia, Event},
    {0xceac736c, Reply, AccountMedia, Event},
    // ---- 8. server, channel, member, message and pin requests
    {0x1a03bd6e, Reply, ServerRequests, Special},  // ServerPinnedMessageListRequest
    {0xd12a358f, Reply, ServerRequests, Ignore},   // ServerChannelUnwatchRequest
    {0x9ee24bfa, Reply, ServerRequests, Event},
    {0xacbed458, Reply, ServerRequests, Event},
    {0x127be766, Reply, ServerRequests, Event},
    {0xad4a276f, Reply, ServerRequests, Event},
    {0x8302ffb9, Reply, ServerRequests, Event},
    {0xc1cbba8d, Reply, ServerRequests, Event},
    {0x63737776, Reply, ServerRequests, Event},
    {0x850b59ff, Reply, ServerRequests, Event},
    {0x99a3e29d, Reply, ServerRequests, Event},
    {0xd986c81c, Reply, ServerRequests, Event},
    {0xc09baf44, Reply, ServerRequests, Event},
    {0xfd851801, Reply, ServerRequests, Event},
    {0x71db921f, Reply, ServerRequests, Event},
    {0xc66d3673, Reply, ServerRequests, Event},
    {0x7b775ced, Reply, ServerRequests, Event},
    {0x7b2ca4a8, Reply, ServerRequests, Event},
    {0xf2a4a18a, Reply, ServerRequests, Event},
    {0xe9e7195a, Reply, ServerRequests, Event},
    {0x83d6798a, Reply, ServerRequests, Event},
    {0xca0602ac, Reply, ServerRequests, Event},
    {0x855c7214, Reply, ServerRequests, Event},
    // ---- 9. server role, theme and profile requests
    {0x64ee0aa6, Reply, ServerRoleRequests, Event},
    {0x67669302, Reply, ServerRoleRequests, Event},
    {0x2bafd839, Reply, ServerRoleRequests, Event},
    {0xc5ddd6e5, Reply, ServerRoleRequests, Event},
    {0x826d1940, Reply, ServerRoleRequests, Event},
    {0xe707ab5b, Reply, ServerRoleRequests, Event},
    {0x2b2909c8, Reply, ServerRoleRequests, Event},
    {0x3e09e2e2, Reply, ServerRoleRequests, Event},
    {0xf1e2e636, Reply, ServerRoleRequests, Event},
    {0x65567fa7, Reply, ServerRoleRequests, Event},
    {0xd7229aec, Reply, ServerRoleRequests, Event},
    {0xcb2d6be6, Reply, ServerRoleRequests, Event},
    {0x4c5f4e04, Reply, ServerRoleRequests, Event},
    {0x4df97660, Reply, ServerRoleRequests, Event},
    {0x3569e024, Reply, ServerRoleRequests, Event},
    {0x966f6b58, Reply, ServerRoleRequests, Event},
    {0xa8aa01aa, Reply, ServerRoleRequests, Event},
    {0xe7cdb656, Reply, ServerRoleRequests, Event},
    {0xc88b068f, Reply, ServerRoleRequests, Event},
    {0x740c7120, Reply, ServerRoleRequests, Event},
    // ---- 10. GIF search and trending
    {0x4a902ef3, Reply, Gif, Event},
    {0x12970074, Reply, Gif, Event},

    // ---- state switch, direct arms and tail
    {0x3358fa57, State, StateDirect, Special},  // account servers manifest
    {0x4d0680e0, State, Tail, Event},           // AccountProfileGetByUsernameRequest
    {0x7672bf6a, State, Tail, Event},           // AnonymousAccountProfileBatchGetRequest
    {0x0f5b77ba, State, Tail, Ignore},
    {0x12e28a15, State, Tail, Ignore},
    {0x19013175, State, Tail, Ignore},
    {0x4e2a7f83, State, Tail, Ignore},
    {0xa343c32b, State, Tail, Ignore},
    {0xc413e201, State, Tail, Ignore},
    {0xc5651276, State, Tail, Ignore},
    // ---- 1. call records
    {0x0d611dde, State, CallRecords, CallRecord},
    {0x1cf45a7e, State, CallRecords, CallRecord},
    {0x53e69e00, State, CallRecords, CallRecord},
    {0x10616395, State, CallRecords, CallRecord},
    {0x4996f52f, State, CallRecords, CallRecord},
    {0x6a2032ea, State, CallRecords, CallRecord},
    {0xa8301f66, State, CallRecords, CallRecord},
    {0x8733b98d, State, CallRecords, CallRecord},
    {0x995d5c9c, State, CallRecords, CallRecord},
    {0x51e9b8e7, State, CallRecords, CallRecord},
    {0xea6bf41f, State, CallRecords, CallRecord},
    {0xf2664723, State, CallRecords, CallRecord},
    {0x41e8e090, State, CallRecords, CallRecord},
    {0x69798fc6, State, CallRecords, CallRecord},
    {0xa3724955, State, CallRecords, CallRecord},
    // ---- 2. server and account state records (friend edges: direct arm first)
    {0x06854828, State, StateRecords, Store},
    {0x0d34a391, State, StateRecords, Event},
    {0x10df4cd8, State, StateRecords, Store},
    {0x15bfa915, State, StateRecords, Store},
    {0x1ff01f55, State, StateRecords, Store},
    {0x329b10c9, State, StateRecords, Special},  // GIF result
    {0x33172b39, State, StateRecords, Store},
    {0x3bd3ac1f, State, StateRecords, Store},
    {0x3c828ea0, State, StateRecords, Store, true},  // friend edge
    {0x433f35c6, State, StateRecords, Special},      // server invite, validated
    {0x44bea311, State, StateRecords, Store},
    {0x481e4bf6, State, StateRecords, Store},
    {0x555b55ce, State, StateRecords, Store},
    {0x5992746a, State, StateRecords, Store},
    {0x65518495, State, StateRecords, Store},
    {0x69e9d241, State, StateRecords, Store},
    {0x78d42835, State, StateRecords, Store},
    {0x7f379c22, State, StateRecords, Store, true},  // friend request edge
    {0x8207d686, State, StateRecords, Store},
    {0x87bcf82e, State, StateRecords, Store},
    {0x94a909e1, State, StateRecords, Store},
    {0xa8a31749, State, StateRecords, Special},  // server settings, validated
    {0xada0920b, State, StateRecords, Special},  // server message pin, validated
    {0xb2edc9c9, State, StateRecords, Store},
    {0xbfda9909, State, StateRecords, Store},
    {0xc91ee6b2, State, StateRecords, Store},
    {0xd0dcddad, State, StateRecords, Special},  // room metadata, validated
    // ---- 3. server, channel and profile theme pushes
    {0x68e7f540, State, ServerPushes, Event},
    {0x5a2daa9e, State, ServerPushes, Event},
    {0x19865a97, State, ServerPushes, Event},
    {0xffe8d834, State, ServerPushes, Event},
    {0xb5753234, State, ServerPushes, Event},
    {0x3f4fa1a5, State, ServerPushes, Event},
    {0xaa101e6b, State, ServerPushes, Event},
    {0xaef585bf, State, ServerPushes, Event},
    {0x32426f1a, State, ServerPushes, Event},
    {0x2d7983bf, State, ServerPushes, Event},
    {0x5b88f555, State, ServerPushes, Event},
    {0x3230adb9, State, ServerPushes, Event},
    {0x06de120c, State, ServerPushes, Event},
    {0x00612713, State, ServerPushes, Event},
    {0x7bc4d9ba, State, ServerPushes, Event},
    {0xe8d69922, State, ServerPushes, Event},
    {0xb0535a7e, State, ServerPushes, Event},
    {0x676fe358, State, ServerPushes, Event},
    {0x0a243132, State, ServerPushes, Event},
    {0x40376047, State, ServerPushes, Event},
    {0xec37a53a, State, ServerPushes, Event},
    // ---- 4. conversation and channel message pushes
    {0xeb1f6a24, State, MessagePushes, Event},
    {0x667d3779, State, MessagePushes, Event},
    {0x5301dd34, State, MessagePushes, Event},
    {0xd38d177f, State, MessagePushes, Event},
    {0x9ae304f1, State, MessagePushes, Event},
    {0x9b9fa4cf, State, MessagePushes, Event},
    {0xf7495c00, State, MessagePushes, Event},
    {0x34e8a4b9, State, MessagePushes, Event},
    {0x19a76a63, State, MessagePushes, Event},
    {0x3ff22249, State, MessagePushes, Event},
    {0x9ec2655f, State, MessagePushes, Event},
    {0x23ed2217, State, MessagePushes, Event},
    // ---- 5. account and friend pushes
    {0xb09ad96c, State, AccountPushes, Event},
    {0x607b07c5, State, AccountPushes, Event},
    {0x868f3806, State, AccountPushes, Event},
    {0xbff8ec99, State, AccountPushes, Event},
    {0xf2f2d1c3, State, AccountPushes, Event},
    {0xcec6cc07, State, AccountPushes, Event},
    {0x0ab307ce, State, AccountPushes, Event},
    {0x433119fe, State, AccountPushes, Event},
    {0x9fcf230d, State, AccountPushes, Event},
    {0x6eaa3df9, State, AccountPushes, Event},
};
}  // namespace detail

inline constexpr std::span<const Route> TABLE{detail::ROWS};
static_assert(std::size(detail::ROWS) == 225, "the dispatcher knows 225 tags");

static_assert([] {
  for (std::size_t i = 0; i < std::size(detail::ROWS); ++i) {
    for (std::size_t j = i + 1; j < std::size(detail::ROWS); ++j) {
      if (detail::ROWS[i].tag == detail::ROWS[j].tag) return false;
    }
  }
  return true;
}(), "a tag has one row");

// Open-addressed lookup: 512 slots (load below one half), multiplicative
// hash, linear probing; a slot holds the row index + 1 (0 = empty).
namespace detail {
inline constexpr std::size_t SLOT_BITS = 9;
constexpr std::size_t slot_of(std::uint32_t tag) noexcept {
  return static_cast<std::size_t>((tag * 0x9E3779B1u) >> (32 - SLOT_BITS));
}
inline constexpr auto SLOTS = [] {
  std::array<std::uint16_t, std::size_t{1} << SLOT_BITS> out{};
  for (std::size_t i = 0; i < std::size(ROWS); ++i) {
    std::size_t s = slot_of(ROWS[i].tag);
    while (out[s] != 0) s = (s + 1) & (out.size() - 1);
    out[s] = static_cast<std::uint16_t>(i + 1);
  }
  return out;
}();
}  // namespace detail

// The row index of `tag`, or -1. (Compile-time users go through the index:
// comparing element addresses is not a constant expression everywhere.)
constexpr int index_of(std::uint32_t tag) noexcept {
  std::size_t s = detail::slot_of(tag);
  while (detail::SLOTS[s] != 0) {
    const std::size_t row = detail::SLOTS[s] - 1u;
    if (detail::ROWS[row].tag == tag) return static_cast<int>(row);
    s = (s + 1) & (detail::SLOTS.size() - 1);
  }
  return -1;
}
constexpr const Route* find(std::uint32_t tag) noexcept {
  const int i = index_of(tag);
  return i < 0 ? nullptr : &detail::ROWS[i];
}
constexpr bool knows(std::uint32_t tag) noexcept { return index_of(tag) >= 0; }
constexpr bool is_event_tag(std::uint32_t tag) noexcept {
  const int i = index_of(tag);
  return i >= 0 && detail::ROWS[i].arm == Arm::Event;
}

}  // namespace quon_engine::features::transport::dispatch::routes
