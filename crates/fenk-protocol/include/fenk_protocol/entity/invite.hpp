#pragma once
// Server invite codes: 68 Crockford base-32 characters (either case, O/I/L
// aliases) giving 336 payload bits and 4 zero padding bits:
//   0  u64 big-endian server_id
//   8  32-byte body (opaque; the issuer's)
//   40 2-byte check: the first two bytes of SHA-256(INVITE_DOMAIN_LABEL ||
//      payload bytes 0..39)
// Platform invite codes (26 characters, 16 bytes) are read by
// primitives::snowflake::code_from_base32.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fenk_protocol/error.hpp"

namespace fenk_protocol::entity::invite {

// The fixed 20-byte label hashed before the payload; the issuer of codes and
// every client use the same one.
inline constexpr std::string_view INVITE_DOMAIN_LABEL = "fenk.invite-code.v01";
static_assert(INVITE_DOMAIN_LABEL.size() == 20);

inline constexpr std::size_t INVITE_CODE_LENGTH = 68;
inline constexpr std::size_t INVITE_PAYLOAD_SIZE = 42;

struct InviteCode {
  std::uint64_t server_id = 0;
  std::array<std::uint8_t, 32> body{};

  // Exactly 68 characters (not trimmed); any wrong length, invalid or
  // non-ASCII character, non-zero padding or check mismatch gives
  // InvalidLayout, without saying which.
  static base::Result<InviteCode, ServiceErrorCode> decode(std::string_view text) noexcept;
  static base::Result<InviteCode, ServiceErrorCode> parse(std::string_view text) noexcept { return decode(text); }
};

// The two check bytes of a 40-byte payload prefix.
std::array<std::uint8_t, 2> invite_check(std::span<const std::uint8_t, 40> payload) noexcept;

}  // namespace fenk_protocol::entity::invite
