/*
 * Turns invite text back into a server id and a 32-byte body, refusing malformed or mistyped text.
 * Decoding unpacks five bits per character into a payload, then recomputes a short hash over its
 * first 40 bytes and compares it with the two bytes that follow.
 */
#include "fenk_protocol/entity/invite.hpp"

#include <sodium.h>

#include <cstring>
#include <string>

#include "fenk_protocol/entity/primitives/snowflake.hpp"

namespace fenk_protocol::entity::invite {

// The label is hashed ahead of the payload, so the result differs from a plain SHA-256 of the same
// bytes. Two digest bytes let about 1 in 65,536 random errors through.
std::array<std::uint8_t, 2> invite_check(std::span<const std::uint8_t, 40> payload) noexcept {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(INVITE_DOMAIN_LABEL.data()),
                            INVITE_DOMAIN_LABEL.size());
  crypto_hash_sha256_update(&state, payload.data(), payload.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return {digest[0], digest[1]};
}

base::Result<InviteCode, ServiceErrorCode> InviteCode::decode(std::string_view text) noexcept {
  const auto invalid = base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
  if (text.size() != INVITE_CODE_LENGTH) return invalid;
  std::array<std::uint8_t, INVITE_PAYLOAD_SIZE> payload{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t n = 0;
  for (char c : text) {
    // Bytes of a multi-byte character are all above 127 and fail here.
    const int v = primitives::snowflake::crockford_value(c);
    if (v < 0) return invalid;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      payload[n++] = static_cast<std::uint8_t>(acc >> (bits - 8));
      bits -= 8;
    }
  }
  // Leftover bits must be zero, or several last characters would decode to the same payload.
  if ((acc & ((1u << bits) - 1)) != 0) return invalid;
  const auto check = invite_check(std::span<const std::uint8_t, 40>(payload.data(), 40));
  if (check[0] != payload[40] || check[1] != payload[41]) return invalid;
  InviteCode code;
  for (int i = 0; i < 8; ++i) code.server_id = (code.server_id << 8) | payload[i];
  std::memcpy(code.body.data(), payload.data() + 8, 32);
  return code;
}

}  // namespace fenk_protocol::entity::invite
