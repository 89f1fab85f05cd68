#include "vorla_framework/crypto/passphrase_key.hpp"

#include "crypto/detail.hpp"
#include "crypto/log.hpp"

#include <sodium.h>

namespace vorla_framework::crypto {

static_assert(crypto_pwhash_argon2id_SALTBYTES == PASSPHRASE_SALT_BYTES);

PassphraseCost PassphraseCost::minimum() noexcept {
  return PassphraseCost{crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

base::Result<void, CryptoError> derive_passphrase_key(std::span<const std::uint8_t> passphrase,
                                                      const PassphraseSalt& salt,
                                                      const PassphraseCost& cost,
                                                      std::array<std::uint8_t, 32>& out) {
  if (!detail::sodium_ready()) {
    detail::wipe(std::span(out));
    return base::Err{CryptoError::Unsupported};
  }
  // crypto_pwhash reads the passphrase in place: no copy of it is made here.
  // An empty passphrase is a valid input like any other.
  static constexpr char EMPTY = 0;
  const char* text =
      passphrase.empty() ? &EMPTY : reinterpret_cast<const char*>(passphrase.data());
  if (crypto_pwhash(out.data(), out.size(), text, passphrase.size(), salt.data(), cost.opslimit,
                    cost.memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // The only runtime cause is a failed allocation of the work memory.
    log().error("passphrase key derivation failed; the value is not sealed or opened");
    detail::wipe(std::span(out));
    return base::Err{CryptoError::Unsupported};
  }
  return base::ok;
}

}  // namespace vorla_framework::crypto
