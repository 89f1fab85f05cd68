#pragma once
// The anonymous identity of this installation: a random u64 drawn once and
// kept across restarts under "qv.anon_identity" (8 bytes, little-endian),
// and the display name typed on the pre-call screen, kept under
// "qv.anon_display_name" (its UTF-8 bytes, at most 48). Both are read at
// start-up and adopted when the storage worker answers; the identity is
// minted only when a create or join needs one and none is known.
//
// Thread: main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ecs/ecs.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/resources/random.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::call::session::identity {

inline constexpr std::string_view IDENTITY_KEY = "qv.anon_identity";
inline constexpr std::string_view DISPLAY_NAME_KEY = "qv.anon_display_name";
inline constexpr std::uint64_t IDENTITY_REQUEST = 0xa4011dea;
inline constexpr std::uint64_t DISPLAY_NAME_REQUEST = 0xa4011deb;
inline constexpr std::size_t DISPLAY_NAME_CAPACITY = 48;

struct AnonIdentity {
  std::optional<std::uint64_t> identity;
  std::array<std::uint8_t, DISPLAY_NAME_CAPACITY> display_name{};  // zero after the name
  std::uint64_t display_name_len = 0;

  std::string_view name() const {
    return {reinterpret_cast<const char*>(display_name.data()), static_cast<std::size_t>(display_name_len)};
  }
  // Replaces the name; false (and no change) when it is longer than 48 bytes.
  bool set_name(std::string_view text);
  // The identity, minting, storing and announcing one when none is known.
  std::uint64_t get_or_mint(resources::random::RandomService& random, const resources::storage::StorageService* storage);
};

// Startup: reads the two stored values.
void load_anon_identity(ecs::Res<resources::storage::StorageService> storage);
// Adopts the values read under the two request identifiers.
void adopt_anon_identity(ecs::On<auth::pump::StorageCompleted> done, ecs::ResMut<AnonIdentity> identity);

}  // namespace quon_engine::features::call::session::identity
