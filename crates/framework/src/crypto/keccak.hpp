#pragma once
// SHA-3 and SHAKE (FIPS 202) through OpenSSL's EVP interface.
//
// The four algorithms are fetched from the default provider once per
// process: OpenSSL 3.0 otherwise looks them up on every initialisation,
// which would cost more than hashing ML-KEM's short inputs.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

typedef struct evp_md_ctx_st EVP_MD_CTX;  // NOLINT: OpenSSL's own spelling

namespace vorla_framework::crypto::detail {

using ByteParts = std::initializer_list<std::span<const std::uint8_t>>;

// One digest context reused for a sequence of hashes on one thread. A
// failure inside OpenSSL zero-fills that output and makes ok() false for the
// rest of the object's life, so a caller checks once at the end.
class Keccak {
 public:
  Keccak() noexcept;
  ~Keccak();
  Keccak(const Keccak&) = delete;
  Keccak& operator=(const Keccak&) = delete;

  bool ok() const noexcept { return ok_; }

  // Each hashes the concatenation of `input` into `out`.
  void sha3_256(ByteParts input, std::span<std::uint8_t, 32> out) noexcept;
  void sha3_512(ByteParts input, std::span<std::uint8_t, 64> out) noexcept;
  void shake128(ByteParts input, std::span<std::uint8_t> out) noexcept;
  void shake256(ByteParts input, std::span<std::uint8_t> out) noexcept;

 private:
  enum class Algorithm { Sha3_256, Sha3_512, Shake128, Shake256 };
  void run(Algorithm algorithm, ByteParts input, std::span<std::uint8_t> out) noexcept;

  EVP_MD_CTX* ctx_;
  bool ok_;
};

}  // namespace vorla_framework::crypto::detail
