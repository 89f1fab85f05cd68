#include "vorla_framework/crypto/random.hpp"

#include "crypto/detail.hpp"
#include "crypto/log.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vorla_framework::crypto {

namespace {

thread_local detail::ScopedRandomSource::Fill random_override = nullptr;

bool fill_from_kernel(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom returns at most 32 MiB per call and may be interrupted by a
    // signal; both mean "go on", anything else means the source failed.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      log().error("system random source failed ({}); no random bytes drawn", std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace detail {

ScopedRandomSource::ScopedRandomSource(Fill fill) noexcept : previous_(random_override) {
  random_override = fill;
}

ScopedRandomSource::~ScopedRandomSource() { random_override = previous_; }

}  // namespace detail

base::Result<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
  const bool filled = random_override != nullptr ? random_override(out) : fill_from_kernel(out);
  if (!filled) {
    detail::wipe(out);
    return base::Err{CryptoError::Unsupported};
  }
  return base::ok;
}

}  // namespace vorla_framework::crypto
