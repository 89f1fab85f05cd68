/*
 * Fills in a new account session state from two ids and the clock, and lays out the byte string
 * that binds an Ed25519 key to an ML-KEM key.
 */
#include "fenk_protocol/entity/account/session.hpp"

#include <cstring>

namespace fenk_protocol::entity::account::session {

AccountSessionState AccountSessionState::new_(std::uint64_t account_id, std::uint64_t session_id) {
  // One clock reading for both times.
  const std::int64_t now = primitives::now_micros();
  return Plain::new_(account_id, session_id, now, 0, std::string_view{}, now);
}

}  // namespace fenk_protocol::entity::account::session

namespace fenk_protocol::entity::events::account {

std::vector<std::uint8_t> build_key_binding_transcript(std::span<const std::uint8_t, 32> ed25519_public,
                                                       std::uint32_t revision,
                                                       std::span<const std::uint8_t, 1184> mlkem_public) {
  // The parts sit back to back: label from 0, Ed25519 key at 29, revision at 61, ML-KEM key at 65,
  // ending at 1249. KEY_BINDING_SIZE must cover that end.
  std::vector<std::uint8_t> out(KEY_BINDING_SIZE);
  std::memcpy(out.data(), KEY_BINDING_LABEL.data(), KEY_BINDING_LABEL.size());
  std::memcpy(out.data() + 29, ed25519_public.data(), 32);
  primitives::le::store<std::uint32_t>(out.data() + 61, revision);
  std::memcpy(out.data() + 65, mlkem_public.data(), 1184);
  return out;
}

}  // namespace fenk_protocol::entity::events::account
