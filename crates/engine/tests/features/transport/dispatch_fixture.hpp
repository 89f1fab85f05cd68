/*
 * Builds an ECS world that records what the dispatcher triggers, so a test can feed in raw bytes
 * and compare the outcome. The constructor inserts the resources a dispatch works on and registers
 * the observers, which append to the shared Seen resource. Each dispatch call wraps the bytes,
 * runs the dispatcher and flushes the world, after which Seen and the captured log can be read.
 * Results pile up over successive calls until reset.
 */
#pragma once
// A world with the dispatcher's resources, observers of every routed record
// type and of the call and GIF engine events, and a helper that dispatches
// one record and applies the queued commands.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "ecs/world.hpp"
#include "features/transport/dispatch/routes.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/pending.hpp"
#include "quon_engine/features/gif/event.hpp"
#include "quon_engine/features/transport/dispatch.hpp"

namespace quon_engine::features::transport::dispatch::testing {

namespace routes = ::quon_engine::features::transport::dispatch::routes;

// A call event adds one entry to engine and one to call_fields, while a GIF adds to engine and
// gifs. Indices of engine and call_fields therefore match only as long as no GIF came earlier.
struct Seen {
  // (tag, length) of every record-type event, in trigger order.
  std::vector<std::pair<std::uint32_t, std::size_t>> records;
  // Names of the engine events.
  std::vector<std::string> engine;
  std::vector<gif::GifReceived> gifs;
  // The call events' fields in their declared order (a flag or byte last).
  std::vector<std::array<std::uint64_t, 3>> call_fields;
};

// The tag comes from the static type T, not from the record's bytes, so an entry shows which type
// was triggered; the length is that of the record itself.
template <class T>
void on_record(ecs::On<T> ev, ecs::ResMut<Seen> seen) {
  seen->records.emplace_back(T::TAG, ev->size());
}
// A type whose tag the route table does not know gets no observer, so triggering it would leave no
// entry in records. The test happens at compile time, which needs knows and TAG to be constant
// expressions.
template <class T>
void observe_if_routed(ecs::World& w) {
  if constexpr (routes::knows(T::TAG)) ecs::add_observer<&on_record<T>>(w);
}

namespace call_events = ::quon_engine::features::call::session::participant;
namespace track_events = call_events::track::event;
// This event fills two slots; the trailing 0 is padding for the fixed array of three.
inline void on_left(ecs::On<call_events::ParticipantLeft> ev, ecs::ResMut<Seen> s) {
  s->engine.push_back("ParticipantLeft");
  s->call_fields.push_back({ev->call_id, ev->participant_id, 0});
}
// The flag is stored as a number: call 7, track 9, enabled gives {7, 9, 1}.
inline void on_state(ecs::On<track_events::TrackStateChanged> ev, ecs::ResMut<Seen> s) {
  s->engine.push_back("TrackStateChanged");
  s->call_fields.push_back({ev->call_id, ev->track_id, ev->enabled ? 1u : 0u});
}
// The track id leads here, not a call id as in on_state: track 9, participant 4, notice 2 gives
// {9, 4, 2}.
inline void on_sub(ecs::On<track_events::TrackSubscribed> ev, ecs::ResMut<Seen> s) {
  s->engine.push_back("TrackSubscribed");
  s->call_fields.push_back({ev->track_id, ev->participant_id, ev->notice});
}
inline void on_unsub(ecs::On<track_events::TrackUnsubscribed> ev, ecs::ResMut<Seen> s) {
  s->engine.push_back("TrackUnsubscribed");
  s->call_fields.push_back({ev->track_id, ev->participant_id, 0});
}
inline void on_unpub(ecs::On<track_events::TrackUnpublished> ev, ecs::ResMut<Seen> s) {
  s->engine.push_back("TrackUnpublished");
  s->call_fields.push_back({ev->track_id, 0, 0});
}
inline void on_gif(ecs::On<gif::GifReceived> ev, ecs::ResMut<Seen> s) {
  s->engine.push_back("GifReceived");
  s->gifs.push_back(ev.event());
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest()
      : log_({"quon_engine::features::transport::dispatch", "quon_engine::features::transport::dispatch::state",
              "quon_engine::features::transport::dispatch::requests"}) {
    world_.init_resource<resources::protocol::ProtocolRegistry>();
    world_.init_resource<resources::pin::list::PinListRequests>();
    world_.init_resource<resources::friends::FriendRequestLists>();
    world_.init_resource<wallet::cache::WalletProjectionCache>();
    // The observers take Seen as a mutable resource, so it has to exist before the first event is
    // triggered.
    world_.init_resource<Seen>();
#undef FENK_REQUEST
#undef FENK_RECORD
#undef FENK_LIST
#undef FENK_DECLARED
// Every entry of the record lists included below expands to one registration call inside this
// constructor, where world_ is in scope. Arguments after the name are dropped.
#define FENK_REQUEST(NS, NAME, ...) observe_if_routed<::fenk_protocol::entity::NS::NAME>(world_);
#define FENK_RECORD(NS, NAME, ...) observe_if_routed<::fenk_protocol::entity::NS::NAME>(world_);
#define FENK_LIST(NS, NAME, ...) observe_if_routed<::fenk_protocol::entity::NS::NAME>(world_);
#define FENK_DECLARED(NS, NAME) observe_if_routed<::fenk_protocol::entity::NS::NAME>(world_);
#include "fenk_protocol/entity/records/state.def"
#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"
    ecs::add_observer<&on_left>(world_);
    ecs::add_observer<&on_state>(world_);
    ecs::add_observer<&on_sub>(world_);
    ecs::add_observer<&on_unsub>(world_);
    ecs::add_observer<&on_unpub>(world_);
    ecs::add_observer<&on_gif>(world_);
  }

  void dispatch(std::vector<std::uint8_t> bytes) {
    auto shared = fenk_protocol::entity::primitives::SharedBytes::copy_of(bytes);
    // Read before shared is moved into the inbound message below.
    const std::uint32_t tag = fenk_protocol::entity::primitives::RecordView(shared).tag();  // 0 when too short
    ecs::Commands commands = world_.commands();
    DispatchContext ctx{registry(), pins(), friends(), wallet(), commands};
    dispatch_record(ctx, common::inbound::AppInbound{std::move(shared), tag});
    world_.flush();
  }

  resources::protocol::ProtocolRegistry& registry() { return world_.resource<resources::protocol::ProtocolRegistry>(); }
  resources::pin::list::PinListRequests& pins() { return world_.resource<resources::pin::list::PinListRequests>(); }
  resources::friends::FriendRequestLists& friends() { return world_.resource<resources::friends::FriendRequestLists>(); }
  wallet::cache::WalletProjectionCache& wallet() { return world_.resource<wallet::cache::WalletProjectionCache>(); }
  Seen& seen() { return world_.resource<Seen>(); }
  // Clears only the recordings and the log. Registry, pin, friend and wallet state from earlier
  // dispatches stays, so a test can prepare state, reset, then check a later record alone.
  void reset() {
    seen() = Seen{};
    log_.clear();
  }
  std::vector<std::string> warnings() const { return log_.at("warning"); }

  ecs::World world_;
  quon_engine::testing::LogCapture log_;
};

}  // namespace quon_engine::features::transport::dispatch::testing
