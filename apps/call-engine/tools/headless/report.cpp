// The report quon-call-headless polls at every update: the lines that
// describe the connection, the call, the screens and forms of the account
// flows and the stored friends and conversations, each printed when it
// differs from the last update's. (Replies and other events are reported by
// the observers and systems of the feature files.)

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "headless.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_engine/features/auth/loader.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/auth/session.hpp"
#include "quon_engine/features/auth/unlock.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace headless {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace cs = ::quon_call_engine::state::session;
namespace te = ::quon_engine::features::call::session::participant::track::entity;
namespace auth = ::quon_engine::features::auth;
namespace signup = ::quon_engine::features::signup;
namespace stored = ::quon_engine::resources::protocol::entity;
namespace rec = ::fenk_protocol::entity;
using CallSessionParticipant = ::fenk_protocol::entity::call::session::participant::CallSessionParticipant;

// The connection, the call, the participant tree and the audio processor
// switches.
void report_call(ecs::World& w, ecs::Entity shell, Report& r) {
  const auto connection = cs::connection_status(w.get<st::app::connection::ConnectionState>(shell));
  r.add(Line("connection").field("status", st::app::connection::name(connection)));
  if (const auto* state = w.get<st::app::call::session::CallSessionState>(shell)) {
    // The code is worked out only for a nonzero call id; without a call the field is "-".
    r.add(Line("call")
              .field("status", st::app::call::name(state->status()))
              .field("id", state->call_id())
              .field("code", state->call_id() != 0 ? cs::call_code_text(*state) : std::string("-"))
              .field("local", state->local_participant_id()));
  }
  // These start values are what the tree line shows outside a call: local=0 tracks=0 remotes=-.
  // The line is added either way, so the end of a call shows up as a change.
  bool local = false;
  std::size_t own = 0;
  std::map<std::uint64_t, std::size_t> remotes;
  // Has<Remote> yields a flag and does not filter, so one pass sees both the local participant and
  // the remote ones.
  for (auto [p, participant, is_remote] :
       w.query<ecs::Entity, const CallSessionParticipant&, ecs::Has<te::Remote>>()) {
    std::size_t tracks = 0;
    // A participant that has no track list yet counts as having 0 tracks.
    if (const auto* list = w.get<te::Tracks>(p)) tracks = list->size();
    if (!is_remote) {
      local = true;
      own = tracks;
      continue;
    }
    // A map sorts by participant id, so the text does not depend on query order. Remote 9 with 2
    // tracks and remote 4 with 1 always read "4:1,9:2".
    remotes[participant.participant_id()] = tracks;
  }
  std::string list;
  for (const auto& [id, tracks] : remotes) list += fmt::format("{}{}:{}", list.empty() ? "" : ",", id, tracks);
  r.add(Line("tree").field("local", local ? 1 : 0).field("tracks", own).field("remotes", list.empty() ? "-" : list));
}

void report_processing(ecs::World& w, ecs::Entity shell, Report& r) {
  const auto* audio = w.get<st::app::call::processors::AudioProcessorsState>(shell);
  if (audio == nullptr) return;
  const auto entries = ::quon_call_engine::state::effect::processor_entries(*audio);
  // Looks a processor up by id. One that is not among the entries reads as "off", the same as one
  // that is disabled.
  auto switched = [&](std::uint8_t id) {
    for (const auto& e : entries) {
      if (e.id == id) return e.enabled ? "on" : "off";
    }
    return "off";
  };
  r.add(Line("processing")
            .field("suppression", switched(0x40))
            .field("gain", switched(0x42))
            .field("echo", switched(0x41)));
}

// Sign-up, its invite gate and the QR sign-in.
void report_signup(ecs::World& w, ecs::Entity shell, Report& r) {
  if (const auto* s = w.get<st::app::signup::SignupState>(shell)) {
    const auto seed = s->identity_seed();
    // Only whether the seed has a nonzero byte goes into the line; the bytes themselves stay out
    // of the output.
    const bool identity = std::any_of(seed.begin(), seed.end(), [](std::uint8_t b) { return b != 0; });
    // The policy is a component of its own and may be absent; tries=0 therefore means either no
    // policy or no attempts left.
    const auto* policy = w.get<signup::policy::SignupOtpPolicy>(shell);
    r.add(Line("signup")
              .field("status", signup::name(signup::SignupStatus{s->status()}))
              .field("error", s->error_code())
              .field("account", s->account_id())
              .field("session", s->session_id())
              .field("identity", identity ? "identity" : "no-identity")
              .field("tries", policy != nullptr ? static_cast<int>(policy->attempts_left) : 0));
  }
  if (const auto* g = w.get<signup::invite::SignupPlatformInvite>(shell)) {
    r.add(Line("invite").field("gate", signup::invite::name(g->gate)).field("reason", signup::invite::name(g->reason)));
  }
  if (const auto* q = w.get<st::app::qr::QrLoginState>(shell)) {
    const auto status = auth::session::QrStatus{q->status()};
    const auto* pending = w.get<auth::session::create::PendingQrSession>(shell);
    // The text needs both the waiting status and the pending session's public key. Testing the
    // pointer here is also what permits the dereference in the text field below.
    const bool shown = pending != nullptr && status == auth::session::QrStatus::AwaitingApproval;
    r.add(Line("qr")
              .field("status", auth::session::name(status))
              .field("session", q->session_id())
              .field("account", q->account_id())
              .field("error", q->error_code())
              .field("text", shown ? auth::session::qr_text(q->session_id(), pending->kem_public) : std::string("-")));
  }
}

// The loader, the PIN set-up, Unlock and the signed-in session.
void report_sign_in(ecs::World& w, ecs::Entity shell, Report& r) {
  if (const auto* l = w.get<st::app::loader::LoaderState>(shell)) {
    r.add(Line("loader")
              .field("status", auth::loader::name(auth::loader::LoaderStatus{l->status()}))
              .field("biometric", l->biometric_enabled())
              .field("selected", l->selected_account_id())
              .field("accounts", l->account_count()));
  }
  if (const auto* p = w.get<st::app::pin::SetupPinState>(shell)) {
    // Validation lives in a separate component; while the shell has none, the line reads as Clear.
    const auto* v = w.get<auth::pin::policy::SetupPinValidation>(shell);
    r.add(Line("pin")
              .field("status", auth::pin::name(auth::pin::SetupPinStatus{p->status()}))
              .field("error", p->error_code())
              .field("validation", auth::pin::policy::name(v ? v->value : auth::pin::policy::Validation::Clear)));
  }
  if (const auto* u = w.get<st::app::unlock::UnlockState>(shell)) {
    // The account comes from the view, not from the unlock state, and is 0 while there is no view.
    const auto* v = w.get<st::view::auth::unlock::UnlockView>(shell);
    r.add(Line("unlock")
              .field("status", auth::unlock::name(auth::unlock::UnlockStatus{u->status()}))
              .field("error", u->error_code())
              .field("account", v ? v->account_id() : 0));
  }
  // Zeros stand for signed out. The line is added in every report, so signing out is seen as a
  // change back to account=0 session=0.
  std::uint64_t account = 0, session = 0;
  for (const auto& s : w.query<const ::fenk_protocol::entity::account::session::AccountSessionState&,
                               ecs::With<::quon_engine::features::common::account::Account>>()) {
    account = s.account_id();
    session = s.session_id();
  }
  r.add(Line("session").field("account", account).field("session", session));
}

// The friends and the request lists the engine holds.
void report_friends(ecs::World& w, Report& r) {
  std::vector<std::uint64_t> friends;
  for (const auto& e : w.query<const stored::StoredFriendEdge&>()) {
    friends.push_back(rec::account::friends::FriendEdge::wrap(e.record).friend_id());
  }
  // Added even when there are no friends, as ids=-, so that losing the last one is still reported.
  r.add(Line("friends").field("ids", id_list(std::move(friends))));
  if (const auto* lists = w.get_resource<::quon_engine::resources::friends::FriendRequestLists>()) {
    // Generic, since it serves both lists; each element is turned into its id before sorting and
    // joining.
    const auto ids = [](const auto& list) {
      std::vector<std::uint64_t> out;
      for (const auto& v : list) out.push_back(rec::primitives::view::entity_id(v));
      return out;
    };
    r.add(Line("incoming").field("ids", id_list(ids(lists->incoming))));
    r.add(Line("outgoing").field("ids", id_list(ids(lists->outgoing))));
  }
}

// The conversation panel and the stored conversations, messages and
// receipts.
void report_conversations(ecs::World& w, ecs::Entity shell, Report& r) {
  if (const auto* v = w.get<st::app::conversation::ConversationView>(shell)) {
    r.add(Line("start")
              .field("open", v->start_open())
              .field("status", v->start_status())
              .field("error", v->start_error()));
    r.add(Line("open").field("conversation", v->open_conversation_id()));
  }
  std::vector<std::uint64_t> conversations;
  for (const auto& c : w.query<const stored::StoredAccountConversation&>()) {
    conversations.push_back(rec::conversation::AccountConversation::wrap(c.record).conversation_id());
  }
  r.add(Line("conversations").field("ids", id_list(std::move(conversations))));
  // Lines are gathered first and added later, which puts the list of ids ahead of the single
  // messages and fixes their order.
  std::map<std::uint64_t, Line> lines;  // by message, ascending
  for (const auto& m : w.query<const stored::StoredMessage&>()) {
    const auto message = rec::message::Message::wrap(m.record);
    // Messages with a server id belong to channels, which the channel line of messages.cpp covers;
    // only conversation messages go on.
    if (message.server_id() != 0) continue;
    // insert_or_assign and not operator[], because Line has no default constructor.
    lines.insert_or_assign(message.message_id(), Line("message")
                                                     .field("id", message.message_id())
                                                     .field("author", message.author_id())
                                                     .field("conversation", message.container_id())
                                                     .field("record", hex(m.record.bytes())));
  }
  std::vector<std::uint64_t> messages;
  for (const auto& [id, line] : lines) messages.push_back(id);
  r.add(Line("messages").field("ids", id_list(std::move(messages))));
  // All these lines have the topic "message", so each needs a key of its own, such as "message
  // 42". Under the topic alone they would share one index entry and be compared with the wrong
  // line.
  for (auto& [id, line] : lines) r.add(fmt::format("message {}", id), line);
  // Keyed by conversation, then account, so the receipts come out in a fixed order whatever the
  // query yields.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> receipts;
  for (const auto& c : w.query<const stored::StoredMessageReadReceipt&>()) {
    const auto receipt = rec::message::MessageReadReceipt::wrap(c.record);
    receipts[{receipt.conversation_id(), receipt.account_id()}] = receipt.last_read_id();
  }
  for (const auto& [key, last] : receipts) {
    r.add(fmt::format("receipt {} {}", key.first, key.second),
          Line("receipt").field("conversation", key.first).field("account", key.second).field("last_read", last));
  }
}

// A stored profile's presence: the last push, else the profile's.
void report_presence(ecs::World& w, Report& r) {
  std::map<std::uint64_t, std::uint8_t> presence;
  for (auto [profile, kept] :
       w.query<const stored::StoredAccountProfile&, ecs::Opt<const stored::StoredAccountPresence&>>()) {
    const auto p = rec::account::profile::AccountProfile::wrap(profile.record);
    // The pushed value wins even when the profile record says otherwise; the profile is only the
    // fallback.
    presence[p.account_id()] = kept ? kept->presence : p.presence();
  }
  for (const auto& [account, value] : presence) {
    // The value is a uint8_t, which Line writes as a decimal number, not as a character.
    r.add(fmt::format("presence {}", account), Line("presence").field("account", account).field("value", value));
  }
}

}  // namespace

// Each line is built whole and written under the lock, so lines said from different threads cannot
// mix. The flush matters when stdout is a pipe: it would otherwise be buffered, and the program
// reading it would wait.
void Headless::say(const std::string& line) {
  std::lock_guard lock(say_mutex_);
  std::fputs(("@ " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A key should be used once per report, since the index keeps only the latest position for it.
void Report::add(std::string key, const Line& line) {
  // Before the append, size() is the position the new line will get. This also has to precede the
  // move below, which leaves the key unspecified.
  index_[key] = lines_.size();
  lines_.emplace_back(std::move(key), line.text());
}

// For topics that occur once per report, the topic serves as the key.
void Report::add(const Line& line) { add(line.topic(), line); }

// The pointer leads into this report's own lines, so it holds only until another line is added or
// the report is destroyed.
const std::string* Report::find(const std::string& key) const {
  const auto at = index_.find(key);
  return at == index_.end() ? nullptr : &lines_[at->second].second;
}

// Lines are said in the order they were added. A key new to this report counts as changed, so
// against an empty report everything is said; a key that has disappeared is passed over in
// silence, which is why the id lists matter.
void Report::say_changes(Headless& h, const Report& last) const {
  for (const auto& [key, line] : lines_) {
    const std::string* was = last.find(key);
    if (was == nullptr || *was != line) h.say(line);
  }
}

// Built from scratch at each call, with nothing carried over; the order of these calls is the
// order in which changes are printed.
Report report(ecs::World& w) {
  Report r;
  const ecs::Entity shell = shell_of(w);
  report_call(w, shell, r);
  if (const auto* nav = w.get<st::app::nav::NavState>(shell)) {
    r.add(Line("nav").field("screen", st::app::nav::name(st::app::nav::NavScreen{nav->screen()})));
  }
  report_processing(w, shell, r);
  report_signup(w, shell, r);
  report_sign_in(w, shell, r);
  report_friends(w, r);
  report_conversations(w, shell, r);
  report_presence(w, r);
  return r;
}

ecs::Entity shell_of(ecs::World& w) {
  using AppShell = ::quon_engine::features::common::shell::AppShell;
  // Takes the first match without a test, so the shell entity has to exist before any command or
  // report runs.
  return *w.query<ecs::Entity, ecs::With<AppShell>>().begin();
}

// Taken by value so that sorting leaves the caller's list alone. Duplicates are kept.
std::string id_list(std::vector<std::uint64_t> ids) {
  if (ids.empty()) return "-";
  std::sort(ids.begin(), ids.end());
  // Written in place: a long list (a channel's messages) is reported in
  // every update that changes it.
  constexpr std::size_t DIGITS = 20;  // of the largest u64
  // Room for the worst case, 20 digits and a comma per id. For 100 and 7 that is 42 characters, of
  // which "7,100" uses 5 before the resize cuts the rest.
  std::string out(ids.size() * (DIGITS + 1), '\0');
  char* at = out.data();
  char* const end = out.data() + out.size();
  for (std::uint64_t id : ids) {
    if (at != out.data()) *at++ = ',';
    // The buffer is large enough for every id, so to_chars cannot run out of room and its error
    // code is not looked at.
    at = std::to_chars(at, end, id).ptr;
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The zero padding keeps two digits per byte: 0a ff gives "0aff", where "aff" could not be split
  // back into bytes. Empty input gives an empty string.
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace headless
