#pragma once
// Version 7 UUIDs (RFC 9562, section 5.7): 16 bytes, big-endian,
//   bytes 0..5   Unix time in milliseconds (48 bits)
//   byte 6       version 7 in the high nibble, 4 random bits
//   byte 7       8 random bits
//   byte 8       variant 0b10 in the top two bits, 6 random bits
//   bytes 9..15  56 random bits
// The builder is pure: the caller supplies the clock reading and the random
// bytes (from a secure source), so that keys made in one millisecond still
// differ and tests can fix both inputs. Keys sort by time to the millisecond.
//
// Thread: pure functions; any thread.

#include <array>
#include <cstdint>
#include <span>

#include "fenk_protocol/entity/primitives/bytes.hpp"

namespace fenk_protocol::entity::primitives::uuid {

using Uuid = std::array<Byte, 16>;

// Random bytes a key takes: 74 bits are used, the low 4 bits of random[0]
// and all of random[1] (rand_a), the low 6 bits of random[2] and all of
// random[3..9] (rand_b).
inline constexpr std::size_t RANDOM_BYTES = 10;

// The key for `unix_ms` (its low 48 bits) and `random`.
constexpr Uuid make_v7(std::uint64_t unix_ms, std::span<const Byte, RANDOM_BYTES> random) noexcept {
  Uuid out{};
  for (int i = 0; i < 6; ++i) out[i] = static_cast<Byte>(unix_ms >> (8 * (5 - i)));
  for (std::size_t i = 0; i < RANDOM_BYTES; ++i) out[6 + i] = random[i];
  out[6] = static_cast<Byte>(0x70 | (out[6] & 0x0f));
  out[8] = static_cast<Byte>(0x80 | (out[8] & 0x3f));
  return out;
}

// True when the version nibble is 7 and the variant bits are 0b10 (byte 6
// in 0x70..0x7f, byte 8 in 0x80..0xbf); an all-zero key is not one.
constexpr bool is_v7(std::span<const Byte, 16> key) noexcept {
  return (key[6] & 0xf0) == 0x70 && (key[8] & 0xc0) == 0x80;
}

// The millisecond time stamp of a key.
constexpr std::uint64_t time_ms(std::span<const Byte, 16> key) noexcept {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = ms << 8 | key[i];
  return ms;
}

}  // namespace fenk_protocol::entity::primitives::uuid
