#include "vorla_framework/asset/https_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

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

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

Outcome transfer(std::string_view url, const HttpsFetchOptions& o);

}  // namespace

Outcome https_get(std::string_view url, const HttpsFetchOptions& o) {
  if (!is_https(url)) return base::Err{fmt::format("only https URLs are fetched: {}", url)};
  // OpenSSL keeps per-thread state (error queue, random generators) for every
  // thread that runs a TLS handshake and frees it when that thread ends. The
  // transfer therefore runs on a thread of its own, so that long-lived pool
  // threads do not collect that state.
  std::optional<Outcome> out;
  auto worker = base::NamedThread::spawn("https-fetch", [&] {
    try {
      out.emplace(transfer(url, o));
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

namespace {

Outcome transfer(std::string_view url, const HttpsFetchOptions& o) {
  if (!is_https(url)) return base::Err{fmt::format("only https URLs are fetched: {}", url)};
  global_init();
  Easy easy;
  if (!easy.h) return base::Err{std::string("https: cannot create a transfer")};
  CURL* h = easy.h;
  const std::string u(url);
  Sink sink;
  sink.cap = o.max_body_bytes;
  char err[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, u.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file->c_str());
  // Refuse early when the server announces a body over the cap.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return base::Err{fmt::format("{}: response body exceeds {} bytes", url, o.max_body_bytes)};
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return base::Err{fmt::format("{}: redirect to a URL that is not https refused", url)};
  }
  if (rc != CURLE_OK) {
    return base::Err{fmt::format("{}: {}", url, err[0] ? err : curl_easy_strerror(rc))};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return base::Err{fmt::format("{}: HTTP status {}", url, status)};
  return make_shared_bytes(std::move(sink.body));
}

}  // namespace

FetchOperation https_fetch(HttpsFetchOptions options) {
  return [options = std::move(options)](const std::string& key) { return https_get(key, options); };
}

}  // namespace vorla_framework::asset::download
