#pragma once
// Servers of the local test service: their members, channels and
// categories, roles and role members, invites, kicks, bans and time-outs,
// and the channels' messages, pins and reactions.
//
// Every request is signed in: its session words (session at 17, account at
// 25) must be the ones its connection authenticated, else
// AccountSessionNotFound and nothing changes. A record too short for its
// type, of another version, or with a text length past its field is
// answered InvalidLayout. A request about a server that does not exist is
// answered ServerNotFound, by an account that is no member
// ServerMemberNotFound, by a member without the right InsufficientPermissions.
// A refused request streams nothing and pushes nothing.
//
// Rights (a u64 mask; a member holds the union of its roles' masks, the
// owner every right):
//   READ 1 << 0             see the server: profile, channels, roles, members
//   MODERATE 1 << 1         kick and ban
//   MANAGE_CHANNELS 1 << 4  channels, categories, the channel order
//   REACT 1 << 6            reactions
//   SEND 1 << 10            channel messages
//   PIN 1 << 13             pins
//   INVITE 1 << 14          create invites
//   MANAGE_ROLES 1 << 28    roles and role members
//   VOICE 1 << 33           (voice rooms)
// The default member role, which every member holds and cannot lose, has the
// mask 0x2003244c1: read, react, send, invite and voice (its other bits mean
// nothing here). Only the owner changes the server's profile.
//
// Records answered (replies are the request's image with the error code at
// 15); the entities a reply carries are streamed to the asking connection
// before it:
//   - AccountServersListRequest: the profile of each server the account is a
//     member of, then its AccountServersManifest (account 6, u32 count 14,
//     entries of kind 0: u8 0, u8 0, u64 server), then the reply.
//   - ServerCreateRequest: a server owned by the account (name 33, text 250 as
//     the default role's text, role name 178), its default role, and with the
//     create flag (105) set a first channel named at 106; streams the profile,
//     the channel, the role and the owner's role membership; pushes
//     ServerCreated (server 6) to the owner's connections; the reply carries
//     the server at 386.
//   - ServerJoinRequest (server 33) and ServerJoinByInviteRequest (invite
//     33): a banned account ServerMemberBlacklisted, a member already
//     ServerMemberAlreadyExists; an unknown invite ServerInviteNotFound, one
//     past its lifetime ServerInviteExpired. The joiner gets the default role;
//     ServerMemberJoined (server 6, account 14) and its role membership go to
//     every connected member, then the profile and the channels to the
//     joiner, then the reply (a join's carries the server at 33).
//   - ServerInviteCreateRequest (INVITE): setting 41 kept, lifetime in
//     seconds 49 (0: no end); streams the ServerInvite record (invite 6,
//     server 14, creator 22, setting 30, end in µs 38 or 0, created in µs 46),
//     pushes ServerInviteCreated (server 6, invite 14) to the members; the
//     reply carries the invite at 57.
//   - ServerProfileGetRequest (READ): the profile; ServerStatsGetRequest
//     (READ): the reply only. ServerProfileUpdateRequest (owner): name 41 and
//     text 113; the profile and ServerProfileUpdated to the members.
//   - ServerChannelListRequest (READ): the categories, then the channels in
//     order from the offset (41), at most the page size (45), then the reply
//     with the channel count at 49.
//   - ServerChannelCreateRequest, ...UpdateRequest, ...DeleteRequest,
//     ServerCategoryCreateRequest, ...UpdateRequest, ...DeleteRequest,
//     ServerChannelManifestUpdateRequest (MANAGE_CHANNELS): a server holds at
//     most 512 channels (ServerMaxChannelsExceeded); an unknown channel
//     ServerChannelNotFound (also for any identifier a manifest names that is
//     not the server's); the created or changed record and the push
//     ServerChannelCreated/Updated/Deleted, ServerCategoryCreated/Updated/
//     Deleted (server 6, entity 14) go to every connected member; creates
//     answer the new identifier (channel 385, category 377).
//   - ServerChannelWatchRequest, ServerChannelUnwatchRequest (READ): an
//     unknown channel ServerChannelNotFound.
//   - ServerRoleListRequest (READ): the roles, then the reply.
//     ServerRoleMembersListRequest (READ; role 41, cursor 49, page size 57 at
//     most 100): the memberships (server 6, account 14, role 22) from the
//     cursor, the reply with the next cursor at 61 (0: the end).
//   - ServerRoleGetRequest (READ; role 41): the role. ServerRoleUpdateRequest
//     (MANAGE_ROLES; role 41): name 49, text 121, mask 257; the record and
//     ServerRoleUpdated to the members. ServerRoleDeleteRequest (MANAGE_ROLES):
//     the default role ServerDefaultRoleCannotBeDeleted; each membership of
//     the role ends with ServerRoleMemberDeleted, then ServerRoleDeleted
//     (server 6, role 14), to the members. An unknown role ServerRoleNotFound.
//   - ServerRoleCreateRequest (MANAGE_ROLES): name 41, text 113, mask 249;
//     ServerRoleMemberCreateRequest, ...DeleteRequest (MANAGE_ROLES; role 41,
//     target 49): an unknown role ServerRoleNotFound, a target that is no
//     member ServerMemberNotFound, the default role
//     ServerDefaultRoleCannotBeUnassigned. The record and ServerRoleCreated,
//     ServerRoleMemberCreated or ServerRoleMemberDeleted (server 6, account
//     14, role 22) go to every connected member.
//   - ServerMemberKickRequest, ServerMemberBanRequest (MODERATE; target 41):
//     the owner cannot be removed (InsufficientPermissions); the target is no
//     longer a member, ServerMemberKicked or ServerMemberBanned (server 6,
//     account 14) goes to the members and the target; a banned account's
//     later joins are refused.
//   - ServerMemberTimeoutRequest (MODERATE; target 41, seconds 49, text 57):
//     the owner cannot be timed out; the target's connections get
//     ServerMemberTimedOut (server 6, account 14, end in µs 30, text 38);
//     0 seconds lifts the time-out (the push's end is now).
//   - Channel messages (channel 41, message 49; an unknown channel
//     ServerChannelNotFound, an unknown message ServerChannelMessageNotFound):
//     ServerChannelMessageCreateRequest (SEND; the arena after byte 643, at
//     most 65,536 bytes, else ServerMessageContentTooLong; a timed-out member
//     ServerMemberTimedOut) appends the message; the message record (id 6 and
//     62, author 14, created ms 22, edited ms 30, server 46, channel 54, the
//     arena from 70) and ServerChannelMessageCreated (server 6, channel 14,
//     message 22) go to the members; the reply carries the message at 49.
//     ...UpdateRequest (SEND, the author only) replaces the arena: the record
//     and ServerChannelMessageUpdated. ...DeleteRequest (the author, or a
//     member with MODERATE): ServerChannelMessageDeleted. ...ListRequest
//     (READ; start i64 49, -1 the newest; count 57, at most 50) streams the
//     page, oldest first, and the reply carries the channel's total at 61.
//   - ServerMessagePinRequest, ...UnpinRequest (PIN): ServerMessagePinCreated
//     (server 6, channel 14, message 22, pinner 30, µs 38) or
//     ServerMessagePinDeleted to the members. ServerPinnedMessageListRequest
//     (READ) streams a ServerMessagePin (message 6, channel 14, pinner 22, µs
//     30) per pinned message.
//   - MessageReactionAddRequest, ...RemoveRequest (REACT; reaction text 57):
//     MessageReactionEvent (channel 6, message 14) to the members.
//     MessageReactionGetRequest (READ) always answers, with the number of
//     reactions at 57 (0 included). MessageEnergyReactionListRequest (READ in
//     the target's server, byte 34) answers with every counter 0.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "quon_test_service/account_registry.hpp"
#include "quon_test_service/call_registry.hpp"

namespace quon_test_service {

struct ServerRegistryOptions {
  // The wall clock in microseconds since 1970 (invite lifetimes). Default:
  // the system clock.
  std::function<std::int64_t()> now_us;
};

class ServerRegistry {
 public:
  static constexpr std::uint64_t READ = 1ull << 0;
  static constexpr std::uint64_t MODERATE = 1ull << 1;
  static constexpr std::uint64_t MANAGE_CHANNELS = 1ull << 4;
  static constexpr std::uint64_t REACT = 1ull << 6;
  static constexpr std::uint64_t SEND = 1ull << 10;
  static constexpr std::uint64_t PIN = 1ull << 13;
  static constexpr std::uint64_t INVITE = 1ull << 14;
  static constexpr std::uint64_t MANAGE_ROLES = 1ull << 28;
  static constexpr std::uint64_t VOICE = 1ull << 33;
  static constexpr std::uint64_t DEFAULT_MEMBER_MASK = 0x2003244c1;
  static constexpr std::size_t MAX_CHANNELS = 512;

  explicit ServerRegistry(AccountRegistry& accounts, ServerRegistryOptions options = {});
  ~ServerRegistry();
  ServerRegistry(const ServerRegistry&) = delete;
  ServerRegistry& operator=(const ServerRegistry&) = delete;

  // The tags on_record answers.
  static std::span<const std::uint32_t> tags();
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);

  // For tests: whether `account` is a member of `server`, and its rights
  // (0 when not a member).
  bool is_member(std::uint64_t server, std::uint64_t account) const;
  std::uint64_t rights(std::uint64_t server, std::uint64_t account) const;

  // Whether a voice-room request of `conn` may be in the room of `channel`
  // in `server`: its session words (17, 25) must be the connection's, the
  // account a member holding VOICE, the channel the server's. The refusing
  // service error code (0: none) and the account.
  VoiceAdmission voice_access(std::uint64_t conn, std::span<const std::uint8_t> record, std::uint64_t server,
                           std::uint64_t channel) const;

 private:
  struct State;
  struct Call;
  std::unique_ptr<State> state_;
};

}  // namespace quon_test_service
