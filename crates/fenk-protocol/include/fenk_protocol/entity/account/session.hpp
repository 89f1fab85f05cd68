#pragma once
// The signed-in session record and the key-binding transcript of sign-up.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fenk_protocol/entity/records/define.hpp"

namespace fenk_protocol::entity::account::session {

using namespace ::fenk_protocol::entity::primitives::layout;

// 111 bytes, no request header: account at 6, session at 14 (0 = none),
// created_at at 22, session_kind at 30 (0..4), label at 31, updated_at at
// 103. The source of the session prefix of every signed-in request. Readers
// accept exactly 111 bytes.
struct AccountSessionState
    : Plain<AccountSessionState, 0x5540a887, 111, Kind::Entity,
            Fields<U64<6>, U64<14>, I64<22>, U8<30>, Str<31, 64>, I64<103>>, Inits<>,
            Checks<MaxU8<30, 4>>, Length::Exactly> {
  static constexpr std::string_view TYPE_NAME = "AccountSessionState";
  using Plain::Plain;

  // The record the client builds after signing in: both times from one clock
  // reading, kind 0, empty label.
  static AccountSessionState new_(std::uint64_t account_id, std::uint64_t session_id);

  FENK_FIELD(account_id, U64<6>)
  FENK_FIELD(session_id, U64<14>)
  std::int64_t created_at() const noexcept { return i64(22); }
  std::uint8_t session_kind() const noexcept { return u8(30); }
  std::string_view label() const noexcept { return str<64>(31); }
  std::int64_t updated_at() const noexcept { return i64(103); }
};

}  // namespace fenk_protocol::entity::account::session

namespace fenk_protocol::entity::events::account {

// The fixed 29-byte ASCII label that opens the key-binding transcript; client
// and service use the same one.
inline constexpr std::string_view KEY_BINDING_LABEL = "fenk.account.kem-binding.v001";
static_assert(KEY_BINDING_LABEL.size() == 29);
inline constexpr std::size_t KEY_BINDING_SIZE = 1249;

// label (0..28), Ed25519 key (29..60), revision u32 LE (61..64), ML-KEM-768
// public key (65..1248). The sign-up flow signs it with the Ed25519 key.
std::vector<std::uint8_t> build_key_binding_transcript(std::span<const std::uint8_t, 32> ed25519_public,
                                                       std::uint32_t revision,
                                                       std::span<const std::uint8_t, 1184> mlkem_public);
inline std::vector<std::uint8_t> encode_account_kem_binding(std::span<const std::uint8_t, 32> ed25519_public,
                                                            std::uint32_t revision,
                                                            std::span<const std::uint8_t, 1184> mlkem_public) {
  return build_key_binding_transcript(ed25519_public, revision, mlkem_public);
}

}  // namespace fenk_protocol::entity::events::account
