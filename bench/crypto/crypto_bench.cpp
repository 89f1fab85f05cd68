// ML-KEM-768 key generation and decapsulation, and the passphrase open,
// each reported beside one X25519 scalar multiplication (libsodium's
// crypto_scalarmult): the counter "x_x25519" is the operation's time divided
// by the baseline's, and the baseline is timed right before each benchmark
// so that both see the same machine load and clock. The goal for
// decapsulation is at most 3.
//
// Decapsulation does the same work for every ciphertext (it re-encrypts
// and compares in constant time), so a fixed ciphertext measures it fully.

#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>

namespace crypto = vorla_framework::crypto;

namespace {

using Clock = std::chrono::steady_clock;

std::array<std::uint8_t, 32> scalar() {
  std::array<std::uint8_t, 32> n;
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return n;
}

double measure_x25519_ns() {
  const auto n = scalar();
  std::array<std::uint8_t, 32> q{};
  std::array<std::uint8_t, 32> p{};
  p[0] = 9;  // the base point
  // Warm up, then time at least 0.2 s of scalar multiplications.
  for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(crypto_scalarmult(q.data(), n.data(), p.data()));
  long count = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < std::chrono::milliseconds(200)) {
    for (int i = 0; i < 100; ++i) {
      benchmark::DoNotOptimize(crypto_scalarmult(q.data(), n.data(), p.data()));
      p[1] = q[0] & 0x7f;  // keep the input changing
    }
    count += 100;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(count);
}

// Runs `body` in the benchmark loop and reports its ratio to the baseline.
template <class Body>
void run_against_baseline(benchmark::State& state, Body body) {
  const double baseline_ns = measure_x25519_ns();
  const auto start = Clock::now();
  for (auto _ : state) body();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  state.counters["x_x25519"] = ns / baseline_ns;
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_X25519ScalarMult(benchmark::State& state) {
  const auto n = scalar();
  std::array<std::uint8_t, 32> q{};
  std::array<std::uint8_t, 32> p{};
  p[0] = 9;
  run_against_baseline(state, [&] {
    benchmark::DoNotOptimize(crypto_scalarmult(q.data(), n.data(), p.data()));
    p[1] = q[0] & 0x7f;
  });
}
BENCHMARK(BM_X25519ScalarMult);

void BM_MlKem768KeyGen(benchmark::State& state) {
  crypto::MlKem768Seed seed{};
  run_against_baseline(state, [&] {
    auto ek = crypto::mlkem768_public_key(seed);
    benchmark::DoNotOptimize(ek);
    ++seed[0];
  });
}
BENCHMARK(BM_MlKem768KeyGen);

void BM_MlKem768Decapsulate(benchmark::State& state) {
  crypto::MlKem768Seed seed{};
  crypto::MlKem768Ciphertext ciphertext;
  ciphertext.fill(0x5a);
  run_against_baseline(state, [&] {
    auto k = crypto::mlkem768_decapsulate(seed, ciphertext);
    benchmark::DoNotOptimize(k);
    ++seed[0];
  });
}
BENCHMARK(BM_MlKem768Decapsulate);

// Unlocking with the PIN: one open of a sealed keyset at the production
// Argon2id setting, through the crypto service as the engine calls it.
void BM_PassphraseOpen(benchmark::State& state) {
  namespace service = quon_engine::resources::crypto;
  const auto crypto = service::CryptoService::builtin();
  const std::array<std::uint8_t, 6> pin{'4', '8', '2', '9', '1', '3'};
  const std::vector<std::uint8_t> keyset(256, 0x6b);
  auto sealed = crypto.passphrase_encrypt(pin, keyset);
  if (!sealed) {
    state.SkipWithError("passphrase seal failed");
    return;
  }
  run_against_baseline(state, [&] {
    auto opened = crypto.passphrase_decrypt(pin, *sealed);
    benchmark::DoNotOptimize(opened);
  });
}
BENCHMARK(BM_PassphraseOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "libsodium could not be initialised\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
