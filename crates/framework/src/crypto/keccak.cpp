/*
 * Computes SHA-3 and SHAKE digests through OpenSSL, with the public methods all passing through
 * run(). One context is reused from call to call, so an object must not be shared between threads
 * without locking. The methods return nothing: a failure zeroes the output and clears `ok_`, which
 * stays cleared.
 */
#include "crypto/keccak.hpp"

#include "crypto/detail.hpp"

#include <openssl/evp.h>

namespace vorla_framework::crypto::detail {

namespace {

// Fetched once, as a provider lookup per hash would be costly. A failed fetch leaves a null
// pointer, which run() treats as a failure.
struct Algorithms {
  EVP_MD* sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  EVP_MD* sha3_512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
  EVP_MD* shake128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
  EVP_MD* shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
  // Kept for the life of the process: they are shared by every thread and
  // freeing them at exit could race a worker still hashing.
};

const Algorithms& algorithms() {
  static const Algorithms fetched;
  return fetched;
}

}  // namespace

Keccak::Keccak() noexcept : ctx_(EVP_MD_CTX_new()), ok_(ctx_ != nullptr) {}

// OpenSSL accepts null here, so a failed allocation needs no test.
Keccak::~Keccak() { EVP_MD_CTX_free(ctx_); }

void Keccak::sha3_256(ByteParts input, std::span<std::uint8_t, 32> out) noexcept {
  run(Algorithm::Sha3_256, input, out);
}

void Keccak::sha3_512(ByteParts input, std::span<std::uint8_t, 64> out) noexcept {
  run(Algorithm::Sha3_512, input, out);
}

void Keccak::shake128(ByteParts input, std::span<std::uint8_t> out) noexcept {
  run(Algorithm::Shake128, input, out);
}

void Keccak::shake256(ByteParts input, std::span<std::uint8_t> out) noexcept {
  run(Algorithm::Shake256, input, out);
}

void Keccak::run(Algorithm algorithm, ByteParts input, std::span<std::uint8_t> out) noexcept {
  const Algorithms& all = algorithms();
  const EVP_MD* md = nullptr;
  bool xof = false;
  switch (algorithm) {
    case Algorithm::Sha3_256: md = all.sha3_256; break;
    case Algorithm::Sha3_512: md = all.sha3_512; break;
    case Algorithm::Shake128: md = all.shake128; xof = true; break;
    case Algorithm::Shake256: md = all.shake256; xof = true; break;
  }
  // Initialising also discards what an earlier call left in the context.
  bool done = ok_ && md != nullptr && EVP_DigestInit_ex2(ctx_, md, nullptr) == 1;
  for (const auto& part : input) {
    if (!done) break;
    done = EVP_DigestUpdate(ctx_, part.data(), part.size()) == 1;
  }
  if (done) {
    if (xof) {
      done = EVP_DigestFinalXOF(ctx_, out.data(), out.size()) == 1;
    } else {
      unsigned int written = 0;
      // The size is checked first because the final call writes the full digest whatever the
      // length of `out`.
      done = static_cast<std::size_t>(EVP_MD_get_size(md)) == out.size() &&
             EVP_DigestFinal_ex(ctx_, out.data(), &written) == 1 && written == out.size();
    }
  }
  if (!done) {
    ok_ = false;
    wipe(out);
  }
}

}  // namespace vorla_framework::crypto::detail
