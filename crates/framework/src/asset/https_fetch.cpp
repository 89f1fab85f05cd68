#include "vorla_framework/asset/https_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread.hpp"

namespace vorla_framework::asset::download {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return s;
}

struct UrlParts {
  std::string host;  // lower-case, IPv6 literals in brackets
  std::string port;  // decimal, the scheme's default written out
};

std::optional<UrlParts> parse_https(std::string_view url) {
  if (!is_https(url)) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  const std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = UrlParts{lower(host), port};
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// ---- pinned certificate (OpenSSL under libcurl)

int verify_pinned(X509_STORE_CTX* store, void* arg) {
  const auto* expected = static_cast<const std::string*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf) return 0;
  unsigned char* der = nullptr;
  const int len = i2d_X509(leaf, &der);
  if (len <= 0) return 0;
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(len), md);
  OPENSSL_free(der);
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : md) hex += fmt::format("{:02x}", b);
  if (hex == *expected) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

CURLcode install_pin(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), &verify_pinned, arg);
  return CURLE_OK;
}

// ---- bodies

struct Sink {
  std::vector<uint8_t> body;
  uint64_t cap = 0;
  bool over_cap = false;
};

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->body.size() + len > sink->cap) {
    sink->over_cap = true;
    return 0;  // aborts the transfer
  }
  sink->body.insert(sink->body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + len);
  return len;
}

size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

struct Source {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t at = 0;
};

size_t read_body(char* out, size_t size, size_t n, void* user) {
  auto* src = static_cast<Source*>(user);
  const size_t len = std::min(size * n, src->bytes->size() - src->at);
  if (len) std::memcpy(out, src->bytes->data() + src->at, len);
  src->at += len;
  return len;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string pin_hash;  // outlives the transfer that points at it
  char err[CURL_ERROR_SIZE] = {};
  ~Easy() {
    if (h) curl_easy_cleanup(h);
    if (headers) curl_slist_free_all(headers);
  }
};

// The settings both methods share: https only, time limits, trust.
void configure(Easy& easy, const std::string& url, const UrlParts& parts, const HttpsFetchOptions& o) {
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_bytes));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.err);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  if (o.pin && lower(bare_host(o.pin->host)) == bare_host(parts.host)) {
    // The pinned hash names the certificate exactly: no chain, no name check.
    easy.pin_hash = lower(o.pin->sha256_hex);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    // No roots to load: the pin decides (loading the system bundle costs
    // more than the handshake itself).
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &install_pin);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &easy.pin_hash);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (o.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file->c_str());
  }
}

std::string transport_error(std::string_view url, const Easy& easy, CURLcode rc) {
  return fmt::format("{}: {}", url, easy.err[0] ? easy.err : curl_easy_strerror(rc));
}

template <class F>
auto on_own_thread(std::string_view url, F&& run) -> decltype(run()) {
  using R = decltype(run());
  // OpenSSL keeps per-thread state (error queue, random generators) for every
  // thread that runs a TLS handshake and frees it when that thread ends. The
  // transfer therefore runs on a thread of its own, so that long-lived pool
  // threads do not collect that state.
  std::optional<R> out;
  auto worker = base::NamedThread::spawn("https-fetch", [&] {
    try {
      out.emplace(run());
    } catch (const std::exception& e) {
      out.emplace(base::Err{fmt::format("{}: {}", url, e.what())});
    } catch (...) {
      out.emplace(base::Err{fmt::format("{}: unknown exception", url)});
    }
  });
  if (!worker) return base::Err{fmt::format("{}: no transfer thread: {}", url, worker.error())};
  worker->join();
  return std::move(*out);
}

std::string refused(std::string_view url) { return fmt::format("only https URLs are fetched: {}", url); }

Outcome get_transfer(std::string_view url, const UrlParts& parts, const HttpsFetchOptions& o) {
  global_init();
  Easy easy;
  if (!easy.h) return base::Err{std::string("https: cannot create a transfer")};
  CURL* h = easy.h;
  const std::string u(url);
  Sink sink;
  sink.cap = o.max_body_bytes;
  configure(easy, u, parts, o);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  // Refuse early when the server announces a body over the cap.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    if (!o.cap_error.empty()) return base::Err{o.cap_error};
    return base::Err{fmt::format("{}: response body exceeds {} bytes", url, o.max_body_bytes)};
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return base::Err{fmt::format("{}: redirect to a URL that is not https refused", url)};
  }
  if (rc != CURLE_OK) return base::Err{transport_error(url, easy, rc)};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return base::Err{fmt::format("http status: {}", status)};
  return make_shared_bytes(std::move(sink.body));
}

PutOutcome put_transfer(std::string_view url, const UrlParts& parts, std::string_view content_type,
                        const SharedBytes& body, const HttpsFetchOptions& o) {
  // A PUT runs on its caller's thread, an I/O worker that may outlive
  // OpenSSL's own clean-up at exit: the state OpenSSL keeps for this thread
  // (its error queue and random generators) is released when the transfer
  // has ended, after the transfer's handle, instead of at a thread exit.
  struct ReleaseThreadState {
    ~ReleaseThreadState() { OPENSSL_thread_stop(); }
  } release_thread_state;
  global_init();
  Easy easy;
  if (!easy.h) return base::Err{std::string("https: cannot create a transfer")};
  CURL* h = easy.h;
  const std::string u(url);
  configure(easy, u, parts, o);
  const std::string type_header =
      content_type.empty() ? std::string("Content-Type;") : fmt::format("Content-Type: {}", content_type);
  easy.headers = curl_slist_append(easy.headers, type_header.c_str());
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  static const std::vector<uint8_t> empty;
  Source src{body ? body.get() : &empty, 0};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(src.bytes->size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
  curl_easy_setopt(h, CURLOPT_READDATA, &src);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A server that answers before taking the whole body (413, 415) may close
  // the connection under the upload: its status is the outcome.
  if (status >= 300 || (status > 0 && status < 200)) return base::Err{fmt::format("http status: {}", status)};
  if (rc != CURLE_OK) return base::Err{transport_error(url, easy, rc)};
  if (status < 200) return base::Err{fmt::format("http status: {}", status)};
  return base::ok;
}

}  // namespace

Outcome https_get(std::string_view url, const HttpsFetchOptions& o) {
  const auto parts = parse_https(url);
  if (!parts) return base::Err{refused(url)};
  return on_own_thread(url, [&] { return get_transfer(url, *parts, o); });
}

PutOutcome https_put(std::string_view url, std::string_view content_type, const SharedBytes& body,
                     const HttpsFetchOptions& o) {
  const auto parts = parse_https(url);
  if (!parts) return base::Err{refused(url)};
  // On the caller's thread: uploads run on the I/O pool's long-lived workers,
  // whose TLS state is made once, and a thread per upload costs a fifth of
  // an 8 MiB loopback PUT.
  return put_transfer(url, *parts, content_type, body, o);
}

std::optional<std::string> https_origin(std::string_view url) {
  const auto parts = parse_https(url);
  if (!parts) return std::nullopt;
  return fmt::format("https://{}:{}", parts->host, parts->port);
}

FetchOperation https_fetch(HttpsFetchOptions options) {
  return [options = std::move(options)](const std::string& key) { return https_get(key, options); };
}

}  // namespace vorla_framework::asset::download
