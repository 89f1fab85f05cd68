/*
 * Keeps an energy ledger per account and serves balance, ledger, transfer and reaction requests
 * against it. on_record checks length, tag, shape and sign-in, then runs one Call handler on the
 * shared State. Every balance change goes through State::append, which keeps balance, sequence and
 * ledger in step. A transfer or reaction is a pair of appends and is stored under the sender's
 * account and key once applied, so a repeat returns the first result and moves nothing. Reactions
 * ask ConversationRegistry who wrote the message. After a move, the connections of both accounts
 * get a new snapshot and an update.
 */
#include "quon_test_service/energy_registry.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "base/log.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/error.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {

namespace {

QUON_LOG_TARGET("quon_test_service::energy")

namespace prim = fenk_protocol::entity::primitives;
namespace er = fenk_protocol::entity::messaging::message::energy_reaction;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t BALANCE = 0x6a530423;
constexpr std::uint32_t TX_LIST = 0x9b8dcf86;
constexpr std::uint32_t TRANSFER = 0x61af58a4;
constexpr std::uint32_t REACTION_CREATE = 0x724d69df;
constexpr std::uint32_t REACTION_STATUS = 0x5351ecb5;
constexpr std::uint32_t REACTION_LIST = 0x3356ba3a;
constexpr std::uint32_t REACTION_INBOX = 0x7e97050f;
constexpr std::uint32_t SNAPSHOT = 0x2b7226c6;
constexpr std::uint32_t UPDATED = 0x19d131ff;

constexpr std::size_t LEDGER_ENTRY_SIZE = 94;
constexpr std::uint32_t LEDGER_PAGE = 50;
constexpr std::size_t KEY_CAPACITY = 64;
// Balances are signed. Amounts arrive as u64 and are held to this limit before they are cast,
// otherwise a large one could turn negative.
constexpr std::uint64_t MAX_AMOUNT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// The one target kind author_of resolves. valid_target accepts kinds 1 and 2 too, and those then
// end as message unavailable.
constexpr std::uint8_t CONVERSATION_TARGET = 3;
constexpr std::uint8_t SETTLED_OUTCOME = 2;

struct Shape {
  std::uint32_t tag;
  std::size_t size;
  const char* name;
};
// Replies are written into the layout of the request, so each size covers the reply fields too.
// The last field of a transfer is the entry at 121, which ends at 129.
constexpr Shape SHAPES[] = {
    {BALANCE, 65, "balance query"},           {TX_LIST, 49, "ledger list"},
    {TRANSFER, 129, "transfer"},              {REACTION_CREATE, 107, "reaction create"},
    {REACTION_STATUS, 83, "reaction status"}, {REACTION_LIST, 100, "reaction list"},
    {REACTION_INBOX, 59, "reaction inbox"},
};
constexpr auto TAGS = record_bytes::tags_of(SHAPES);

using record_bytes::load_u64;
using record_bytes::store_u64;
using record_bytes::record;

using Key = std::array<std::uint8_t, KEY_CAPACITY>;
using ReactionKey = std::array<std::uint8_t, 16>;
using Target = std::array<std::uint8_t, 33>;
using TxList = fenk_protocol::entity::events::account::energy::tx::list::EnergyTxListRequest;

}  // namespace

struct EnergyRegistry::State {
  struct Entry {
    std::uint64_t id = 0;
    std::uint64_t other = 0;
    // Negative for the sender, positive for the recipient. The balance of an account is the sum of
    // these over its ledger.
    std::int64_t change = 0;
    std::uint64_t sequence = 0;
    std::uint8_t kind = 0;
  };
  struct Account {
    std::int64_t balance = 0;
    // Equals the number of ledger entries, since append raises it once for each.
    std::uint64_t sequence = 0;
    std::uint64_t revision = 0;
    std::array<std::uint8_t, 16> projection{};
    std::vector<Entry> ledger;  // oldest first
    std::uint64_t received_reactions = 0;
  };
  // The first outcome of a transfer key.
  struct Transfer {
    std::uint64_t recipient = 0;
    std::uint64_t amount = 0;
    std::uint16_t code = 0;
    // The sender's ledger entry; the recipient's has a different id.
    std::uint64_t entry = 0;
  };
  struct Reaction {
    Target target{};
    std::uint64_t amount = 0;
    std::uint64_t author = 0;
    std::uint16_t code = 0;
    std::uint64_t entry = 0;
  };
  struct Totals {
    std::uint64_t count = 0;
    std::uint64_t energy = 0;
  };

  State(AccountRegistry& a, ConversationRegistry& c, EnergyRegistryOptions o)
      : accounts(a), conversations(c), options(o), random(std::random_device{}()) {}

  AccountRegistry& accounts;
  ConversationRegistry& conversations;
  // The registry's own copy, which transfer changes as it uses up drop_transfer_replies.
  EnergyRegistryOptions options;
  std::mt19937_64 random;
  std::map<std::uint64_t, Account> ledgers;
  std::map<std::pair<std::uint64_t, Key>, Transfer> transfers;
  std::map<std::pair<std::uint64_t, ReactionKey>, Reaction> reactions;
  std::map<std::uint64_t, Totals> totals;  // by message
  // Runs across all accounts, so an entry id is unique in the registry, while sequence counts
  // within one account.
  std::uint64_t next_entry = 0x4e00000000ull;

  // Opens the ledger on first use, so even a balance query creates one. The starting energy
  // becomes the first entry, with kind 0 and no other account, and a new account therefore begins
  // at sequence 1. The reference stays valid when more accounts are added, because map entries do
  // not move.
  Account& account(std::uint64_t id) {
    auto [it, fresh] = ledgers.try_emplace(id);
    if (fresh) {
      for (std::size_t i = 0; i < it->second.projection.size(); i += 8) {
        // The set low bit keeps both 8-byte halves from being zero.
        const std::uint64_t r = random() | 1;
        std::memcpy(it->second.projection.data() + i, &r, 8);
      }
      // Capped so that the cast to i64 cannot make it negative.
      append(it->second, 0, static_cast<std::int64_t>(std::min(options.starting_energy, MAX_AMOUNT)), 0);
    }
    return it->second;
  }
  // Whether `amount` more still fits the account's i64 balance (grants near
  // the limit could otherwise overflow it).
  bool fits(std::uint64_t id, std::uint64_t amount) {
    // The subtraction on the right keeps the test itself from overflowing. With a balance 5 below
    // the maximum, 5 fits and 6 does not. The amount must already be within MAX_AMOUNT.
    return account(id).balance <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(amount);
  }
  // Checks nothing, so callers must have tested funds and fits first. A move takes two calls, one
  // per side, with opposite changes.
  std::uint64_t append(Account& a, std::uint64_t other, std::int64_t change, std::uint8_t kind) {
    a.balance += change;
    ++a.sequence;
    ++a.revision;
    a.ledger.push_back({next_entry++, other, change, a.sequence, kind});
    return a.ledger.back().id;
  }

  Bytes snapshot(std::uint64_t id, const Account& a) const {
    Bytes r = record(SNAPSHOT, 86);
    store_u64(r, 6, id);
    std::memcpy(r.data() + 14, a.projection.data(), a.projection.size());
    store_u64(r, 30, a.revision);
    store_u64(r, 38, a.sequence);  // the ledger head: one entry per sequence step
    store_u64(r, 46, a.sequence);
    // Both fields carry the same balance, as in the balance reply.
    store_u64(r, 54, static_cast<std::uint64_t>(a.balance));
    store_u64(r, 62, static_cast<std::uint64_t>(a.balance));
    return r;
  }
  Bytes entry_record(std::uint64_t account, const Entry& e) const {
    Bytes r = record(LEDGER_ENTRY, LEDGER_ENTRY_SIZE);
    store_u64(r, 6, e.id);
    store_u64(r, 14, account);
    store_u64(r, 22, e.other);
    // The sign survives the cast: -5 is written in two's complement, and reading the field as i64
    // gives -5 again.
    store_u64(r, 30, static_cast<std::uint64_t>(e.change));
    store_u64(r, 38, e.sequence);
    r[46] = e.kind;
    store_u64(r, 86, e.id);
    return r;
  }
  void to_account(std::vector<Outgoing>& out, std::uint64_t account, const Bytes& r) const {
    for (const auto& [conn, in] : accounts.connections_of(account)) out.push_back({conn, r});
  }
  // The snapshot, then EnergyUpdated, to the account's connections.
  void announce(std::vector<Outgoing>& out, std::uint64_t id) {
    // Must follow all appends of the operation, so that the snapshot shows the final state.
    // Without connections nothing is sent, though the ledger has changed all the same.
    const Account& a = account(id);
    to_account(out, id, snapshot(id, a));
    Bytes updated = record(UPDATED, 22);
    store_u64(updated, 6, id);
    store_u64(updated, 14, a.sequence);
    to_account(out, id, updated);
  }

  // The author of the message a target names, when `reader` may see it.
  std::optional<std::uint64_t> author_of(const Target& t, std::uint64_t reader) const {
    const auto named = er::ReactionTarget::read(t);
    const std::uint64_t conversation = named.primary_id;
    const std::uint64_t message = named.message_id;
    if (named.kind != CONVERSATION_TARGET) return std::nullopt;
    const auto held = conversations.message(message);
    // Reads the record by the offsets message_record writes. The conversation at 54 ends at 61,
    // hence the 62 bytes. A target that pairs a real message with another conversation fails here,
    // before membership is looked at.
    if (!held || held->size() < 62 || load_u64(*held, 54) != conversation) return std::nullopt;
    const auto mine = conversations.conversations_of(reader);
    if (std::find(mine.begin(), mine.end(), conversation) == mine.end()) return std::nullopt;
    return load_u64(*held, 14);
  }
};

namespace {

// Checks only the form of a target, not whether the message exists. Kinds 1 and 2 need a scope and
// kind 3 must have none; kind 2 needs a secondary id that differs from the message, and the other
// kinds must leave it 0. Kind 2 with scope 5, primary 6, secondary 7 and message 8 passes; with
// secondary 8 it fails.
bool valid_target(std::span<const std::uint8_t> t) {
  const auto named = er::ReactionTarget::read(t);
  const std::uint8_t kind = named.kind;
  const std::uint64_t scope = named.scope_id, primary = named.primary_id;
  const std::uint64_t secondary = named.secondary_id, message = named.message_id;
  if (kind < 1 || kind > 3 || primary == 0 || message == 0) return false;
  if ((kind == 1 || kind == 2) && scope == 0) return false;
  if (kind == 3 && scope != 0) return false;
  if (kind == 2) return secondary != 0 && secondary != message;
  return secondary == 0;
}

}  // namespace

// One request in progress, borrowing State, the request bytes, the shape and the output from
// on_record. Handlers expect account to be the signed-in sender, which on_record fills in after
// its checks.
struct EnergyRegistry::Call {
  State& s;
  std::uint64_t conn;
  std::uint64_t account;
  std::span<const std::uint8_t> r;
  const Shape& shape;
  std::vector<Outgoing>& out;

  Bytes reply(ServiceErrorCode code) const { return record_bytes::reply_to(r, shape.size, code); }
  void answer(ServiceErrorCode code) {
    if (code != ServiceErrorCode::None) log().debug("connection {}: {} refused: {}", conn, shape.name, code.name());
    out.push_back({conn, reply(code)});
  }

  void balance() {
    const State::Account& a = s.account(account);
    Bytes b = reply(ServiceErrorCode::None);
    store_u64(b, 33, static_cast<std::uint64_t>(a.balance));
    store_u64(b, 41, static_cast<std::uint64_t>(a.balance));
    store_u64(b, 57, a.sequence);
    out.push_back({conn, std::move(b)});
  }

  void tx_list() {
    const State::Account& a = s.account(account);
    // The low word of the u64 limit.
    std::uint32_t limit = static_cast<std::uint32_t>(record_bytes::as<TxList>(r).limit());
    // A limit of 4294967296 has a low word of 0 and so gets the full page of 50, as do 0 and 51.
    if (limit == 0 || limit > LEDGER_PAGE) limit = LEDGER_PAGE;
    std::size_t sent = 0;
    // Newest entry first, with the reply after the entries. Its total counts the whole ledger and
    // not the page: with 120 entries and a limit of 50 it is 120.
    for (auto it = a.ledger.rbegin(); it != a.ledger.rend() && sent < limit; ++it, ++sent) {
      out.push_back({conn, s.entry_record(account, *it)});
    }
    auto b = record_bytes::as<TxList>(reply(ServiceErrorCode::None));
    b.set_total(static_cast<std::uint32_t>(a.ledger.size()));
    out.push_back({conn, record_bytes::bytes_of(b)});
  }

  void transfer_reply(const State::Transfer& t) {
    Bytes b = reply(ServiceErrorCode::from_u16(t.code));
    // Still 0 when the transfer was refused.
    store_u64(b, 121, t.entry);
    out.push_back({conn, std::move(b)});
  }

  void transfer() {
    const std::uint64_t length = load_u64(r, 33 + KEY_CAPACITY);
    const std::uint64_t recipient = load_u64(r, 105);
    const std::uint64_t amount = load_u64(r, 113);
    // The length bounds the copy into the 64-byte key, so it is tested before memcpy.
    if (length == 0 || length > KEY_CAPACITY) return answer(ServiceErrorCode::EnergyTransferFailed);
    // Zero-filled, so the bytes behind a shorter key are the same on a repeat and the lookup
    // matches.
    Key key{};
    std::memcpy(key.data(), r.data() + 33, length);
    const auto id = std::pair{account, key};
    // A repeat must name the same recipient and amount. It then gets the stored reply with the
    // original entry, without a second move or announcement. With other values it is refused and
    // the stored transfer stays as it was.
    if (auto seen = s.transfers.find(id); seen != s.transfers.end()) {
      if (seen->second.recipient != recipient || seen->second.amount != amount) {
        return answer(ServiceErrorCode::EnergyTransferFailed);
      }
      return transfer_reply(seen->second);
    }
    State::Transfer t{recipient, amount, 0, 0};
    // The order matters: the amount is limited before the casts below, and the recipient must
    // exist before fits, which would open a ledger for whatever id it is given.
    if (amount == 0 || amount > MAX_AMOUNT) {
      t.code = ServiceErrorCode::EnergyInvalidAmount;
    } else if (recipient == account || !s.accounts.has_account(recipient)) {
      t.code = ServiceErrorCode::EnergyTransferFailed;
    } else if (s.account(account).balance < static_cast<std::int64_t>(amount)) {
      t.code = ServiceErrorCode::EnergyInsufficientBalance;
    } else if (!s.fits(recipient, amount)) {
      t.code = ServiceErrorCode::EnergyTransferFailed;
    }
    if (t.code == 0) {
      const auto change = static_cast<std::int64_t>(amount);
      // fits has already opened this ledger, so its starting entry comes before the two of the
      // transfer.
      State::Account& to = s.account(recipient);
      t.entry = s.append(s.account(account), recipient, -change, 1);
      s.append(to, account, change, 1);
    }
    if (t.code != 0) {
      // Refusals move nothing and are not kept, so a sender cannot grow the
      // key table with them; only applied transfers hold their key.
      log().debug("connection {}: transfer refused: {}", conn, ServiceErrorCode::from_u16(t.code).name());
      return transfer_reply(t);
    }
    s.transfers.emplace(id, t);
    // The transfer is stored by now, so a client whose reply is dropped can repeat the key and
    // learn the entry. Only a first, applied transfer uses up a drop; refusals and repeats are
    // answered as usual, and both accounts still get their announcements.
    if (s.options.drop_transfer_replies > 0) {
      --s.options.drop_transfer_replies;
      log().info("connection {}: transfer reply dropped (as asked)", conn);
    } else {
      transfer_reply(t);
    }
    s.announce(out, account);
    s.announce(out, recipient);
  }

  void reaction_reply(const State::Reaction& x) {
    Bytes b = reply(ServiceErrorCode::from_u16(x.code));
    if (x.code == 0) {
      // The key ends at 48, the target at 81 and the amount at 89, so these reply fields start at
      // 90 and the entry fills the last 8 of the 107 bytes.
      store_u64(b, 90, x.author);
      b[98] = SETTLED_OUTCOME;
      store_u64(b, 99, x.entry);
    }
    out.push_back({conn, std::move(b)});
  }

  // The three pushes of a settled reaction.
  void settle_pushes(const ReactionKey& key, const State::Reaction& x) {
    const Bytes settled =
        record_bytes::bytes_of(er::MessageEnergyReactionSettled::new_(key, x.target, account, x.author, x.amount));
    // The sender gets the settled record and the receipt, the author the receipt and the received
    // record. The two are never the same account, because reaction_create refuses a reaction to
    // one's own message, so the receipt does not reach anyone twice.
    s.to_account(out, account, settled);
    const Bytes receipt =
        record_bytes::bytes_of(er::EnergyReactionReceipt::new_(key, x.target, account, x.author, x.amount));
    s.to_account(out, account, receipt);
    s.to_account(out, x.author, receipt);
    const Bytes received =
        record_bytes::bytes_of(er::AccountEnergyReactionReceived::new_(key, x.target, account, x.amount));
    s.to_account(out, x.author, received);
  }

  void reaction_create() {
    ReactionKey key{};
    std::memcpy(key.data(), r.data() + 33, key.size());
    State::Reaction x;
    std::memcpy(x.target.data(), r.data() + 49, x.target.size());
    x.amount = load_u64(r, 82);
    const auto id = std::pair{account, key};
    // Looked up before the target is checked, so a repeat still gets its result when the message
    // has since been deleted. The same key with another target or amount is a conflict and changes
    // nothing.
    if (auto seen = s.reactions.find(id); seen != s.reactions.end()) {
      if (seen->second.target != x.target || seen->second.amount != x.amount) {
        return answer(ServiceErrorCode::EnergyReactionIdempotencyConflict);
      }
      return reaction_reply(seen->second);
    }
    if (!valid_target(x.target)) return answer(ServiceErrorCode::EnergyReactionTargetInvalid);
    const auto author = s.author_of(x.target, account);
    // An unknown message, a wrong conversation and a sender outside it all give this one code.
    if (!author) return answer(ServiceErrorCode::EnergyReactionMessageUnavailable);
    x.author = *author;
    if (x.author == account) {
      x.code = ServiceErrorCode::EnergyReactionSelfTransfer;
    } else if (x.amount == 0 || x.amount > MAX_AMOUNT) {
      x.code = ServiceErrorCode::EnergyReactionInvalidAmount;
    } else if (s.account(account).balance < static_cast<std::int64_t>(x.amount)) {
      x.code = ServiceErrorCode::EnergyReactionInsufficientAvailable;
    } else if (!s.fits(x.author, x.amount)) {
      x.code = ServiceErrorCode::EnergyReactionRecipientUnavailable;
    }
    if (x.code == 0) {
      const auto change = static_cast<std::int64_t>(x.amount);
      State::Account& to = s.account(x.author);
      // Kind 2 tells reaction entries from those of transfers, which use 1.
      x.entry = s.append(s.account(account), x.author, -change, 2);
      s.append(to, account, change, 2);
      ++to.received_reactions;
      // Summed over all senders under the message id alone, which suffices because conversations
      // share one id counter for their messages.
      State::Totals& t = s.totals[er::ReactionTarget::read(x.target).message_id];
      ++t.count;
      t.energy += x.amount;
    }
    // The reply goes out ahead of the pushes and snapshots, whereas the conversation handlers
    // queue it last.
    reaction_reply(x);
    if (x.code != 0) return;  // not kept, as refused transfers are not
    s.reactions.emplace(id, x);
    settle_pushes(key, x);
    s.announce(out, account);
    s.announce(out, x.author);
  }

  void reaction_status() {
    ReactionKey key{};
    std::memcpy(key.data(), r.data() + 33, key.size());
    auto seen = s.reactions.find(std::pair{account, key});
    // Refused reactions are not stored, so asking for one gives not found, just as an unknown key
    // does. The lookup is under the asking account, so a key used by another account is not found
    // either.
    if (seen == s.reactions.end() || seen->second.code != 0) return answer(ServiceErrorCode::EnergyReactionNotFound);
    Bytes b = reply(ServiceErrorCode::None);
    b[82] = SETTLED_OUTCOME;
    out.push_back({conn, std::move(b)});
  }

  void reaction_list() {
    Target t{};
    std::memcpy(t.data(), r.data() + 33, t.size());
    if (!valid_target(t)) return answer(ServiceErrorCode::EnergyReactionTargetInvalid);
    // Only tests that the sender may see the message; the author itself is not used.
    if (!s.author_of(t, account)) return answer(ServiceErrorCode::EnergyReactionMessageUnavailable);
    // A message without reactions gives zeros. The lookup adds an empty entry for it, which
    // changes no later result.
    const State::Totals totals = s.totals[er::ReactionTarget::read(t).message_id];
    Bytes b = reply(ServiceErrorCode::None);
    store_u64(b, 84, totals.count);
    store_u64(b, 92, totals.energy);
    out.push_back({conn, std::move(b)});
  }

  void reaction_inbox() {
    Bytes b = reply(ServiceErrorCode::None);
    // Counts the reactions received, not their energy.
    store_u64(b, 51, s.account(account).received_reactions);
    out.push_back({conn, std::move(b)});
  }
};

EnergyRegistry::EnergyRegistry(AccountRegistry& accounts, ConversationRegistry& conversations,
                               EnergyRegistryOptions options)
    : state_(std::make_unique<State>(accounts, conversations, options)) {}
EnergyRegistry::~EnergyRegistry() = default;

std::span<const std::uint32_t> EnergyRegistry::tags() { return TAGS; }

std::vector<Outgoing> EnergyRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;
  const std::uint32_t tag = record_bytes::tag_of(r);
  const Shape* shape = record_bytes::find_shape(SHAPES, tag);
  if (shape == nullptr) return out;
  if (!record_bytes::fits(r, shape->size)) {
    // Keeps the reply within the bytes that arrived. short_shape is a named local because Call
    // holds only a reference to it.
    const Shape short_shape{shape->tag, std::min(shape->size, r.size()), shape->name};
    Call{*state_, conn, 0, r, short_shape, out}.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  Call call{*state_, conn, 0, r, *shape, out};
  const auto in = state_->accounts.signed_in(conn);
  // in may be dereferenced only after this has passed.
  if (!record_bytes::speaks_for(in, r)) {
    call.answer(ServiceErrorCode::AccountSessionNotFound);
    return out;
  }
  call.account = in->account_id;
  switch (tag) {
    case BALANCE: call.balance(); break;
    case TX_LIST: call.tx_list(); break;
    case TRANSFER: call.transfer(); break;
    case REACTION_CREATE: call.reaction_create(); break;
    case REACTION_STATUS: call.reaction_status(); break;
    case REACTION_LIST: call.reaction_list(); break;
    case REACTION_INBOX: call.reaction_inbox(); break;
    default: break;
  }
  return out;
}

// Opens the ledger of an account not used before, so it returns the starting energy and
// ledger_size is 1 afterwards.
std::int64_t EnergyRegistry::balance(std::uint64_t account) { return state_->account(account).balance; }

// Opens no ledger, so it gives 0 for an account that has not been used yet.
std::size_t EnergyRegistry::ledger_size(std::uint64_t account) const {
  auto it = state_->ledgers.find(account);
  return it == state_->ledgers.end() ? 0 : it->second.ledger.size();
}

}  // namespace quon_test_service
