// Runs ML-KEM-768 decapsulation under valgrind's memcheck with the seed
// marked as undefined. Memcheck then reports every conditional jump, move
// or memory address that depends on the seed; the library declares the one
// derived value that is public (rho). Exit status 0 and no report means no
// branch or index on secret data; memcheck's --error-exitcode turns any
// report into a failure.
//
//   valgrind --error-exitcode=3 vorla_framework_crypto_ct_check [--leak]
//
// --leak adds a deliberate branch on the seed, to show the check catches it.

#include "vorla_framework/crypto/mlkem768.hpp"

#include "crypto/mlkem/kem_internal.hpp"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

namespace crypto = vorla_framework::crypto;

namespace {

void mark_secret(void* data, std::size_t size) { (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size); }
void mark_public(void* data, std::size_t size) { (void)VALGRIND_MAKE_MEM_DEFINED(data, size); }

int fail(const char* what) {
  std::fprintf(stderr, "constant-time check: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool leak = argc > 1 && std::strcmp(argv[1], "--leak") == 0;

  crypto::MlKem768Seed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::array<std::uint8_t, 32> m;
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(255 - i);

  // Make a ciphertext for the seed's key before the seed becomes secret.
  auto ek = crypto::mlkem768_public_key(seed);
  if (!ek) return fail("key generation failed");
  auto enc = crypto::detail::mlkem::encapsulate(*ek, m);
  if (!enc) return fail("encapsulation failed");
  crypto::MlKem768Ciphertext tampered = enc->ciphertext;
  tampered[500] ^= 0x10;

  mark_secret(seed.data(), seed.size());
  if (leak) {
    // A branch on secret data, which memcheck must report.
    if ((seed[5] & 1) != 0) std::puts("odd");
  }

  // Both outcomes of the re-encryption check: accepted and rejected.
  auto accepted = crypto::mlkem768_decapsulate(seed, enc->ciphertext);
  auto rejected = crypto::mlkem768_decapsulate(seed, tampered);
  if (!accepted || !rejected) return fail("decapsulation failed");

  // The results are secrets too; only now, outside the code under test,
  // are they compared.
  mark_public(accepted->data(), accepted->size());
  mark_public(rejected->data(), rejected->size());
  if (*accepted != enc->secret) return fail("decapsulation disagrees with encapsulation");
  if (*rejected == enc->secret) return fail("tampered ciphertext was accepted");
  std::puts("decapsulation ran without a branch or index on the seed");
  return 0;
}
