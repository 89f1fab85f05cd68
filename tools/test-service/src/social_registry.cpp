/*
 * Answers requests about profiles, usernames, presence, themes and friendships from in-memory
 * maps, and routes incoming records to the registry that owns their tag. ServiceRouter::on_record
 * looks the tag up in a sorted table; for a social tag, SocialRegistry::on_record checks layout
 * and session and then runs one Call handler. Handlers read fields at fixed byte offsets, change
 * State and append to one output list, with the requester's reply ahead of pushes to other
 * connections. State lives as long as the registry, is shared by the handlers and has no lock. On
 * a disconnect the social step must precede the account step, because it reads that connection's
 * session.
 */
#include "quon_test_service/social_registry.hpp"

#include "quon_test_service/energy_registry.hpp"
#include "quon_test_service/server_registry.hpp"
#include "quon_test_service/media_registry.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/log.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {

namespace {
QUON_LOG_TARGET("quon_test_service::social")
}  // namespace

namespace {

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;

using ProfileUpdate = ev::account::profile::update::AccountProfileUpdateRequest;
using StatusUpdate = ev::account::status_message::update::AccountStatusMessageUpdateRequest;
using UsernameUpdate = ev::account::username::update::AccountUsernameUpdateRequest;
using PresenceUpdate = ev::account::presence::update::AccountPresenceUpdateRequest;
using ThemeCreate = ev::account::profile::theme::create::AccountProfileThemeCreateRequest;
using ThemeUpdate = ev::account::profile::theme::update::AccountProfileThemeUpdateRequest;
using ThemeDelete = ev::account::profile::theme::delete_::AccountProfileThemeDeleteRequest;
using ThemeList = ev::account::profile::theme::list::AccountProfileThemeListRequest;
using StatsGet = ev::account::stats::get::AccountStatsGetRequest;
using InviteCreate = ev::account::platform_invite::create::PlatformInviteCreateRequest;
using ProfileBatch = ev::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest;
using GetById = ev::account::profile::get_by_id::AccountProfileGetByIdRequest;
using GetByUsername = ev::account::profile::get_by_username::AccountProfileGetByUsernameRequest;
using FriendList = ev::friends::list::FriendListRequest;
using IncomingList = ev::friends::list::incoming::FriendIncomingListRequest;
using OutgoingList = ev::friends::list::outgoing::FriendOutgoingListRequest;
using RequestCreate = ev::friends::request::create::FriendRequestCreateRequest;
using RequestRevoke = ev::friends::request::revoke::FriendRequestRevokeRequest;
using FriendAdd = ev::friends::action::add::AddFriendRequest;
using FriendRemove = ev::friends::action::remove::FriendRemoveRequest;

constexpr std::uint32_t PROFILE_TAG = 0x06854828;
constexpr std::size_t PROFILE_SIZE = 1741;
// The three image bits together, 14. profile_update tests against this mask to tell an image value
// from a plain flags value.
constexpr std::uint64_t MEDIA_BITS = 2 | 4 | 8;
constexpr std::uint32_t FRIEND_EDGE_TAG = 0x3c828ea0;
constexpr std::uint32_t FRIEND_REQUEST_EDGE_TAG = 0x7f379c22;
// The other account sits at byte 6 and the creation time at 14, so 6 + 8 + 8.
constexpr std::size_t EDGE_SIZE = 22;
constexpr std::size_t FRIEND_PUSH_SIZE = 30;
// Caps the edges sent for one list request: a client that asks for 500 gets at most 100 and has to
// move its offset on.
constexpr std::uint32_t PAGE_LIMIT = 100;
// Also the offset from a name field's start to its u64 length, since the 28 content bytes come
// first. profile_record gives the username the same width, so a longer stored name would run into
// its own length field.
constexpr std::size_t NAME_CAPACITY = 28;

// Push tags.
constexpr std::uint32_t PROFILE_UPDATED = 0x433119fe;
constexpr std::uint32_t STATUS_UPDATED = 0x9fcf230d;
constexpr std::uint32_t USERNAME_UPDATED = 0x6eaa3df9;
constexpr std::uint32_t PRESENCE_UPDATED = 0xf2f2d1c3;
constexpr std::uint32_t THEME_CREATED = 0xcec6cc07;
constexpr std::uint32_t THEME_UPDATED = 0x0ab307ce;
constexpr std::uint32_t THEME_DELETED = 0x68e7f540;
constexpr std::uint32_t FRIEND_REQUEST_CREATED = 0x868f3806;
constexpr std::uint32_t FRIEND_REQUEST_REVOKED = 0xbff8ec99;
constexpr std::uint32_t FRIEND_ACCEPTED = 0xb09ad96c;
constexpr std::uint32_t FRIEND_REMOVED = 0x607b07c5;

// One accepted request kind. The row found by tag drives the layout check, the session check, the
// refusal's log text and the size of the reply.
struct Shape {
  std::uint32_t tag;
  std::size_t size;
  const char* name;
  // False skips the session check, and Call::account then stays 0, so the handler of such a
  // request cannot use it.
  bool signed_in;
  // The record's own reader (text lengths within their fields), if it has
  // text fields.
  bool (*accepts)(std::span<const std::uint8_t>);
};
template <class R>
bool reader_accepts(std::span<const std::uint8_t> b) {
  // The parsed value is dropped. Handlers read text and lengths from the raw bytes again and
  // depend on this check having refused a length beyond its field.
  return R::parse(b).ok();
}
// A new request needs a row here and a case in SocialRegistry::on_record. With the row alone, the
// router delivers the record but the switch falls to its default and the client gets no answer.
constexpr Shape SHAPES[] = {
    {ProfileUpdate::TAG, ProfileUpdate::SIZE, "profile update", true, &reader_accepts<ProfileUpdate>},
    {StatusUpdate::TAG, StatusUpdate::SIZE, "status update", true, &reader_accepts<StatusUpdate>},
    {UsernameUpdate::TAG, UsernameUpdate::SIZE, "username update", true, &reader_accepts<UsernameUpdate>},
    {PresenceUpdate::TAG, PresenceUpdate::SIZE, "presence update", true, nullptr},
    {ThemeCreate::TAG, ThemeCreate::SIZE, "theme create", true, nullptr},
    {ThemeUpdate::TAG, ThemeUpdate::SIZE, "theme update", true, nullptr},
    {ThemeDelete::TAG, ThemeDelete::SIZE, "theme delete", true, nullptr},
    {ThemeList::TAG, ThemeList::SIZE, "theme list", true, nullptr},
    {StatsGet::TAG, StatsGet::SIZE, "stats get", true, nullptr},
    {InviteCreate::TAG, InviteCreate::SIZE, "platform invite", true, nullptr},
    {ProfileBatch::TAG, ProfileBatch::SIZE, "profile batch", false, nullptr},
    {GetById::TAG, GetById::SIZE, "profile by id", true, nullptr},
    {GetByUsername::TAG, GetByUsername::SIZE, "profile by username", true, &reader_accepts<GetByUsername>},
    {FriendList::TAG, FriendList::SIZE, "friend list", true, nullptr},
    {IncomingList::TAG, IncomingList::SIZE, "incoming friend list", true, nullptr},
    {OutgoingList::TAG, OutgoingList::SIZE, "outgoing friend list", true, nullptr},
    {RequestCreate::TAG, RequestCreate::SIZE, "friend request", true, &reader_accepts<RequestCreate>},
    {RequestRevoke::TAG, RequestRevoke::SIZE, "friend decline", true, nullptr},
    {FriendAdd::TAG, FriendAdd::SIZE, "friend accept", true, nullptr},
    {FriendRemove::TAG, FriendRemove::SIZE, "friend remove", true, nullptr},
};
constexpr auto TAGS = record_bytes::tags_of(SHAPES);

using record_bytes::load_u64;
using record_bytes::store_u64;
using record_bytes::record;
using record_bytes::reply_to;

// A fixed string's image: N content bytes and the u64 length.
template <std::size_t N>
std::array<std::uint8_t, N + 8> text_image(std::span<const std::uint8_t> b, std::size_t at) {
  // Copies content and length as one block without interpreting them, so the image can later be
  // written into a profile record unchanged. The caller must know that N + 8 bytes exist from `at`
  // on.
  std::array<std::uint8_t, N + 8> out{};
  std::memcpy(out.data(), b.data() + at, N + 8);
  return out;
}

// The checks of a typed username, in the order the client makes them.
ServiceErrorCode check_username(std::string_view name) {
  const auto has = [&](auto pred) { return std::any_of(name.begin(), name.end(), pred); };
  // Plain char may be signed, in which case a byte such as 0xC3 is negative and would pass for a
  // control character instead of reaching the non-ASCII result.
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  if (name.empty()) return ServiceErrorCode::UsernameEmpty;
  if (has([](char c) { return c == ' '; })) return ServiceErrorCode::UsernameContainsSpace;
  if (has([&](char c) { return byte(c) >= 0x80; })) return ServiceErrorCode::UsernameNonAscii;
  if (has([&](char c) { return byte(c) < 0x20 || byte(c) == 0x7F; })) {
    return ServiceErrorCode::UsernameContainsControlChars;
  }
  // Length comes after the content checks, so a single space is reported as containing a space and
  // not as too short. "ab" is too short, "abc" passes.
  if (name.size() <= 2) return ServiceErrorCode::UsernameTooShort;
  if (name.size() > NAME_CAPACITY) return ServiceErrorCode::UsernameTooLong;
  return ServiceErrorCode::None;
}

// Wall-clock time, which can step backwards. It is only stored and reported; listings are ordered
// by account id, not by this value.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Everything the registry remembers, plus the builders for the records it sends. The handlers in
// Call change the maps; the push helpers only append to the list they are given.
struct SocialRegistry::State {
  struct Profile {
    std::string username;  // lower case; empty: none
    // 48 content bytes and the u64 length, kept exactly as they arrived; the two arrays below
    // follow the same pattern with 256 and 128 content bytes.
    std::array<std::uint8_t, 56> display_name{};
    std::array<std::uint8_t, 264> text{};
    std::array<std::uint8_t, 136> status{};
    std::uint64_t media_flags = 0;
    std::int64_t avatar_version = 0;
    // 0 is what on_disconnect sets when the last connection goes, and also what an account without
    // a profile reports.
    std::uint8_t presence = 0;
    std::map<std::uint64_t, Bytes> themes;
    // Only ever raised, so the id of a deleted theme is not given out again and a late update for
    // it finds nothing.
    std::uint64_t next_theme = 1;
  };
  // A friendship or a pending request as seen from one side: `other` is the account at the far
  // end.
  struct Edge {
    std::uint64_t other = 0;
    std::int64_t created_ms = 0;
  };

  explicit State(AccountRegistry& a) : accounts(a) {}

  // Held by reference, so the account registry has to outlive this state.
  AccountRegistry& accounts;
  std::map<std::uint64_t, Profile> profiles;
  // (a, b) with a < b.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> friendships;
  // (from, to).
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> requests;

  // Creates a blank profile on first use. Handlers that take an id from the request therefore
  // check has_account first; otherwise a lookup would add entries for accounts that do not exist.
  Profile& profile(std::uint64_t account) { return profiles[account]; }

  bool are_friends(std::uint64_t a, std::uint64_t b) const {
    // Friendships are stored once under the smaller id first, so 9 and 4 are found under (4, 9)
    // whichever way round they are asked. Code that inserts or erases has to build the key the
    // same way.
    return friendships.contains({std::min(a, b), std::max(a, b)});
  }
  // The account can be on either side of the stored pair. Map order makes the result ascend by
  // friend id: for account 5, the pairs (2,5), (3,5), (5,9) give 2, 3, 9. Paging in Call::list
  // relies on that stable order.
  std::vector<Edge> friends_of(std::uint64_t account) const {
    std::vector<Edge> out;
    for (const auto& [pair, at] : friendships) {
      if (pair.first == account) out.push_back({pair.second, at});
      if (pair.second == account) out.push_back({pair.first, at});
    }
    return out;
  }
  // The receiver is the second half of the key, so the map cannot be searched by it and is scanned
  // whole. The result ascends by sender.
  std::vector<Edge> requests_to(std::uint64_t account) const {
    std::vector<Edge> out;
    for (const auto& [pair, at] : requests) {
      if (pair.second == account) out.push_back({pair.first, at});
    }
    return out;
  }
  std::vector<Edge> requests_from(std::uint64_t account) const {
    std::vector<Edge> out;
    for (const auto& [pair, at] : requests) {
      if (pair.first == account) out.push_back({pair.second, at});
    }
    return out;
  }
  // Compares bytes exactly, and stored names are already lower case. Accounts without a username
  // are skipped, so an empty name has no holder.
  std::optional<std::uint64_t> holder_of(std::string_view username) const {
    for (const auto& [id, p] : profiles) {
      if (!p.username.empty() && p.username == username) return id;
    }
    return std::nullopt;
  }

  // Builds the full profile from stored pieces at fixed offsets. The stored images fit their slots
  // exactly: the text image takes 264 bytes from 272 and ends at 536, where the presence byte
  // follows.
  Bytes profile_record(std::uint64_t account) {
    const Profile& p = profile(account);
    Bytes b = record(PROFILE_TAG, PROFILE_SIZE);
    store_u64(b, 6, account);
    std::memcpy(b.data() + 14, p.username.data(), p.username.size());
    store_u64(b, 14 + NAME_CAPACITY, p.username.size());
    std::memcpy(b.data() + 54, p.display_name.data(), p.display_name.size());
    store_u64(b, 128, p.media_flags);
    std::memcpy(b.data() + 272, p.text.data(), p.text.size());
    b[536] = p.presence;
    auto named = record_bytes::as<fenk_protocol::entity::account::profile::AccountProfile>(b);
    named.set_avatar_version(p.avatar_version);
    return record_bytes::bytes_of(named);
  }

  // Every connection of `account` gets the record.
  void to_account(std::vector<Outgoing>& out, std::uint64_t account, const Bytes& r) const {
    for (const auto& [conn, in] : accounts.connections_of(account)) out.push_back({conn, r});
  }
  // The account's connections and its friends' connections get the record.
  void to_circle(std::vector<Outgoing>& out, std::uint64_t account, const Bytes& r) const {
    to_account(out, account, r);
    // The account is not in its own friend list, since request_create refuses a request to
    // oneself, so its connections do not get the record twice.
    for (const Edge& f : friends_of(account)) to_account(out, f.other, r);
  }
  // A friend push to every connection of both accounts: receiving account
  // at 6, the connection's session at 14, the other account at 22.
  void friend_push(std::vector<Outgoing>& out, std::uint32_t tag, std::uint64_t a, std::uint64_t b) const {
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
      for (const auto& [conn, in] : accounts.connections_of(self)) {
        // Built anew for each connection because the session id at 14 differs between connections
        // of the same account.
        Bytes r = record(tag, FRIEND_PUSH_SIZE);
        store_u64(r, 6, self);
        store_u64(r, 14, in.session_id);
        store_u64(r, 22, other);
        out.push_back({conn, std::move(r)});
      }
    }
  }
  Bytes presence_push(std::uint64_t account) {
    Bytes r = record(PRESENCE_UPDATED, 23);
    store_u64(r, 6, account);
    // Reads the stored value at this moment, so a caller must store the new presence before
    // building the push.
    r[22] = profile(account).presence;
    return r;
  }
  // `detail` carries the theme id for theme pushes and stays 0 for the others.
  Bytes account_push(std::uint32_t tag, std::uint64_t account, std::uint64_t detail = 0) {
    Bytes r = record(tag, 22);
    store_u64(r, 6, account);
    store_u64(r, 14, detail);
    return r;
  }
};

// One request being served. It holds references to the caller's record and output list, so it must
// not outlive the on_record call that made it.
struct SocialRegistry::Call {
  State& s;
  std::uint64_t conn;
  std::uint64_t account;  // the signed-in account (0 for the batch)
  std::span<const std::uint8_t> r;
  const Shape& shape;
  std::vector<Outgoing>& out;

  void answer(ServiceErrorCode code) {
    if (code != ServiceErrorCode::None) log().debug("connection {}: {} refused: {}", conn, shape.name, code.name());
    out.push_back({conn, reply_to(r, shape.size, code)});
  }
  // A success reply for handlers that still have fields to fill in; the others use answer, which
  // sends the reply at once.
  Bytes ok() const { return reply_to(r, shape.size, ServiceErrorCode::None); }

  void profile_update() {
    // The fields are adjacent: the name image is at 33 and takes 56 bytes, the text image is at 89
    // and takes 264, and the flags value follows at 353.
    auto& p = s.profile(account);
    p.display_name = text_image<48>(r, 33);
    p.text = text_image<256>(r, 89);
    // A value naming an uploaded image (avatar 4, banner 2, cover 8) adds
    // its flag and makes a new image version.
    const std::uint64_t value = load_u64(r, 353);
    // With flags at 2, a value of 4 gives 6 and raises the version. Other bits in such a value are
    // masked away.
    if (value & MEDIA_BITS) {
      p.media_flags |= value & MEDIA_BITS;
      ++p.avatar_version;
    } else {
      // A value with no image bit replaces the flags whole and leaves the version alone, so 0
      // clears them.
      p.media_flags = value;
    }
    answer(ServiceErrorCode::None);
    s.to_circle(out, account, s.account_push(PROFILE_UPDATED, account));
    s.to_circle(out, account, s.profile_record(account));
  }
  void status_update() {
    s.profile(account).status = text_image<128>(r, 33);
    answer(ServiceErrorCode::None);
    s.to_circle(out, account, s.account_push(STATUS_UPDATED, account));
  }
  void username_update() {
    const std::size_t length = load_u64(r, 33 + NAME_CAPACITY);
    std::string name(reinterpret_cast<const char*>(r.data() + 33), length);
    if (auto code = check_username(name); code != ServiceErrorCode::None) return answer(code);
    // Runs after check_username, so the name is plain ASCII and changing A to Z is enough. It must
    // come before holder_of, or "Dana" and "dana" could belong to two accounts.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Finding the account itself as holder is no conflict, so setting one's current name again
    // succeeds.
    if (auto holder = s.holder_of(name); holder && *holder != account) {
      return answer(ServiceErrorCode::UsernameAlreadyExists);
    }
    s.profile(account).username = name;
    answer(ServiceErrorCode::None);
    s.to_circle(out, account, s.account_push(USERNAME_UPDATED, account));
    s.to_circle(out, account, s.profile_record(account));
  }
  void presence_update() {
    s.profile(account).presence = r[33];
    answer(ServiceErrorCode::None);
    s.to_circle(out, account, s.presence_push(account));
  }
  // Handles create, update and delete for the signed-in account's own themes; an id belonging to
  // another account is simply not found. The pushes go to the account's own connections and not to
  // friends.
  void theme(std::uint32_t tag) {
    auto& p = s.profile(account);
    const Bytes body(r.begin() + static_cast<std::ptrdiff_t>(ThemeCreate::SIZE), r.end());
    if (tag == ThemeCreate::TAG) {
      const std::uint64_t id = p.next_theme++;
      p.themes[id] = body;
      Bytes reply = ok();
      // The new id goes at 33, the same place where update and delete requests carry it.
      store_u64(reply, 33, id);
      out.push_back({conn, std::move(reply)});
      s.to_account(out, account, s.account_push(THEME_CREATED, account, id));
      return;
    }
    const std::uint64_t id = load_u64(r, 33);
    auto it = p.themes.find(id);
    if (it == p.themes.end()) return answer(ServiceErrorCode::AccountProfileThemeNotFound);
    if (tag == ThemeUpdate::TAG) {
      it->second = body;
    } else {
      p.themes.erase(it);
    }
    answer(ServiceErrorCode::None);
    s.to_account(out, account, s.account_push(tag == ThemeUpdate::TAG ? THEME_UPDATED : THEME_DELETED, account, id));
  }
  void theme_list() {
    auto reply = record_bytes::as<ThemeList>(ok());
    reply.set_theme_count(static_cast<std::uint32_t>(s.profile(account).themes.size()));
    out.push_back({conn, record_bytes::bytes_of(reply)});
  }
  void invite_create() {
    const PlatformInvite invite = s.accounts.mint_invite();
    Bytes reply = ok();
    std::memcpy(reply.data() + 37, invite.data(), invite.size());
    store_u64(reply, 61, static_cast<std::uint64_t>(now_ms()));
    out.push_back({conn, std::move(reply)});
  }
  void profile_batch() {
    // The reply lists the known accounts of the first 32 asked for.
    const auto asked = record_bytes::as<ProfileBatch>(r);
    // Collects the ids that were found, so that the closing reply names exactly the accounts whose
    // profiles were sent. Zero and unknown ids are passed over without an error: for 5, 0 and an
    // unknown 7, one profile goes out and the reply lists 5.
    std::vector<std::uint64_t> known;
    for (const std::uint64_t id : asked.ids()) {
      if (id == 0 || !s.accounts.has_account(id)) continue;
      out.push_back({conn, s.profile_record(id)});
      known.push_back(id);
    }
    out.push_back({conn, record_bytes::bytes_of(ProfileBatch::from_ids(asked.view().request_id(), known))});
  }
  void get_by_id() {
    const std::uint64_t id = load_u64(r, 33);
    // Has to come before profile_record, which would otherwise create an empty profile for the
    // unknown id and send it.
    if (id == 0 || !s.accounts.has_account(id)) return answer(ServiceErrorCode::AccountNotFound);
    out.push_back({conn, s.profile_record(id)});
    Bytes reply = ok();
    reply[41] = 1;
    out.push_back({conn, std::move(reply)});
  }
  void get_by_username() {
    const std::size_t length = load_u64(r, 33 + NAME_CAPACITY);
    const std::string name(reinterpret_cast<const char*>(r.data() + 33), length);
    auto holder = s.holder_of(name);
    if (!holder) return answer(ServiceErrorCode::AccountNotFound);
    out.push_back({conn, s.profile_record(*holder)});
    answer(ServiceErrorCode::None);
  }
  // Sends one edge record per entry of the page and then the reply, so the reply also marks the
  // end of the page.
  void list(std::uint32_t tag) {
    const auto edges = tag == FriendList::TAG     ? s.friends_of(account)
                       : tag == IncomingList::TAG ? s.requests_to(account)
                                                  : s.requests_from(account);
    const std::uint32_t edge_tag = tag == FriendList::TAG ? FRIEND_EDGE_TAG : FRIEND_REQUEST_EDGE_TAG;
    const std::uint64_t offset = load_u64(r, 33);
    // The three listings share their layout.
    const std::uint32_t limit = std::min(record_bytes::as<FriendList>(r).page_count(), PAGE_LIMIT);
    // The size test comes first, so an offset past the end sends no edges. With 250 edges, offset
    // 200 and limit 100, entries 200 to 249 go out.
    for (std::uint64_t i = offset; i < edges.size() && i < offset + limit; ++i) {
      Bytes e = record(edge_tag, EDGE_SIZE);
      store_u64(e, 6, edges[i].other);
      store_u64(e, 14, static_cast<std::uint64_t>(edges[i].created_ms));
      out.push_back({conn, std::move(e)});
    }
    auto reply = record_bytes::as<FriendList>(ok());
    // This is the capped limit and not the number of edges sent; in that example the reply says
    // 100, with a total of 250.
    reply.set_page_count(limit);
    reply.set_page_total(static_cast<std::uint32_t>(edges.size()));
    out.push_back({conn, record_bytes::bytes_of(reply)});
  }
  void request_create() {
    std::uint64_t target = load_u64(r, 33);
    // Target 0 means the account is named by username instead, with the name at 41 and its length
    // 28 bytes further on.
    if (target == 0) {
      const std::size_t length = load_u64(r, 41 + NAME_CAPACITY);
      auto holder = s.holder_of(std::string(reinterpret_cast<const char*>(r.data() + 41), length));
      if (!holder) return answer(ServiceErrorCode::AccountNotFound);
      target = *holder;
    } else if (!s.accounts.has_account(target)) {
      return answer(ServiceErrorCode::AccountNotFound);
    }
    if (target == account) return answer(ServiceErrorCode::CannotFriendSelf);
    if (s.are_friends(account, target)) return answer(ServiceErrorCode::AlreadyFriends);
    // Both directions are checked, so at most one request exists between two accounts. A request
    // that crosses an earlier one is refused and does not turn into a friendship.
    if (s.requests.contains({account, target}) || s.requests.contains({target, account})) {
      return answer(ServiceErrorCode::FriendRequestAlreadyExists);
    }
    s.requests[{account, target}] = now_ms();
    Bytes reply = ok();
    store_u64(reply, 33, target);
    out.push_back({conn, std::move(reply)});
    s.friend_push(out, FRIEND_REQUEST_CREATED, account, target);
  }
  void accept() {
    const std::uint64_t from = load_u64(r, 33);
    if (s.are_friends(account, from)) return answer(ServiceErrorCode::AlreadyFriends);
    // The erase is both the lookup and the removal. Only the receiver's key matches: if 7 asked 9,
    // the key is (7, 9), so 9 can accept, while 7 would look for (9, 7) and find nothing.
    if (s.requests.erase({from, account}) == 0) return answer(ServiceErrorCode::FriendRequestNotFound);
    s.friendships[{std::min(from, account), std::max(from, account)}] = now_ms();
    answer(ServiceErrorCode::None);
    s.friend_push(out, FRIEND_ACCEPTED, account, from);
  }
  void decline() {
    const std::uint64_t other = load_u64(r, 33);
    // Either side may end a request. The second erase runs only when the first removed nothing, so
    // receiver and sender share this one path.
    if (s.requests.erase({other, account}) == 0 && s.requests.erase({account, other}) == 0) {
      return answer(ServiceErrorCode::FriendRequestNotFound);
    }
    answer(ServiceErrorCode::None);
    s.friend_push(out, FRIEND_REQUEST_REVOKED, account, other);
  }
  // Removes the single shared entry, which ends the friendship for both sides. No request is left
  // either, so a new one can be made afterwards.
  void remove() {
    const std::uint64_t other = load_u64(r, 33);
    if (s.friendships.erase({std::min(other, account), std::max(other, account)}) == 0) {
      return answer(ServiceErrorCode::NotFriend);
    }
    answer(ServiceErrorCode::None);
    s.friend_push(out, FRIEND_REMOVED, account, other);
  }
};

SocialRegistry::SocialRegistry(AccountRegistry& accounts) : state_(std::make_unique<State>(accounts)) {}
// Defined here because destroying state_ needs the complete State type.
SocialRegistry::~SocialRegistry() = default;

std::span<const std::uint32_t> SocialRegistry::tags() { return TAGS; }

std::vector<Outgoing> SocialRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;  // nothing to answer to
  const std::uint32_t tag = record_bytes::tag_of(r);
  const Shape* shape = record_bytes::find_shape(SHAPES, tag);
  if (shape == nullptr) return out;
  // Built before the checks so that refusals can go through answer; the account is filled in only
  // once the session has been accepted.
  Call call{*state_, conn, 0, r, *shape, out};
  if (!record_bytes::fits(r, shape->size) ||
      (shape->accepts != nullptr && !shape->accepts(r))) {
    // Layout comes before the session check, so a malformed request gets this code even on a
    // connection that is not signed in.
    call.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  if (shape->signed_in) {
    // The words must be the ones this connection authenticated: another
    // account's words change nothing.
    const auto in = state_->accounts.signed_in(conn);
    if (!record_bytes::speaks_for(in, r)) {
      call.answer(ServiceErrorCode::AccountSessionNotFound);
      return out;
    }
    // Reached only after speaks_for accepted `in`. The handlers use this id as the acting account,
    // not one taken from the request.
    call.account = in->account_id;
  }
  switch (tag) {
    case ProfileUpdate::TAG: call.profile_update(); break;
    case StatusUpdate::TAG: call.status_update(); break;
    case UsernameUpdate::TAG: call.username_update(); break;
    case PresenceUpdate::TAG: call.presence_update(); break;
    case ThemeCreate::TAG:
    case ThemeUpdate::TAG:
    case ThemeDelete::TAG: call.theme(tag); break;
    case ThemeList::TAG: call.theme_list(); break;
    case StatsGet::TAG: call.answer(ServiceErrorCode::None); break;
    case InviteCreate::TAG: call.invite_create(); break;
    case ProfileBatch::TAG: call.profile_batch(); break;
    case GetById::TAG: call.get_by_id(); break;
    case GetByUsername::TAG: call.get_by_username(); break;
    case FriendList::TAG:
    case IncomingList::TAG:
    case OutgoingList::TAG: call.list(tag); break;
    case RequestCreate::TAG: call.request_create(); break;
    case FriendAdd::TAG: call.accept(); break;
    case RequestRevoke::TAG: call.decline(); break;
    case FriendRemove::TAG: call.remove(); break;
    default: break;
  }
  return out;
}

// Marks an account offline when its last connection closes, and tells its friends. It needs the
// account registry to still hold the closing connection.
std::vector<Outgoing> SocialRegistry::on_disconnect(std::uint64_t conn) {
  std::vector<Outgoing> out;
  State& s = *state_;
  const auto in = s.accounts.signed_in(conn);
  if (!in) return out;
  const auto conns = s.accounts.connections_of(in->account_id);
  // The closing connection is still counted, so 1 means it is the last one.
  if (conns.size() > 1) return out;  // another connection stays
  auto it = s.profiles.find(in->account_id);
  // Uses find so that no profile is created here, and sends nothing when the account was already
  // offline.
  if (it == s.profiles.end() || it->second.presence == 0) return out;
  it->second.presence = 0;
  const Bytes push = s.presence_push(in->account_id);
  // Only friends are told, since the account itself has no connection left.
  for (const auto& f : s.friends_of(in->account_id)) s.to_account(out, f.other, push);
  log().info("account {} went offline with its last connection {}", in->account_id, conn);
  return out;
}

bool SocialRegistry::friends(std::uint64_t a, std::uint64_t b) const { return state_->are_friends(a, b); }

std::uint8_t SocialRegistry::presence(std::uint64_t account) const {
  // Looks up without inserting, so asking about an unknown account gives 0 and changes nothing.
  auto it = state_->profiles.find(account);
  return it == state_->profiles.end() ? 0 : it->second.presence;
}

// ---- the router

ServiceRouter::ServiceRouter(CallRegistry& calls, AccountRegistry& accounts, SocialRegistry& social,
                             ConversationRegistry& conversations, ServerRegistry* servers)
    : calls_(calls), accounts_(accounts), social_(social), conversations_(conversations), servers_(servers) {
  // Server tags go in first and are remembered, so when another registry lists the same tag the
  // servers keep it.
  std::set<std::uint32_t> claimed;
  if (servers_ != nullptr) {
    for (std::uint32_t t : ServerRegistry::tags()) {
      by_tag_.emplace_back(t, Module::Servers);
      claimed.insert(t);
    }
  }
  const auto add = [&](std::span<const std::uint32_t> tags, Module m) {
    for (std::uint32_t t : tags) {
      if (!claimed.contains(t)) by_tag_.emplace_back(t, m);
    }
  };
  add(CallRegistry::tags(), Module::Calls);
  add(AccountRegistry::tags(), Module::Accounts);
  add(SocialRegistry::tags(), Module::Social);
  add(ConversationRegistry::tags(), Module::Conversations);
  // on_record does a binary search, so the table has to be sorted again after any change to it.
  std::sort(by_tag_.begin(), by_tag_.end());
}

std::vector<Outgoing> ServiceRouter::on_record(std::uint64_t conn, std::span<const std::uint8_t> record) {
  if (record.size() < prim::HEAD_SIZE) return {};
  const std::uint32_t tag = record_bytes::tag_of(record);
  // The comparison looks only at the tag, so the module in the search key has no effect.
  auto it = std::lower_bound(by_tag_.begin(), by_tag_.end(), std::pair{tag, Module::Calls},
                             [](const auto& a, const auto& b) { return a.first < b.first; });
  if (it == by_tag_.end() || it->first != tag) {
    log().debug("connection {}: record of tag {:#010x} has no service; ignored", conn, tag);
    return {};
  }
  // The servers answer a channel message's energy reaction totals (every
  // counter 0); a conversation message's totals are the energy ledger's.
  constexpr std::uint32_t ENERGY_REACTION_LIST = 0x3356ba3a;
  constexpr std::size_t TARGET_KIND_AT = 33;
  constexpr std::uint8_t CONVERSATION_TARGET = 3;
  // The size is tested before the kind byte is read. With no energy registry attached, or for
  // another kind, the record goes to the tag's owner in the table.
  if (tag == ENERGY_REACTION_LIST && energy_ != nullptr && record.size() > TARGET_KIND_AT &&
      record[TARGET_KIND_AT] == CONVERSATION_TARGET) {
    return energy_->on_record(conn, record);
  }
  // The pointers need no null check here: an entry for servers, media or energy is added only once
  // the matching pointer is set.
  switch (it->second) {
    case Module::Calls: return calls_.on_record(conn, record);
    case Module::Accounts: return accounts_.on_record(conn, record);
    case Module::Social: return social_.on_record(conn, record);
    case Module::Servers: return servers_->on_record(conn, record);
    case Module::Conversations: return conversations_.on_record(conn, record);
    case Module::Media: return media_->on_record(conn, record);
    case Module::Energy: return energy_->on_record(conn, record);
  }
  return {};
}

void ServiceRouter::attach_media(MediaRegistry& media) {
  media_ = &media;
  const auto tags = MediaRegistry::tags();
  // Media replaces any earlier owner of its tags, unlike add_energy, which takes only free ones.
  // Media therefore wins a shared tag whichever of the two is attached first.
  std::erase_if(by_tag_, [&](const auto& e) { return std::find(tags.begin(), tags.end(), e.first) != tags.end(); });
  for (std::uint32_t t : tags) by_tag_.emplace_back(t, Module::Media);
  std::sort(by_tag_.begin(), by_tag_.end());
}

void ServiceRouter::add_energy(EnergyRegistry& energy) {
  energy_ = &energy;
  for (std::uint32_t t : EnergyRegistry::tags()) {
    // Checked against the table as it stands, so a tag that already has an owner stays with it.
    const bool taken = std::any_of(by_tag_.begin(), by_tag_.end(), [&](const auto& e) { return e.first == t; });
    if (!taken) by_tag_.emplace_back(t, Module::Energy);
  }
  std::sort(by_tag_.begin(), by_tag_.end());
}

std::vector<Outgoing> ServiceRouter::on_disconnect(std::uint64_t conn) {
  std::vector<Outgoing> out = calls_.on_disconnect(conn);
  // Must run before accounts_.on_disconnect: the social registry still has to find the
  // connection's session and count the account's connections.
  for (auto& o : social_.on_disconnect(conn)) out.push_back(std::move(o));
  for (auto& o : accounts_.on_disconnect(conn)) out.push_back(std::move(o));
  return out;
}

}  // namespace quon_test_service
