/*
 * Keeps an anonymous 64-bit id and a display name for this device. load_anon_identity asks storage
 * for both, and adopt_anon_identity matches each answer by request id and fills the shared
 * AnonIdentity resource. get_or_mint returns the id held there, or draws a random one and writes
 * it under the key the load reads.
 */
#include "quon_engine/features/call/session/identity.hpp"

#include <cstring>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace quon_engine::features::call::session::identity {

QUON_LOG_TARGET("quon_engine::features::call::session::identity")

bool AnonIdentity::set_name(std::string_view text) {
  // The limit counts bytes, not characters. A longer name is refused before anything is touched,
  // so the old name stays.
  if (text.size() > DISPLAY_NAME_CAPACITY) return false;
  display_name.fill(0);
  std::memcpy(display_name.data(), text.data(), text.size());
  display_name_len = text.size();
  return true;
}

std::uint64_t AnonIdentity::get_or_mint(resources::random::RandomService& random,
                                        const resources::storage::StorageService* storage) {
  if (identity) return *identity;
  std::array<std::uint8_t, 8> bytes{};
  random.fill_bytes(bytes);
  std::uint64_t value = 0;
  // Byte 0 is the lowest: bytes 1, 2 and then zeros give 1 + 2 * 256 = 513. adopt_anon_identity
  // decodes in the same order, so the id survives a restart.
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  identity = value;
  if (storage) storage->write(IDENTITY_REQUEST, std::string(IDENTITY_KEY), std::span<const std::uint8_t>(bytes));
  log().info("minted a fresh anonymous identity for this device");
  return value;
}

void load_anon_identity(ecs::Res<resources::storage::StorageService> storage) {
  const auto& s = *storage;
  s.read(IDENTITY_REQUEST, std::string(IDENTITY_KEY));
  s.read(DISPLAY_NAME_REQUEST, std::string(DISPLAY_NAME_KEY));
}

void adopt_anon_identity(ecs::On<auth::pump::StorageCompleted> done, ecs::ResMut<AnonIdentity> identity) {
  const auto* value = std::get_if<resources::storage::StorageOutcome::Value>(&done->outcome.value);
  if (!value || !value->bytes) return;
  const auto& bytes = *value->bytes;
  if (done->id == DISPLAY_NAME_REQUEST) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.size() > DISPLAY_NAME_CAPACITY || !base::utf8::valid(text)) return;
    identity->set_name(text);
  } else if (done->id == IDENTITY_REQUEST) {
    // An id minted before the read completed wins over the stored one. The bypass lets this check
    // look without marking the resource changed.
    if (identity.bypass_change_detection().identity) return;
    if (bytes.size() != 8) {
      log().warn("stored anon identity is malformed — minting a fresh one");
      return;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
    identity->identity = v;
  }
}

}  // namespace quon_engine::features::call::session::identity
