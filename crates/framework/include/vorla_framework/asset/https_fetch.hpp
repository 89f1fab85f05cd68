#pragma once
// HTTPS GET for the download cache (libcurl).
//
// Only https URLs are fetched: plain http and every other scheme fail before
// any connection, and redirects are followed only to https URLs (at most
// `max_redirects`). The body is capped at `max_body_bytes` (the download
// cache's byte budget by default): a longer body fails as soon as the cap is
// passed, without buffering the rest. Connect and total timeouts apply. A
// status of 400 or above is an error.
//
// Blocking; call from a worker (the download cache runs it on the I/O pool).
// Thread-safe: each call uses its own transfer handle.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorla_framework/asset/download.hpp"

namespace vorla_framework::asset::download {

struct HttpsFetchOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  uint64_t max_body_bytes = DEFAULT_MAX_BYTES;
  long max_redirects = 5;
  // A CA bundle in place of the system's (tests with their own certificate).
  std::optional<std::string> ca_file;
};

Outcome https_get(std::string_view url, const HttpsFetchOptions& options = {});

// A fetch operation for `DownloadCache::request` that GETs the key as a URL.
FetchOperation https_fetch(HttpsFetchOptions options = {});

}  // namespace vorla_framework::asset::download
