#pragma once
// The download cache: recently downloaded buffers kept in memory by key,
// least recently used out first, and concurrent requests for one key joined
// into one download.
//
// The cache does not download by itself: the caller supplies the fetch (for
// example `https_get`) and a completion. Limits: `max_bytes` (64 MiB by
// default) and `max_entries` (512). A buffer larger than `max_bytes` is
// delivered but not cached; errors are delivered and never cached. Lookups
// scan at most `max_entries` entries.
//
// Threads: any. One lock guards the cache; it is never held while a fetch or
// a completion runs, so a completion may call back into the cache.
// Completions run on the thread that completes the download, or on the
// caller's thread for a hit inside `fetch`. Copies of a `DownloadCache`
// share one cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vorla_framework/asset/bytes.hpp"

namespace vorla_framework::asset::download {

using Outcome = base::Result<SharedBytes, std::string>;
using Completion = std::function<void(Outcome)>;
using FetchOperation = std::function<Outcome(const std::string& key)>;

inline constexpr uint64_t DEFAULT_MAX_BYTES = 67'108'864;
inline constexpr uint64_t DEFAULT_MAX_ENTRIES = 512;

class DownloadCache {
 public:
  // The default limits.
  DownloadCache();
  static DownloadCache create(uint64_t max_bytes, uint64_t max_entries);

  // On a hit the entry becomes the most recently used.
  std::optional<SharedBytes> get(std::string_view key) const;
  // A hit calls `done` at once and returns false; a key already in flight
  // queues `done` and returns false; otherwise the key goes in flight and
  // the caller must start the download (true).
  bool fetch(std::string_view key, Completion done) const;
  // `fetch`, then, when a download must start, runs `op` on the engine's
  // I/O task pool and completes with its outcome.
  void request(std::string_view key, FetchOperation op, Completion done) const;
  // Stores a successful outcome within the limits and calls every waiting
  // completion, in registration order.
  void complete(std::string_view key, const Outcome& outcome) const;

  uint64_t total_bytes() const;
  uint64_t entry_count() const;
  uint64_t max_bytes() const;
  uint64_t max_entries() const;

 private:
  struct State;
  explicit DownloadCache(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vorla_framework::asset::download
