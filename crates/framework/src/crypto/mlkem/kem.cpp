// ML-KEM-768 (FIPS 203): K-PKE (algorithms 13 to 15) and the internal KEM
// algorithms 16 to 18, with k = 3, eta1 = eta2 = 2, du = 10, dv = 4.

#include "vorla_framework/crypto/mlkem768.hpp"

#include "crypto/detail.hpp"
#include "crypto/keccak.hpp"
#include "crypto/mlkem/kem_internal.hpp"
#include "crypto/mlkem/poly.hpp"
#include "vorla_framework/crypto/random.hpp"

#include <algorithm>

namespace vorla_framework::crypto {

namespace {

using namespace detail::mlkem;
using detail::Keccak;

constexpr int K = 3;
constexpr std::size_t T_HAT_BYTES = K * POLY_BYTES_12;  // 1152
constexpr std::size_t U_BYTES = K * POLY_BYTES_10;      // 960
static_assert(T_HAT_BYTES + 32 == MLKEM768_ENCAPSULATION_KEY_BYTES);
static_assert(U_BYTES + POLY_BYTES_4 == MLKEM768_CIPHERTEXT_BYTES);

using Bytes32 = std::array<std::uint8_t, 32>;
using PolyVec = std::array<Poly, K>;

// The public part of a K-PKE key: A-hat expanded from rho, and t-hat.
struct PublicKey {
  Bytes32 rho;
  std::array<PolyVec, K> a_hat;  // a_hat[i][j] = SampleNTT(rho || j || i)
  PolyVec t_hat;                 // in [0, q)
};

// Everything K-PKE.KeyGen derives from d.
struct KeyPair {
  PublicKey pub;
  PolyVec s_hat;  // the secret, reduced
};

// PRF_2(s, b) = SHAKE256(s || b), 64 * eta = 128 bytes, sampled with CBD_2.
void sample_noise(Keccak& keccak, const Bytes32& seed, std::uint8_t counter, Poly& out) {
  std::array<std::uint8_t, 128> prf;
  const std::array<std::uint8_t, 1> b{counter};
  keccak.shake256({seed, b}, prf);
  sample_cbd2(prf, out);
  detail::wipe(std::span(prf));
}

bool expand_matrix(Keccak& keccak, PublicKey& pub) {
  for (int i = 0; i < K; ++i) {
    for (int j = 0; j < K; ++j) {
      if (!sample_ntt(keccak, pub.rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i),
                      pub.a_hat[i][j])) {
        return false;
      }
    }
  }
  return true;
}

// K-PKE.KeyGen(d) (algorithm 13).
bool pke_keygen(Keccak& keccak, std::span<const std::uint8_t, 32> d, KeyPair& kp) {
  struct Secrets {
    std::array<std::uint8_t, 64> rho_sigma;
    Bytes32 sigma;
    PolyVec e_hat;
  } s;
  detail::WipeOnExit wipe_secrets(s);

  // (rho, sigma) = G(d || k): the k byte separates the parameter sets.
  const std::array<std::uint8_t, 1> k_byte{K};
  keccak.sha3_512({d, k_byte}, s.rho_sigma);
  std::copy_n(s.rho_sigma.begin(), 32, kp.pub.rho.begin());
  std::copy_n(s.rho_sigma.begin() + 32, 32, s.sigma.begin());
  // rho is published at the end of the encapsulation key; the rejection
  // sampling of A-hat may branch on it.
  detail::declassify(kp.pub.rho.data(), kp.pub.rho.size());
  if (!expand_matrix(keccak, kp.pub)) return false;

  std::uint8_t n = 0;
  for (auto& p : kp.s_hat) sample_noise(keccak, s.sigma, n++, p);
  for (auto& p : s.e_hat) sample_noise(keccak, s.sigma, n++, p);
  for (auto& p : kp.s_hat) ntt(p);
  for (auto& p : s.e_hat) ntt(p);

  // t-hat = A-hat s-hat + e-hat. The products carry 2^-16, which to_mont
  // takes back out before the noise is added.
  for (int i = 0; i < K; ++i) {
    Poly& t = kp.pub.t_hat[i];
    t.c.fill(0);
    for (int j = 0; j < K; ++j) basemul_acc(t, kp.pub.a_hat[i][j], kp.s_hat[j]);
    poly_reduce(t);
    poly_to_mont(t);
    poly_add(t, s.e_hat[i]);
    poly_canonical(t);
  }
  return keccak.ok();
}

void encode_public_key(const PublicKey& pub, MlKem768EncapsulationKey& ek) {
  for (int i = 0; i < K; ++i) {
    encode12(pub.t_hat[i], std::span<std::uint8_t, POLY_BYTES_12>(ek.data() + i * POLY_BYTES_12, POLY_BYTES_12));
  }
  std::copy(pub.rho.begin(), pub.rho.end(), ek.begin() + T_HAT_BYTES);
}

// K-PKE.Encrypt(ek, m, r) (algorithm 14), with ek already decoded.
void pke_encrypt(Keccak& keccak, const PublicKey& pub, const Bytes32& m, const Bytes32& r,
                 MlKem768Ciphertext& c) {
  struct Secrets {
    PolyVec y_hat;
    PolyVec e1;
    Poly e2;
    Poly mu;
    PolyVec u;
    Poly v;
  } s;
  detail::WipeOnExit wipe_secrets(s);

  std::uint8_t n = 0;
  for (auto& p : s.y_hat) sample_noise(keccak, r, n++, p);
  for (auto& p : s.e1) sample_noise(keccak, r, n++, p);
  sample_noise(keccak, r, n++, s.e2);
  for (auto& p : s.y_hat) ntt(p);

  // u = NTT^-1(A-hat^T y-hat) + e1.
  for (int i = 0; i < K; ++i) {
    Poly& u = s.u[i];
    u.c.fill(0);
    for (int j = 0; j < K; ++j) basemul_acc(u, pub.a_hat[j][i], s.y_hat[j]);
    poly_reduce(u);
    inv_ntt_of_product(u);
    poly_add(u, s.e1[i]);
    poly_canonical(u);
    compress_encode10(u, std::span<std::uint8_t, POLY_BYTES_10>(c.data() + i * POLY_BYTES_10, POLY_BYTES_10));
  }

  // v = NTT^-1(t-hat^T y-hat) + e2 + Decompress_1(ByteDecode_1(m)).
  s.v.c.fill(0);
  for (int j = 0; j < K; ++j) basemul_acc(s.v, pub.t_hat[j], s.y_hat[j]);
  poly_reduce(s.v);
  inv_ntt_of_product(s.v);
  decode_decompress1(m, s.mu);
  poly_add(s.v, s.e2);
  poly_add(s.v, s.mu);
  poly_canonical(s.v);
  compress_encode4(s.v, std::span<std::uint8_t, POLY_BYTES_4>(c.data() + U_BYTES, POLY_BYTES_4));
}

// K-PKE.Decrypt(dk, c) (algorithm 15), with dk as s-hat.
void pke_decrypt(const PolyVec& s_hat, const MlKem768Ciphertext& c, Bytes32& m) {
  struct Secrets {
    PolyVec u_hat;
    Poly w;
    Poly v;
  } s;
  detail::WipeOnExit wipe_secrets(s);

  for (int i = 0; i < K; ++i) {
    decode_decompress10(std::span<const std::uint8_t, POLY_BYTES_10>(c.data() + i * POLY_BYTES_10, POLY_BYTES_10), s.u_hat[i]);
    ntt(s.u_hat[i]);
  }
  // w = v - NTT^-1(s-hat^T NTT(u)).
  s.w.c.fill(0);
  for (int i = 0; i < K; ++i) basemul_acc(s.w, s_hat[i], s.u_hat[i]);
  poly_reduce(s.w);
  inv_ntt_of_product(s.w);
  decode_decompress4(std::span<const std::uint8_t, POLY_BYTES_4>(c.data() + U_BYTES, POLY_BYTES_4), s.v);
  poly_sub_from(s.w, s.v);
  poly_canonical(s.w);
  compress_encode1(s.w, m);
}

// t-hat of `ek` decoded, false when a coefficient is not below q (the
// modulus check of section 7.2). rho is not copied.
bool decode_public_key(const MlKem768EncapsulationKey& ek, PublicKey& pub) noexcept {
  bool well_formed = true;
  for (int i = 0; i < K; ++i) {
    well_formed = decode12(std::span<const std::uint8_t, POLY_BYTES_12>(ek.data() + i * POLY_BYTES_12, POLY_BYTES_12),
                           pub.t_hat[i]) &&
                  well_formed;
  }
  return well_formed;
}

std::span<const std::uint8_t, 32> d_of(const MlKem768Seed& seed) {
  return std::span<const std::uint8_t, 32>(seed.data(), 32);
}

std::span<const std::uint8_t, 32> z_of(const MlKem768Seed& seed) {
  return std::span<const std::uint8_t, 32>(seed.data() + 32, 32);
}

}  // namespace

base::Result<MlKem768EncapsulationKey, CryptoError> mlkem768_public_key(const MlKem768Seed& seed) {
  Keccak keccak;
  KeyPair kp;
  detail::WipeOnExit wipe_keys(kp);
  if (!pke_keygen(keccak, d_of(seed), kp)) return base::Err{CryptoError::Unsupported};
  MlKem768EncapsulationKey ek;
  encode_public_key(kp.pub, ek);
  return ek;
}

base::Result<MlKem768SharedSecret, CryptoError> mlkem768_decapsulate(
    const MlKem768Seed& seed, const MlKem768Ciphertext& ciphertext) {
  Keccak keccak;
  struct Secrets {
    KeyPair kp;
    MlKem768EncapsulationKey ek;
    Bytes32 h;        // H(ek)
    Bytes32 m;        // m' recovered by K-PKE.Decrypt
    std::array<std::uint8_t, 64> kr;  // (K', r') = G(m' || h)
    Bytes32 r;
    MlKem768SharedSecret k_bar;       // J(z || c)
    MlKem768Ciphertext reencrypted;   // c'
  } s;
  detail::WipeOnExit wipe_secrets(s);

  // The decapsulation key dk = (dk_pke, ek, H(ek), z) rebuilt from the seed;
  // dk_pke is kept decoded as s-hat, so ByteEncode_12 / ByteDecode_12 of it
  // (an identity on reduced values) is skipped.
  if (!pke_keygen(keccak, d_of(seed), s.kp)) return base::Err{CryptoError::Unsupported};
  encode_public_key(s.kp.pub, s.ek);
  keccak.sha3_256({s.ek}, s.h);

  pke_decrypt(s.kp.s_hat, ciphertext, s.m);
  keccak.sha3_512({s.m, s.h}, s.kr);
  std::copy_n(s.kr.begin() + 32, 32, s.r.begin());
  keccak.shake256({z_of(seed), ciphertext}, s.k_bar);
  pke_encrypt(keccak, s.kp.pub, s.m, s.r, s.reencrypted);
  if (!keccak.ok()) return base::Err{CryptoError::Unsupported};

  // Implicit rejection without a branch: OR every byte difference together
  // over all 1088 bytes, turn "any difference" into an all-ones mask, and
  // blend K' and K-bar with it.
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < ciphertext.size(); ++i) diff |= ciphertext[i] ^ s.reencrypted[i];
  // diff is in [0, 255]: (0 - diff) >> 31 is 1 exactly when diff != 0.
  const std::uint8_t reject =
      detail::value_barrier(static_cast<std::uint8_t>(0u - ((0u - diff) >> 31)));
  MlKem768SharedSecret secret;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    secret[i] = static_cast<std::uint8_t>(s.kr[i] ^ (reject & (s.kr[i] ^ s.k_bar[i])));
  }
  return secret;
}

bool mlkem768_check_encapsulation_key(const MlKem768EncapsulationKey& ek) noexcept {
  PublicKey pub;
  return decode_public_key(ek, pub);
}

base::Result<MlKem768Encapsulation, CryptoError> mlkem768_encapsulate(const MlKem768EncapsulationKey& ek) {
  if (!mlkem768_check_encapsulation_key(ek)) return base::Err{CryptoError::InvalidKey};
  std::array<std::uint8_t, 32> m{};
  detail::WipeOnExit wipe_m(m);
  if (!random_bytes(m)) return base::Err{CryptoError::EncryptionFailed};
  return detail::mlkem::encapsulate(ek, m);
}

namespace detail::mlkem {

base::Result<Encapsulation, CryptoError> encapsulate(const MlKem768EncapsulationKey& ek,
                                                     const std::array<std::uint8_t, 32>& m) {
  Keccak keccak;
  PublicKey pub;
  if (!decode_public_key(ek, pub)) return base::Err{CryptoError::InvalidKey};
  std::copy_n(ek.begin() + T_HAT_BYTES, 32, pub.rho.begin());
  if (!expand_matrix(keccak, pub)) return base::Err{CryptoError::Unsupported};

  struct Secrets {
    Bytes32 h;
    std::array<std::uint8_t, 64> kr;  // (K, r) = G(m || H(ek))
    Bytes32 r;
  } s;
  WipeOnExit wipe_secrets(s);
  keccak.sha3_256({ek}, s.h);
  keccak.sha3_512({m, s.h}, s.kr);
  std::copy_n(s.kr.begin() + 32, 32, s.r.begin());

  Encapsulation out;
  pke_encrypt(keccak, pub, m, s.r, out.ciphertext);
  std::copy_n(s.kr.begin(), 32, out.secret.begin());
  if (!keccak.ok()) return base::Err{CryptoError::Unsupported};
  return out;
}

}  // namespace detail::mlkem

}  // namespace vorla_framework::crypto
