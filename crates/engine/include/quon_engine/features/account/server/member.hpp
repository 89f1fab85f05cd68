#pragma once
// Moderation: banning, kicking and timing out members of a server, and the
// signed-in account's own time-outs.
//
//   intents   ban, kick and time-out carry server, target and text (and the
//             time-out value); without a sign-in, a server or a target, with
//             the signed-in account as target, or a time-out value of 0 they
//             are dropped without a log line; otherwise the request leaves
//   replies   a failure is logged ("server member ban failed: " and the code's
//             name, likewise kick and timeout); no notice, nothing changes
//   pushes    ServerMemberTimedOut for the signed-in account keeps the
//             server's entry {end, text} while its end lies ahead (an equal
//             entry is left alone, the resource not marked changed) and
//             removes it when the end has come
//   expiry    expire_timeouts (every update) removes the entries whose end
//             has come, touching the resource only when there is one
//   accounts  a session of another signed-in account empties the time-outs
//
// Thread: main thread, inside observers and systems.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"

namespace quon_engine::features::account::server::member {

struct AccountTimeouts {
  struct Entry {
    std::int64_t ends_us = 0;             // microseconds since 1970
    std::array<std::uint8_t, 72> text{};  // the moderation text's image: 64 bytes, u64 length
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::unordered_map<std::uint64_t, Entry> by_server;
};

// Whether a time-out is held (the condition of `expire_timeouts`, which
// then reads the clock in every update).
bool holds_timeouts(ecs::Res<AccountTimeouts> timeouts);
void expire_timeouts(ecs::ResMut<AccountTimeouts> timeouts);

// The moderation observers and the time-out push, in registration order.
void add_observers(ecs::App& app);

}  // namespace quon_engine::features::account::server::member
