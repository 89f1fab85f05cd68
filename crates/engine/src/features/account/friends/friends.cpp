// The friend observers: the list chains (module friends::list) and the
// requests, lookups and pushes (module friends::request).
#include "quon_engine/features/account/friends.hpp"

#include <limits>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/account/profile/fetch.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::account::friends {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
namespace ev = ::quon_engine::features::common::event;
namespace catalogue = ::client_transport::catalogue;
using catalogue::FriendList;
using catalogue::SessionWords;
using fenk_protocol::ServiceErrorCode;
using fp::account::session::AccountSessionState;
using SessionParam = ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;
using Lists = resources::friends::FriendRequestLists;

// Must stay the same text as the log target of namespace request below, so that the rows and the
// hand-written observers name one module.
constexpr std::string_view REQUEST_MODULE = "quon_engine::features::account::friends::request";

// ---- Unicode white space at the ends of an entered name

// The code point starting at `at` and its length in bytes (0 when the bytes
// there are no well-formed UTF-8 sequence).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  // Plain char may be signed, in which case bytes from 0x80 up would compare as negative; the cast
  // keeps the range checks below meaningful.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return {c, 1};
  // The lead byte gives the length: 0xE3 means 3 bytes, 0xC2 means 2. A continuation byte such as
  // 0x80 cannot lead and gives 0.
  const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (n == 0 || at + n > s.size()) return {0, 0};
  // The mask keeps the payload bits of the lead byte. For E3 80 80, n is 3 and the mask 0x0F,
  // leaving 3; two rounds of shifting by 6 and adding 0 give 0xC0 and then 0x3000, the ideographic
  // space.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  return {cp, n};
}

// The code points with Unicode's White_Space property. The zero width space U+200B lacks that
// property and is therefore not trimmed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into the caller's text, so it lives no longer than that text. Text made up of
// white space alone becomes empty.
std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto [cp, n] = decode_at(s, 0);
    // Bytes that do not decode end the trimming and stay in the name, where validate_username
    // reports them as non-ASCII.
    if (n == 0 || !is_white_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // The last code point starts at the last byte that is no continuation byte.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto [cp, n] = decode_at(s, start);
    // The code point found must end exactly where the text ends. For a space followed by a stray
    // 0x80, start is 0 and n is 1 while the size is 2, so nothing is cut.
    if (n == 0 || start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// The words of a list reply, sent back with its next page.
template <class Reply>
SessionWords reply_words(const Reply& r) {
  // The ids come from the reply and not from the present session, so a chain of pages carries on
  // with the identity its reply names.
  return SessionWords{r.session_id(), r.account_id()};
}

}  // namespace

// The order of the checks decides which error the user gets when several apply. A single two-byte
// letter is reported as non-ASCII, not as too short. On success the result is the lowered name: "
// Anna " gives "anna".
base::Result<UsernameField, ServiceErrorCode> validate_username(std::string_view entered) {
  const std::string_view name = trim_white_space(entered);
  const auto has = [&](auto pred) { return std::any_of(name.begin(), name.end(), pred); };
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  if (name.empty()) return base::Err{ServiceErrorCode(ServiceErrorCode::UsernameEmpty)};
  // Spaces at the ends are gone by now, so this one stands inside the name. It is tested before
  // the control characters, which have an error of their own.
  if (has([](char c) { return c == ' '; })) return base::Err{ServiceErrorCode(ServiceErrorCode::UsernameContainsSpace)};
  if (has([&](char c) { return byte(c) >= 0x80; })) {
    return base::Err{ServiceErrorCode(ServiceErrorCode::UsernameNonAscii)};
  }
  // An inner tab (0x09) ends up here, since the space check looks for 0x20 alone.
  if (has([&](char c) { return byte(c) < 0x20 || byte(c) == 0x7F; })) {
    return base::Err{ServiceErrorCode(ServiceErrorCode::UsernameContainsControlChars)};
  }
  constexpr std::size_t NAME_CAPACITY = 28;
  // Names of 3 to 28 bytes pass. Bytes equal characters at this point because everything outside
  // ASCII was refused above.
  if (name.size() <= 2) return base::Err{ServiceErrorCode(ServiceErrorCode::UsernameTooShort)};
  if (name.size() > NAME_CAPACITY) return base::Err{ServiceErrorCode(ServiceErrorCode::UsernameTooLong)};
  std::string lowered(name);
  // Lowers A to Z by hand, which keeps the result independent of the process locale.
  for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // The name as a fixed string (it fits), then the number 0.
  UsernameField field{};
  fp::primitives::string::FixedString<NAME_CAPACITY>::from_str_or_empty(lowered).write_to(field.data());
  return field;
}

// ---- the list chains

namespace list {

namespace fl = fp::events::friends::list;

QUON_LOG_TARGET("quon_engine::features::account::friends::list")

void friends_chain(client_transport::Outbound& out, SessionWords w) {
  out.send([&](std::uint64_t id) { return catalogue::friend_list(id, w, FriendList::Friends, 0); });
}
// Starts with the incoming list. The outgoing list is not requested here: request_list_loaded
// starts it once the incoming one has ended.
void requests_chain(client_transport::Outbound& out, SessionWords w) {
  out.send([&](std::uint64_t id) { return catalogue::friend_list(id, w, FriendList::Incoming, 0); });
}

// The offset of the page after `reply`, or none when `reply` was the last.
template <class Reply>
std::optional<std::uint64_t> next_offset(const Reply& reply) {
  // The test subtracts instead of adding, so the unsigned sum cannot wrap round to a small offset
  // and restart the chain.
  constexpr std::uint64_t LIMIT = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t offset = reply.page_offset();
  const std::uint64_t count = reply.page_count();
  const std::uint64_t next = offset > LIMIT - std::min(count, LIMIT) ? LIMIT : offset + count;
  // With a total of 120 and pages of 50, offset 0 gives 50, then 100; the last page holds 20,
  // which gives 120, and as that is not below the total the chain ends.
  if (next < reply.page_total()) return next;
  return std::nullopt;
}

// Runs for a session state event and starts both chains side by side. A session without an
// identity starts neither.
void load(ecs::On<AccountSessionState> session, client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(session.event());
  if (!words.signed_in()) return;
  friends_chain(out, words);
  requests_chain(out, words);
}

void loaded(ecs::On<fl::FriendListRequest> reply, ecs::Res<rp::ProtocolRegistry> registry,
            ecs::Query<const rp::entity::StoredFriendEdge&> edges, client_transport::Outbound out) {
  // An error ends the friends chain: no further page and no profile fetch.
  if (reply->view().raw_error_code() != 0) {
    log().warn("friend list failed: {}", op::error_name(reply->view().raw_error_code()));
    return;
  }
  if (auto next = next_offset(reply.event())) {
    out.send([&](std::uint64_t id) {
      return catalogue::friend_list(id, reply_words(reply.event()), FriendList::Friends, *next);
    });
    // Leaving here holds the profile fetch back until the last page, so one fetch covers the whole
    // list.
    return;
  }
  std::vector<std::uint64_t> ids;
  // Walks the stored friend edges, not the reply, because the reply holds one page while the
  // registry has gathered them all.
  for (ecs::Entity e : registry->kind_list(rp::KIND_FRIEND_EDGE)) {
    if (auto edge = edges.get(e)) ids.push_back(fp::account::friends::FriendEdge::wrap(edge->record).friend_id());
  }
  profile::fetch::request_profiles(ids, *registry, out);
}

// Shared by the incoming and outgoing lists. A page that has a successor leaves early; a failure
// and a last page both go on to the end, where the incoming list hands over to the outgoing one.
template <class Reply>
void request_list_loaded(const Reply& reply, const std::vector<fp::primitives::RecordView>& entries,
                         const rp::ProtocolRegistry& registry, client_transport::Outbound& out, FriendList which,
                         std::string_view failure) {
  // A failed incoming list does not return, so the outgoing list is still loaded after it.
  if (reply.view().raw_error_code() != 0) {
    log().warn("{}{}", failure, op::error_name(reply.view().raw_error_code()));
  } else if (auto next = next_offset(reply)) {
    out.send([&](std::uint64_t id) { return catalogue::friend_list(id, reply_words(reply), which, *next); });
    // Without this return the outgoing chain would be started again for each incoming page.
    return;
  } else {
    std::vector<std::uint64_t> ids;
    for (const auto& r : entries) ids.push_back(fp::primitives::view::entity_id(r));
    profile::fetch::request_profiles(ids, registry, out);
  }
  // An outgoing reply fails this test, which ends the chain. The new list starts at offset 0 with
  // the ids of the reply that led to it.
  if (which == FriendList::Incoming) {
    out.send([&](std::uint64_t id) { return catalogue::friend_list(id, reply_words(reply), FriendList::Outgoing, 0); });
  }
}

void incoming_loaded(ecs::On<fl::incoming::FriendIncomingListRequest> reply, ecs::Res<Lists> lists,
                     ecs::Res<rp::ProtocolRegistry> registry, client_transport::Outbound out) {
  // The entries are those gathered in Lists, not just those of the reply in hand.
  request_list_loaded(reply.event(), lists->incoming, *registry, out, FriendList::Incoming,
                      "incoming friend list failed: ");
}

void outgoing_loaded(ecs::On<fl::outgoing::FriendOutgoingListRequest> reply, ecs::Res<Lists> lists,
                     ecs::Res<rp::ProtocolRegistry> registry, client_transport::Outbound out) {
  request_list_loaded(reply.event(), lists->outgoing, *registry, out, FriendList::Outgoing,
                      "outgoing friend list failed: ");
}

}  // namespace list

// ---- requests, lookups and pushes

namespace request {

namespace fr = fp::events::friends;
using fr::request::create::FriendRequestCreateRequest;
using fp::events::account::profile::get_by_id::AccountProfileGetByIdRequest;

QUON_LOG_TARGET("quon_engine::features::account::friends::request")

// The rows of the plain shape: no sign-in guard, no notice.
#define QUON_FRIEND_OP(NAME, INTENT, REQUEST, FAILURE)                                                           \
  struct NAME {                                                                                                  \
    using Intent = ev::INTENT;                                                                                   \
    using Form = op::NoForm;                                                                                     \
    using Request = REQUEST;                                                                                     \
    static constexpr op::OpSpec ROW{REQUEST_MODULE, #INTENT, "", REQUEST::TAG, op::Guard::None, "", FAILURE, 0, \
                                     op::NoticePolicy::Never};                                                   \
    static Request build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {                 \
      return Request::new_(id, w.session, w.account, intent.account_id);                                         \
    }                                                                                                            \
  };
QUON_FRIEND_OP(Accept, FriendAcceptIntent, fr::action::add::AddFriendRequest, "accept friend failed: ")
QUON_FRIEND_OP(Decline, FriendDeclineIntent, fr::request::revoke::FriendRequestRevokeRequest, "decline friend failed: ")
QUON_FRIEND_OP(Remove, FriendRemoveIntent, fr::action::remove::FriendRemoveRequest, "remove friend failed: ")
#undef QUON_FRIEND_OP

struct CreateAccount {
  using Intent = ev::FriendRequestCreateAccountIntent;
  using Form = op::NoForm;
  using Request = FriendRequestCreateRequest;
  // The same shape as the macro rows, written out because this request's new_ takes a username
  // argument after the account.
  static constexpr op::OpSpec ROW{REQUEST_MODULE,          "FriendRequestCreateAccountIntent",
                                   "",                      Request::TAG,
                                   op::Guard::None,         "",
                                   "friend request failed: ", 0,
                                   op::NoticePolicy::Never};
  static Request build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
    // Names the target by id and leaves the username empty; create below does the reverse. Both
    // replies come back to created.
    return Request::new_(id, w.session, w.account, intent.account_id, {});
  }
};

void create(ecs::On<ev::FriendRequestCreateIntent> intent, SessionParam session, client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  // The form's text is checked before anything is sent; a name that fails ends in the log line
  // alone, whichever rule it broke.
  auto field = validate_username(intent->username);
  if (!field) {
    log().warn("friend request requires a valid username");
    return;
  }
  out.send([&](std::uint64_t id) {
    // A target id of 0 marks a request by name. The checked, lowered field is copied in whole, so
    // the request carries exactly what validate_username returned.
    auto r = FriendRequestCreateRequest::new_(id, words.session, words.account, 0, {});
    r.set_username_image(field.value());
    return r;
  });
}

void created(ecs::On<FriendRequestCreateRequest> reply, ecs::Res<rp::ProtocolRegistry> registry,
             ecs::Query<const rp::entity::StoredAccountProfile&> profiles, ecs::Commands commands) {
  // The username is read through the record's reader, which refuses a
  // length above its field.
  auto parsed = FriendRequestCreateRequest::parse(reply->shared());
  if (!parsed) {
    log().warn("friend request reply dropped: malformed (len={})", reply->size());
    return;
  }
  const auto& r = parsed.value();
  std::uint64_t target = r.target_id();
  // A reply without a target id belongs to a request by name, so the account is looked for among
  // the stored profiles. When none matches, target stays 0 and the completion says so.
  if (target == 0) {
    const auto wanted = r.username_image();
    for (ecs::Entity e : registry->kind_list(rp::KIND_ACCOUNT_PROFILE)) {
      auto profile = profiles.get(e);
      if (!profile) continue;
      const auto p = fp::account::profile::AccountProfile::wrap(profile->record);
      const auto name = p.username_image();
      // Compares the whole field images byte for byte, not just the visible characters; the first
      // match ends the search.
      if (name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin())) {
        target = p.account_id();
        break;
      }
    }
  }
  // This row's failure text serves both ways of creating a request, by id and by name. The
  // completion goes out after a failure too, with 0 as its flag.
  const bool ok = op::log_failure<CreateAccount>(r);
  commands.trigger(ev::FriendRequestCreateCompleted{{}, static_cast<std::uint8_t>(ok ? 1 : 0), target});
}

void lookup(ecs::On<ev::FriendProfileLookupIntent> intent, SessionParam session, client_transport::Outbound out,
            ecs::Commands commands) {
  const SessionWords words = SessionWords::of(*session.get());
  const std::uint64_t account = intent->account_id;
  // No account, or the user's own, is answered at once as not found, so whoever waits for the
  // completion gets one without a round trip.
  if (account == 0 || account == words.account) {
    commands.trigger(ev::FriendProfileLookupCompleted{{}, 0, account});
    return;
  }
  out.send(
      [&](std::uint64_t id) { return AccountProfileGetByIdRequest::new_(id, words.session, words.account, account); });
}

// No list of open lookups is kept: the account a completion speaks of is the target id in the
// reply.
void looked_up(ecs::On<AccountProfileGetByIdRequest> reply, ecs::Commands commands) {
  // A reply free of errors is not enough; the lowest bit of the found flags must be set too.
  const bool found = reply->view().raw_error_code() == 0 && (reply->found_flags() & 1) != 0;
  commands.trigger(ev::FriendProfileLookupCompleted{{}, static_cast<std::uint8_t>(found ? 1 : 0), reply->target_id()});
}

// The two flags choose at compile time which chains a push restarts. The push's content is not
// read; the lists are loaded anew from offset 0.
template <class Push, bool Friends, bool Requests>
void reload(ecs::On<Push>, SessionParam session, client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  if constexpr (Friends) list::friends_chain(out, words);
  if constexpr (Requests) list::requests_chain(out, words);
}

}  // namespace request

void FriendsPlugin::build(ecs::App& app) {
  namespace push = fp::events::account::friends;
  app.init_resource<Lists>();
  app.add_observer<&list::load>();
  app.add_observer<&list::loaded>();
  app.add_observer<&list::incoming_loaded>();
  app.add_observer<&list::outgoing_loaded>();
  app.add_observer<&request::create>();
  // This intent handler has no shared reply handler beside it: created observes the same reply
  // type and also serves requests made by name.
  app.add_observer<&op::handle_intent<request::CreateAccount>>();
  app.add_observer<&request::created>();
  app.add_observer<&request::lookup>();
  app.add_observer<&request::looked_up>();
  app.add_observer<&op::handle_intent<request::Accept>>();
  app.add_observer<&op::handle_response<request::Accept>>();
  app.add_observer<&op::handle_intent<request::Decline>>();
  app.add_observer<&op::handle_response<request::Decline>>();
  app.add_observer<&op::handle_intent<request::Remove>>();
  app.add_observer<&op::handle_response<request::Remove>>();
  // The flags follow what a push can alter. A created or revoked request touches the request lists
  // alone, an accepted one leaves those lists and adds a friend, and a removal touches the friends
  // alone.
  app.add_observer<&request::reload<push::request::created::FriendRequestCreated, false, true>>();
  app.add_observer<&request::reload<push::request::revoked::FriendRequestRevoked, false, true>>();
  app.add_observer<&request::reload<push::accepted::FriendAccepted, true, true>>();
  app.add_observer<&request::reload<push::removed::FriendRemoved, true, false>>();
}

}  // namespace quon_engine::features::account::friends
