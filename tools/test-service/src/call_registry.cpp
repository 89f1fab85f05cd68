#include "quon_test_service/call_registry.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "base/base58.hpp"
#include "base/log.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {

// Each file keeps its own log(): an inline function of the namespace would
// be one function for the whole library, logging under one target.
namespace {
QUON_LOG_TARGET("quon_test_service::calls")
}  // namespace

namespace {

namespace ev = fenk_protocol::entity::events;
namespace call_rec = fenk_protocol::entity::call::session;
namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;
using Name = prim::string::FixedString<48>;

using CreateRequest = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
using JoinRequest = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
using LeaveRequest = ev::anonymous::call::session::leave::AnonymousCallLeaveRequest;
using PublishRequest = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
using SubscribeRequest = ev::anonymous::call::track::subscribe::AnonymousCallTrackSubscribeRequest;
using UnsubscribeRequest = ev::anonymous::call::track::unsubscribe::AnonymousCallTrackUnsubscribeRequest;
using StateRequest = ev::anonymous::call::track::state::AnonymousCallTrackStateRequest;
using RoomJoinRequest = ev::server::channel::call::session::create::ServerChannelCallSessionCreateRequest;
using RoomLeaveRequest = ev::server::channel::call::session::leave::ServerChannelCallLeaveRequest;
using RoomPublishRequest = ev::server::channel::call::track::publish::ServerChannelCallTrackPublishRequest;
using RoomSubscribeRequest = ev::server::channel::call::track::subscribe::ServerChannelCallTrackSubscribeRequest;
using RoomUnsubscribeRequest = ev::server::channel::call::track::unsubscribe::ServerChannelCallTrackUnsubscribeRequest;
using RoomStateRequest = ev::server::channel::call::track::state::ServerChannelCallTrackStateRequest;

using record_bytes::load_u64;
using record_bytes::store_u64;
using record_bytes::reply_to;

// A push record: head (version 1, tag), zeros after.
Bytes push_record(std::uint32_t tag, std::size_t size) { return record_bytes::record(tag, size); }

Bytes copy_bytes(std::span<const std::uint8_t> b) { return Bytes(b.begin(), b.end()); }

}  // namespace

struct CallRegistry::State {
  struct Track {
    std::uint64_t id = 0;
    std::uint8_t kind = 0;
    bool enabled = false;
    std::int64_t changed_us = 0;
    std::vector<std::uint64_t> subscribers;  // participant identifiers, in subscribe order
  };
  struct Participant {
    std::uint64_t id = 0;
    std::uint64_t conn = 0;
    std::uint64_t identity = 0;
    std::uint64_t capabilities = 0;
    Name name;
    std::vector<Track> tracks;  // in publish order
  };
  struct Call {
    std::uint64_t id = 0;
    std::vector<Participant> members;  // in join order
    // A voice room's call: its server and channel (0 for an anonymous call).
    std::uint64_t server = 0, channel = 0;
    bool room() const { return channel != 0; }
  };

  CallRegistryOptions options;
  std::mt19937_64 rng{std::random_device{}()};
  std::map<std::uint64_t, Call> calls;
  std::set<std::uint64_t> used_ids;  // every identifier handed out, so none repeats
  std::map<std::uint64_t, std::set<std::uint64_t>> calls_of_conn;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> rooms;  // (server, channel) -> call
  VoiceAccess voice_access;

  std::uint64_t fresh_id() {
    for (;;) {
      const std::uint64_t v = options.random ? options.random() : rng();
      if (v != 0 && used_ids.insert(v).second) return v;
    }
  }

  static Participant* member(Call& c, std::uint64_t participant) {
    auto it = std::find_if(c.members.begin(), c.members.end(), [&](const Participant& p) { return p.id == participant; });
    return it == c.members.end() ? nullptr : &*it;
  }
  static Participant* member_of_conn(Call& c, std::uint64_t conn) {
    auto it = std::find_if(c.members.begin(), c.members.end(), [&](const Participant& p) { return p.conn == conn; });
    return it == c.members.end() ? nullptr : &*it;
  }
  static Track* track(Participant& p, std::uint64_t id) {
    auto it = std::find_if(p.tracks.begin(), p.tracks.end(), [&](const Track& t) { return t.id == id; });
    return it == p.tracks.end() ? nullptr : &*it;
  }
  Call* find_call(std::uint64_t id) {
    auto it = calls.find(id);
    return it == calls.end() ? nullptr : &it->second;
  }
  // A call of the kind asked for: an anonymous request never reaches a
  // room's call, nor a room request an anonymous call.
  Call* find_call(std::uint64_t id, bool room) {
    Call* c = find_call(id);
    return c != nullptr && c->room() == room ? c : nullptr;
  }
  Call* find_room_by_channel(std::uint64_t channel) {
    for (const auto& [key, id] : rooms) {
      if (key.second == channel) return find_call(id);
    }
    return nullptr;
  }

  // The records.
  static Bytes participant_record(const Call& c, const Participant& p, bool present) {
    auto r = call_rec::participant::CallSessionParticipant::new_(p.id, c.id, p.identity, present ? PRESENT_FLAG : 0,
                                                                  p.capabilities, p.name);
    return copy_bytes(r.bytes());
  }
  static Bytes track_record(const Call& c, const Participant& p, const Track& t) {
    // Track at 6, call at 14, kind at 22, last change at 31, owner at 39, enabled at 47.
    auto r = call_rec::track::CallSessionTrack::new_(t.id, c.id, t.kind, t.changed_us, p.id, t.enabled ? 1 : 0);
    return copy_bytes(r.bytes());
  }
  static Bytes track_push(std::uint32_t tag, std::size_t size, std::uint64_t call, std::uint64_t track,
                          std::uint64_t participant) {
    Bytes b = push_record(tag, size);
    store_u64(b, 6, call);
    store_u64(b, 14, track);
    store_u64(b, 22, participant);
    return b;
  }

  static void to_all(std::vector<Outgoing>& out, const Call& c, const Bytes& record, std::uint64_t except_conn = 0) {
    for (const Participant& m : c.members) {
      if (m.conn != except_conn) out.push_back({m.conn, record});
    }
  }
  static std::uint64_t conn_of(const Call& c, std::uint64_t participant) {
    for (const Participant& m : c.members) {
      if (m.id == participant) return m.conn;
    }
    return 0;
  }

  // Takes `p` out of `c`, telling the others; ends the call when it empties.
  void remove_member(std::vector<Outgoing>& out, std::uint64_t call_id, std::uint64_t participant) {
    Call* c = find_call(call_id);
    if (!c) return;
    auto it = std::find_if(c->members.begin(), c->members.end(), [&](const Participant& m) { return m.id == participant; });
    if (it == c->members.end()) return;
    Participant leaving = std::move(*it);
    c->members.erase(it);
    // What it subscribed to: each publisher loses a subscriber.
    for (Participant& m : c->members) {
      for (Track& t : m.tracks) {
        auto s = std::find(t.subscribers.begin(), t.subscribers.end(), leaving.id);
        if (s == t.subscribers.end()) continue;
        t.subscribers.erase(s);
        out.push_back({m.conn, track_push(TRACK_UNSUBSCRIBED_TAG, 30, c->id, t.id, leaving.id)});
      }
    }
    for (const Track& t : leaving.tracks) to_all(out, *c, track_push(TRACK_UNPUBLISHED_TAG, 30, c->id, t.id, leaving.id));
    to_all(out, *c, participant_record(*c, leaving, false));
    Bytes left = push_record(PARTICIPANT_LEFT_TAG, 30);
    store_u64(left, 6, c->id);
    store_u64(left, 14, leaving.id);
    to_all(out, *c, left);
    if (auto conn = calls_of_conn.find(leaving.conn); conn != calls_of_conn.end()) {
      conn->second.erase(c->id);
      if (conn->second.empty()) calls_of_conn.erase(conn);
    }
    log().debug("participant {} left call {} ({} remain)", leaving.id, c->id, c->members.size());
    if (c->members.empty()) {
      log().info("call {} ({}) ended", call_code_text(c->id), c->id);
      if (c->room()) rooms.erase({c->server, c->channel});
      calls.erase(c->id);
    }
  }
};

namespace {

// The reply to a request: the request's image (zero-padded to its size when
// shorter), reply status 0 and `error` at byte 15.

struct RequestShape {
  std::uint32_t tag;
  std::size_t size;
  const char* name;
};
constexpr std::array<RequestShape, 13> REQUESTS{{
    {RoomJoinRequest::TAG, RoomJoinRequest::SIZE, "room join"},
    {RoomLeaveRequest::TAG, RoomLeaveRequest::SIZE, "room leave"},
    {RoomPublishRequest::TAG, RoomPublishRequest::SIZE, "room publish"},
    {RoomSubscribeRequest::TAG, RoomSubscribeRequest::SIZE, "room subscribe"},
    {RoomUnsubscribeRequest::TAG, RoomUnsubscribeRequest::SIZE, "room unsubscribe"},
    {RoomStateRequest::TAG, RoomStateRequest::SIZE, "room track state"},
    {CreateRequest::TAG, CreateRequest::SIZE, "create"},
    {JoinRequest::TAG, JoinRequest::SIZE, "join"},
    {LeaveRequest::TAG, LeaveRequest::SIZE, "leave"},
    {PublishRequest::TAG, PublishRequest::SIZE, "publish"},
    {SubscribeRequest::TAG, SubscribeRequest::SIZE, "subscribe"},
    {UnsubscribeRequest::TAG, UnsubscribeRequest::SIZE, "unsubscribe"},
    {StateRequest::TAG, StateRequest::SIZE, "track state"},
}};

}  // namespace

CallRegistry::CallRegistry(CallRegistryOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}
CallRegistry::~CallRegistry() = default;

std::size_t CallRegistry::call_count() const { return state_->calls.size(); }

void CallRegistry::set_voice_access(VoiceAccess access) { state_->voice_access = std::move(access); }

std::uint64_t CallRegistry::room_call(std::uint64_t server, std::uint64_t channel) const {
  auto it = state_->rooms.find({server, channel});
  return it == state_->rooms.end() ? 0 : it->second;
}

std::size_t CallRegistry::member_count(std::uint64_t call_id) const {
  auto it = state_->calls.find(call_id);
  return it == state_->calls.end() ? 0 : it->second.members.size();
}

std::vector<std::uint64_t> CallRegistry::subscriber_connections(std::uint64_t conn, std::uint64_t call_id,
                                                                std::uint64_t track_id) const {
  std::vector<std::uint64_t> out;
  auto it = state_->calls.find(call_id);
  if (it == state_->calls.end()) return out;
  const State::Call& call = it->second;
  auto publisher = std::find_if(call.members.begin(), call.members.end(),
                                [&](const State::Participant& p) { return p.conn == conn; });
  if (publisher == call.members.end()) return out;
  auto t = std::find_if(publisher->tracks.begin(), publisher->tracks.end(),
                        [&](const State::Track& x) { return x.id == track_id; });
  if (t == publisher->tracks.end()) return out;
  for (std::uint64_t subscriber : t->subscribers) {
    for (const State::Participant& m : call.members) {
      if (m.id == subscriber) out.push_back(m.conn);
    }
  }
  return out;
}

// One well-formed call request from `conn` being answered: what it reads and
// what it queues. Each handler appends its reply (and any pushes) to `out`.
struct CallRegistry::Request {
  State& s;
  std::uint64_t conn;
  std::span<const std::uint8_t> r;
  const RequestShape& shape;
  std::vector<Outgoing>& out;

  void answer(ServiceErrorCode code) {
    if (code != ServiceErrorCode::None) log().debug("connection {}: {} refused: {}", conn, shape.name, code.name());
    out.push_back({conn, reply_to(r, shape.size, code)});
  }

  // The sender's own participant in `call`, with the code that refuses the
  // request otherwise: an unknown call, a participant not in it, or one that
  // belongs to another connection.
  ServiceErrorCode own(std::uint64_t call_id, std::uint64_t participant, State::Call*& c, State::Participant*& p,
                       bool room = false) {
    c = s.find_call(call_id, room);
    if (!c) return ServiceErrorCode::CallNotFound;
    p = State::member(*c, participant);
    if (!p) return ServiceErrorCode::CallParticipantNotFound;
    if (p->conn != conn) return ServiceErrorCode::CallPermissionDenied;
    return ServiceErrorCode::None;
  }

  void create_or_join(bool create);
  void leave();
  void publish();
  void set_state();
  void subscription(bool subscribe);
  // Adds `p` to `c`: the reply, then the call, its roster and tracks to the
  // newcomer and the newcomer to the others.
  void admit(State::Call& c, State::Participant p, Bytes reply);

  // The voice-room forms.
  void room_join();
  void room_leave();
  void room_publish();
  void room_subscription(bool subscribe);
  void room_state();
  // The sender's call of the room the request names at 33 (server, channel)
  // when it is call `call_id`; else nullptr with the refusal answered.
  State::Call* room_of_request(std::uint64_t call_id);
};

void CallRegistry::Request::create_or_join(bool create) {
  const std::size_t name_at = create ? 57 : 49;
  if (!Name::length_fits_at(r.data() + name_at)) return answer(ServiceErrorCode::FixedStringTooLong);
  if (const auto mine = s.calls_of_conn.find(conn);
      mine != s.calls_of_conn.end() && mine->second.size() >= s.options.max_calls_per_connection) {
    return answer(ServiceErrorCode::CallFull);
  }
  State::Call* c = nullptr;
  if (create) {
    if (s.calls.size() >= s.options.max_calls) return answer(ServiceErrorCode::CallFull);
    const std::uint64_t id = s.fresh_id();
    c = &s.calls.emplace(id, State::Call{id, {}}).first->second;
  } else {
    c = s.find_call(load_u64(r, 17), false);
    if (!c) return answer(ServiceErrorCode::CallNotFound);
    if (State::member_of_conn(*c, conn)) return answer(ServiceErrorCode::CallParticipantAlreadyExists);
    if (c->members.size() >= s.options.max_participants) return answer(ServiceErrorCode::CallFull);
  }
  State::Participant p;
  p.id = s.fresh_id();
  p.conn = conn;
  p.identity = load_u64(r, 25);
  p.capabilities = load_u64(r, create ? 49 : 41);
  p.name = Name::read_from(r.data() + name_at);
  Bytes reply = reply_to(r, shape.size, ServiceErrorCode::None);
  if (create) {
    store_u64(reply, 33, c->id);
    store_u64(reply, 41, p.id);
  } else {
    store_u64(reply, 33, p.id);
  }
  admit(*c, std::move(p), std::move(reply));
}

void CallRegistry::Request::admit(State::Call& c, State::Participant p, Bytes reply) {
  out.push_back({conn, std::move(reply)});
  out.push_back({conn, copy_bytes(call_rec::metadata::CallSession::new_(c.id).bytes())});
  const Bytes joined = State::participant_record(c, p, true);
  for (const State::Participant& m : c.members) {
    out.push_back({conn, State::participant_record(c, m, true)});
    out.push_back({m.conn, joined});
  }
  out.push_back({conn, joined});
  for (const State::Participant& m : c.members) {
    for (const State::Track& t : m.tracks) out.push_back({conn, State::track_record(c, m, t)});
  }
  c.members.push_back(std::move(p));
  s.calls_of_conn[conn].insert(c.id);
  log().info("connection {} {} call {} ({}), {} member(s)", conn, c.members.size() == 1 ? "created" : "joined",
             call_code_text(c.id), c.id, c.members.size());
}

void CallRegistry::Request::leave() {
  State::Call* c = nullptr;
  State::Participant* p = nullptr;
  if (auto code = own(load_u64(r, 17), load_u64(r, 25), c, p); code != ServiceErrorCode::None) return answer(code);
  answer(ServiceErrorCode::None);
  const std::uint64_t call_id = c->id;
  s.remove_member(out, call_id, p->id);
  const State::Call* after = s.find_call(call_id);
  log().info("connection {} left call {} ({}), {} member(s)", conn, call_code_text(call_id), call_id,
             after != nullptr ? after->members.size() : 0);
}

void CallRegistry::Request::publish() {
  const std::uint8_t kind = r[33];
  if (kind > 3) return answer(ServiceErrorCode::InvalidLayout);
  State::Call* c = nullptr;
  State::Participant* p = nullptr;
  if (auto code = own(load_u64(r, 17), load_u64(r, 25), c, p); code != ServiceErrorCode::None) return answer(code);
  if (std::any_of(p->tracks.begin(), p->tracks.end(), [&](const State::Track& t) { return t.kind == kind; })) {
    return answer(ServiceErrorCode::CallTrackReserved);
  }
  State::Track t;
  t.id = s.fresh_id();
  t.kind = kind;
  t.enabled = r[42] != 0;
  t.changed_us = prim::now_micros();
  State::to_all(out, *c, State::track_record(*c, *p, t));
  Bytes reply = reply_to(r, shape.size, ServiceErrorCode::None);
  store_u64(reply, 34, t.id);
  out.push_back({conn, std::move(reply)});
  p->tracks.push_back(std::move(t));
}

void CallRegistry::Request::set_state() {
  State::Call* c = nullptr;
  State::Participant* p = nullptr;
  if (auto code = own(load_u64(r, 17), load_u64(r, 25), c, p); code != ServiceErrorCode::None) return answer(code);
  State::Track* t = State::track(*p, load_u64(r, 33));
  if (!t) return answer(ServiceErrorCode::CallEndpointNotFound);
  t->enabled = r[41] != 0;
  t->changed_us = prim::now_micros();
  answer(ServiceErrorCode::None);
  Bytes push = State::track_push(TRACK_STATE_TAG, 31, c->id, t->id, p->id);
  push[30] = t->enabled ? 1 : 0;
  State::to_all(out, *c, push, conn);
}

void CallRegistry::Request::subscription(bool subscribe) {
  // Unsubscribe names the call at 17 and the subscriber (the sender) at
  // 25. Subscribe comes in two orders: the client sends the call at 17
  // and the subscriber at 25, the reference layout the track's publisher
  // at 17 and the call at 25. A call of the sender's at 17 marks the
  // first (identifiers are unique across calls and participants).
  std::uint64_t call_id = load_u64(r, subscribe ? 25 : 17);
  bool names_subscriber = !subscribe;
  if (subscribe) {
    State::Call* first = s.find_call(load_u64(r, 17), false);
    if (first != nullptr && State::member_of_conn(*first, conn) != nullptr) {
      call_id = load_u64(r, 17);
      names_subscriber = true;
    }
  }
  const std::uint64_t publisher = load_u64(r, 17);  // in the reference layout
  State::Call* c = s.find_call(call_id, false);
  if (!c) return answer(ServiceErrorCode::CallNotFound);
  State::Participant* me = State::member_of_conn(*c, conn);
  if (!me) return answer(ServiceErrorCode::CallParticipantNotFound);
  if (names_subscriber && load_u64(r, 25) != me->id) return answer(ServiceErrorCode::CallPermissionDenied);
  const std::uint64_t track_id = load_u64(r, 33);
  State::Participant* owner = nullptr;
  State::Track* t = nullptr;
  for (State::Participant& m : c->members) {
    if (!names_subscriber && m.id != publisher) continue;
    if ((t = State::track(m, track_id))) {
      owner = &m;
      break;
    }
  }
  if (!t) return answer(ServiceErrorCode::CallEndpointNotFound);
  answer(ServiceErrorCode::None);
  auto at = std::find(t->subscribers.begin(), t->subscribers.end(), me->id);
  if (subscribe && at == t->subscribers.end()) {
    t->subscribers.push_back(me->id);
    Bytes push = State::track_push(TRACK_SUBSCRIBED_TAG, 31, c->id, t->id, me->id);
    push[30] = 1;
    out.push_back({owner->conn, std::move(push)});
  } else if (!subscribe && at != t->subscribers.end()) {
    t->subscribers.erase(at);
    out.push_back({owner->conn, State::track_push(TRACK_UNSUBSCRIBED_TAG, 30, c->id, t->id, me->id)});
  }
}

CallRegistry::State::Call* CallRegistry::Request::room_of_request(std::uint64_t call_id) {
  State::Call* c = s.find_call(call_id, true);
  if (c == nullptr || c->server != load_u64(r, 33) || c->channel != load_u64(r, 41)) {
    answer(ServiceErrorCode::CallNotFound);
    return nullptr;
  }
  return c;
}

void CallRegistry::Request::room_join() {
  const std::uint64_t server = load_u64(r, 33), channel = load_u64(r, 41);
  if (!s.voice_access) return answer(ServiceErrorCode::NotImplemented);
  const VoiceAdmission who = s.voice_access(conn, r, server, channel);
  if (who.refusal != 0) return answer(ServiceErrorCode::from_u16(who.refusal));
  if (const auto mine = s.calls_of_conn.find(conn);
      mine != s.calls_of_conn.end() && mine->second.size() >= s.options.max_calls_per_connection) {
    return answer(ServiceErrorCode::CallFull);
  }
  State::Call* c = nullptr;
  if (auto it = s.rooms.find({server, channel}); it != s.rooms.end()) c = s.find_call(it->second);
  if (c != nullptr) {
    if (State::member_of_conn(*c, conn)) return answer(ServiceErrorCode::CallParticipantAlreadyExists);
    if (c->members.size() >= s.options.max_participants) return answer(ServiceErrorCode::CallFull);
  } else {
    if (s.calls.size() >= s.options.max_calls) return answer(ServiceErrorCode::CallFull);
    const std::uint64_t id = s.fresh_id();
    c = &s.calls.emplace(id, State::Call{id, {}, server, channel}).first->second;
    s.rooms[{server, channel}] = id;
  }
  State::Participant p;
  p.id = s.fresh_id();
  p.conn = conn;
  p.identity = who.account;
  p.capabilities = load_u64(r, 73);
  Bytes reply = reply_to(r, shape.size, ServiceErrorCode::None);
  store_u64(reply, 49, c->id);
  store_u64(reply, 57, p.id);
  admit(*c, std::move(p), std::move(reply));
}

void CallRegistry::Request::room_leave() {
  // The room is named by its channel (33), the sender by its participant
  // (41); the reply names the call at 33.
  State::Call* c = s.find_room_by_channel(load_u64(r, 33));
  if (c == nullptr) return answer(ServiceErrorCode::CallNotFound);
  Bytes reply = reply_to(r, shape.size, ServiceErrorCode::None);
  store_u64(reply, 33, c->id);
  State::Participant* p = State::member(*c, load_u64(r, 41));
  const ServiceErrorCode code = p == nullptr        ? ServiceErrorCode::CallParticipantNotFound
                                : p->conn != conn ? ServiceErrorCode::CallPermissionDenied
                                                  : ServiceErrorCode::None;
  record_bytes::set_error(reply, code);
  out.push_back({conn, std::move(reply)});
  if (code != ServiceErrorCode::None) return;
  s.remove_member(out, c->id, p->id);
}

void CallRegistry::Request::room_publish() {
  const std::uint8_t kind = r[65];
  if (kind > 3) return answer(ServiceErrorCode::InvalidLayout);
  State::Call* c = nullptr;
  State::Participant* p = nullptr;
  if (auto code = own(load_u64(r, 49), load_u64(r, 57), c, p, true); code != ServiceErrorCode::None) {
    return answer(code);
  }
  if (c->server != load_u64(r, 33) || c->channel != load_u64(r, 41)) return answer(ServiceErrorCode::CallNotFound);
  if (std::any_of(p->tracks.begin(), p->tracks.end(), [&](const State::Track& t) { return t.kind == kind; })) {
    return answer(ServiceErrorCode::CallTrackReserved);
  }
  State::Track t;
  t.id = s.fresh_id();
  t.kind = kind;
  t.enabled = r[74] != 0;
  t.changed_us = prim::now_micros();
  State::to_all(out, *c, State::track_record(*c, *p, t));
  Bytes reply = reply_to(r, shape.size, ServiceErrorCode::None);
  store_u64(reply, 66, t.id);
  out.push_back({conn, std::move(reply)});
  p->tracks.push_back(std::move(t));
}

void CallRegistry::Request::room_subscription(bool subscribe) {
  State::Call* c = room_of_request(load_u64(r, 49));
  if (c == nullptr) return;
  State::Participant* me = State::member_of_conn(*c, conn);
  if (me == nullptr) return answer(ServiceErrorCode::CallParticipantNotFound);
  const std::uint64_t target = load_u64(r, 57);
  // An unsubscribe may name a participant: every track of theirs.
  State::Participant* whole = subscribe ? nullptr : State::member(*c, target);
  State::Participant* owner = nullptr;
  State::Track* t = nullptr;
  for (State::Participant& m : c->members) {
    if ((t = State::track(m, target))) {
      owner = &m;
      break;
    }
  }
  if (whole == nullptr && t == nullptr) return answer(ServiceErrorCode::CallEndpointNotFound);
  answer(ServiceErrorCode::None);
  const auto drop = [&](State::Participant& from, State::Track& track) {
    auto at = std::find(track.subscribers.begin(), track.subscribers.end(), me->id);
    if (at == track.subscribers.end()) return;
    track.subscribers.erase(at);
    out.push_back({from.conn, State::track_push(TRACK_UNSUBSCRIBED_TAG, 30, c->id, track.id, me->id)});
  };
  if (whole != nullptr) {
    for (State::Track& track : whole->tracks) drop(*whole, track);
  } else if (!subscribe) {
    drop(*owner, *t);
  } else if (std::find(t->subscribers.begin(), t->subscribers.end(), me->id) == t->subscribers.end()) {
    t->subscribers.push_back(me->id);
    Bytes push = State::track_push(TRACK_SUBSCRIBED_TAG, 31, c->id, t->id, me->id);
    push[30] = 1;
    out.push_back({owner->conn, std::move(push)});
  }
}

void CallRegistry::Request::room_state() {
  State::Call* c = room_of_request(load_u64(r, 49));
  if (c == nullptr) return;
  State::Participant* me = State::member_of_conn(*c, conn);
  if (me == nullptr) return answer(ServiceErrorCode::CallParticipantNotFound);
  State::Track* t = State::track(*me, load_u64(r, 57));
  if (t == nullptr) return answer(ServiceErrorCode::CallEndpointNotFound);
  t->enabled = r[65] != 0;
  t->changed_us = prim::now_micros();
  answer(ServiceErrorCode::None);
  Bytes push = State::track_push(TRACK_STATE_TAG, 31, c->id, t->id, me->id);
  push[30] = t->enabled ? 1 : 0;
  State::to_all(out, *c, push, conn);
}

std::vector<std::uint32_t> CallRegistry::tags() {
  std::vector<std::uint32_t> out;
  for (const auto& r : REQUESTS) out.push_back(r.tag);
  return out;
}

std::vector<Outgoing> CallRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  if (r.size() < prim::HEAD_SIZE) return out;
  const std::uint32_t tag = record_bytes::tag_of(r);
  const auto shape = std::find_if(REQUESTS.begin(), REQUESTS.end(), [&](const RequestShape& s) { return s.tag == tag; });
  if (shape == REQUESTS.end()) {
    log().debug("connection {}: record of tag {:#010x} is no call request; ignored", conn, tag);
    return out;
  }
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;  // nothing to answer to
  Request request{*state_, conn, r, *shape, out};
  if (!record_bytes::fits(r, shape->size)) {
    request.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  switch (tag) {
    case CreateRequest::TAG: request.create_or_join(true); break;
    case JoinRequest::TAG: request.create_or_join(false); break;
    case LeaveRequest::TAG: request.leave(); break;
    case PublishRequest::TAG: request.publish(); break;
    case StateRequest::TAG: request.set_state(); break;
    case SubscribeRequest::TAG: request.subscription(true); break;
    case UnsubscribeRequest::TAG: request.subscription(false); break;
    case RoomJoinRequest::TAG: request.room_join(); break;
    case RoomLeaveRequest::TAG: request.room_leave(); break;
    case RoomPublishRequest::TAG: request.room_publish(); break;
    case RoomSubscribeRequest::TAG: request.room_subscription(true); break;
    case RoomUnsubscribeRequest::TAG: request.room_subscription(false); break;
    case RoomStateRequest::TAG: request.room_state(); break;
    default: break;
  }
  return out;
}

std::vector<Outgoing> CallRegistry::on_disconnect(std::uint64_t conn) {
  std::vector<Outgoing> out;
  State& s = *state_;
  auto it = s.calls_of_conn.find(conn);
  if (it == s.calls_of_conn.end()) return out;
  const std::set<std::uint64_t> calls = it->second;
  for (std::uint64_t call_id : calls) {
    State::Call* c = s.find_call(call_id);
    if (!c) continue;
    if (State::Participant* p = State::member_of_conn(*c, conn)) {
      log().info("connection {} is gone: participant {} leaves call {}", conn, p->id, call_code_text(call_id));
      s.remove_member(out, call_id, p->id);
    }
  }
  return out;
}

std::string call_code_text(std::uint64_t call_id) {
  std::array<std::uint8_t, 8> be{};
  for (int i = 0; i < 8; ++i) be[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(call_id >> (56 - 8 * i));
  return base::base58::encode(be);
}

}  // namespace quon_test_service
