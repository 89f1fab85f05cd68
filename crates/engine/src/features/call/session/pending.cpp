/*
 * Holds call messages that came before the entities they need, and replays them on a later update.
 * Entries join the Deferred resource through push(). reconcile_pending_arrivals() takes the whole
 * list, orders it by rank(), and either triggers each record again or, for an established call,
 * tags the call entity and asks for its tracks to be published. An established entry that still
 * finds no call goes back into the same list and waits for a later pass.
 */
#include "quon_engine/features/call/session/pending.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "quon_engine/features/call/session/participant.hpp"

namespace quon_engine::features::call::session::pending {

QUON_LOG_TARGET("quon_engine::features::call::session::pending")

namespace {
namespace ev = ::fenk_protocol::entity::events;
namespace tev = participant::track::event;
using AnonPublish = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
using ChannelPublish = ev::server::channel::call::track::publish::ServerChannelCallTrackPublishRequest;

// std::visit picks a handler by overload resolution over these inherited operators. In call_of()
// the handlers that name a type beat the const auto& one, which takes the rest.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The first call entity holding `call_id` (query order).
std::optional<ecs::Entity> find_call(ecs::World& world, std::uint64_t call_id) {
  for (auto [e, call] : world.query<ecs::Entity, const participant::CallSession&>()) {
    if (call.call_id() == call_id) return e;
  }
  return std::nullopt;
}

void park(ecs::World& world, DeferredArrival entry) { world.resource_mut<Deferred>()->push(std::move(entry)); }

template <class Record>
void replay_echo(ecs::World& world, const SharedBytes& reply, const char* what) {
  // A reply that does not parse is logged and dropped, not parked again: the same bytes would fail
  // on the next pass too.
  auto record = Record::parse(reply);
  if (!record) {
    log().warn("{} error={}", what, record.error().name());
    return;
  }
  world.trigger(std::move(*record));
}

}  // namespace

std::uint8_t rank(const DeferredArrival& entry) {
  // Indexed by the variant's alternative position, so a reordered or added alternative needs this
  // table changed with it. Equal ranks keep their arrival order in the stable sort.
  static constexpr std::uint8_t RANKS[] = {0, 0, 1, 2, 3, 3, 4};
  return RANKS[entry.index()];
}

std::uint64_t call_of(const DeferredArrival& entry) {
  return std::visit(Overloaded{
                        [](const ParticipantArrival& p) { return p.record.call_id(); },
                        [](const TrackArrival& t) { return t.record.call_id(); },
                        [](const auto& other) { return other.call_id; },
                    },
                    entry);
}

void Deferred::push(DeferredArrival entry) {
  // Dropping one entry before adding one keeps the size at MAX_DEFERRED or below.
  if (entries.size() >= MAX_DEFERRED) {
    log().warn("deferred arrivals hit {} — dropping the oldest", MAX_DEFERRED);
    entries.erase(entries.begin());
  }
  entries.push_back(std::move(entry));
}

void Deferred::remove_call(std::uint64_t call_id) {
  std::erase_if(entries, [&](const DeferredArrival& e) { return call_of(e) == call_id; });
}

bool has_entries(ecs::Option<ecs::Res<Deferred>> deferred) { return deferred && !(*deferred)->entries.empty(); }

void reconcile_pending_arrivals(ecs::World& world) {
  Deferred* deferred = world.get_resource<Deferred>();
  if (!deferred || deferred->entries.empty()) return;
  // Entries parked from here on (by this pass or by the observers it
  // triggers) wait for the next update.
  std::vector<DeferredArrival> taken = std::move(world.resource_mut<Deferred>()->entries);
  // A moved-from vector has no guaranteed content, so the list is emptied explicitly.
  world.resource_mut<Deferred>()->entries.clear();
  std::stable_sort(taken.begin(), taken.end(),
                   [](const DeferredArrival& a, const DeferredArrival& b) { return rank(a) < rank(b); });
  for (DeferredArrival& entry : taken) {
    std::visit(Overloaded{
                   [&](AnonymousCallEstablished& e) {
                     auto call = find_call(world, e.call_id);
                     if (!call) return park(world, e);
                     // The tag goes on before PublishTracks fires, so its observers can already
                     // see which kind of call this is.
                     world.insert(*call, entity::Anonymous{});
                     world.trigger(tev::PublishTracks{e.call_id, e.participant_id});
                   },
                   [&](ChannelCallEstablished& e) {
                     auto call = find_call(world, e.call_id);
                     if (!call) return park(world, e);
                     world.insert(*call, entity::ServerChannel{e.channel});
                     world.trigger(tev::PublishTracks{e.call_id, e.participant_id});
                   },
                   [&](ParticipantArrival& p) { world.trigger(std::move(p.record)); },
                   [&](TrackArrival& t) { world.trigger(std::move(t.record)); },
                   [&](PublishEcho& p) { replay_echo<AnonPublish>(world, p.reply, "invalid deferred publish echo"); },
                   [&](ChannelPublishEcho& p) {
                     replay_echo<ChannelPublish>(world, p.reply, "invalid deferred channel publish echo");
                   },
                   [&](TrackStateChange& t) { world.trigger(tev::TrackStateChanged{t.enabled, t.call_id, t.track_id}); },
               },
               entry);
    // Applies the commands queued by observers before the next entry runs. A participant spawned
    // for one entry must be visible to a track replayed after it, or the track would be parked
    // again.
    world.flush();
  }
}

}  // namespace quon_engine::features::call::session::pending
