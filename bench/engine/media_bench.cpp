// HTTPS media beside its baselines, on the test service's own media server
// on loopback:
// - an 8 MiB PUT through https_put against a bare libcurl PUT of the same
//   buffer to the same server (goal: at most 1.1 times, medians of 9);
// - the longest engine update while the avatar fetch downloads a 10 MiB
//   image against the longest of as many idle updates (goal: at most 2 times).
// Prints one line per figure and exits 0 (the figures are read, not judged).

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/task_pool.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_test_service/media_http.hpp"
#include "vorla_framework/asset/https_fetch.hpp"

namespace {

namespace ts = quon_test_service;
namespace dl = vorla_framework::asset::download;
namespace av = quon_engine::features::media::avatar;
using Clock = std::chrono::steady_clock;

// Takes the vector by value, so the caller's samples keep their order. The nine rounds give index
// 4, the true middle; an even count would give the upper of the two middle values. The vector must
// not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Upload cursor handed to libcurl as user data. It borrows the bytes, so the buffer must outlive
// the transfer.
struct Body {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};
// Copies as much as fits and moves the cursor on: with 100 bytes left and room for 64 it gives 64,
// then 36, then 0, which libcurl takes as the end of the body.
size_t read_body(char* out, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  const size_t len = std::min(size * n, b->bytes->size() - b->at);
  std::memcpy(out, b->bytes->data() + b->at, len);
  b->at += len;
  return len;
}
// Reports the whole chunk as consumed, since a smaller count makes libcurl abort the transfer.
// Without this callback the response body would go to stdout, among the figures.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// A bare PUT: one handle, the CA file, the same two headers.
bool bare_put(const std::string& url, const std::string& ca, const std::vector<std::uint8_t>& bytes) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: image/png");
  // An empty value removes the header libcurl may add by itself to a large upload, so no wait for
  // a "100 Continue" enters the measured time.
  headers = curl_slist_append(headers, "Expect:");
  Body body{&bytes};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  // The option is variadic and reads a curl_off_t, hence the cast. Knowing the size up front,
  // libcurl need not send the body chunked over HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
  curl_easy_setopt(h, CURLOPT_READDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  // Blocks until the transfer ends, so the stack-held body and the header list stay valid
  // throughout. The list may be freed only afterwards, because libcurl does not copy it.
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  // CURLE_OK alone is not enough: an HTTP error such as 403 also ends with it here. Integer
  // division accepts 200 to 299.
  return rc == CURLE_OK && status / 100 == 2;
}

// Only the eight signature bytes are PNG; the rest is filler of value 3. The size must be at least
// 8 to hold the signature.
vorla_framework::asset::SharedBytes png(std::size_t n) {
  std::vector<std::uint8_t> b(n, 3);
  const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::copy(std::begin(sig), std::end(sig), b.begin());
  return vorla_framework::asset::make_shared_bytes(std::move(b));
}

void put_figures(ts::MediaHttpServer& server, ts::MediaStore& store, const ts::Certificate& cert) {
  const std::string ca = "/tmp/quon-media-bench-ca.pem";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // libcurl reads it.
  std::ofstream(ca) << cert.cert_pem;
  const auto body = png(8u << 20);
  dl::HttpsFetchOptions options;
  options.pin = dl::CertificatePin{"127.0.0.1", cert.sha256_hex()};
  // Issues a new grant for each upload, so neither side reuses the other's URL.
  auto token = [&] {
    return server.upload_url(store.issue(ts::UploadGrant{1, "bench/put", ts::UploadKind::Image, "image/png"},
                                         std::chrono::seconds(60)));
  };
  std::vector<double> ours, bare;
  for (int i = 0; i < 9; ++i) {
    // Both URLs are made before the clock starts, which keeps issuing out of the times. Running
    // both uploads in every round spreads changes in machine load over both medians.
    const std::string a = token(), b = token();
    auto t0 = Clock::now();
    const bool ok_bare = bare_put(b, ca, *body);
    auto t1 = Clock::now();
    const bool ok_ours = dl::https_put(a, "image/png", body, options).ok();
    auto t2 = Clock::now();
    if (!ok_bare || !ok_ours) {
      std::printf("8 MiB PUT: a transfer failed\n");
      return;
    }
    bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ours.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double r = median(ours) / median(bare);
  std::printf("8 MiB PUT: https_put %.2f ms, bare libcurl %.2f ms, ratio %.3f (goal <= 1.1: %s)\n", median(ours),
              median(bare), r, r <= 1.1 ? "met" : "not met");
  std::remove(ca.c_str());
}

void update_figures(ts::MediaHttpServer& server, ts::MediaStore& store, const ts::Certificate& cert) {
  namespace rp = quon_engine::resources::protocol;
  ecs::App app;
  // The wake callback does nothing because the loops below call update themselves.
  app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
  app.init_resource<rp::ProtocolRegistry>();
  app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  quon_engine::features::media::MediaAccess access;
  access.pin = dl::CertificatePin{"127.0.0.1", cert.sha256_hex()};
  app.insert_resource(std::move(access));
  app.insert_resource(av::AvatarMedia{server.media_base()});
  app.world().spawn(quon_engine::features::common::account::Account{},
                    fenk_protocol::entity::account::session::AccountSessionState::new_(42, 1));
  app.add_plugins(av::AvatarPlugin{});
  auto timed = [&] {
    const auto t0 = Clock::now();
    app.update();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  // The I/O pool starts its threads on first use; an engine's pool is long
  // running by the time avatars arrive.
  {
    std::atomic<bool> ran{false};
    // The task refers to a local flag, so the wait below also keeps that flag alive until the task
    // has set it.
    ecs::IoTaskPool::get().execute([&ran] { ran = true; });
    while (!ran) std::this_thread::yield();
  }
  double idle = 0;
  int n = 0;
  for (; n < 2000; ++n) idle = std::max(idle, timed());
  // The image is in the store before the profile that announces the avatar, so the fetch can find
  // it.
  const auto image = png(10u << 20);
  store.put("account/42/avatar", ts::StoredMedia{"image/png", image});
  // A 1741-byte profile of account 42 with an avatar (flags 4, version 1).
  using AccountProfile = fenk_protocol::entity::account::profile::AccountProfile;
  auto profile = AccountProfile::with_body(AccountProfile::new_(42),
                                           std::vector<std::uint8_t>(1741 - AccountProfile::SIZE, 0));
  profile.set_media_flags(4);
  profile.set_avatar_version(1);
  {
    auto& reg = app.world().resource<rp::ProtocolRegistry>();
    ecs::Commands c = app.world().commands();
    reg.store<rp::entity::StoredAccountProfile>(c, profile.view());
    // Applies the queued commands now, so the first timed update already sees the profile.
    app.world().flush();
  }
  double busy = 0;
  int updates = 0;
  std::vector<double> each;
  while (!app.world().resource<rp::ProtocolRegistry>().find(0x90598620, 42)) {
    each.push_back(timed());
    busy = std::max(busy, each.back());
    ++updates;
    // Gives the download time between updates; the pause lies outside the timed span.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (std::getenv("QUON_BENCH_DETAIL")) {
    for (std::size_t i = 0; i < each.size(); ++i) {
      // Lists the updates that alone would miss the goal: with an idle maximum of 50 us, those
      // above 100 us.
      if (each[i] > 2 * idle) std::printf("  update %zu: %.1f us\n", i, each[i]);
    }
  }
  const double r = busy / idle;
  std::printf("longest update during a 10 MiB avatar download: %.1f us over %d updates, idle %.1f us, ratio %.2f "
              "(goal <= 2: %s)\n",
              busy, updates, idle, r, r <= 2.0 ? "met" : "not met");
}

}  // namespace

int main() {
  // Runs before the server and the task pool are started, as libcurl's global set-up belongs ahead
  // of other threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto cert = ts::make_self_signed({"127.0.0.1"});
  if (!cert) return 1;
  auto store = std::make_shared<ts::MediaStore>();
  auto server = ts::MediaHttpServer::start(ts::MediaHttpOptions{"127.0.0.1", 0, *cert}, store);
  if (!server) return 1;
  put_figures(**server, *store, *cert);
  update_figures(**server, *store, *cert);
  return 0;
}
