/*
 * Tests the download cache first without a network and then through a local HTTPS server. In the
 * direct tests fetch registers a waiter and complete plays the finished download, both on the
 * test's own thread. The server tests go through request, where outcomes may arrive later, so they
 * wait on a shared collector before reading it. The rest checks the HTTPS client itself: limits,
 * redirects, timeouts, uploads, certificate pins and origins.
 */
#include "vorla_framework/asset/download.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "https_server.hpp"
#include "vorla_framework/asset/https_fetch.hpp"

namespace vorla_framework::asset::download {
namespace {

SharedBytes bytes_of(size_t n, uint8_t fill = 1) { return make_shared_bytes(std::vector<uint8_t>(n, fill)); }

// Collects outcomes; waits for a number of them.
struct Results {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, Outcome>> got;
  // The callback holds a bare pointer to this object, so the Results must stay alive for as long
  // as a callback made from it can run.
  Completion make(int id) {
    return [this, id](Outcome o) {
      std::lock_guard lock(mu);
      got.emplace_back(id, std::move(o));
      cv.notify_all();
    };
  }
  // The predicate is tested before sleeping, so outcomes that came earlier count too. After 20
  // seconds it returns false, which turns a lost callback into a failed test and not a hang.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

TEST(DownloadCache, JoinsWaitersAndAnswersInOrder) {
  DownloadCache cache;
  Results r;
  // A true result tells the caller to start the download. False means that the caller joined one
  // already under way or was answered from the cache.
  EXPECT_TRUE(cache.fetch("k", r.make(1)));
  EXPECT_FALSE(cache.fetch("k", r.make(2)));
  EXPECT_FALSE(cache.fetch("k", r.make(3)));
  EXPECT_TRUE(r.got.empty());
  const SharedBytes b = bytes_of(10);
  cache.complete("k", b);
  ASSERT_EQ(r.got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.got[i].first, i + 1);
    EXPECT_EQ(*r.got[i].second, b);  // the same buffer, not copies
  }
  // A hit completes before fetch returns and starts nothing.
  EXPECT_FALSE(cache.fetch("k", r.make(4)));
  ASSERT_EQ(r.got.size(), 4u);
  EXPECT_EQ(*r.got[3].second, b);
}

TEST(DownloadCache, ByteBudget) {
  DownloadCache cache;
  // An entry of exactly the budget still fits. Completing a key that nobody fetched simply stores
  // it.
  cache.complete("big", bytes_of(DEFAULT_MAX_BYTES));
  EXPECT_TRUE(cache.get("big"));
  EXPECT_EQ(cache.total_bytes(), DEFAULT_MAX_BYTES);

  Results r;
  EXPECT_TRUE(cache.fetch("huge", r.make(1)));
  // One byte over the whole budget can never fit, so the waiter gets the bytes but nothing is
  // evicted to make room: "big" survives.
  cache.complete("huge", bytes_of(DEFAULT_MAX_BYTES + 1));
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ((*r.got[0].second)->size(), DEFAULT_MAX_BYTES + 1);  // delivered
  EXPECT_FALSE(cache.get("huge"));                                // not cached
  EXPECT_TRUE(cache.get("big"));

  // The cache is full to the last byte, so even one more byte pushes out the older entry, and the
  // total drops to 1.
  cache.complete("small", bytes_of(1));
  EXPECT_FALSE(cache.get("big"));
  EXPECT_TRUE(cache.get("small"));
  EXPECT_EQ(cache.total_bytes(), 1u);
}

TEST(DownloadCache, EntryLimitEvictsLeastRecentlyUsed) {
  DownloadCache cache;
  // Fills the default entry limit exactly, with k0 the oldest. Reading k0 below makes k1 the next
  // to go when k512 arrives.
  for (int i = 0; i < 512; ++i) cache.complete("k" + std::to_string(i), bytes_of(1));
  EXPECT_EQ(cache.entry_count(), 512u);
  EXPECT_TRUE(cache.get("k0"));  // protects k0
  cache.complete("k512", bytes_of(1));
  EXPECT_EQ(cache.entry_count(), 512u);
  EXPECT_TRUE(cache.get("k0"));
  EXPECT_FALSE(cache.get("k1"));
  EXPECT_TRUE(cache.get("k512"));
}

TEST(DownloadCache, ReplaceErrorsAndZeroLimit) {
  DownloadCache cache = DownloadCache::create(100, 10);
  cache.complete("k", bytes_of(30, 1));
  cache.complete("other", bytes_of(10));
  cache.complete("k", bytes_of(40, 2));  // replaces, subtracting the old size
  // 30 + 10 - 30 + 40 = 50. Without subtracting the replaced 30 bytes the total would drift to 80.
  EXPECT_EQ(cache.total_bytes(), 50u);
  EXPECT_EQ((*cache.get("k"))->at(0), 2);

  Results r;
  EXPECT_TRUE(cache.fetch("k2", r.make(1)));
  cache.complete("k", base::Err{std::string("boom")});  // leaves the entry
  EXPECT_TRUE(cache.get("k"));
  cache.complete("k2", base::Err{std::string("boom")});
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].second.error(), "boom");
  EXPECT_FALSE(cache.get("k2"));
  // The error also ended the in-flight state of k2. If it did not, this caller would join a
  // download that never finishes.
  EXPECT_TRUE(cache.fetch("k2", r.make(2)));  // a new download starts

  // With room for zero entries the cache still passes results to waiters and keeps none of them.
  DownloadCache none = DownloadCache::create(100, 0);
  Results z;
  EXPECT_TRUE(none.fetch("k", z.make(1)));
  none.complete("k", bytes_of(1));
  EXPECT_EQ(z.got.size(), 1u);
  EXPECT_FALSE(none.get("k"));
}

// The fixture, and with it the server, is made anew for each test, so request counts start from
// zero and can be compared exactly.
class HttpsDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // server that is not there.
    if (!server.running()) GTEST_FAIL() << "the local HTTPS server did not start";
    options.ca_file = server.ca_file();
  }
  // Asks the server how often it was asked for the path. The answer is a decimal number as text;
  // -1 stands for a failed query and matches no expected count.
  int hits(std::string_view path) {
    auto r = https_get(server.url("/hits" + std::string(path)), options);
    if (!r) return -1;
    return std::stoi(std::string((*r)->begin(), (*r)->end()));
  }
  testing::HttpsServer server;
  HttpsFetchOptions options;
};

TEST_F(HttpsDownload, JoinsInFlightFetchesIntoOneRequest) {
  DownloadCache cache;
  Results r;
  const std::string url = server.url("/slow/300/1000");
  // The slow path keeps the first request open while the other two calls join it.
  for (int i = 1; i <= 3; ++i) cache.request(url, https_fetch(options), r.make(i));
  ASSERT_TRUE(r.wait_for(3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.got[i].first, i + 1);
    ASSERT_TRUE(r.got[i].second) << r.got[i].second.error();
    EXPECT_EQ((*r.got[i].second)->size(), 1000u);
    // Checking a byte besides the size shows that the body itself arrived and not just a buffer of
    // the right length.
    EXPECT_EQ((*r.got[i].second)->at(1), 38);  // the server's pattern: (1 * 31 + 7)
  }
  EXPECT_EQ(hits("/slow/300/1000"), 1);
  cache.request(url, https_fetch(options), r.make(4));  // cached: no new request
  ASSERT_TRUE(r.wait_for(4));
  EXPECT_EQ(hits("/slow/300/1000"), 1);
}

TEST_F(HttpsDownload, ErrorsAreDeliveredNotCached) {
  DownloadCache cache;
  Results r;
  const std::string url = server.url("/status/404");
  cache.request(url, https_fetch(options), r.make(1));
  ASSERT_TRUE(r.wait_for(1));
  ASSERT_FALSE(r.got[0].second);
  EXPECT_NE(r.got[0].second.error().find("http status: 404"), std::string::npos) << r.got[0].second.error();
  cache.request(url, https_fetch(options), r.make(2));
  ASSERT_TRUE(r.wait_for(2));
  // Two hits show that the second request went out again: a remembered 404 would have left the
  // count at 1.
  EXPECT_EQ(hits("/status/404"), 2);
}

TEST_F(HttpsDownload, OversizeIsDeliveredNotCached) {
  // The budget is one byte less than the 1001 bytes served. This limit belongs to the cache and is
  // separate from max_body_bytes, which would make the fetch itself fail.
  DownloadCache cache = DownloadCache::create(1000, 512);
  Results r;
  const std::string url = server.url("/bytes/1001");
  cache.request(url, https_fetch(options), r.make(1));
  ASSERT_TRUE(r.wait_for(1));
  ASSERT_TRUE(r.got[0].second) << r.got[0].second.error();
  EXPECT_EQ((*r.got[0].second)->size(), 1001u);
  EXPECT_FALSE(cache.get(url));
}

TEST_F(HttpsDownload, RefusedUrlsAndLimits) {
  struct Case {
    std::string url;
    uint64_t cap;
    std::string error_part;  // empty: success
  };
  // The cap is inclusive: a body of 1000 bytes passes a cap of 1000. The http, ftp and file URLs
  // are refused by their scheme, while the redirect to http fails only after the first answer.
  const Case cases[] = {
      {server.url("/bytes/10"), 1000, ""},
      {server.url("/redirect-https"), 1000, ""},
      {server.http_url("/bytes/10"), 1000, "only https URLs are fetched"},
      {"ftp://127.0.0.1/x", 1000, "only https URLs are fetched"},
      {"file:///etc/passwd", 1000, "only https URLs are fetched"},
      {server.url("/redirect-http"), 1000, "redirect to a URL that is not https refused"},
      {server.url("/bytes/2000"), 1000, "response body exceeds 1000 bytes"},
      {server.url("/bytes/1000"), 1000, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from a copy that keeps the CA file, so its cap does not reach the next
    // case.
    HttpsFetchOptions o = options;
    o.max_body_bytes = c.cap;
    auto r = https_get(c.url, o);
    if (c.error_part.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.url << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.url << ": " << r.error();
    }
  }
  // Once directly and once through the https redirect; the redirect to http
  // was never followed.
  EXPECT_EQ(hits("/bytes/10"), 2);
}

TEST_F(HttpsDownload, TimeoutsAndUntrustedCertificate) {
  HttpsFetchOptions o = options;
  o.total_timeout = std::chrono::milliseconds(200);
  auto slow = https_get(server.url("/slow/2000/10"), o);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

  // Default options name no CA file, so the server's self-signed certificate has nothing to vouch
  // for it.
  auto untrusted = https_get(server.url("/bytes/10"), HttpsFetchOptions{});
  EXPECT_FALSE(untrusted);
}

}  // namespace
}  // namespace vorla_framework::asset::download

namespace vorla_framework::asset::download {
namespace {

// Reads back what the server recorded of the latest PUT. On failure it returns the error text, so
// a mismatch in the caller shows the reason.
std::string last_put(const testing::HttpsServer& server, const HttpsFetchOptions& o) {
  auto r = https_get(server.url("/last-put"), o);
  return r ? std::string(r.value()->begin(), r.value()->end()) : r.error();
}

TEST_F(HttpsDownload, PutSendsOneTypeAndOnlyTwoHundredsSucceed) {
  const SharedBytes body = bytes_of(5000, 9);
  struct Case {
    std::string path;
    std::string type;
    std::string error;  // empty: success
    std::string seen;   // what the server saw: type, Expect, body length
  };
  // An empty type shows up as an empty first line. The body arrives in full even where the status
  // makes the call an error, and a 302 counts as an error here because uploads do not follow
  // redirects.
  const Case cases[] = {
      {"/status/201", "image/png", "", "image/png\n(none)\n5000"},
      {"/status/200", "", "", "\n(none)\n5000"},
      {"/status/302", "image/png", "http status: 302", "image/png\n(none)\n5000"},
      {"/status/404", "image/png", "http status: 404", "image/png\n(none)\n5000"},
  };
  for (const Case& c : cases) {
    auto r = https_put(server.url(c.path), c.type, body, options);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(last_put(server, options), c.seen) << c.path;
  }
  // The 302 was not followed.
  EXPECT_EQ(hits("/bytes/10"), 0);
}

TEST_F(HttpsDownload, GetWithoutRedirectsFailsOnThreeHundreds) {
  HttpsFetchOptions o = options;
  // With no redirects allowed the 302 becomes the final answer and is reported like any other
  // status outside the 200s.
  o.max_redirects = 0;
  auto r = https_get(server.url("/redirect-https"), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "http status: 302");
  o.max_body_bytes = 10;
  // Replaces the standard text about the cap, so the caller can name what was too large.
  o.cap_error = "picture exceeds 10 bytes";
  auto over = https_get(server.url("/bytes/11"), o);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "picture exceeds 10 bytes");
}

TEST_F(HttpsDownload, PinnedHashTrustsOnlyThatCertificateOnItsHost) {
  // The hash of the server's certificate, computed by openssl.
  const std::string cmd = "openssl x509 -in " + server.ca_file() + " -outform DER | sha256sum";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Room for the 64 hex digits of a SHA-256 and the terminator. The width in the format stops the
  // read there, before the file name that sha256sum prints after the digest.
  char hex[65] = {};
  ASSERT_EQ(std::fscanf(p, "%64s", hex), 1);
  ::pclose(p);

  HttpsFetchOptions pinned;  // no CA file: only the pin can make it trusted
  pinned.pin = CertificatePin{"127.0.0.1", hex};
  EXPECT_TRUE(https_get(server.url("/bytes/3"), pinned));
  EXPECT_TRUE(https_put(server.url("/status/200"), "a/b", bytes_of(3), pinned));

  // A digest that does not match must refuse the connection for both GET and PUT, even though the
  // host is the pinned one.
  HttpsFetchOptions wrong = pinned;
  wrong.pin->sha256_hex = std::string(64, '0');
  EXPECT_FALSE(https_get(server.url("/bytes/3"), wrong));
  EXPECT_FALSE(https_put(server.url("/status/200"), "a/b", bytes_of(3), wrong));

  HttpsFetchOptions other_host = pinned;
  other_host.pin->host = "localhost";  // the pin is not for 127.0.0.1: roots apply
  EXPECT_FALSE(https_get(server.url("/bytes/3"), other_host));
}

TEST(HttpsOrigin, OfHttpsUrlsOnly) {
  // An origin is scheme, lower-case host and explicit port: 443 is filled in when absent, brackets
  // around an IPv6 address stay, and path and query are dropped. Other schemes and an empty host
  // give none.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://Media.Example:8443/a/b?t=1", "https://media.example:8443"},
      {"https://media.example/a", "https://media.example:443"},
      {"https://[::1]:4433/x", "https://[::1]:4433"},
      {"http://media.example/a", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(https_origin(url), origin) << url;
}

}  // namespace
}  // namespace vorla_framework::asset::download
