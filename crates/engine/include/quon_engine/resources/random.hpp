#pragma once
// RandomService: random bytes from the system's secure source, for key
// material, anonymous identities and request nonces.
//
// The built-in source is getrandom(2). A source that cannot deliver is a
// fatal stop ("system random source failed: ..."): a zeroed or partly filled
// buffer must never be mistaken for randomness. A host or test may install
// its own implementation.
//
// Thread: systems take the service as ResMut, so draws never overlap.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "fenk_protocol/entity/primitives/uuid.hpp"

namespace quon_engine::resources::random {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Overwrites every byte of `out`; an empty span is left alone.
  virtual void fill_bytes(std::span<std::uint8_t> out) = 0;
};

// The system source; stops the program when the source fails.
class SystemRandom final : public RandomSource {
 public:
  void fill_bytes(std::span<std::uint8_t> out) override;
};

class RandomService {
 public:
  RandomService() : source_(std::make_unique<SystemRandom>()) {}
  explicit RandomService(std::unique_ptr<RandomSource> source);

  void fill_bytes(std::span<std::uint8_t> out) { source_->fill_bytes(out); }

 private:
  std::unique_ptr<RandomSource> source_;
};

// A version 7 UUID for `unix_ms` whose random bits are a fresh draw from
// `random`: the client-made key of a create, so that two creates from one
// form, even in one millisecond, send different keys.
inline fenk_protocol::entity::primitives::uuid::Uuid new_uuid_v7(RandomService& random, std::uint64_t unix_ms) {
  namespace uuid = fenk_protocol::entity::primitives::uuid;
  std::array<std::uint8_t, uuid::RANDOM_BYTES> bits{};
  random.fill_bytes(bits);
  return uuid::make_v7(unix_ms, bits);
}

}  // namespace quon_engine::resources::random
