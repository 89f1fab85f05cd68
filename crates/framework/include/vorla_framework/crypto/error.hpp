#pragma once
// The failure kind shared by every primitive of vorla_framework::crypto.

#include <cstdint>
#include <string_view>

namespace vorla_framework::crypto {

// One byte; the values are part of the interface and never change.
enum class CryptoError : std::uint8_t {
  InvalidLength = 0,
  InvalidKey = 1,
  EncryptionFailed = 2,
  DecryptionFailed = 3,
  // The primitive is not available in this build or on this system (the
  // SHA-3 provider or libsodium could not be initialised).
  Unsupported = 4,
};

// The kind's name, e.g. "DecryptionFailed"; "Unknown" for a value outside
// the enumeration.
std::string_view to_string(CryptoError error) noexcept;

}  // namespace vorla_framework::crypto
