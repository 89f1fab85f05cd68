#pragma once
// dispatch_inbound: what the engine does with every control record the
// service sends, decided by the record's u32 tag alone (the routing table,
// src/features/transport/dispatch/routes.hpp, 224 tags).
//
// How a feature receives inbound records: it observes the record's own type.
//
//   void on_join_reply(ecs::On<fenk_protocol::entity::events::server::join::ServerJoinRequest> reply, ...);
//   app.add_observer<&on_join_reply>();
//
// Replies carry the request's type and the request identifier at 6 that
// Outbound::send returned; pushes carry their own type. The participant and
// track pushes arrive as the call feature's events (ParticipantLeft in
// features/call/session/participant.hpp, the track events in
// features/call/session/pending.hpp); the CallSession, participant and track
// records and the create, join and leave replies as their own types. Entity state
// pushes go to the ProtocolRegistry, server settings, room metadata and the
// servers manifest to store_server_state (transport/state.hpp).
//
// Guarantees:
// - Every arm checks the record's length before it reads a field. A record
//   shorter than its type's fixed image, or too short for the identifiers a
//   store reads, is dropped with the warning "dispatch_inbound: dropping
//   short record Tag(n) (len=L, need N)"; a GIF result whose text length
//   exceeds its capacity is dropped as malformed. Nothing reads past the
//   bytes.
// - The exact-size records (wallet snapshot 86, AccountSessionState 111 with
//   byte 30 below 5, coherence 16, purchase 193, marketplace 26 with u64 at 6
//   equal to 0) and the call records are dropped silently when they fail
//   their checks; a tag no switch knows is logged as unhandled with its
//   first 16 bytes.
// - Triggers, store_server_state runs and the registry's entity changes are
//   queued in record order; the registry, pin listings, friend lists and the
//   wallet cache change at once.
//
// Thread: main thread, in the Attach set right after pump_transport.

#include <array>
#include <cstddef>

#include "ecs/ecs.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/features/common/inbound.hpp"
#include "quon_engine/features/wallet/cache.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::transport::dispatch {

// The four resources and the commands one record may touch.
struct DispatchContext {
  resources::protocol::ProtocolRegistry& registry;
  resources::pin::list::PinListRequests& pins;
  resources::friends::FriendRequestLists& friends;
  wallet::cache::WalletProjectionCache& wallet;
  ecs::Commands& commands;
};

namespace detail {
// The length below which the event or store arm of `tag` drops a record
// (0 for the other arms and for unknown tags). For tests and tools.
std::size_t required_length(std::uint32_t tag);
}  // namespace detail

// Dispatches one record (what dispatch_inbound does for each message).
void dispatch_record(DispatchContext& ctx, const common::inbound::AppInbound& inbound);

// Dispatches the records handed to `push` in order, a few behind: each
// record's buffer is asked into the cache when it is handed over, so that
// its dispatch does not wait on memory for the count it takes. A record
// must stay alive until `finish` (or until DEPTH more have been pushed);
// `finish` dispatches the ones still held and must be called before the
// batch goes.
class DispatchBatch {
 public:
  static constexpr std::size_t DEPTH = 8;
  explicit DispatchBatch(DispatchContext& ctx) noexcept : ctx_(ctx) {}
  DispatchBatch(const DispatchBatch&) = delete;
  DispatchBatch& operator=(const DispatchBatch&) = delete;
  void push(const common::inbound::AppInbound& inbound) {
    inbound.bytes.prefetch();
    const common::inbound::AppInbound*& slot = held_[pushed_ % DEPTH];
    if (pushed_ >= DEPTH) dispatch_record(ctx_, *slot);
    slot = &inbound;
    ++pushed_;
  }
  void finish() {
    const std::size_t first = pushed_ > DEPTH ? pushed_ - DEPTH : 0;
    for (std::size_t i = first; i < pushed_; ++i) dispatch_record(ctx_, *held_[i % DEPTH]);
    pushed_ = 0;
  }

 private:
  DispatchContext& ctx_;
  std::array<const common::inbound::AppInbound*, DEPTH> held_{};
  std::size_t pushed_ = 0;
};

void dispatch_inbound(ecs::MessageReader<common::inbound::AppInbound> inbound,
                      ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
                      ecs::ResMut<resources::pin::list::PinListRequests> pins,
                      ecs::ResMut<resources::friends::FriendRequestLists> friends,
                      ecs::ResMut<wallet::cache::WalletProjectionCache> wallet, ecs::Commands commands);

}  // namespace quon_engine::features::transport::dispatch
