/*
 * Turns crypto error codes into fixed names that stay valid for the life of the program.
 */
#include "vorla_framework/crypto/error.hpp"

namespace vorla_framework::crypto {

std::string_view to_string(CryptoError error) noexcept {
  switch (error) {
    case CryptoError::InvalidLength: return "InvalidLength";
    case CryptoError::InvalidKey: return "InvalidKey";
    case CryptoError::EncryptionFailed: return "EncryptionFailed";
    case CryptoError::DecryptionFailed: return "DecryptionFailed";
    case CryptoError::Unsupported: return "Unsupported";
  }
  // Reached for a value outside the enumerators, which a cast can produce.
  return "Unknown";
}

}  // namespace vorla_framework::crypto
