/*
 * Serves conversation, message, receipt and pin requests from an in-memory store, and returns the
 * records to send instead of sending them. on_record checks length, tag, shape and sign-in in that
 * order, then runs one Call handler against the shared State. Handlers read fields at fixed byte
 * offsets of the request, change State, queue records for the members' connections and queue the
 * reply to the asking connection last. A message lives both in its conversation and in
 * message_home, and the two must change together. pin, message, receipt and conversations_of reach
 * the same State directly, without a request.
 */
#include "quon_test_service/conversation_registry.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "base/log.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/error.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {

namespace {

QUON_LOG_TARGET("quon_test_service::conversation")

namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;

// Requests.
constexpr std::uint32_t POLICY_GET = 0xf094e7fe;
constexpr std::uint32_t CREATE = 0x3b3c8697;
constexpr std::uint32_t GROUP_CREATE = 0x3ab8e838;
constexpr std::uint32_t LIST = 0x0b77ac31;
constexpr std::uint32_t MEMBER_LIST = 0xde7dbc4a;
constexpr std::uint32_t MESSAGE_CREATE = 0x2a48875f;
constexpr std::uint32_t MESSAGE_UPDATE = 0x3c886a94;
constexpr std::uint32_t MESSAGE_DELETE = 0xe75d793d;
constexpr std::uint32_t MESSAGE_LIST = 0x0e32c512;
constexpr std::uint32_t RECEIPT_UPDATE = 0xc6bfd944;
constexpr std::uint32_t RECEIPT_LIST = 0x0a1229d0;
constexpr std::uint32_t PIN_LIST = 0xe10e35f3;
constexpr std::uint32_t UNPIN = 0xe60b1f77;
// Records and pushes.
constexpr std::uint32_t POLICY = 0x0d34a391;
constexpr std::uint32_t MESSAGE = 0x69e9d241;
constexpr std::uint32_t RECEIPT = 0xc91ee6b2;
constexpr std::uint32_t ACCOUNT_CONVERSATION = 0xb2edc9c9;
constexpr std::uint32_t METADATA = 0xbfda9909;
constexpr std::uint32_t MEMBER = 0x33172b39;
constexpr std::uint32_t PINNED = 0x5992746a;
constexpr std::uint32_t CREATED = 0xeb1f6a24;
constexpr std::uint32_t MESSAGE_CREATED = 0x667d3779;
constexpr std::uint32_t MESSAGE_UPDATED = 0x9ae304f1;
constexpr std::uint32_t MESSAGE_DELETED = 0x5a2daa9e;
constexpr std::uint32_t RECEIPT_UPDATED = 0x9b9fa4cf;
constexpr std::uint32_t PIN_CREATED = 0x5301dd34;
constexpr std::uint32_t PIN_DELETED = 0xd38d177f;

// The arena follows each of these fixed parts directly. An arena of 100 bytes arrives in a create
// of 743 bytes and leaves in a message record of 170.
constexpr std::size_t CREATE_HEAD = 643;
constexpr std::size_t UPDATE_HEAD = 627;
constexpr std::size_t MESSAGE_HEAD = 70;
constexpr std::uint32_t PAGE_LIMIT = 100;
constexpr std::size_t MAX_GROUP = 32;
constexpr std::uint64_t ALL_ONES = ~0ull;

// size is the length of the fixed part, handed to fits and reply_to; name goes into the refusal
// log. In message create and update an arena of varying length follows the fixed part.
struct Shape {
  std::uint32_t tag;
  std::size_t size;
  const char* name;
};
constexpr Shape SHAPES[] = {
    {POLICY_GET, 41, "policy get"},        {CREATE, 218, "create"},
    {GROUP_CREATE, 506, "group create"},   {LIST, 49, "list"},
    {MEMBER_LIST, 57, "member list"},      {MESSAGE_CREATE, CREATE_HEAD, "message create"},
    {MESSAGE_UPDATE, UPDATE_HEAD, "message update"}, {MESSAGE_DELETE, 49, "message delete"},
    {MESSAGE_LIST, 57, "message list"},    {RECEIPT_UPDATE, 49, "receipt update"},
    {RECEIPT_LIST, 45, "receipt list"},    {PIN_LIST, 41, "pin list"},
    {UNPIN, 49, "unpin"},
};
// Derived from SHAPES, so a new request needs a row there and a case in the on_record switch.
constexpr auto TAGS = record_bytes::tags_of(SHAPES);

using record_bytes::load_u64;
using record_bytes::load_u32;
using record_bytes::store_u64;
using record_bytes::record;

// Layout shared by the message and pin pushes. The receipt push has a third field and is built in
// receipt_update.
Bytes push(std::uint32_t tag, std::uint64_t conversation, std::uint64_t detail) {
  Bytes r = record(tag, 22);
  store_u64(r, 6, conversation);
  store_u64(r, 14, detail);
  return r;
}

// Wall clock time, which can step backwards. It is only reported in records; paging and receipts
// go by id.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// No limit and too large a limit both become the full page: 0 and 500 give 100, while 40 stays 40.
std::uint32_t page_limit(std::uint32_t asked) { return asked == 0 || asked > PAGE_LIMIT ? PAGE_LIMIT : asked; }

}  // namespace

// All that outlasts a request. References into its maps stay valid while other entries are added,
// which the handlers rely on when they hold a conversation and add to it; they end when the entry
// itself is erased.
struct ConversationRegistry::State {
  struct Message {
    std::uint64_t author = 0;
    std::uint64_t created_ms = 0;
    // 0 until the first message_update.
    std::uint64_t edited_ms = 0;
    // Kept as received once arena_problem has checked the length and the first four bytes; nothing
    // here reads further into it.
    Bytes arena;
  };
  struct Conversation {
    std::uint8_t type = 0;  // 1: group
    std::array<std::uint8_t, 72> name{};
    std::map<std::uint64_t, std::uint64_t> members;  // account -> joined ms
    std::map<std::uint64_t, Message> messages;       // by id, ascending
    // Moves only upwards. Deleting a message leaves it alone, so the value can name a message that
    // is gone.
    std::map<std::uint64_t, std::uint64_t> receipts;  // account -> last read
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> pins;  // message -> (by, ms)
  };

  explicit State(AccountRegistry& a) : accounts(a) {}

  AccountRegistry& accounts;
  std::map<std::uint64_t, Conversation> conversations;
  // The creating account is part of the key, so two accounts may use the same 16 bytes without
  // reaching each other's conversation.
  std::map<std::pair<std::uint64_t, std::array<std::uint8_t, 16>>, std::uint64_t> by_key;
  // Lets message find a record by id alone. Each entry needs its match in that conversation's
  // messages, because message fetches it with at, which throws on a miss.
  std::map<std::uint64_t, std::uint64_t> message_home;  // message -> conversation
  // Conversations and messages draw from this one counter, so a later message has a higher id,
  // which paging and receipts depend on.
  std::uint64_t next_id = 0x7100000000ull;

  // In create a client can propose a conversation id, so the counter may meet one already taken
  // and steps over it. If 0x7100000000 is in use, the first call returns 0x7100000001 and leaves
  // the counter at 0x7100000002. It never goes back, so the id of a deleted message is not handed
  // out again.
  std::uint64_t fresh_id() {
    while (conversations.contains(next_id) || message_home.contains(next_id)) ++next_id;
    return next_id++;
  }
  // Null covers both an unknown conversation and one the account is not in, so callers answer both
  // alike.
  Conversation* member_of(std::uint64_t conversation, std::uint64_t account) {
    auto it = conversations.find(conversation);
    if (it == conversations.end() || !it->second.members.contains(account)) return nullptr;
    return &it->second;
  }
  // Walks the conversations in id order and returns the lowest match. Groups are passed over by
  // type, whatever their size.
  std::optional<std::uint64_t> direct_between(std::uint64_t a, std::uint64_t b) const {
    for (const auto& [id, c] : conversations) {
      if (c.type == 0 && c.members.size() == 2 && c.members.contains(a) && c.members.contains(b)) return id;
    }
    return std::nullopt;
  }

  // An account with two connections gets the record on both, and one with none gets nothing. The
  // acting account is a member too, so it receives its own changes this way besides the reply.
  void to_members(std::vector<Outgoing>& out, const Conversation& c, const Bytes& r) const {
    for (const auto& [account, joined] : c.members) {
      for (const auto& [conn, in] : accounts.connections_of(account)) out.push_back({conn, r});
    }
  }

  Bytes account_conversation(std::uint64_t id, const Conversation& c) const {
    Bytes r = record(ACCOUNT_CONVERSATION, 22);
    store_u64(r, 6, id);
    r[14] = c.type;
    return r;
  }
  Bytes metadata(std::uint64_t id, const Conversation& c) const {
    Bytes r = record(METADATA, 252);
    store_u64(r, 6, id);
    r[14] = c.type;
    std::memcpy(r.data() + 15, c.name.data(), c.name.size());
    // The typed view is used just for the member count, whose offset is left to the protocol type.
    auto m = record_bytes::as<fenk_protocol::entity::conversation::ConversationMetadata>(r);
    m.set_member_count(static_cast<std::uint32_t>(c.members.size()));
    return record_bytes::bytes_of(m);
  }
  Bytes member(std::uint64_t id, std::uint64_t account, std::uint64_t joined) const {
    Bytes r = record(MEMBER, 30);
    store_u64(r, 6, id);
    store_u64(r, 14, account);
    store_u64(r, 22, joined);
    return r;
  }
  // EnergyRegistry reads the author at 14 and the conversation at 54 back out of this record by
  // offset, so moving either field breaks its target check.
  Bytes message_record(std::uint64_t id, std::uint64_t conversation, const Message& m) const {
    Bytes r = record(MESSAGE, MESSAGE_HEAD + m.arena.size());
    store_u64(r, 6, id);
    store_u64(r, 14, m.author);
    store_u64(r, 22, m.created_ms);
    store_u64(r, 30, m.edited_ms);
    store_u64(r, 54, conversation);
    std::copy(m.arena.begin(), m.arena.end(), r.begin() + MESSAGE_HEAD);
    return r;
  }
  // A message record cut to its head. It has a 1 at 38, where message_record writes nothing, and
  // no author, times or arena are stored.
  Bytes deletion_record(std::uint64_t id, std::uint64_t conversation) const {
    Bytes r = record(MESSAGE, MESSAGE_HEAD);
    store_u64(r, 6, id);
    store_u64(r, 38, 1);
    store_u64(r, 54, conversation);
    return r;
  }
  Bytes receipt_record(std::uint64_t conversation, std::uint64_t account, std::uint64_t last) const {
    Bytes r = record(RECEIPT, 30);
    store_u64(r, 6, conversation);
    store_u64(r, 14, account);
    store_u64(r, 22, last);
    return r;
  }
  // The message comes first and the conversation second, the reverse of push.
  Bytes pin_record(std::uint64_t conversation, std::uint64_t message, std::pair<std::uint64_t, std::uint64_t> by) const {
    Bytes r = record(PINNED, 38);
    store_u64(r, 6, message);
    store_u64(r, 14, conversation);
    store_u64(r, 22, by.first);
    store_u64(r, 30, by.second);
    return r;
  }

  // The records a new conversation brings, then its push, to the members.
  void announce(std::vector<Outgoing>& out, std::uint64_t id) const {
    // The conversation must be stored with all its members before this runs, as both the content
    // and the recipients come from it. With two members each connection gets five records:
    // conversation, metadata, two members and the push.
    const Conversation& c = conversations.at(id);
    to_members(out, c, account_conversation(id, c));
    to_members(out, c, metadata(id, c));
    for (const auto& [account, joined] : c.members) to_members(out, c, member(id, account, joined));
    Bytes created = record(CREATED, 14);
    store_u64(created, 6, id);
    to_members(out, c, created);
  }
};

// One request being handled. It borrows State, the request bytes, the shape and the output, so it
// must not outlive the on_record call that holds them. Handlers assume that the shape check has
// passed and that account is the signed-in sender; it is 0 until on_record sets it.
struct ConversationRegistry::Call {
  State& s;
  std::uint64_t conn;
  std::uint64_t account;
  std::span<const std::uint8_t> r;
  const Shape& shape;
  std::vector<Outgoing>& out;

  Bytes ok() const { return reply(ServiceErrorCode::None); }
  Bytes reply(ServiceErrorCode code) const { return record_bytes::reply_to(r, shape.size, code); }
  // Handlers refuse and leave in one step with return answer(...), which works because both return
  // void.
  void answer(ServiceErrorCode code) {
    if (code != ServiceErrorCode::None) log().debug("connection {}: {} refused: {}", conn, shape.name, code.name());
    out.push_back({conn, reply(code)});
  }
  void send(Bytes b) { out.push_back({conn, std::move(b)}); }
  // The conversation at 33 when the sender is a member.
  State::Conversation* conversation() { return s.member_of(load_u64(r, 33), account); }

  void policy_get() {
    const std::uint64_t asked = load_u64(r, 33);
    if (!s.accounts.has_account(asked)) return answer(ServiceErrorCode::AccountNotFound);
    Bytes p = record(POLICY, 31);
    store_u64(p, 6, asked);
    p[14] = 1;
    send(std::move(p));
    answer(ServiceErrorCode::None);
  }
  void create() {
    const std::uint64_t peer = load_u64(r, 33);
    if (!s.accounts.has_account(peer)) return answer(ServiceErrorCode::AccountNotFound);
    if (peer == account) return answer(ServiceErrorCode::ConversationSelfDirectMessage);
    std::array<std::uint8_t, 16> key{};
    std::memcpy(key.data(), r.data() + 185, key.size());
    // Without a set byte the key is neither looked up nor stored.
    const bool keyed = std::any_of(key.begin(), key.end(), [](std::uint8_t b) { return b != 0; });
    std::optional<std::uint64_t> existing;
    if (keyed) {
      if (auto it = s.by_key.find({account, key}); it != s.by_key.end()) existing = it->second;
    }
    // When the key finds nothing, the direct conversation the two already share is reused, so this
    // handler never makes a second one for a pair.
    if (!existing) existing = s.direct_between(account, peer);
    std::uint64_t id = 0;
    if (existing) {
      id = *existing;
    } else {
      // The client may propose an id. It is taken when non-zero and unused by conversations and
      // messages alike; otherwise a fresh one replaces it, so the id to use is the one at 177 of
      // the reply.
      id = load_u64(r, 177);
      if (id == 0 || s.conversations.contains(id) || s.message_home.contains(id)) id = s.fresh_id();
      auto& c = s.conversations[id];
      const std::uint64_t at = now_ms();
      c.members[account] = at;
      c.members[peer] = at;
      s.announce(out, id);
    }
    // Stored also when the conversation was found by its members, so a repeat with this key leads
    // to the same id.
    if (keyed) s.by_key[{account, key}] = id;
    Bytes b = ok();
    store_u64(b, 177, id);
    send(std::move(b));
  }
  void group_create() {
    // Up to 32 ids of 8 bytes start at 241, so the last ends at 496 and the count follows at 497.
    // The sender is not counted: 2 chosen members make a group of 3, and 32 make one of 33.
    const std::size_t count = r[497];
    if (count < 2 || count > MAX_GROUP) return answer(ServiceErrorCode::ConversationInvalidMemberCount);
    std::set<std::uint64_t> chosen;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t m = load_u64(r, 241 + 8 * i);
      // insert reports false for a repeated id, which refuses the request instead of shrinking the
      // group. Nothing is stored until the loop has passed every id, so a refusal leaves no
      // half-made group.
      if (m == 0 || m == account || !chosen.insert(m).second) {
        return answer(ServiceErrorCode::ConversationInvalidMemberCount);
      }
      if (!s.accounts.has_account(m)) return answer(ServiceErrorCode::AccountNotFound);
    }
    const std::uint64_t id = s.fresh_id();
    auto& c = s.conversations[id];
    c.type = 1;
    std::memcpy(c.name.data(), r.data() + 33, c.name.size());
    const std::uint64_t at = now_ms();
    c.members[account] = at;
    for (std::uint64_t m : chosen) c.members[m] = at;
    s.announce(out, id);
    Bytes b = ok();
    store_u64(b, 498, id);
    send(std::move(b));
  }
  void list() {
    std::uint64_t cursor = load_u64(r, 33);
    if (cursor == 0) cursor = ALL_ONES;
    const std::uint32_t limit = page_limit(load_u32(r, 41));
    std::uint32_t sent = 0;
    // Runs from the highest id down, and only conversations that are sent count against the limit.
    // The cursor itself is left out, so passing the lowest id received continues without a repeat;
    // cursor 0 starts at the newest.
    for (auto it = s.conversations.rbegin(); it != s.conversations.rend() && sent < limit; ++it) {
      const auto& [id, c] = *it;
      if (id >= cursor || !c.members.contains(account)) continue;
      send(s.account_conversation(id, c));
      send(s.metadata(id, c));
      for (const auto& [m, joined] : c.members) send(s.member(id, m, joined));
      ++sent;
    }
    answer(ServiceErrorCode::None);
  }
  void member_list() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    std::uint64_t after = load_u64(r, 41);
    // Members above this id are sent in ascending order, so 0 starts at the first. Left as all
    // ones, upper_bound would find nobody.
    if (after == ALL_ONES) after = 0;
    const std::uint32_t limit = page_limit(load_u32(r, 49));
    std::uint32_t sent = 0;
    for (auto it = c->members.upper_bound(after); it != c->members.end() && sent < limit; ++it, ++sent) {
      send(s.member(load_u64(r, 33), it->first, it->second));
    }
    answer(ServiceErrorCode::None);
  }
  // The arena after `head`: nothing refused yet when it fits and starts "FXUI".
  std::optional<ServiceErrorCode> arena_problem(std::size_t head) const {
    // Needs at least head bytes in r, because the unsigned subtraction would wrap. Length is
    // tested before content, so an oversized arena is reported as too long whatever it starts
    // with, and fewer than four bytes fail before memcmp could read past the end.
    const std::size_t size = r.size() - head;
    if (size > MAX_ARENA) return ServiceErrorCode::ConversationMessageContentTooLong;
    if (size < 4 || std::memcmp(r.data() + head, "FXUI", 4) != 0) return ServiceErrorCode::InvalidLayout;
    return std::nullopt;
  }
  void message_create() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    if (auto problem = arena_problem(CREATE_HEAD)) return answer(*problem);
    const std::uint64_t conversation_id = load_u64(r, 33);
    const std::uint64_t id = s.fresh_id();
    State::Message m;
    m.author = account;
    m.created_ms = now_ms();
    m.arena.assign(r.begin() + CREATE_HEAD, r.end());
    // held refers to the stored message, since m is moved from here.
    const auto& held = c->messages[id] = std::move(m);
    s.message_home[id] = conversation_id;
    // The record goes out before the push that names it, and the sender learns the new id from 41
    // of the reply.
    s.to_members(out, *c, s.message_record(id, conversation_id, held));
    s.to_members(out, *c, push(MESSAGE_CREATED, conversation_id, id));
    Bytes b = ok();
    store_u64(b, 41, id);
    send(std::move(b));
  }
  // The message at 41 of the sender's conversation at 33, when the sender
  // wrote it; otherwise answered.
  State::Message* own_message(State::Conversation*& c) {
    // Handed back through the reference so that callers can announce to the members. On null the
    // reply is already queued and the caller must just return, or the client would be answered
    // twice.
    c = conversation();
    if (!c) {
      answer(ServiceErrorCode::ConversationNotFound);
      return nullptr;
    }
    auto it = c->messages.find(load_u64(r, 41));
    if (it == c->messages.end()) {
      answer(ServiceErrorCode::ConversationNotFound);
      return nullptr;
    }
    if (it->second.author != account) {
      answer(ServiceErrorCode::InsufficientPermissions);
      return nullptr;
    }
    return &it->second;
  }
  void message_update() {
    State::Conversation* c = nullptr;
    State::Message* m = own_message(c);
    if (!m) return;
    // Tested before anything is changed, so a refused update leaves the old arena and edit time in
    // place.
    if (auto problem = arena_problem(UPDATE_HEAD)) return answer(*problem);
    m->arena.assign(r.begin() + UPDATE_HEAD, r.end());
    m->edited_ms = now_ms();
    const std::uint64_t conversation_id = load_u64(r, 33), id = load_u64(r, 41);
    s.to_members(out, *c, s.message_record(id, conversation_id, *m));
    s.to_members(out, *c, push(MESSAGE_UPDATED, conversation_id, id));
    answer(ServiceErrorCode::None);
  }
  void message_delete() {
    State::Conversation* c = nullptr;
    if (!own_message(c)) return;
    const std::uint64_t conversation_id = load_u64(r, 33), id = load_u64(r, 41);
    // The id is a key in three maps and leaves all of them; a pin left behind would still be sent
    // by pin_list. The pointer from own_message dangles after this, which is why only its null
    // test is used.
    c->messages.erase(id);
    c->pins.erase(id);
    s.message_home.erase(id);
    s.to_members(out, *c, s.deletion_record(id, conversation_id));
    s.to_members(out, *c, push(MESSAGE_DELETED, conversation_id, id));
    answer(ServiceErrorCode::None);
  }
  void message_list() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    const std::uint64_t cursor = load_u64(r, 41);
    const std::uint32_t limit = page_limit(load_u32(r, 49));
    // Walks down from the newest to take the ids nearest below the cursor, then sends them the
    // other way round, oldest first. With messages 1 to 5, cursor 6 and limit 2, page holds 5, 4
    // and the client gets 4, 5; cursor 4 then yields 2, 3.
    std::vector<std::uint64_t> page;
    for (auto it = c->messages.rbegin(); it != c->messages.rend() && page.size() < limit; ++it) {
      if (it->first < cursor) page.push_back(it->first);
    }
    const std::uint64_t conversation_id = load_u64(r, 33);
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      send(s.message_record(*it, conversation_id, c->messages.at(*it)));
    }
    answer(ServiceErrorCode::None);
  }
  void receipt_update() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    const std::uint64_t conversation_id = load_u64(r, 33), message = load_u64(r, 41);
    if (!c->messages.contains(message)) return answer(ServiceErrorCode::ConversationNotFound);
    // Starts at 0 on the first receipt. Message ids begin far above 0, so that receipt is always
    // recorded.
    std::uint64_t& last = c->receipts[account];
    // A late or repeated receipt does not move the mark back and reaches no member, but is still
    // answered with success.
    if (message > last) {
      last = message;
      s.to_members(out, *c, s.receipt_record(conversation_id, account, last));
      Bytes p = record(RECEIPT_UPDATED, 30);
      store_u64(p, 6, conversation_id);
      store_u64(p, 14, account);
      store_u64(p, 22, last);
      s.to_members(out, *c, p);
    }
    answer(ServiceErrorCode::None);
  }
  void receipt_list() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    for (const auto& [who, last] : c->receipts) send(s.receipt_record(load_u64(r, 33), who, last));
    answer(ServiceErrorCode::None);
  }
  void pin_list() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    for (const auto& [message, by] : c->pins) send(s.pin_record(load_u64(r, 33), message, by));
    answer(ServiceErrorCode::None);
  }
  void unpin() {
    auto* c = conversation();
    if (!c) return answer(ServiceErrorCode::ConversationNotFound);
    const std::uint64_t message = load_u64(r, 41);
    // erase returns the number removed, so a second unpin of the same message is refused and sends
    // no push.
    if (c->pins.erase(message) == 0) return answer(ServiceErrorCode::ConversationNotFound);
    s.to_members(out, *c, push(PIN_DELETED, load_u64(r, 33), message));
    answer(ServiceErrorCode::None);
  }
};

ConversationRegistry::ConversationRegistry(AccountRegistry& accounts) : state_(std::make_unique<State>(accounts)) {}
ConversationRegistry::~ConversationRegistry() = default;

// The span points at static data and stays valid for the whole run.
std::span<const std::uint32_t> ConversationRegistry::tags() { return TAGS; }

std::vector<Outgoing> ConversationRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  // A record without a full request head, or with a tag not in SHAPES, gets no reply at all, not
  // even an error.
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;
  const std::uint32_t tag = load_u32(r, prim::TAG_OFFSET);
  const Shape* shape = record_bytes::find_shape(SHAPES, tag);
  if (shape == nullptr) return out;
  Call call{*state_, conn, 0, r, *shape, out};
  if (!record_bytes::fits(r, shape->size)) {
    // The reply is built from the request, so its shape must not claim more bytes than arrived:
    // for 45 bytes of a 49-byte list request the size becomes 45.
    const Shape short_shape{shape->tag, std::min(shape->size, r.size()), shape->name};
    Call{*state_, conn, 0, r, short_shape, out}.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  const auto in = state_->accounts.signed_in(conn);
  // Must pass before in is dereferenced below. The account the handlers act for then comes from
  // the sign-in.
  if (!record_bytes::speaks_for(in, r)) {
    call.answer(ServiceErrorCode::AccountSessionNotFound);
    return out;
  }
  call.account = in->account_id;
  switch (tag) {
    case POLICY_GET: call.policy_get(); break;
    case CREATE: call.create(); break;
    case GROUP_CREATE: call.group_create(); break;
    case LIST: call.list(); break;
    case MEMBER_LIST: call.member_list(); break;
    case MESSAGE_CREATE: call.message_create(); break;
    case MESSAGE_UPDATE: call.message_update(); break;
    case MESSAGE_DELETE: call.message_delete(); break;
    case MESSAGE_LIST: call.message_list(); break;
    case RECEIPT_UPDATE: call.receipt_update(); break;
    case RECEIPT_LIST: call.receipt_list(); break;
    case PIN_LIST: call.pin_list(); break;
    case UNPIN: call.unpin(); break;
    default: break;
  }
  return out;
}

// No request sets a pin, so this call is the one way to make them. An unknown conversation, a by
// who is not a member and a missing message all give an empty result and change nothing. Pinning
// again replaces who and when, and announces the pin anew.
std::vector<Outgoing> ConversationRegistry::pin(std::uint64_t conversation, std::uint64_t message, std::uint64_t by) {
  std::vector<Outgoing> out;
  auto* c = state_->member_of(conversation, by);
  if (!c || !c->messages.contains(message)) return out;
  const auto& held = c->pins[message] = {by, now_ms()};
  state_->to_members(out, *c, state_->pin_record(conversation, message, held));
  state_->to_members(out, *c, push(PIN_CREATED, conversation, message));
  return out;
}

// A deleted message gives nullopt, because message_delete removes its home as well.
std::optional<std::vector<std::uint8_t>> ConversationRegistry::message(std::uint64_t id) const {
  auto home = state_->message_home.find(id);
  if (home == state_->message_home.end()) return std::nullopt;
  return state_->message_record(id, home->second, state_->conversations.at(home->second).messages.at(id));
}

// 0 stands for no receipt and for an unknown conversation alike; no message has id 0.
std::uint64_t ConversationRegistry::receipt(std::uint64_t conversation, std::uint64_t account) const {
  auto it = state_->conversations.find(conversation);
  if (it == state_->conversations.end()) return 0;
  auto r = it->second.receipts.find(account);
  return r == it->second.receipts.end() ? 0 : r->second;
}

// Scans every conversation and returns ids in ascending order. EnergyRegistry uses it as its
// membership test for reactions.
std::vector<std::uint64_t> ConversationRegistry::conversations_of(std::uint64_t account) const {
  std::vector<std::uint64_t> out;
  for (const auto& [id, c] : state_->conversations) {
    if (c.members.contains(account)) out.push_back(id);
  }
  return out;
}

}  // namespace quon_test_service
