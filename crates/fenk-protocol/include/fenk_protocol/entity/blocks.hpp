#pragma once
// Byte blocks of the protocol that are no records of their own: the parts
// that some records carry as one raw field (the target of an energy
// reaction, the room key of a channel call) and the message a session signs
// to authenticate. Each block is read and packed here, so that code outside
// this library names its parts instead of their offsets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fenk_protocol/entity/primitives/bytes.hpp"

namespace fenk_protocol::entity::messaging::message::energy_reaction {

// The 33-byte message reference of the energy reaction records (their
// `target` fields): kind (1, 2 or 3), then the scope, primary, secondary and
// message identifiers as u64.
struct ReactionTarget {
  static constexpr std::size_t SIZE = 33;
  using Packed = std::array<primitives::Byte, SIZE>;

  std::uint8_t kind = 0;
  std::uint64_t scope_id = 0;
  std::uint64_t primary_id = 0;
  std::uint64_t secondary_id = 0;
  std::uint64_t message_id = 0;

  // A block shorter than 33 bytes reads as no target (all zero).
  static ReactionTarget read(std::span<const primitives::Byte> packed) noexcept {
    ReactionTarget t;
    if (packed.size() < SIZE) return t;
    t.kind = packed[0];
    t.scope_id = primitives::le::load<std::uint64_t>(packed.data() + 1);
    t.primary_id = primitives::le::load<std::uint64_t>(packed.data() + 9);
    t.secondary_id = primitives::le::load<std::uint64_t>(packed.data() + 17);
    t.message_id = primitives::le::load<std::uint64_t>(packed.data() + 25);
    return t;
  }
  Packed packed() const noexcept {
    Packed p{};
    p[0] = kind;
    primitives::le::store<std::uint64_t>(p.data() + 1, scope_id);
    primitives::le::store<std::uint64_t>(p.data() + 9, primary_id);
    primitives::le::store<std::uint64_t>(p.data() + 17, secondary_id);
    primitives::le::store<std::uint64_t>(p.data() + 25, message_id);
    return p;
  }
  // Kinds 1 and 2 need a scope, kind 3 none; a primary and a message always;
  // kind 2 a secondary that is not the message, kinds 1 and 3 none.
  bool valid() const noexcept {
    if (kind < 1 || kind > 3 || primary_id == 0 || message_id == 0) return false;
    if ((kind == 1 || kind == 2) && scope_id == 0) return false;
    if (kind == 3 && scope_id != 0) return false;
    if (kind == 2) return secondary_id != 0 && secondary_id != message_id;
    return secondary_id == 0;
  }
};

}  // namespace fenk_protocol::entity::messaging::message::energy_reaction

namespace fenk_protocol::entity::events::server::channel::call {

// The 16-byte room key of the channel call requests (their `room_key`
// fields): the server, then the channel, as u64.
struct RoomKey {
  static constexpr std::size_t SIZE = 16;
  using Packed = std::array<primitives::Byte, SIZE>;

  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;

  // A block shorter than 16 bytes reads as no room (both zero).
  static RoomKey read(std::span<const primitives::Byte> packed) noexcept {
    if (packed.size() < SIZE) return {};
    return {primitives::le::load<std::uint64_t>(packed.data()), primitives::le::load<std::uint64_t>(packed.data() + 8)};
  }
  Packed packed() const noexcept {
    Packed p{};
    primitives::le::store<std::uint64_t>(p.data(), server_id);
    primitives::le::store<std::uint64_t>(p.data() + 8, channel_id);
    return p;
  }
};

}  // namespace fenk_protocol::entity::events::server::channel::call

namespace fenk_protocol::entity::events::account::authenticate {

// What the session's device key signs for an AuthenticateRequest (its
// `signature`): the session id, then the signed time in milliseconds, as
// u64.
inline std::array<primitives::Byte, 16> signed_message(std::uint64_t session_id, std::uint64_t timestamp_ms) noexcept {
  std::array<primitives::Byte, 16> m{};
  primitives::le::store<std::uint64_t>(m.data(), session_id);
  primitives::le::store<std::uint64_t>(m.data() + 8, timestamp_ms);
  return m;
}

}  // namespace fenk_protocol::entity::events::account::authenticate
