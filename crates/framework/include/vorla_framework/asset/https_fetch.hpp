#pragma once
// HTTPS GET for the download cache, and HTTPS PUT of a shared buffer
// (libcurl).
//
// Only https URLs are used: plain http and every other scheme fail before
// any connection. GET follows redirects only to https URLs (at most
// `max_redirects`; 0 follows none, and a 3xx answer is then an error); PUT
// never follows one. Only a 2xx status succeeds; any other final status is
// the error "http status: N". The GET body is capped at `max_body_bytes`: a
// longer body fails in the write callback as soon as the cap is passed,
// without buffering the rest, with `cap_error` as its text (a default text
// naming the cap when empty). Both abort when the connection does not open
// within `connect_timeout` or when fewer than `low_speed_bytes` bytes a second
// move for `low_speed_time`; GET also has a total time limit.
//
// Trust: the system's roots (or `ca_file`), except for the host of `pin`,
// whose certificate must be the one whose SHA-256 of the leaf's DER is the
// pinned hash (a self-signed service certificate, as the QUIC connection
// pins it).
//
// Blocking; call from a worker (the download cache runs it on the I/O pool).
// Thread-safe: each call uses its own transfer handle. A GET runs on a thread
// of its own; a PUT on the caller's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vorla_framework/asset/download.hpp"

namespace vorla_framework::asset::download {

// A certificate hash (64 hexadecimal digits) trusted for one host name or IP
// literal in place of the roots.
struct CertificatePin {
  std::string host;
  std::string sha256_hex;
};

struct HttpsFetchOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};  // GET only
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{15};
  uint64_t max_body_bytes = DEFAULT_MAX_BYTES;
  std::string cap_error;
  long max_redirects = 5;
  // A CA bundle in place of the system's (tests with their own certificate).
  std::optional<std::string> ca_file;
  std::optional<CertificatePin> pin;
};

Outcome https_get(std::string_view url, const HttpsFetchOptions& options = {});

// PUTs `body` (not copied) with the one header "Content-Type: <content_type>"
// ("Content-Type;" for an empty type) and an empty "Expect:". The response
// body is not read.
using PutOutcome = base::Result<void, std::string>;
PutOutcome https_put(std::string_view url, std::string_view content_type, const SharedBytes& body,
                     const HttpsFetchOptions& options = {});

// "https://host:port" of an https URL (host lower-case, the default port
// 443 written out), or none for any other URL.
std::optional<std::string> https_origin(std::string_view url);

// A fetch operation for `DownloadCache::request` that GETs the key as a URL.
FetchOperation https_fetch(HttpsFetchOptions options = {});

}  // namespace vorla_framework::asset::download
