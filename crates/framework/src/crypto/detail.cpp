/*
 * Wraps libsodium's start-up and memory wiping, plus a valgrind marker that is active just in the
 * constant-time check build.
 */
#include "crypto/detail.hpp"

#include "vorla_framework/crypto/wiped.hpp"

#include <sodium.h>

#ifdef VORLA_CRYPTO_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace vorla_framework::crypto::detail {

bool sodium_ready() noexcept {
  // sodium_init returns 0 on the first success and 1 when already done.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void wipe(void* data, std::size_t size) noexcept {
  // An empty span may carry a null pointer, so a size of zero does not reach libsodium.
  if (size != 0) sodium_memzero(data, size);
}

void declassify([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) noexcept {
#ifdef VORLA_CRYPTO_CT_CHECK
  (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
#endif
}

}  // namespace vorla_framework::crypto::detail

namespace vorla_framework::crypto {

void wipe_bytes(void* data, std::size_t size) noexcept { detail::wipe(data, size); }

}  // namespace vorla_framework::crypto
