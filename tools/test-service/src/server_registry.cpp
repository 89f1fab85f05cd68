/*
 * Answers the server, channel, role, member and message requests of the test service from state
 * held in memory. on_record finds the request's row in SHAPES by its tag, checks layout and then
 * identity, and hands a Call to dispatch, which runs one handler. A handler checks rights, changes
 * State, and appends to one output list: records for the asking connection, pushes for the
 * members' connections, and the reply after them. Nothing is sent here; the caller receives the
 * list. Server keeps membership in two places, members and held, which must change together. The
 * const queries at the end let other code ask about membership, rights and voice access.
 */
#include "quon_test_service/server_registry.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/log.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/error.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {

namespace {
QUON_LOG_TARGET("quon_test_service::servers")
}  // namespace

namespace {

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;

using ServersList = ev::account::server::list::AccountServersListRequest;
using Create = ev::server::create::ServerCreateRequest;
using Join = ev::server::join::ServerJoinRequest;
using JoinByInvite = ev::server::join_by_invite::ServerJoinByInviteRequest;
using InviteCreate = ev::server::invite::create::ServerInviteCreateRequest;
using ProfileGet = ev::server::profile::get::ServerProfileGetRequest;
using ProfileUpdate = ev::server::profile::update::ServerProfileUpdateRequest;
using StatsGet = ev::server::stats::get::ServerStatsGetRequest;
using ChannelList = ev::server::channel::list::ServerChannelListRequest;
using ChannelCreate = ev::server::channel::create::ServerChannelCreateRequest;
using ChannelUpdate = ev::server::channel::update::ServerChannelUpdateRequest;
using ChannelDelete = ev::server::channel::delete_::ServerChannelDeleteRequest;
using ChannelWatch = ev::server::channel::watch::request::ServerChannelWatchRequest;
using ChannelUnwatch = ev::server::channel::unwatch::ServerChannelUnwatchRequest;
using Manifest = ev::server::channel::manifest::update::ServerChannelManifestUpdateRequest;
using CategoryCreate = ev::server::category::create::ServerCategoryCreateRequest;
using CategoryUpdate = ev::server::category::update::ServerCategoryUpdateRequest;
using CategoryDelete = ev::server::category::delete_::ServerCategoryDeleteRequest;
using RoleList = ev::server::role::list::ServerRoleListRequest;
using RoleCreate = ev::server::role::create::ServerRoleCreateRequest;
using RoleUpdate = ev::server::role::update::ServerRoleUpdateRequest;
using RoleDelete = ev::server::role::delete_::ServerRoleDeleteRequest;
using RoleGet = ev::server::role::get::ServerRoleGetRequest;
using RoleMembersList = ev::server::role::member::list::ServerRoleMembersListRequest;
using RoleMemberCreate = ev::server::role::member::create::ServerRoleMemberCreateRequest;
using RoleMemberDelete = ev::server::role::member::delete_::ServerRoleMemberDeleteRequest;
using Kick = ev::server::member::kick::ServerMemberKickRequest;
using Ban = ev::server::member::ban::ServerMemberBanRequest;
using Timeout = ev::server::member::timeout::ServerMemberTimeoutRequest;
using MessageCreate = ev::messaging::create::ServerChannelMessageCreateRequest;
using MessageUpdate = ev::messaging::update::ServerChannelMessageUpdateRequest;
using MessageDelete = ev::messaging::delete_::ServerChannelMessageDeleteRequest;
using MessageList = ev::messaging::get::ServerChannelMessageListRequest;
using Pin = ev::server::message::pin::create::ServerMessagePinRequest;
using Unpin = ev::server::message::pin::delete_::ServerMessageUnpinRequest;
using PinList = ev::server::message::pin::list::ServerPinnedMessageListRequest;
using ReactionAdd = ev::server::message::reaction::add::MessageReactionAddRequest;
using ReactionRemove = ev::server::message::reaction::remove::MessageReactionRemoveRequest;
using ReactionGet = ev::server::message::reaction::get::MessageReactionGetRequest;
using EnergyReactionList = fenk_protocol::entity::messaging::message::energy_reaction::MessageEnergyReactionListRequest;

// Entity records.
constexpr std::size_t PROFILE_SIZE = 270;
constexpr std::uint32_t CHANNEL_TAG = 0x1ff01f55;
// channel_record fills this size as id 6, server 14, name 22 to 93, detail 94 to 357 and flags 374
// to 381; bytes 358 to 373 stay zero. Moving a field means checking this sum again.
constexpr std::size_t CHANNEL_SIZE = 382;
constexpr std::uint32_t CATEGORY_TAG = 0x65518495;
constexpr std::size_t CATEGORY_SIZE = 358;
constexpr std::uint32_t ROLE_TAG = 0x78d42835;
// The last field of role_record is the mask at 262, which ends at 270. The detail ends at 230, so
// bytes 230 to 261 stay zero.
constexpr std::size_t ROLE_SIZE = 270;
constexpr std::uint32_t ROLE_MEMBER_TAG = 0x555b55ce;
constexpr std::size_t ROLE_MEMBER_SIZE = 30;
constexpr std::uint32_t INVITE_TAG = 0x433f35c6;
// invite_create writes its last field at 46, so bytes 54 to 61 stay zero.
constexpr std::size_t INVITE_SIZE = 62;
constexpr std::uint32_t MANIFEST_TAG = 0x3358fa57;

// Pushes: server at 6, the entity at 14 (role memberships: account 14,
// role 22).
constexpr std::uint32_t SERVER_CREATED = 0x2d7983bf;
constexpr std::uint32_t PROFILE_UPDATED = 0x06de120c;
constexpr std::uint32_t MEMBER_JOINED = 0x3230adb9;
constexpr std::uint32_t MEMBER_KICKED = 0xf2a4a18a;
constexpr std::uint32_t MEMBER_BANNED = 0x7b775ced;
constexpr std::uint32_t MEMBER_TIMED_OUT = 0xe9e7195a;
constexpr std::size_t TIMED_OUT_SIZE = 110;
constexpr std::uint32_t CHANNEL_CREATED = 0xaa101e6b;
constexpr std::uint32_t CHANNEL_UPDATED = 0x32426f1a;
constexpr std::uint32_t CHANNEL_DELETED = 0xaef585bf;
constexpr std::uint32_t CATEGORY_CREATED = 0xffe8d834;
constexpr std::uint32_t CATEGORY_UPDATED = 0x3f4fa1a5;
constexpr std::uint32_t CATEGORY_DELETED = 0xb5753234;
constexpr std::uint32_t ROLE_CREATED = 0x00612713;
constexpr std::uint32_t ROLE_UPDATED = 0x676fe358;
constexpr std::uint32_t ROLE_DELETED = 0x7bc4d9ba;
constexpr std::uint32_t ROLE_MEMBER_CREATED = 0xe8d69922;
constexpr std::uint32_t ROLE_MEMBER_DELETED = 0xb0535a7e;
constexpr std::uint32_t INVITE_CREATED = 0x5b88f555;

// Channel messages, pins and reactions.
constexpr std::uint32_t MESSAGE_TAG = 0x69e9d241;
// The message body starts here, right behind the second copy of the identifier (62 + 8 = 70).
constexpr std::size_t MESSAGE_HEAD = 70;
constexpr std::uint32_t PIN_TAG = 0xada0920b;
constexpr std::size_t PIN_SIZE = 46;
constexpr std::uint32_t MESSAGE_CREATED = 0x34e8a4b9;
constexpr std::uint32_t MESSAGE_UPDATED = 0x19a76a63;
constexpr std::uint32_t MESSAGE_DELETED = 0x19865a97;
constexpr std::uint32_t PIN_CREATED = 0x3ff22249;
constexpr std::uint32_t PIN_DELETED = 0x9ec2655f;
constexpr std::uint32_t REACTION_EVENT = 0x23ed2217;
constexpr std::size_t MESSAGE_PUSH_SIZE = 30;
constexpr std::size_t PIN_PUSH_SIZE = 46;
constexpr std::size_t REACTION_EVENT_SIZE = 22;
// Offset of the body in both the create and the update request; it runs from here to the end of
// the request, so its length is the request's size minus 643.
constexpr std::size_t MESSAGE_BODY_AT = 643;
constexpr std::size_t MESSAGE_BODY_MAX = 65'536;
constexpr std::uint32_t MESSAGE_PAGE_MAX = 50;
constexpr std::size_t PUSH_SIZE = 22;
constexpr std::size_t ROLE_MEMBER_PUSH_SIZE = 30;

constexpr std::uint32_t ROLE_MEMBERS_PAGE_MAX = 100;
// All 64 bits set. As a held mask it passes any check; as a required right it demands all the
// bits, so a member other than the owner passes only if its roles' masks together set every one.
constexpr std::uint64_t EVERY_RIGHT = ~0ull;

// One accepted request type. The size is both the least length a request may have and the exact
// length of its reply, so every offset a handler writes into the reply must lie below it.
struct Shape {
  std::uint32_t tag;
  std::size_t size;
  const char* name;
  // Null when length and version are the only layout checks made for this type; otherwise
  // on_record calls it after those have passed.
  bool (*accepts)(std::span<const std::uint8_t>);
};
template <class R>
bool reader_accepts(std::span<const std::uint8_t> b) {
  // Runs the type's own parser just for its verdict; the parsed value is dropped and the handlers
  // read the raw bytes by offset.
  return R::parse(b).ok();
}
template <class R>
constexpr Shape shape(const char* name, bool texts = false) {
  // Takes tag and size from the record type, so that a row cannot disagree with the type it stands
  // for. Passing true for `texts` adds the type's parser to the checks.
  return Shape{R::TAG, R::SIZE, name, texts ? &reader_accepts<R> : nullptr};
}
// A new request type needs a row here and a case in Call::dispatch. Without the row on_record
// returns nothing for its tag; with the row but no case the request passes the checks and still
// gets no reply.
constexpr Shape SHAPES[] = {
    shape<ServersList>("servers list"),
    shape<Create>("server create", true),
    shape<Join>("server join"),
    shape<JoinByInvite>("server join by invite"),
    shape<InviteCreate>("invite create"),
    shape<ProfileGet>("profile get"),
    shape<ProfileUpdate>("profile update", true),
    shape<StatsGet>("stats get"),
    shape<ChannelList>("channel list"),
    shape<ChannelCreate>("channel create", true),
    shape<ChannelUpdate>("channel update", true),
    shape<ChannelDelete>("channel delete"),
    shape<ChannelWatch>("channel watch"),
    shape<ChannelUnwatch>("channel unwatch"),
    shape<Manifest>("channel order"),
    shape<CategoryCreate>("category create", true),
    shape<CategoryUpdate>("category update", true),
    shape<CategoryDelete>("category delete"),
    shape<RoleList>("role list"),
    shape<RoleCreate>("role create", true),
    shape<RoleUpdate>("role update", true),
    shape<RoleDelete>("role delete", true),
    shape<RoleGet>("role get"),
    shape<RoleMembersList>("role members list"),
    shape<RoleMemberCreate>("role member create", true),
    shape<RoleMemberDelete>("role member delete", true),
    shape<Kick>("member kick", true),
    shape<Ban>("member ban", true),
    shape<Timeout>("member timeout", true),
    shape<MessageCreate>("message create"),
    shape<MessageUpdate>("message update"),
    shape<MessageDelete>("message delete"),
    shape<MessageList>("message list"),
    shape<Pin>("message pin"),
    shape<Unpin>("message unpin"),
    shape<PinList>("pinned message list"),
    shape<ReactionAdd>("reaction add", true),
    shape<ReactionRemove>("reaction remove", true),
    shape<ReactionGet>("reaction get"),
    shape<EnergyReactionList>("energy reaction list"),
};
// Built from the rows at compile time, so the published tag list follows the table.
constexpr auto TAGS = record_bytes::tags_of(SHAPES);

using record_bytes::load_u64;
using record_bytes::load_u32;
using record_bytes::store_u64;
using record_bytes::store_u32;
using record_bytes::record;

// A fixed string's image as the request holds it: N bytes and the length.
template <std::size_t N>
using Text = std::array<std::uint8_t, N + 8>;
// Copies N + 8 bytes without looking at them, so the caller must know that the request reaches at
// + N + 8. For example, a Text<64> at 41 covers bytes 41 to 112, and the next field starts at 113.
template <std::size_t N>
Text<N> text_at(std::span<const std::uint8_t> b, std::size_t at) {
  Text<N> out{};
  std::memcpy(out.data(), b.data() + at, N + 8);
  return out;
}
template <std::size_t N>
Text<N> text_of(std::string_view s) {
  Text<N> out{};
  prim::string::FixedString<N>::try_from_str(s.substr(0, N))->write_to(out.data());  // cut at N bytes
  return out;
}
// Writes the whole image, length included, with no bounds check: the record must already hold at +
// M bytes.
template <std::size_t M>
void put(Bytes& b, std::size_t at, const std::array<std::uint8_t, M>& t) {
  std::memcpy(b.data() + at, t.data(), t.size());
}

// The default clock, in microseconds since the system clock's epoch. Being the wall clock, it can
// jump when the system time is set, and end times compared with it move accordingly.
std::int64_t system_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// All that the registry remembers, plus the builders that turn it into records. Several of the
// inner structs are filled by position with braces in the handlers, so reordering their fields
// changes which value lands where, possibly without a compile error.
struct ServerRegistry::State {
  struct Message {
    std::uint64_t id = 0;
    std::uint64_t author = 0;
    std::int64_t created_ms = 0;
    // Stays 0 until message_update sets it.
    std::int64_t edited_ms = 0;
    // The body bytes just as the request carried them; they are stored and sent back without being
    // interpreted.
    Bytes arena;
    std::pair<std::uint64_t, std::int64_t> pinned{};  // by, at in µs; by 0: not pinned
    // From reaction key to the accounts that gave it. Keys compare as all 40 bytes, length and
    // padding included, so two images that differ in any byte are two reactions. An entry is
    // dropped with its last account, so no set here is empty.
    std::map<Text<32>, std::set<std::uint64_t>> reactions;
  };
  struct Channel {
    std::uint64_t id = 0;
    Text<64> name{};
    Text<256> detail{};
    std::uint64_t flags = 0;
    std::vector<Message> messages;  // position 0 is the oldest

    // Returns a pointer into the vector, or null for an unknown identifier. Adding or erasing
    // messages can invalidate it; that is why message_delete copies the identifier before it
    // erases.
    Message* message(std::uint64_t m) {
      auto it = std::find_if(messages.begin(), messages.end(), [&](const Message& x) { return x.id == m; });
      return it == messages.end() ? nullptr : &*it;
    }
  };
  struct Category {
    std::uint64_t id = 0;
    Text<64> name{};
    Text<256> detail{};
  };
  struct Role {
    std::uint64_t id = 0;
    Text<64> name{};
    Text<128> detail{};
    std::uint64_t mask = 0;
  };
  struct Server {
    std::uint64_t id = 0;
    std::uint64_t owner = 0;
    Text<64> name{};
    Text<128> detail{};
    // Names an entry of `roles` for as long as the server exists: create sets it, and role_delete
    // refuses to remove that role. enter relies on it for every new member.
    std::uint64_t default_role = 0;
    std::uint64_t media_flags = 0;     // avatar 4, banner 2
    std::int64_t media_version = 0;   // of both images
    std::vector<Channel> channels;  // in order
    std::vector<Category> categories;
    std::vector<Role> roles;
    // Each account appears once, since join_refusal turns away those already in. to_members walks
    // this list, so a duplicate would double every push to that account.
    std::vector<std::uint64_t> members;                       // in joining order
    // The presence of a key here is what makes an account a member, even with an empty set of
    // roles. Using operator[] with an account that has not been checked would therefore create a
    // member.
    std::map<std::uint64_t, std::set<std::uint64_t>> held;    // account -> roles
    std::set<std::uint64_t> banned;
    // Entries whose end has passed are not cleared; timed_out compares the end with the clock, so
    // an old entry has no effect.
    std::map<std::uint64_t, std::int64_t> timed_out;  // account -> end in µs

    bool has_member(std::uint64_t account) const { return held.contains(account); }
    // The pointer is into `roles` and lasts until that vector next changes; null when there is no
    // such role.
    Role* role(std::uint64_t r) {
      auto it = std::find_if(roles.begin(), roles.end(), [&](const Role& x) { return x.id == r; });
      return it == roles.end() ? nullptr : &*it;
    }
    // Like role(), the result points into a vector: channel creation, deletion and reordering can
    // invalidate it.
    Channel* channel(std::uint64_t c) {
      auto it = std::find_if(channels.begin(), channels.end(), [&](const Channel& x) { return x.id == c; });
      return it == channels.end() ? nullptr : &*it;
    }
    Category* category(std::uint64_t c) {
      auto it = std::find_if(categories.begin(), categories.end(), [&](const Category& x) { return x.id == c; });
      return it == categories.end() ? nullptr : &*it;
    }
    // The owner gets all bits whatever its roles say, and an account that is not a member gets 0.
    // For others the masks of the held roles are combined by OR: roles with masks 0b001 and 0b100
    // give 0b101. No role can take away a bit that another grants.
    std::uint64_t rights(std::uint64_t account) const {
      if (account == owner) return EVERY_RIGHT;
      auto it = held.find(account);
      if (it == held.end()) return 0;
      std::uint64_t mask = 0;
      for (const Role& r : roles) {
        if (it->second.contains(r.id)) mask |= r.mask;
      }
      return mask;
    }
  };
  // An invite is not used up by joining: it serves any number of accounts until its end, and stays
  // in the map after that, so later tries are told it expired and not that it is unknown.
  struct Invite {
    std::uint64_t id = 0;
    std::uint64_t server = 0;
    std::uint64_t creator = 0;
    // Taken from the request and sent back in the invite record; join_by_invite does not consult
    // it.
    std::uint64_t setting = 0;
    std::int64_t ends_us = 0;  // 0: no end
    std::int64_t created_us = 0;
  };

  // Keeps a reference to the account registry, which must outlive this object.
  State(AccountRegistry& a, ServerRegistryOptions o) : accounts(a), options(std::move(o)) {
    // Filling in a default clock here lets the handlers call now_us without testing it. A test can
    // pass its own clock to control invite ends, time-outs and message times.
    if (!options.now_us) options.now_us = &system_now_us;
  }

  AccountRegistry& accounts;
  ServerRegistryOptions options;
  // A std::map keeps references to its elements valid when others are added, which create depends
  // on when it goes on using the server it has just stored.
  std::map<std::uint64_t, Server> servers;
  std::map<std::uint64_t, Invite> invites;
  // Identifiers of every kind from one counter: distinct, never 0.
  std::uint64_t next_id = 0x10000;

  // Increments before returning, so the first identifier is 0x10001. Identifiers grow with
  // creation, which makes the identifier-ordered map of servers also run from oldest to newest.
  std::uint64_t fresh_id() { return ++next_id; }
  Server* server(std::uint64_t id) {
    auto it = servers.find(id);
    return it == servers.end() ? nullptr : &it->second;
  }

  // Goes through the record type's setters where the other builders write at offsets.
  Bytes profile_record(const Server& s) const {
    using Profile = fenk_protocol::entity::server::profile::ServerProfile;
    // The body is sized to bring the fixed part up to PROFILE_SIZE; the subtraction needs
    // Profile::SIZE to be no greater than that.
    auto p = Profile::with_body(Profile::new_(s.id), Bytes(PROFILE_SIZE - Profile::SIZE, 0));
    p.set_name_image(s.name);
    p.set_description_image(s.detail);
    p.set_media_version(s.media_version);
    p.set_media_flags(s.media_flags);
    return record_bytes::bytes_of(p);
  }
  static Bytes channel_record(const Server& s, const Channel& c) {
    Bytes b = record(CHANNEL_TAG, CHANNEL_SIZE);
    store_u64(b, 6, c.id);
    store_u64(b, 14, s.id);
    put(b, 22, c.name);
    put(b, 94, c.detail);
    store_u64(b, 374, c.flags);
    return b;
  }
  static Bytes category_record(const Server& s, const Category& c) {
    Bytes b = record(CATEGORY_TAG, CATEGORY_SIZE);
    store_u64(b, 6, c.id);
    store_u64(b, 14, s.id);
    put(b, 22, c.name);
    put(b, 94, c.detail);
    return b;
  }
  static Bytes role_record(const Server& s, const Role& r) {
    Bytes b = record(ROLE_TAG, ROLE_SIZE);
    store_u64(b, 6, r.id);
    store_u64(b, 14, s.id);
    put(b, 22, r.name);
    put(b, 94, r.detail);
    store_u64(b, 262, r.mask);
    return b;
  }
  // Serves both the membership record and the pushes about one; they share the layout server 6,
  // account 14, role 22, and differ in tag.
  static Bytes membership(std::uint32_t tag, std::uint64_t server, std::uint64_t account, std::uint64_t role) {
    Bytes b = record(tag, tag == ROLE_MEMBER_TAG ? ROLE_MEMBER_SIZE : ROLE_MEMBER_PUSH_SIZE);
    store_u64(b, 6, server);
    store_u64(b, 14, account);
    store_u64(b, 22, role);
    return b;
  }
  // The short push naming a server and one entity of it. Callers pass 0 as the entity when the
  // news concerns the server itself, as for SERVER_CREATED and PROFILE_UPDATED.
  static Bytes push(std::uint32_t tag, std::uint64_t server, std::uint64_t entity) {
    Bytes b = record(tag, PUSH_SIZE);
    store_u64(b, 6, server);
    store_u64(b, 14, entity);
    return b;
  }

  // Every connection of every member of `s` gets the record.
  void to_members(std::vector<Outgoing>& out, const Server& s, const Bytes& r) const {
    // The account making the request is usually a member too, so its own connections also receive
    // the push. A member signed in on two connections gets two copies, and one with none gets
    // nothing: nothing is kept for later.
    for (std::uint64_t m : s.members) {
      for (const auto& [conn, in] : accounts.connections_of(m)) out.push_back({conn, r});
    }
  }
  void to_account(std::vector<Outgoing>& out, std::uint64_t account, const Bytes& r) const {
    for (const auto& [conn, in] : accounts.connections_of(account)) out.push_back({conn, r});
  }
};

// One request being answered.
struct ServerRegistry::Call {
  State& s;
  std::uint64_t conn;
  // 0 until on_record has matched the request to a signed-in account; the refusals before that
  // point go through answer, which does not use it.
  std::uint64_t account;
  std::span<const std::uint8_t> r;
  const Shape& shape;
  std::vector<Outgoing>& out;

  // Queues the one reply to the request. `fill` writes the reply's own fields and runs only on
  // success, so a refusal carries no result, just the request's bytes and the code. A handler must
  // return after answering, or the client would get two replies.
  void answer(ServiceErrorCode code, const std::function<void(Bytes&)>& fill = {}) {
    // The reply is cut or zero-padded to the row's size. A long message body is thus not echoed,
    // and even a request too short for its type can be answered with InvalidLayout.
    Bytes b = record_bytes::reply_to(r, shape.size, code);
    if (code == ServiceErrorCode::None && fill) fill(b);
    if (code != ServiceErrorCode::None) log().debug("connection {}: {} refused: {}", conn, shape.name, code.name());
    out.push_back({conn, std::move(b)});
  }
  // Queues a record for the asking connection alone. Handlers call it before answer, so the client
  // holds the data by the time the reply arrives.
  void stream(Bytes b) { out.push_back({conn, std::move(b)}); }

  // The server the request names at 33 when the account holds `right` in it;
  // otherwise the refusal is answered and nothing is returned.
  State::Server* with_right(std::uint64_t right) {
    // The order of the checks decides which code a client sees: an unknown server first, then
    // missing membership, then missing rights.
    State::Server* server = s.server(load_u64(r, 33));
    if (server == nullptr) return refuse(ServiceErrorCode::ServerNotFound);
    if (!server->has_member(account)) return refuse(ServiceErrorCode::ServerMemberNotFound);
    // All bits of `right` must be held, not just one of them. With right 0b110 and rights 0b010,
    // the result 0b010 differs from 0b110 and the request is refused.
    if ((server->rights(account) & right) != right) return refuse(ServiceErrorCode::InsufficientPermissions);
    return server;
  }
  // Returns null so that a check can refuse and return in a single statement. The callers that
  // return other pointer types ignore the result.
  State::Server* refuse(ServiceErrorCode code) {
    answer(code);
    return nullptr;
  }

  // ---- membership

  void servers_list() {
    // The identifiers are gathered first because the manifest needs their number for its size, and
    // its list must match the profiles streamed before it.
    std::vector<std::uint64_t> mine;
    for (const auto& [id, server] : s.servers) {
      if (server.has_member(account)) mine.push_back(id);
    }
    for (std::uint64_t id : mine) stream(s.profile_record(s.servers.at(id)));
    // An 18-byte head and 10 bytes for each server, with the identifier at 2 within the entry. Two
    // servers make 38 bytes with identifiers at 20 and 30; the two bytes before each stay zero.
    // With no server the manifest is still sent, 18 bytes long with count 0.
    Bytes m = record(MANIFEST_TAG, 18 + 10 * mine.size());
    store_u64(m, 6, account);
    store_u32(m, 14, static_cast<std::uint32_t>(mine.size()));
    for (std::size_t i = 0; i < mine.size(); ++i) store_u64(m, 18 + 10 * i + 2, mine[i]);
    stream(std::move(m));
    answer(ServiceErrorCode::None);
  }

  void create() {
    // The server is built whole in a local and stored only when its default role, optional channel
    // and first member are in place.
    State::Server server;
    server.id = s.fresh_id();
    server.owner = account;
    server.name = text_at<64>(r, 33);
    // The request's fields lie end to end: server name 33 to 104, channel choice 105, channel name
    // 106 to 177, role name 178 to 249, role detail 250 to 385. The reply's identifier then goes
    // to 386.
    State::Role role{s.fresh_id(), text_at<64>(r, 178), text_at<128>(r, 250), DEFAULT_MEMBER_MASK};
    server.default_role = role.id;
    server.roles.push_back(role);
    // A zero byte at 105 means a server without a first channel; the channel name at 106 is then
    // ignored.
    if (r[105] != 0) server.channels.push_back({s.fresh_id(), text_at<64>(r, 106), {}, 0});
    server.members.push_back(account);
    server.held[account].insert(role.id);
    // From here on `held` is the stored server. The local has been moved from, so its strings and
    // lists must not be read again.
    auto& held = s.servers[server.id] = std::move(server);
    stream(s.profile_record(held));
    for (const auto& c : held.channels) stream(State::channel_record(held, c));
    stream(State::role_record(held, held.roles.front()));
    stream(State::membership(ROLE_MEMBER_TAG, held.id, account, held.default_role));
    // The records go to the asking connection only, while this push reaches every connection of
    // the account, so its other clients learn of the server as well.
    s.to_account(out, account, State::push(SERVER_CREATED, held.id, 0));
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u64(b, 386, held.id); });
    log().info("account {} created server {}", account, held.id);
  }

  // Adds the account to `server` as a member with the default role.
  void enter(State::Server& server) {
    // The account joins both lists before the pushes go out, so its own connections are among
    // those told.
    server.members.push_back(account);
    server.held[account].insert(server.default_role);
    s.to_members(out, server, State::push(MEMBER_JOINED, server.id, account));
    s.to_members(out, server, State::membership(ROLE_MEMBER_TAG, server.id, account, server.default_role));
    // The newcomer's connection also gets the profile and every channel, which the other members
    // already had. Roles and categories are not part of this; a client asks for them by their list
    // requests.
    stream(s.profile_record(server));
    for (const auto& c : server.channels) stream(State::channel_record(server, c));
    log().info("account {} joined server {}", account, server.id);
  }
  std::optional<ServiceErrorCode> join_refusal(const State::Server& server) const {
    // The ban is tested first, so a banned account learns of the ban and not of any other reason.
    if (server.banned.contains(account)) return ServiceErrorCode::ServerMemberBlacklisted;
    if (server.has_member(account)) return ServiceErrorCode::ServerMemberAlreadyExists;
    return std::nullopt;
  }

  void join() {
    State::Server* server = s.server(load_u64(r, 33));
    if (server == nullptr) return answer(ServiceErrorCode::ServerNotFound);
    if (auto refusal = join_refusal(*server)) return answer(*refusal);
    enter(*server);
    answer(ServiceErrorCode::None);
  }

  void join_by_invite() {
    auto it = s.invites.find(load_u64(r, 33));
    if (it == s.invites.end()) return answer(ServiceErrorCode::ServerInviteNotFound);
    // The end itself counts as expired: an invite ending at 61'000'000 is refused when the clock
    // reads exactly that. An end of 0 skips the test.
    if (it->second.ends_us != 0 && s.options.now_us() >= it->second.ends_us) {
      return answer(ServiceErrorCode::ServerInviteExpired);
    }
    State::Server* server = s.server(it->second.server);
    if (server == nullptr) return answer(ServiceErrorCode::ServerInviteNotFound);
    if (auto refusal = join_refusal(*server)) return answer(*refusal);
    enter(*server);
    answer(ServiceErrorCode::None);
  }

  void invite_create() {
    State::Server* server = with_right(INVITE);
    if (server == nullptr) return;
    const std::int64_t now = s.options.now_us();
    const std::uint64_t lifetime_s = load_u64(r, 49);
    State::Invite invite{s.fresh_id(), server->id, account, load_u64(r, 41), 0, now};
    // A lifetime of 0 leaves the end at 0, for no end. Otherwise it is in seconds: 60 at a clock
    // of 1'000'000 µs ends at 61'000'000. The cap of 2^40 seconds keeps the product near 1.1e18,
    // within the signed 64-bit range, where an unlimited value from the request could overflow.
    if (lifetime_s != 0) invite.ends_us = now + static_cast<std::int64_t>(std::min<std::uint64_t>(lifetime_s, 1ull << 40)) * 1'000'000;
    s.invites[invite.id] = invite;
    Bytes b = record(INVITE_TAG, INVITE_SIZE);
    store_u64(b, 6, invite.id);
    store_u64(b, 14, invite.server);
    store_u64(b, 22, invite.creator);
    store_u64(b, 30, invite.setting);
    store_u64(b, 38, static_cast<std::uint64_t>(invite.ends_us));
    store_u64(b, 46, static_cast<std::uint64_t>(invite.created_us));
    stream(std::move(b));
    s.to_members(out, *server, State::push(INVITE_CREATED, server->id, invite.id));
    answer(ServiceErrorCode::None, [&](Bytes& reply) { store_u64(reply, 57, invite.id); });
  }

  // ---- profile

  void profile_get() {
    if (State::Server* server = with_right(READ)) {
      stream(s.profile_record(*server));
      answer(ServiceErrorCode::None);
    }
  }
  void profile_update() {
    // Requires all the bits, so in practice this is for the owner or for members whose roles add
    // up to a full mask.
    State::Server* server = with_right(EVERY_RIGHT);
    if (server == nullptr) return;
    server->name = text_at<64>(r, 41);
    server->detail = text_at<128>(r, 113);
    // A value naming an uploaded image (avatar 4, banner 8) sets its flag
    // and makes a new image version.
    if (const std::uint64_t value = load_u64(r, 257); value & (4 | 8)) {
      // The request's bits and the stored flags differ for the banner: 8 in the request becomes 2
      // here. A value of 12 sets 4 and 2 and raises the version once, since both images share it.
      // Flags are only added; a value without these bits leaves the old images in place.
      server->media_flags |= (value & 4 ? 4 : 0) | (value & 8 ? 2 : 0);
      ++server->media_version;
    }
    s.to_members(out, *server, s.profile_record(*server));
    s.to_members(out, *server, State::push(PROFILE_UPDATED, server->id, 0));
    answer(ServiceErrorCode::None);
  }
  void stats_get() {
    if (with_right(READ) != nullptr) answer(ServiceErrorCode::None);
  }

  // ---- channels and categories

  void channel_list() {
    State::Server* server = with_right(READ);
    if (server == nullptr) return;
    for (const auto& c : server->categories) stream(State::category_record(*server, c));
    const std::size_t from = load_u32(r, 41);
    const std::size_t limit = load_u32(r, 45);
    // Comparing i - from with the limit cannot wrap, since i starts at `from`. With 5 channels,
    // start 3 and limit 10 send positions 3 and 4; a start past the end or a limit of 0 sends
    // none. The categories are sent on every page, and the reply's total counts all channels, so a
    // client can tell whether to ask again.
    for (std::size_t i = from; i < server->channels.size() && i - from < limit; ++i) {
      stream(State::channel_record(*server, server->channels[i]));
    }
    const auto total = static_cast<std::uint32_t>(server->channels.size());
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u32(b, 49, total); });
  }
  void channel_create() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    // Tested before an identifier is drawn or anything is stored, so a refusal leaves no trace.
    if (server->channels.size() >= MAX_CHANNELS) return answer(ServiceErrorCode::ServerMaxChannelsExceeded);
    // The local copy stays valid after push_back, whereas a pointer into the vector might not, so
    // the pushes and the reply use the copy.
    State::Channel c{s.fresh_id(), text_at<64>(r, 41), text_at<256>(r, 113), load_u64(r, 377)};
    server->channels.push_back(c);
    s.to_members(out, *server, State::channel_record(*server, c));
    s.to_members(out, *server, State::push(CHANNEL_CREATED, server->id, c.id));
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u64(b, 385, c.id); });
  }
  void channel_update() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    State::Channel* c = server->channel(load_u64(r, 41));
    if (c == nullptr) return answer(ServiceErrorCode::ServerChannelNotFound);
    c->name = text_at<64>(r, 49);
    c->detail = text_at<256>(r, 121);
    s.to_members(out, *server, State::channel_record(*server, *c));
    s.to_members(out, *server, State::push(CHANNEL_UPDATED, server->id, c->id));
    answer(ServiceErrorCode::None);
  }
  void channel_delete() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    const std::uint64_t id = load_u64(r, 41);
    if (server->channel(id) == nullptr) return answer(ServiceErrorCode::ServerChannelNotFound);
    // The channel owns its messages, so they go with it, along with their pins and reactions.
    std::erase_if(server->channels, [&](const State::Channel& c) { return c.id == id; });
    s.to_members(out, *server, State::push(CHANNEL_DELETED, server->id, id));
    answer(ServiceErrorCode::None);
  }
  // Answers both watch and unwatch: it only confirms that the channel exists and may be read. No
  // subscription is kept, because pushes go to all members of the server anyway.
  void channel_watch() {
    State::Server* server = with_right(READ);
    if (server == nullptr) return;
    if (server->channel(load_u64(r, 41)) == nullptr) return answer(ServiceErrorCode::ServerChannelNotFound);
    answer(ServiceErrorCode::None);
  }
  void channel_order() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    // The cap bounds how far the loop reads into the request, whatever count the request states.
    const std::size_t count = std::min<std::size_t>(load_u32(r, 41), MAX_CHANNELS);
    std::vector<State::Channel> ordered;
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t id = load_u64(r, 45 + 8 * i);
      State::Channel* c = server->channel(id);
      // An unknown or repeated identifier refuses the whole order. Nothing has changed by then,
      // since the new order is built in a separate vector from copies.
      if (c == nullptr || !seen.insert(id).second) return answer(ServiceErrorCode::ServerChannelNotFound);
      ordered.push_back(*c);
    }
    // Channels the order leaves out keep their place after the named ones.
    for (const auto& c : server->channels) {
      // With channels A, B, C, D and an order naming C and A, the result is C, A, B, D. Since the
      // rest are appended, no channel or its messages can be lost by a partial order.
      if (!seen.contains(c.id)) ordered.push_back(c);
    }
    server->channels = std::move(ordered);
    // Every channel is sent again in the new order; there is no separate push for the ordering.
    for (const auto& c : server->channels) s.to_members(out, *server, State::channel_record(*server, c));
    answer(ServiceErrorCode::None);
  }
  void category_create() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    State::Category c{s.fresh_id(), text_at<64>(r, 41), text_at<256>(r, 113)};
    server->categories.push_back(c);
    s.to_members(out, *server, State::category_record(*server, c));
    s.to_members(out, *server, State::push(CATEGORY_CREATED, server->id, c.id));
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u64(b, 377, c.id); });
  }
  void category_update() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    State::Category* c = server->category(load_u64(r, 41));
    if (c == nullptr) return answer(ServiceErrorCode::ServerChannelListItemNotFound);
    // Only the name is taken from the request; the stored detail stays and is sent along in the
    // record.
    c->name = text_at<64>(r, 49);
    s.to_members(out, *server, State::category_record(*server, *c));
    s.to_members(out, *server, State::push(CATEGORY_UPDATED, server->id, c->id));
    answer(ServiceErrorCode::None);
  }
  void category_delete() {
    State::Server* server = with_right(MANAGE_CHANNELS);
    if (server == nullptr) return;
    const std::uint64_t id = load_u64(r, 41);
    if (server->category(id) == nullptr) return answer(ServiceErrorCode::ServerChannelListItemNotFound);
    std::erase_if(server->categories, [&](const State::Category& c) { return c.id == id; });
    s.to_members(out, *server, State::push(CATEGORY_DELETED, server->id, id));
    answer(ServiceErrorCode::None);
  }

  // ---- roles and members

  void role_list() {
    State::Server* server = with_right(READ);
    if (server == nullptr) return;
    for (const auto& role : server->roles) stream(State::role_record(*server, role));
    answer(ServiceErrorCode::None);
  }
  void role_members_list() {
    State::Server* server = with_right(READ);
    if (server == nullptr) return;
    const std::uint64_t role = load_u64(r, 41);
    if (server->role(role) == nullptr) return answer(ServiceErrorCode::ServerRoleNotFound);
    std::vector<std::uint64_t> holders;
    for (std::uint64_t m : server->members) {
      // Every entry of `members` has one in `held`, so operator[] finds it here and adds nothing.
      if (server->held[m].contains(role)) holders.push_back(m);
    }
    const std::uint64_t cursor = load_u64(r, 49);
    // The cursor is a position among the role's holders, not an account identifier. With 250
    // holders and a limit of 500, cursor 0 sends 100 and returns 100; cursor 200 sends the last 50
    // and returns 0, meaning no more. A cursor past the end sends none and also returns 0. If
    // holders change between pages, positions shift.
    const std::size_t limit = std::min(load_u32(r, 57), ROLE_MEMBERS_PAGE_MAX);
    std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(cursor, holders.size()));
    for (std::size_t sent = 0; i < holders.size() && sent < limit; ++i, ++sent) {
      stream(State::membership(ROLE_MEMBER_TAG, server->id, holders[i], role));
    }
    const std::uint64_t next = i < holders.size() ? i : 0;
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u64(b, 61, next); });
  }
  void role_create() {
    State::Server* server = with_right(MANAGE_ROLES);
    if (server == nullptr) return;
    State::Role role{s.fresh_id(), text_at<64>(r, 41), text_at<128>(r, 113), load_u64(r, 249)};
    server->roles.push_back(role);
    s.to_members(out, *server, State::role_record(*server, role));
    s.to_members(out, *server, State::push(ROLE_CREATED, server->id, role.id));
    answer(ServiceErrorCode::None);
  }
  void role_get() {
    State::Server* server = with_right(READ);
    if (server == nullptr) return;
    const State::Role* role = server->role(load_u64(r, 41));
    if (role == nullptr) return answer(ServiceErrorCode::ServerRoleNotFound);
    stream(State::role_record(*server, *role));
    answer(ServiceErrorCode::None);
  }
  void role_update() {
    State::Server* server = with_right(MANAGE_ROLES);
    if (server == nullptr) return;
    State::Role* role = server->role(load_u64(r, 41));
    if (role == nullptr) return answer(ServiceErrorCode::ServerRoleNotFound);
    role->name = text_at<64>(r, 49);
    role->detail = text_at<128>(r, 121);
    // Rights are worked out from the masks on each request, so a new mask counts for all holders
    // at once.
    role->mask = load_u64(r, 257);
    s.to_members(out, *server, State::role_record(*server, *role));
    s.to_members(out, *server, State::push(ROLE_UPDATED, server->id, role->id));
    answer(ServiceErrorCode::None);
  }
  void role_delete() {
    State::Server* server = with_right(MANAGE_ROLES);
    if (server == nullptr) return;
    const std::uint64_t id = load_u64(r, 41);
    if (server->role(id) == nullptr) return answer(ServiceErrorCode::ServerRoleNotFound);
    // enter gives this role to every newcomer, so it has to exist for as long as the server does.
    if (id == server->default_role) return answer(ServiceErrorCode::ServerDefaultRoleCannotBeDeleted);
    std::erase_if(server->roles, [&](const State::Role& x) { return x.id == id; });
    // The role must be taken out of every member's set too, or the sets would keep identifiers of
    // a role that is gone. Each account that held it gets its own push to the members, ahead of
    // the one for the role itself.
    for (auto& [account, roles] : server->held) {
      if (roles.erase(id) != 0) {
        s.to_members(out, *server, State::membership(ROLE_MEMBER_DELETED, server->id, account, id));
      }
    }
    s.to_members(out, *server, State::push(ROLE_DELETED, server->id, id));
    answer(ServiceErrorCode::None);
  }
  // Assigns a role to a member or, with `create` false, takes it away. Repeating either leaves the
  // set as it is but still sends the pushes and answers with success.
  void role_member(bool create) {
    State::Server* server = with_right(MANAGE_ROLES);
    if (server == nullptr) return;
    const std::uint64_t role = load_u64(r, 41);
    const std::uint64_t target = load_u64(r, 49);
    if (server->role(role) == nullptr) return answer(ServiceErrorCode::ServerRoleNotFound);
    // This must come before held[target] below: operator[] would add an entry for an unknown
    // account and so make it a member.
    if (!server->has_member(target)) return answer(ServiceErrorCode::ServerMemberNotFound);
    if (!create && role == server->default_role) return answer(ServiceErrorCode::ServerDefaultRoleCannotBeUnassigned);
    auto& held = server->held[target];
    if (create) {
      held.insert(role);
      s.to_members(out, *server, State::membership(ROLE_MEMBER_TAG, server->id, target, role));
    } else {
      held.erase(role);
    }
    s.to_members(out, *server,
                 State::membership(create ? ROLE_MEMBER_CREATED : ROLE_MEMBER_DELETED, server->id, target, role));
    answer(ServiceErrorCode::None);
  }

  // ---- moderation

  void remove_member(bool ban) {
    State::Server* server = with_right(MODERATE);
    if (server == nullptr) return;
    const std::uint64_t target = load_u64(r, 41);
    if (!server->has_member(target)) return answer(ServiceErrorCode::ServerMemberNotFound);
    // Protects the owner from members with MODERATE, and the owner from removing itself.
    if (target == server->owner) return answer(ServiceErrorCode::InsufficientPermissions);
    const Bytes note = State::push(ban ? MEMBER_BANNED : MEMBER_KICKED, server->id, target);
    // Sent while the target is still in `members`; after the removal below its connections would
    // not be told.
    s.to_members(out, *server, note);
    server->held.erase(target);
    // Both lists have to lose the account: `held` decides rights and membership, `members` decides
    // who gets pushes.
    std::erase(server->members, target);
    if (ban) server->banned.insert(target);
    answer(ServiceErrorCode::None);
    log().info("account {} {} account {} from server {}", account, ban ? "banned" : "kicked", target, server->id);
  }

  // The time-out value is in seconds; 0 lifts a time-out. The target's
  // connections get ServerMemberTimedOut with the end (now for a lift).
  void time_out() {
    State::Server* server = with_right(MODERATE);
    if (server == nullptr) return;
    const std::uint64_t target = load_u64(r, 41);
    if (!server->has_member(target)) return answer(ServiceErrorCode::ServerMemberNotFound);
    if (target == server->owner) return answer(ServiceErrorCode::InsufficientPermissions);
    // The cap of 2^32 seconds makes at most about 4.3e15 µs, so adding the clock stays well inside
    // 64 bits.
    const std::uint64_t seconds = std::min<std::uint64_t>(load_u64(r, 49), 1ull << 32);
    const std::int64_t now = s.options.now_us();
    const std::int64_t ends = now + static_cast<std::int64_t>(seconds) * 1'000'000;
    // A new time-out replaces the old end, whether that makes it longer or shorter.
    if (seconds == 0) {
      server->timed_out.erase(target);
    } else {
      server->timed_out[target] = ends;
    }
    // Goes to the target's connections only, unlike the kick and ban pushes. Bytes 22 to 29 stay
    // zero, and the text from the request fills 38 to 109, the end of the record.
    Bytes push = record(MEMBER_TIMED_OUT, TIMED_OUT_SIZE);
    store_u64(push, 6, server->id);
    store_u64(push, 14, target);
    store_u64(push, 30, static_cast<std::uint64_t>(ends));
    put(push, 38, text_at<64>(r, 57));
    s.to_account(out, target, push);
    answer(ServiceErrorCode::None);
  }

  // ---- channel messages, pins and reactions

  // The channel the request names at 41 in a server where the account holds
  // `right`; otherwise the refusal is answered.
  State::Channel* channel_with_right(State::Server*& server, std::uint64_t right) {
    // The server is handed back through the reference, as the handlers need it for the pushes. It
    // can be set even though the result is null, so callers test the channel.
    server = with_right(right);
    if (server == nullptr) return nullptr;
    State::Channel* c = server->channel(load_u64(r, 41));
    if (c == nullptr) refuse(ServiceErrorCode::ServerChannelNotFound);
    return c;
  }
  // Must be given the channel from channel_with_right. On null the refusal is already queued, and
  // the caller just returns.
  State::Message* message_at_49(State::Channel& c) {
    State::Message* m = c.message(load_u64(r, 49));
    if (m == nullptr) refuse(ServiceErrorCode::ServerChannelMessageNotFound);
    return m;
  }
  bool timed_out(const State::Server& server) const {
    auto it = server.timed_out.find(account);
    // The end itself is no longer timed out: with an end of 5'000'000 the account may post when
    // the clock reads 5'000'000.
    return it != server.timed_out.end() && it->second > s.options.now_us();
  }
  // The message's identifier is written at 6 and again at 62.
  static Bytes message_record(const State::Server& server, const State::Channel& c, const State::Message& m) {
    // Bytes 38 to 45 are left zero; the body follows the head unchanged, so the record's length
    // tells the body's length.
    Bytes b = record(MESSAGE_TAG, MESSAGE_HEAD + m.arena.size());
    store_u64(b, 6, m.id);
    store_u64(b, 14, m.author);
    store_u64(b, 22, static_cast<std::uint64_t>(m.created_ms));
    store_u64(b, 30, static_cast<std::uint64_t>(m.edited_ms));
    store_u64(b, 46, server.id);
    store_u64(b, 54, c.id);
    store_u64(b, 62, m.id);
    std::copy(m.arena.begin(), m.arena.end(), b.begin() + MESSAGE_HEAD);
    return b;
  }
  // Takes the size because the pin push shares these three fields and goes on to add two more
  // behind them.
  static Bytes message_push(std::uint32_t tag, std::size_t size, const State::Server& server,
                            const State::Channel& c, std::uint64_t message) {
    Bytes b = record(tag, size);
    store_u64(b, 6, server.id);
    store_u64(b, 14, c.id);
    store_u64(b, 22, message);
    return b;
  }
  std::optional<Bytes> body() {
    // A body of exactly 65'536 bytes passes, one more is refused, and a request that ends at 643
    // has an empty body, which is accepted. Were a request shorter than 643, the unsigned
    // subtraction would wrap to a huge number and be refused as too long.
    if (r.size() - MESSAGE_BODY_AT > MESSAGE_BODY_MAX) {
      refuse(ServiceErrorCode::ServerMessageContentTooLong);
      return std::nullopt;
    }
    return Bytes(r.begin() + MESSAGE_BODY_AT, r.end());
  }

  void message_create() {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, SEND);
    if (c == nullptr) return;
    // Tested after the rights, so an account that may not write here learns that first. Nothing is
    // stored for a refused message.
    if (timed_out(*server)) return answer(ServiceErrorCode::ServerMemberTimedOut);
    auto arena = body();
    if (!arena) return;
    // The clock runs in microseconds and messages keep milliseconds: 1'234'567 becomes 1'234.
    State::Message m{s.fresh_id(), account, s.options.now_us() / 1000, 0, std::move(*arena), {}, {}};
    c->messages.push_back(std::move(m));
    // Taken after push_back, since the local has been moved from and the vector may have
    // reallocated.
    const State::Message& held = c->messages.back();
    s.to_members(out, *server, message_record(*server, *c, held));
    s.to_members(out, *server, message_push(MESSAGE_CREATED, MESSAGE_PUSH_SIZE, *server, *c, held.id));
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u64(b, 49, held.id); });
  }
  void message_update() {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, SEND);
    if (c == nullptr) return;
    State::Message* m = message_at_49(*c);
    if (m == nullptr) return;
    // Only the author may change the text; not even MODERATE or ownership of the server helps,
    // unlike in message_delete.
    if (m->author != account) return answer(ServiceErrorCode::InsufficientPermissions);
    auto arena = body();
    if (!arena) return;
    m->arena = std::move(*arena);
    m->edited_ms = s.options.now_us() / 1000;
    s.to_members(out, *server, message_record(*server, *c, *m));
    s.to_members(out, *server, message_push(MESSAGE_UPDATED, MESSAGE_PUSH_SIZE, *server, *c, m->id));
    answer(ServiceErrorCode::None);
  }
  // The author deletes its own message; a moderator any.
  void message_delete() {
    State::Server* server = nullptr;
    // Asks for READ only, so an author who has lost the right to send can still delete its own
    // message.
    State::Channel* c = channel_with_right(server, READ);
    if (c == nullptr) return;
    State::Message* m = message_at_49(*c);
    if (m == nullptr) return;
    if (m->author != account && (server->rights(account) & MODERATE) == 0) {
      return answer(ServiceErrorCode::InsufficientPermissions);
    }
    // Copied because `m` points into the vector that the next line shrinks.
    const std::uint64_t id = m->id;
    std::erase_if(c->messages, [&](const State::Message& x) { return x.id == id; });
    s.to_members(out, *server, message_push(MESSAGE_DELETED, MESSAGE_PUSH_SIZE, *server, *c, id));
    answer(ServiceErrorCode::None);
  }
  // Start 49 (negative: the newest), count 57 (at most 50); the reply
  // carries the channel's total at 61.
  void message_list() {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, READ);
    if (c == nullptr) return;
    const std::size_t total = c->messages.size();
    const std::size_t count = std::min(load_u32(r, 57), MESSAGE_PAGE_MAX);
    const auto start = static_cast<std::int64_t>(load_u64(r, 49));
    // With 120 messages and a count of 50, a start of -1 gives 70 to 119, a start of 100 gives 100
    // to 119, and a start of 500 is cut to 120 and sends none. With only 30 messages a negative
    // start gives 0, since the inner minimum keeps the subtraction from going below zero. Any
    // negative value means the same.
    const std::size_t from = start < 0 ? total - std::min(total, count)
                                       : static_cast<std::size_t>(std::min<std::uint64_t>(start, total));
    const std::size_t to = std::min(total, from + count);
    for (std::size_t i = from; i < to; ++i) stream(message_record(*server, *c, c->messages[i]));
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u32(b, 61, static_cast<std::uint32_t>(total)); });
  }
  void pin(bool add) {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, PIN);
    if (c == nullptr) return;
    State::Message* m = message_at_49(*c);
    if (m == nullptr) return;
    if (add) {
      // Pinning again replaces who pinned it and when. Since 0 in the first value means not
      // pinned, the account must not be 0.
      m->pinned = {account, s.options.now_us()};
      Bytes push = message_push(PIN_CREATED, PIN_PUSH_SIZE, *server, *c, m->id);
      store_u64(push, 30, account);
      store_u64(push, 38, static_cast<std::uint64_t>(m->pinned.second));
      s.to_members(out, *server, push);
    } else {
      m->pinned = {};
      // Shorter than the push for a new pin: it ends after the message's identifier. It is sent
      // even if the message was not pinned.
      s.to_members(out, *server, message_push(PIN_DELETED, MESSAGE_PUSH_SIZE, *server, *c, m->id));
    }
    answer(ServiceErrorCode::None);
  }
  void pin_list() {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, READ);
    if (c == nullptr) return;
    // Pins come in the order of the messages, oldest message first, not in the order they were
    // pinned.
    for (const auto& m : c->messages) {
      if (m.pinned.first == 0) continue;
      Bytes b = record(PIN_TAG, PIN_SIZE);
      store_u64(b, 6, m.id);
      store_u64(b, 14, c->id);
      store_u64(b, 22, m.pinned.first);
      store_u64(b, 30, static_cast<std::uint64_t>(m.pinned.second));
      stream(std::move(b));
    }
    answer(ServiceErrorCode::None);
  }
  void reaction(bool add) {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, REACT);
    if (c == nullptr) return;
    State::Message* m = message_at_49(*c);
    if (m == nullptr) return;
    const Text<32> key = text_at<32>(r, 57);
    if (add) {
      // A set, so the same account adding the same key twice still counts once.
      m->reactions[key].insert(account);
    } else if (auto it = m->reactions.find(key); it != m->reactions.end()) {
      it->second.erase(account);
      // Drops the key with its last account, which keeps the map free of reactions that nobody
      // holds.
      if (it->second.empty()) m->reactions.erase(it);
    }
    // The same event serves adding and removing, and names only the channel (at 6) and the
    // message. A client that wants the new number has to ask with the reaction get request.
    Bytes event = record(REACTION_EVENT, REACTION_EVENT_SIZE);
    store_u64(event, 6, c->id);
    store_u64(event, 14, m->id);
    s.to_members(out, *server, event);
    answer(ServiceErrorCode::None);
  }
  // Always a record, an empty one too: the number of reactions at 57.
  void reaction_get() {
    State::Server* server = nullptr;
    State::Channel* c = channel_with_right(server, READ);
    if (c == nullptr) return;
    State::Message* m = message_at_49(*c);
    if (m == nullptr) return;
    std::uint32_t n = 0;
    // Sums over all keys: three accounts on one key and two on another give 5, and an account that
    // used both counts twice.
    for (const auto& [key, by] : m->reactions) n += static_cast<std::uint32_t>(by.size());
    answer(ServiceErrorCode::None, [&](Bytes& b) { store_u32(b, 57, n); });
  }
  // Energy reactions are not kept here: a reader of the target's server
  // (byte 34) gets the reply with every counter 0.
  void energy_reaction_list() {
    // The server is at 34 here, not at 33 where with_right reads it, so the same checks are
    // written out in the same order.
    State::Server* server = s.server(load_u64(r, 34));
    if (server == nullptr) return answer(ServiceErrorCode::ServerNotFound);
    if (!server->has_member(account)) return answer(ServiceErrorCode::ServerMemberNotFound);
    if ((server->rights(account) & READ) == 0) return answer(ServiceErrorCode::InsufficientPermissions);
    // The reply begins as a copy of the request, so the counters from 84 on have to be cleared or
    // they would repeat the request's bytes.
    answer(ServiceErrorCode::None, [](Bytes& b) { std::fill(b.begin() + 84, b.end(), 0); });
  }

  // Runs the handler for a tag; some requests share one, told apart by its bool argument. The
  // checks in on_record must have passed and `account` must be set.
  void dispatch(std::uint32_t tag) {
    switch (tag) {
      case ServersList::TAG: return servers_list();
      case Create::TAG: return create();
      case Join::TAG: return join();
      case JoinByInvite::TAG: return join_by_invite();
      case InviteCreate::TAG: return invite_create();
      case ProfileGet::TAG: return profile_get();
      case ProfileUpdate::TAG: return profile_update();
      case StatsGet::TAG: return stats_get();
      case ChannelList::TAG: return channel_list();
      case ChannelCreate::TAG: return channel_create();
      case ChannelUpdate::TAG: return channel_update();
      case ChannelDelete::TAG: return channel_delete();
      case ChannelWatch::TAG:
      case ChannelUnwatch::TAG: return channel_watch();
      case Manifest::TAG: return channel_order();
      case CategoryCreate::TAG: return category_create();
      case CategoryUpdate::TAG: return category_update();
      case CategoryDelete::TAG: return category_delete();
      case RoleList::TAG: return role_list();
      case RoleCreate::TAG: return role_create();
      case RoleUpdate::TAG: return role_update();
      case RoleDelete::TAG: return role_delete();
      case RoleGet::TAG: return role_get();
      case RoleMembersList::TAG: return role_members_list();
      case RoleMemberCreate::TAG: return role_member(true);
      case RoleMemberDelete::TAG: return role_member(false);
      case Kick::TAG: return remove_member(false);
      case Ban::TAG: return remove_member(true);
      case Timeout::TAG: return time_out();
      case MessageCreate::TAG: return message_create();
      case MessageUpdate::TAG: return message_update();
      case MessageDelete::TAG: return message_delete();
      case MessageList::TAG: return message_list();
      case Pin::TAG: return pin(true);
      case Unpin::TAG: return pin(false);
      case PinList::TAG: return pin_list();
      case ReactionAdd::TAG: return reaction(true);
      case ReactionRemove::TAG: return reaction(false);
      case ReactionGet::TAG: return reaction_get();
      case EnergyReactionList::TAG: return energy_reaction_list();
      default: return;
    }
  }
};

ServerRegistry::ServerRegistry(AccountRegistry& accounts, ServerRegistryOptions options)
    : state_(std::make_unique<State>(accounts, std::move(options))) {}
ServerRegistry::~ServerRegistry() = default;

// The span refers to a constant array with static lifetime, so it stays valid without a registry
// object.
std::span<const std::uint32_t> ServerRegistry::tags() { return TAGS; }

// The returned list is in sending order. It is empty when the request is too short for a request
// head or its tag is not in the table; other failures before dispatch put one refusal in it.
std::vector<Outgoing> ServerRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;  // nothing to answer to
  const std::uint32_t tag = record_bytes::tag_of(r);
  const Shape* found = record_bytes::find_shape(SHAPES, tag);
  if (found == nullptr) return out;
  // Made before the checks so that they can use its answer; the account is filled in once it is
  // known.
  Call call{*state_, conn, 0, r, *found, out};
  // Length comes before the parser and before the identity check, because speaks_for reads up to
  // byte 32 and the handlers read further without checks of their own.
  if (!record_bytes::fits(r, found->size) ||
      (found->accepts != nullptr && !found->accepts(r))) {
    call.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  // The words must be the ones this connection authenticated: another
  // account's words change nothing.
  const auto in = state_->accounts.signed_in(conn);
  if (!record_bytes::speaks_for(in, r)) {
    call.answer(ServiceErrorCode::AccountSessionNotFound);
    return out;
  }
  // `in` holds a value here, because speaks_for is false for a connection that is not signed in.
  call.account = in->account_id;
  call.dispatch(tag);
  return out;
}

bool ServerRegistry::is_member(std::uint64_t server, std::uint64_t account) const {
  auto it = state_->servers.find(server);
  return it != state_->servers.end() && it->second.has_member(account);
}

// Gives 0 for an unknown server, the same as for an account that is not a member; is_member can
// tell whether an account with no rights is one.
std::uint64_t ServerRegistry::rights(std::uint64_t server, std::uint64_t account) const {
  auto it = state_->servers.find(server);
  return it == state_->servers.end() ? 0 : it->second.rights(account);
}

// Applies the same sequence of checks as channel_with_right, but returns the outcome and queues no
// reply, and takes server and channel from the caller instead of reading them from the request. A
// refusal carries its code and account 0.
VoiceAdmission ServerRegistry::voice_access(std::uint64_t conn, std::span<const std::uint8_t> r,
                                                        std::uint64_t server, std::uint64_t channel) const {
  const auto refuse = [](ServiceErrorCode code) { return VoiceAdmission{code.to_u16(), 0}; };
  // speaks_for reads the account at 25 to 32, so 33 bytes is the least it can work on.
  if (r.size() < 33) return refuse(ServiceErrorCode::InvalidLayout);
  const auto in = state_->accounts.signed_in(conn);
  if (!record_bytes::speaks_for(in, r)) {
    return refuse(ServiceErrorCode::AccountSessionNotFound);
  }
  auto it = state_->servers.find(server);
  if (it == state_->servers.end()) return refuse(ServiceErrorCode::ServerNotFound);
  // A reference that is not const, because channel() is not a const method; nothing is changed
  // through it.
  State::Server& held = it->second;
  if (!held.has_member(in->account_id)) return refuse(ServiceErrorCode::ServerMemberNotFound);
  if ((held.rights(in->account_id) & VOICE) != VOICE) return refuse(ServiceErrorCode::InsufficientPermissions);
  if (held.channel(channel) == nullptr) return refuse(ServiceErrorCode::ServerChannelNotFound);
  return VoiceAdmission{0, in->account_id};
}

}  // namespace quon_test_service
