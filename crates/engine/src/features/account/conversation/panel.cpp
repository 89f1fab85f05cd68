// The conversation panel: opening and closing conversations, starting new
// ones from a typed code or username or from chosen accounts, settling the
// creates and advancing the open conversation's read receipt.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "client_transport/catalogue.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "observers.hpp"

namespace quon_engine::features::account::conversation::panel {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;

// The first three are values of start_status. A typed start goes 0, 1, 2 and back to 0; a start
// from chosen accounts skips 1.
constexpr std::uint8_t IDLE = 0;
constexpr std::uint8_t LOOKING_UP = 1;
constexpr std::uint8_t RESOLVED = 2;
// These two go into start_error, where 0 means no error. They share numbers with the statuses
// above but not the field.
constexpr std::uint8_t NO_ACCOUNT = 1;
constexpr std::uint8_t CREATE_REFUSED = 2;
// Both name capacities count bytes, not characters: a character of three bytes uses up three.
constexpr std::size_t NAME_CAPACITY = 28;
constexpr std::size_t GROUP_NAME_CAPACITY = 64;
// Counts the chosen accounts without one's own, and sizes the slot array of the group request: 32
// * 8 = 256 bytes.
constexpr std::size_t MAX_MEMBERS = 32;
constexpr std::uint32_t MESSAGE_PAGE = 50;
constexpr std::uint8_t GROUP = 1;


// Returns a view into the input, so the result lives only as long as the input does. Whole
// characters are dropped from both ends: for "  bob " begin stops at 2 and end at 5. If all is
// white space, begin reaches n, the second loop does not run and the view is empty.
std::string_view trim_white_space(std::string_view s) {
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, n, c);
    // U8_NEXT gives a negative value for ill-formed bytes. They end the trimming and stay in the
    // result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    // Steps back no further than begin, so the two ends cannot cross.
    U8_PREV(s.data(), begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Full default lower-casing (root locale); input that is not UTF-8 is kept.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes; the extra one leaves room for the
  // terminator.
  std::vector<UChar> in(text.size() + 1);
  std::int32_t in_len = 0;
  u_strFromUTF8(in.data(), static_cast<std::int32_t>(in.size()), &in_len, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text, hence three units for each one read. Should that still be too
  // small, ICU reports a failure and the text is returned unchanged.
  std::vector<UChar> out(static_cast<std::size_t>(in_len) * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t out_len =
      u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), in.data(), in_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8. The string is cut to the bytes really
  // written below.
  std::string result(static_cast<std::size_t>(out_len) * 3 + 1, '\0');
  std::int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<std::int32_t>(result.size()), &bytes, out.data(), out_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  result.resize(static_cast<std::size_t>(bytes));
  return result;
}

// A u32 in decimal after an optional "+".
std::optional<std::uint32_t> parse_number(std::string_view s) {
  // Drops one sign only: "+12" gives 12, while "+" and "++5" give nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  // The digits are checked already, so what can still fail is the range: 4294967295 passes and
  // 4294967296 gives nullopt.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The checks a username passes before it is looked up.
bool sendable_username(std::string_view name) {
  // Counts bytes, and expects the name already lower-cased, as parse_start_target returns it.
  // Letting only visible ASCII through makes bytes and characters the same here.
  if (name.empty() || name.size() > NAME_CAPACITY) return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x20 || c >= 0x80 || c < 0x20 || c == 0x7F;
  });
}

// The typed input; a length past its field or bytes that are not UTF-8
// read as empty.
std::string start_input(const View& view) { return std::string(view.start_input()); }

void clear_input(ecs::Mut<View>& view) { view->set_start_input({}); }

// Clears the text too, so that words left from an earlier create do not go to the new recipient.
void point_create_at(ecs::Mut<CreateForm>& form, std::uint64_t account) {
  form->set_recipient_id(account);
  form->set_text({});
}

}  // namespace

StartTarget parse_start_target(std::string_view input) {
  const std::string_view text = trim_white_space(input);
  if (text.empty()) return InvalidTarget{};
  // The code form is tried first, so input that reads as a base32 id is never taken for a
  // username. An id of 0 names no account and is invalid.
  if (auto code = fp::primitives::snowflake::SnowflakeId::parse_base32(text); code.ok()) {
    if (code.value().value() == 0) return InvalidTarget{};
    return AccountCode{code.value().value()};
  }
  std::string_view name = text;
  // Stays 0 when no "#" is typed, and the reply handler then accepts any number. "Bob#0" therefore
  // means the same as "Bob".
  std::uint32_t number = 0;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    if (hash == 0) return InvalidTarget{};
    // Splits at the first "#", and all that follows must be a number: "Bob#12" gives "bob" and 12,
    // while "a#b#1" is invalid because "b#1" is left over.
    auto parsed = parse_number(text.substr(hash + 1));
    if (!parsed) return InvalidTarget{};
    number = *parsed;
    // The name is not trimmed again: "bob #12" keeps the space after "bob", and sendable_username
    // later refuses it.
    name = text.substr(0, hash);
  }
  return UsernameTarget{lower_case(name), number};
}

// Expects names in the order of accounts. A name that is missing or only white space is replaced
// by the account id: accounts 3 and 9 with the names " Ann " and "" give "Ann, Account 9".
std::string group_name(std::span<const std::uint64_t> accounts, std::span<const std::string> names) {
  std::string joined;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) joined += ", ";
    const std::string_view name = i < names.size() ? trim_white_space(names[i]) : std::string_view{};
    if (name.empty()) {
      joined += "Account " + std::to_string(accounts[i]);
    } else {
      joined += name;
    }
  }
  if (joined.size() <= GROUP_NAME_CAPACITY) return joined;
  // Cut at the start of the character that crosses the capacity.
  std::size_t end = GROUP_NAME_CAPACITY;
  while (end > 0 && (static_cast<unsigned char>(joined[end]) & 0xC0) == 0x80) --end;
  // With 63 ASCII bytes followed by a character of two bytes, joined[64] is the second byte of
  // that character, so end moves back to 63 and the character is dropped whole.
  joined.resize(end);
  return joined;
}

// ---- opening and closing

void handle_conversation_opened(ecs::On<ev::ConversationOpened> event, ShellMut<View> view,
                                ShellMut<QueryForm> query, ShellMut<MessageForm> message, ecs::Commands commands) {
  const std::uint64_t conversation = event->conversation_id;
  if (conversation == 0) return;
  view.get()->set_open_conversation_id(conversation);
  auto& q = query.get();
  q->set_conversation_id(conversation);
  // Starts again from the largest cursor, so that the position reached in the conversation opened
  // before is not carried over.
  q->set_cursor(std::numeric_limits<std::uint64_t>::max());
  q->set_limit(MESSAGE_PAGE);
  message.get()->set_conversation_id(conversation);
  commands.trigger(ev::ConversationMessageListIntent{});
  commands.trigger(ev::ConversationMemberListIntent{});
  commands.trigger(ev::ConversationReceiptListIntent{});
  commands.trigger(ev::ConversationPinnedMessageListIntent{});
}

void handle_conversation_closed(ecs::On<ev::ConversationClosed>, ShellMut<View> view) {
  view.get()->set_open_conversation_id(0);
}

void handle_conversation_start_opened(ecs::On<ev::ConversationStartOpened>, ShellMut<View> view) {
  auto& v = view.get();
  v->set_start_open(1);
  v->set_start_status(IDLE);
  v->set_start_error(0);
  clear_input(v);
}

void handle_conversation_start_cancelled(ecs::On<ev::ConversationStartCancelled>, ShellMut<View> view) {
  auto& v = view.get();
  v->set_start_open(0);
  v->set_start_status(IDLE);
  v->set_start_error(0);
}

// ---- starting from the typed input

void handle_conversation_start_submitted(ecs::On<ev::ConversationStartSubmitted>, SessionParam session,
                                         ShellMut<View> view, ecs::ResMut<PanelWaits> waits,
                                         client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  auto& v = view.get();
  // RESOLVED blocks as well as LOOKING_UP: until the create is settled or the start is cancelled
  // or reopened, another submit does nothing.
  if (!words.signed_in() || v.get().start_status() != IDLE) return;
  const StartTarget target = parse_start_target(start_input(v.get()));
  if (std::holds_alternative<InvalidTarget>(target)) {
    v->set_start_status(IDLE);
    v->set_start_error(NO_ACCOUNT);
    return;
  }
  v->set_start_error(0);
  v->set_start_status(LOOKING_UP);
  if (const auto* code = std::get_if<AccountCode>(&target)) {
    const std::uint64_t account = code->account_id;
    // The id under which the batch was sent is the only mark that tells this reply from other
    // profile batches.
    waits->code_lookup = out.send([&](std::uint64_t id) {
      return client_transport::catalogue::profile_batch(id, std::span<const std::uint64_t>(&account, 1));
    });
    return;
  }
  const auto& name = std::get<UsernameTarget>(target);
  // Checked only after the status went to LOOKING_UP, so a refusal has to put it back to IDLE;
  // otherwise the next submit would be ignored.
  if (!sendable_username(name.username)) {
    v->set_start_status(IDLE);
    v->set_start_error(NO_ACCOUNT);
    return;
  }
  out.send([&](std::uint64_t id) {
    auto r = fp::events::account::profile::get_by_username::AccountProfileGetByUsernameRequest::new_(
        id, words.session, words.account, {});
    // The name is sent as typed (it fits, see sendable_username).
    r.set_username_text(fp::primitives::string::FixedString<NAME_CAPACITY>::from_str_or_empty(name.username));
    r.set_username_number(name.number);
    return r;
  });
}

void handle_account_profile_lookup(ecs::On<ev::AccountProfileLookupIntent> intent, client_transport::Outbound out) {
  const std::uint64_t account = intent->account_id;
  if (account == 0) return;
  out.send([&](std::uint64_t id) {
    return client_transport::catalogue::profile_batch(id, std::span<const std::uint64_t>(&account, 1));
  });
}

namespace {
// Common end of both lookups. A miss goes back to IDLE and leaves the form open with its input, so
// the user can correct it and submit again.
void apply_start_lookup(bool found, std::uint64_t account, ecs::Mut<View>& view, ecs::Mut<CreateForm>& form,
                        ecs::Commands& commands) {
  if (!found) {
    view->set_start_status(IDLE);
    view->set_start_error(NO_ACCOUNT);
    return;
  }
  // The form must hold the recipient before the policy intent is triggered, as the intent itself
  // carries no account.
  point_create_at(form, account);
  view->set_start_status(RESOLVED);
  commands.trigger(ev::ConversationMessageRequestPolicyIntent{});
}
}  // namespace

void handle_conversation_code_resolved(
    ecs::On<fp::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest> reply,
    ecs::Res<rp::ProtocolRegistry> registry, ShellMut<View> view, CreateFormMut form, ecs::ResMut<PanelWaits> waits,
    ecs::Commands commands) {
  auto& v = view.get();
  if (v.get().start_status() != LOOKING_UP) return;
  // Only the panel's own lookup settles it; other batches (profiles of
  // members and authors) pass by.
  const std::uint64_t awaited = waits.get().code_lookup;
  if (awaited == 0 || reply->view().request_id() != awaited) return;
  // Forgotten before the outcome is known, so a second reply with the same id changes nothing.
  waits->code_lookup = 0;
  // PanelWaits keeps the request id but not the account, so the account is read again from the
  // input.
  const StartTarget target = parse_start_target(start_input(v.get()));
  const auto* code = std::get_if<AccountCode>(&target);
  if (!code) return;
  // The registry decides, not the reply's error code: a profile stored earlier counts as found
  // too.
  const bool found = registry->find(rp::KIND_ACCOUNT_PROFILE, code->account_id).has_value();
  apply_start_lookup(found, code->account_id, v, form.get(), commands);
}

void handle_conversation_username_resolved(
    ecs::On<fp::events::account::profile::get_by_username::AccountProfileGetByUsernameRequest> reply,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredAccountProfile&> profiles,
    ShellMut<View> view, CreateFormMut form, ecs::Commands commands) {
  auto& v = view.get();
  if (v.get().start_status() != LOOKING_UP) return;
  if (reply->view().raw_error_code() != 0) {
    v->set_start_status(IDLE);
    v->set_start_error(NO_ACCOUNT);
    return;
  }
  const auto asked = reply->username();
  // The first 36 bytes (28 + 8) of both username fields are compared, so the asked field must have
  // at least that many.
  const std::span<const std::uint8_t> asked_name = asked.first(NAME_CAPACITY + 8);
  const std::uint32_t asked_number = reply->username_number();
  std::optional<std::uint64_t> account;
  for (ecs::Entity e : registry->entities_of_kind(rp::KIND_ACCOUNT_PROFILE)) {
    auto stored = profiles.get(e);
    if (!stored) continue;
    const auto profile = fp::account::profile::AccountProfile::wrap(stored->record);
    const auto held = profile.username();
    // A held field under 40 bytes is passed over, which also keeps the compare of 36 bytes within
    // it.
    if (held.size() < NAME_CAPACITY + 12) continue;
    if (!std::equal(asked_name.begin(), asked_name.end(), held.begin())) continue;
    const std::uint32_t number = profile.username_number();
    // An asked number of 0 matches every number, and the first profile that fits in registry order
    // wins. Asked for 12, a profile with the same name and number 7 is skipped.
    if (asked_number != 0 && number != asked_number) continue;
    account = profile.account_id();
    break;
  }
  // The 0 stands in only when nothing was found, and apply_start_lookup does not use the account
  // then.
  apply_start_lookup(account.has_value(), account.value_or(0), v, form.get(), commands);
}

// ---- starting from chosen accounts

namespace {

// The first stored direct conversation whose members are exactly `own` and
// `peer`.
std::optional<std::uint64_t> direct_conversation_with(
    const rp::ProtocolRegistry& registry, const ecs::Query<const rp::entity::StoredConversationMetadata&>& metadata,
    const ecs::Query<const rp::entity::StoredConversationMember&>& members, std::uint64_t own, std::uint64_t peer) {
  for (ecs::Entity e : registry.entities_of_kind(KIND_CONVERSATION_METADATA)) {
    auto meta = metadata.get(e);
    if (!meta) continue;
    const auto record = fp::conversation::ConversationMetadata::wrap(meta->record);
    // A group with just these two members must not pass for their direct conversation.
    if (record.type() == GROUP) continue;
    const std::uint64_t conversation = record.conversation_id();
    std::vector<std::uint64_t> accounts;
    for (ecs::Entity m : registry.group(rp::Group::MembersByConversation, conversation)) {
      auto member = members.get(m);
      if (!member) continue;
      const auto held = fp::conversation::ConversationMember::wrap(member->record);
      // Reads the conversation id from the record itself, so an entry of the group list that
      // belongs elsewhere is not counted.
      if (held.conversation_id() == conversation) accounts.push_back(held.account_id());
    }
    std::sort(accounts.begin(), accounts.end());
    // Sorted and without duplicates, the members can be compared as a set. For own 7 and peer 3,
    // the stored members 7, 3, 3 become 3, 7 and match; 3, 7, 9 do not.
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    const std::vector<std::uint64_t> want = own < peer ? std::vector{own, peer} : std::vector{peer, own};
    // Goes by stored members alone: if one of the two has no member record here, the conversation
    // is not recognised and the caller creates one.
    if (accounts == want) return conversation;
  }
  return std::nullopt;
}

}  // namespace

void handle_conversation_accounts_submitted(
    ecs::On<ev::ConversationStartAccountsSubmitted> event, SessionParam session, client_transport::Outbound out,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredConversationMetadata&> metadata,
    ecs::Query<const rp::entity::StoredConversationMember&> members,
    ecs::Query<const rp::entity::StoredAccountProfile&> profiles, ShellMut<View> view, CreateFormMut form,
    ecs::Commands commands) {
  const SessionWords words = SessionWords::of(*session.get());
  if (!words.signed_in()) return;
  const std::uint64_t own = words.account;
  std::vector<std::uint64_t> chosen;
  for (std::uint64_t a : event->accounts) {
    // With own 7, the choice 7, 0, 9, 3, 9 leaves 9, 3, 9, and sorting and removing duplicates
    // gives 3, 9. The count that decides between direct and group is taken after that.
    if (a != 0 && a != own) chosen.push_back(a);
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  // Returns without setting an error, so the view stays as it was. The upper limit also keeps the
  // copy into the slots below within its 256 bytes.
  if (chosen.empty() || chosen.size() > MAX_MEMBERS) return;
  auto& v = view.get();
  v->set_start_error(0);
  if (chosen.size() == 1) {
    const std::uint64_t peer = chosen.front();
    // An existing conversation is opened at once, with no request, so the start form is closed
    // here instead of in settle_create.
    if (auto existing = direct_conversation_with(*registry, metadata, members, own, peer)) {
      v->set_start_open(0);
      v->set_start_status(IDLE);
      clear_input(v);
      commands.trigger(ev::ConversationOpened{{}, *existing});
      return;
    }
    point_create_at(form.get(), peer);
    // Has to be set before the reply comes, because settle_create ignores replies in any other
    // status.
    v->set_start_status(RESOLVED);
    commands.trigger(ev::ConversationCreateIntent{});
    return;
  }
  std::vector<std::string> names;
  for (std::uint64_t a : chosen) {
    std::string name;
    if (auto e = registry->find(rp::KIND_ACCOUNT_PROFILE, a)) {
      if (auto stored = profiles.get(*e)) {
        name = std::string(fp::account::profile::AccountProfile::wrap(stored->record).display_name());
      }
    }
    // Pushed even when no profile is stored: the empty string keeps names in step with chosen, and
    // group_name puts the account id in its place.
    names.push_back(std::move(name));
  }
  const std::string name = group_name(chosen, names);
  v->set_start_status(RESOLVED);
  // The member slots are little-endian u64 one after another (records are
  // written with native little-endian stores).
  std::array<std::uint8_t, MAX_MEMBERS * 8> slots{};
  // Slots past the chosen accounts stay zero, and the count sent along tells how many are filled:
  // two accounts take bytes 0 to 15.
  std::memcpy(slots.data(), chosen.data(), chosen.size() * sizeof(std::uint64_t));
  out.send([&](std::uint64_t id) {
    return fp::events::conversation::group::create::GroupConversationCreateRequest::new_(
        id, words.session, words.account, name, slots, static_cast<std::uint8_t>(chosen.size()));
  });
}

// ---- settling a create

namespace {
// Finishes direct and group creates alike. A refusal keeps the form open with its input; a success
// closes and clears it.
void settle_create(std::uint16_t code, std::uint64_t conversation, ecs::Mut<View>& view, ecs::Commands& commands) {
  // After a cancel the status is IDLE, so a late reply neither shows an error nor opens the new
  // conversation.
  if (view.get().start_status() != RESOLVED) return;
  view->set_start_status(IDLE);
  if (code != 0) {
    view->set_start_error(CREATE_REFUSED);
    return;
  }
  view->set_start_open(0);
  view->set_start_error(0);
  clear_input(view);
  // Refreshes the list, so that the new conversation can appear there, before opening it. If the
  // reply names no conversation, the form still closes but nothing is opened.
  commands.trigger(ev::ConversationListIntent{});
  if (conversation != 0) commands.trigger(ev::ConversationOpened{{}, conversation});
}
}  // namespace

void handle_conversation_start_created(ecs::On<rows::Create::Request> reply, ShellMut<View> view,
                                       ecs::Commands commands) {
  settle_create(reply->view().raw_error_code(), reply->conversation_id(), view.get(), commands);
}

void handle_group_conversation_start_created(
    ecs::On<fp::events::conversation::group::create::GroupConversationCreateRequest> reply, ShellMut<View> view,
    ecs::Commands commands) {
  settle_create(reply->view().raw_error_code(), reply->conversation_id(), view.get(), commands);
}

// ---- the read receipt of the open conversation

void advance_receipt_on_list(
    ecs::On<fp::events::conversation::message::list::ConversationMessageListRequest> reply,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredMessage&> messages,
    ecs::Query<const rp::entity::StoredMessageReadReceipt&> receipts, SessionParam session, ShellRef<View> view,
    ShellMut<ReceiptForm> receipt, ecs::Commands commands) {
  const std::uint64_t open = view.get()->open_conversation_id();
  if (reply->view().raw_error_code() != 0 || open == 0) return;
  const auto& list = registry->group(rp::Group::MessagesByContainer, open);
  std::optional<std::uint64_t> last;
  // Walks from the end of the list and stops at the first message that qualifies, passing over
  // entities without a stored record.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto stored = messages.get(*it);
    if (!stored) continue;
    const auto message = fp::message::Message::wrap(stored->record);
    // Only messages without a server id count for the receipt.
    if (message.server_id() != 0) continue;
    last = message.message_id();
    break;
  }
  if (!last) return;
  const std::uint64_t own = SessionWords::of(*session.get()).account;
  // Stays 0 when no receipt of one's own is stored, so any message id above 0 then moves it on.
  std::uint64_t read = 0;
  if (auto e = registry->get(rp::RegistryKey{1, rp::KIND_MESSAGE_READ_RECEIPT, open, own, 0})) {
    if (auto held = receipts.get(*e)) read = fp::message::MessageReadReceipt::wrap(held->record).last_read_id();
  }
  // The receipt only moves forward: with 90 read and 85 as the last message nothing is sent, with
  // 85 read and 90 last it goes to 90. Equal ids send nothing, so listing the same page again
  // makes no new request.
  if (read >= *last) return;
  auto& form = receipt.get();
  form->set_conversation_id(open);
  form->set_message_id(*last);
  // The update intent carries no values, so both ids have to be in the form by now.
  commands.trigger(ev::ConversationReceiptUpdateIntent{});
}

}  // namespace quon_engine::features::account::conversation::panel
