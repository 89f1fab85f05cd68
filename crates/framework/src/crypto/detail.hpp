#pragma once
// Helpers shared by the primitives: library start-up, wiping, and the
// constant-time tools the ML-KEM code relies on. Internal to the module.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla_framework::crypto::detail {

// Initialises libsodium once per process; false when it cannot be (the
// primitives then answer `Unsupported`). Thread-safe.
bool sodium_ready() noexcept;

// Overwrites memory with zeros in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size) noexcept;

template <class T, std::size_t EXTENT>
void wipe(std::span<T, EXTENT> data) noexcept {
  wipe(data.data(), data.size_bytes());
}

// Wipes the object it guards when the scope ends, on every return path.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& target) noexcept : target_(target) {}
  ~WipeOnExit() { wipe(&target_, sizeof(T)); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& target_;
};

// Hides a value from the optimiser so that arithmetic on masks stays
// arithmetic and is not turned back into a branch on a secret.
template <class T>
inline T value_barrier(T v) noexcept {
  __asm__("" : "+r"(v));
  return v;
}

// Marks memory derived from secrets as public. In the constant-time check
// build (VORLA_CRYPTO_CT_CHECK) this tells valgrind's memcheck that branches
// on it are allowed; otherwise it does nothing.
void declassify(const void* data, std::size_t size) noexcept;

// The test hook for the system random source: while an override is alive
// on a thread, random_bytes on that thread calls `fill` instead of the
// kernel. `fill` returns false to report a failed source.
class ScopedRandomSource {
 public:
  using Fill = bool (*)(std::span<std::uint8_t> out);
  explicit ScopedRandomSource(Fill fill) noexcept;
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  Fill previous_;
};

}  // namespace vorla_framework::crypto::detail
