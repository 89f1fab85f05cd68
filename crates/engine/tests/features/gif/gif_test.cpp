// Animated pictures through GifPlugin: the requests and their replies, the
// result list, previews and message media downloaded from the service's own
// HTTPS media server, the caps, the queues, the link loss and the account
// change.

#include "quon_engine/features/gif/gif.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../../log_capture.hpp"
#include "../../recording_transport.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_test_service/media_http.hpp"

namespace quon_engine::features::gif {
namespace {

namespace fp = ::fenk_protocol::entity;
namespace ts = ::quon_test_service;
namespace tr = ::vorla_framework::transport;
using Bytes = std::vector<std::uint8_t>;
using fp::account::session::AccountSessionState;
using fp::state::app::connection::ConnectionState;
using quon_engine::testing::LogCapture;
using SearchRequest = fp::events::gif::search::GifSearchRequest;
using TrendingRequest = fp::events::gif::trending::GifTrendingRequest;

constexpr char TARGET[] = "quon_engine::features::gif";

// Runs the plugin against a real HTTPS server on the loopback address, while requests to the
// service end in a recording transport. Tests play the service by triggering reply and result
// events, and drive the app by hand with update().
class Gifs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cert = ts::make_self_signed({"127.0.0.1"});
    ASSERT_TRUE(cert);
    // Port 0 lets the system pick a free port, so addresses have to be built from media_base().
    // The server shares the store with the test, which can add pictures while it runs.
    auto s = ts::MediaHttpServer::start(ts::MediaHttpOptions{"127.0.0.1", 0, *cert}, store);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    // An empty callback: nothing wakes the app when a download finishes, so a result waits until
    // the test calls update().
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app.insert_resource(tr::TransportService(transport));
    app.init_resource<client_transport::RequestId>();
    app.init_resource<resources::queue::EventQueue>();
    media::MediaAccess access;
    // The certificate is self-signed and chains to no known authority, so its SHA-256 is pinned
    // for this host.
    access.pin = vorla_framework::asset::download::CertificatePin{"127.0.0.1", cert->sha256_hex()};
    app.insert_resource(std::move(access));
    app.insert_resource(media::avatar::AvatarMedia{server->media_base()});
    auto connection = ConnectionState::default_();
    // 2 is the connected state; a test moves it to 3 to lose the link.
    connection.set_status(2);
    shell = app.world().spawn(common::shell::AppShell{}, std::move(connection), GifLoading{}, GifError{}, GifResults{});
    account = app.world().spawn(common::account::Account{}, AccountSessionState::new_(6, 14));
    app.add_plugins(GifPlugin{});
    app.update();  // the signed-in account is noted
  }

  template <class E>
  void run(E&& event) {
    app.world().trigger(std::forward<E>(event));
    app.world().flush();
  }
  std::vector<Bytes> take() { return std::exchange(transport->sent, {}); }
  // The request id of a sent request.
  static std::uint64_t request_id(const Bytes& sent) {
    return fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(sent)).request_id();
  }
  const GifResults& results() { return *app.world().get<GifResults>(shell); }
  const GifLoading& loading() { return *app.world().get<GifLoading>(shell); }
  std::uint16_t error() { return app.world().get<GifError>(shell)->code; }
  template <class R>
  void reply(std::uint64_t id, std::uint16_t code) {
    // A zeroed reply that has just the request id and the error code, where 0 means success. The
    // id decides whether the reply is followed.
    auto r = R::zeroed(id);
    r.set_error_code(code);
    run(std::move(r));
  }
  // A picture of the catalogue, served at preview and media addresses.
  GifReceived picture(const std::string& id, const std::string& path, std::size_t size, char fill = 'g') {
    std::string body(size, fill);
    // The picture is on the server once this returns, whether or not the event is ever triggered.
    // Preview and media use the same address, so reads of either add to one count.
    store->put(path, ts::StoredMedia{"image/gif", std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end())});
    GifReceived ev;
    ev.id = id;
    ev.title = id + ".gif";
    ev.preview_url = server->media_base() + "/" + path;
    ev.media_url = server->media_base() + "/" + path;
    ev.rank = 1;
    return ev;
  }
  // Updates the app until done() holds, for at most 30 seconds. The short sleep gives the
  // downloads time between updates. A missed deadline fails the test but returns from this helper
  // alone, so the lines after the call still run.
  template <class F>
  void update_until(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A running download is an entity with a MediaFetch, so the count falls to 0 when each has
  // ended, by success or by failure.
  std::size_t fetches() {
    std::size_t n = 0;
    for ([[maybe_unused]] const MediaFetch& f : app.world().query<const MediaFetch&>()) ++n;
    return n;
  }

  std::shared_ptr<ts::MediaStore> store = std::make_shared<ts::MediaStore>();
  // Declared before the app and therefore destroyed after it, so the server outlives whatever the
  // app still has running.
  std::unique_ptr<ts::MediaHttpServer> server;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport =
      std::make_shared<quon_engine::testing::RecordingTransport>();
  ecs::App app;
  ecs::Entity shell, account;
};

// A download whose result the full queue dropped says so by its flag
// alone: its fetch ends in the next update though no result comes.
TEST_F(Gifs, ADroppedFetchEndsWithoutAResult) {
  MediaFetch dropped{"gone"};
  // The flag is set before the fetch is moved into the world. The second fetch has its flag unset
  // and must survive the same update.
  dropped.dropped->store(true);
  const ecs::Entity gone = app.world().spawn(std::move(dropped));
  const ecs::Entity running = app.world().spawn(MediaFetch{"running"});
  app.update();
  EXPECT_FALSE(app.world().contains(gone));
  EXPECT_TRUE(app.world().contains(running));
}

TEST_F(Gifs, OnlyTheNewestRequestIsFollowed) {
  LogCapture log({TARGET});
  run(GifSearchIntent{{}, " \t\u00a0 "});  // white space only (a no-break space too)
  EXPECT_TRUE(take().empty());

  run(GifSearchIntent{{}, "  cats\u2003"});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  // The query text starts at byte 50 and runs to the end, without the blanks and the em space
  // typed around it. A trending request has no text and so is exactly 50 bytes long.
  EXPECT_EQ(std::string(sent[0].begin() + 50, sent[0].end()), "cats");
  const std::uint64_t first = request_id(sent[0]);
  run(picture("a", "gif/a", 3));
  // Makes sure there is a result to lose: the trending request below empties the list when it is
  // sent, before any reply.
  ASSERT_EQ(results().results.size(), 1u);

  run(GifTrendingIntent{});
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 50u);
  const std::uint64_t second = request_id(sent[0]);
  EXPECT_TRUE(results().results.empty());
  reply<SearchRequest>(first, 0);
  EXPECT_TRUE(loading().loading) << "the older reply is ignored";
  reply<TrendingRequest>(second, 3601);
  EXPECT_FALSE(loading().loading);
  EXPECT_EQ(error(), 3601);
  // The code is logged by its name, while the error on the shell keeps the number.
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"GIF trending request failed: GifQueryTooLong"});

  // A new request clears the error; a link loss while loading sets 65535.
  run(GifTrendingIntent{});
  EXPECT_EQ(error(), 0);
  const std::uint64_t third = request_id(take().at(0));
  app.world().get_mut<ConnectionState>(shell)->set_status(3);
  // The lost link is noticed in an update, not when the status is set.
  app.update();
  EXPECT_FALSE(loading().loading);
  EXPECT_EQ(error(), GIF_LINK_LOST);
  // A successful reply to the abandoned request comes too late: its id is no longer followed, so
  // the link error is not wiped.
  reply<TrendingRequest>(third, 0);
  EXPECT_EQ(error(), GIF_LINK_LOST);
}

TEST_F(Gifs, PreviewsAreJoinedIntoOneDownloadAndShared) {
  GifReceived a = picture("a", "gif/shared", 100, 'x');
  // Same address under another id: the result list tells pictures apart by id, the download by
  // address.
  GifReceived b = a;
  b.id = "b";
  run(a);
  run(a);  // the same id: ignored
  run(b);
  ASSERT_EQ(results().results.size(), 2u);
  // An intent has to name the address its result holds. This one starts no download, so the read
  // count below stays at 1.
  run(GifPreviewIntent{{}, "b", a.preview_url + "?other"});  // not the result's address
  run(GifPreviewIntent{{}, "a", a.preview_url});
  run(GifPreviewIntent{{}, "b", b.preview_url});
  update_until([&] { return results().results[0].preview && results().results[1].preview; });
  EXPECT_EQ(store->reads("gif/shared"), 1u);
  // Compares the two shared pointers, not the bytes behind them; the next check looks at the
  // contents.
  EXPECT_EQ(*results().results[0].preview, *results().results[1].preview);  // one buffer
  EXPECT_EQ(std::string((*results().results[0].preview)->begin(), (*results().results[0].preview)->end()),
            std::string(100, 'x'));
  // A later result of a cached address takes the bytes at once.
  GifReceived c = a;
  c.id = "c";
  run(c);
  // No update ran since the result came in, so the bytes were there from the cache, not from a new
  // download.
  EXPECT_TRUE(results().results[2].preview);
}

TEST_F(Gifs, CapsAndAddressesTheServiceDidNotName) {
  LogCapture log({TARGET});
  // The limit itself is allowed: 8388608 bytes are kept and one more is refused.
  const GifReceived exact = picture("exact", "gif/exact", PREVIEW_MAX_BYTES);
  const GifReceived over = picture("over", "gif/over", PREVIEW_MAX_BYTES + 1);
  GifReceived elsewhere = picture("elsewhere", "gif/elsewhere", 10);
  elsewhere.preview_url = "https://127.0.0.2:" + std::to_string(server->port()) + "/media/gif/elsewhere";
  for (const auto& ev : {exact, over}) run(ev);
  {
    // Another origin, never named by a result of the service.
    GifResults& held = *app.world().get_mut<GifResults>(shell);
    // Put into the list by hand, without the event a result of the service arrives by. The intent
    // then matches a held result and is refused for its address alone.
    held.results.push_back(GifResult{"elsewhere", "", elsewhere.preview_url, "", 0, std::nullopt});
  }
  for (const auto& ev : {exact, over, elsewhere}) run(GifPreviewIntent{{}, ev.id, ev.preview_url});
  // The three outcomes may come in any order, so both the good preview and the two failures are
  // waited for.
  update_until([&] { return results().results[0].preview && log.at("debug").size() >= 2; });
  EXPECT_EQ((*results().results[0].preview)->size(), PREVIEW_MAX_BYTES);
  EXPECT_FALSE(results().results[1].preview);
  std::vector<std::string> debug = log.at("debug");
  // Puts the two messages in a fixed order: after the common start, "GIF" sorts before "https".
  std::sort(debug.begin(), debug.end());
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0], "GIF preview unavailable: GIF preview exceeds 8388608 bytes");
  EXPECT_EQ(debug[1], "GIF preview unavailable: " + elsewhere.preview_url + ": not an address the service named");

  // The returned event is not needed: message media is asked for by key and address and needs no
  // entry in the result list.
  picture("big", "gif/big", MEDIA_MAX_BYTES + 1);
  run(MessageMediaIntent{{}, "big", server->media_base() + "/gif/big"});
  update_until([&] { return log.at("debug").size() == 3; });
  EXPECT_EQ(log.at("debug")[2], "message media unavailable: image exceeds 16777216 bytes");
  // The refused downloads have ended as well and left no fetch behind.
  EXPECT_EQ(fetches(), 0u);
}

TEST_F(Gifs, MediaDownloadsOncePerKeyAndAgainAfterAFailure) {
  const std::string url = server->media_base() + "/gif/m";
  run(MessageMediaIntent{{}, "m", url});  // nothing served yet: fails
  app.update();
  run(MessageMediaIntent{{}, "m", url});  // joins the running download
  update_until([&] { return fetches() == 0; });
  // The store counts a read even when it has nothing at the path, so the failed download shows up
  // here and the good one below makes it 2.
  EXPECT_EQ(store->reads("gif/m"), 1u);
  // A failure is not remembered under the key, which is why the same intent can start a new
  // download afterwards.
  EXPECT_FALSE(app.world().resource<MessageMediaCache>().contains("m"));

  picture("m", "gif/m", 50);
  run(MessageMediaIntent{{}, "m", url});
  update_until([&] { return app.world().resource<MessageMediaCache>().contains("m"); });
  EXPECT_EQ(store->reads("gif/m"), 2u);
  run(MessageMediaIntent{{}, "m", url});  // cached
  app.update();
  EXPECT_EQ(fetches(), 0u);
  EXPECT_EQ(store->reads("gif/m"), 2u);
  // One picture was stored, so the generation stands at 1; the failed download did not raise it.
  EXPECT_EQ(app.world().resource<MessageMediaCache>().generation(), 1u);
}

TEST_F(Gifs, ADroppedMediaResultFreesItsKey) {
  LogCapture log({TARGET});
  picture("m", "gif/m", 10);
  const std::string url = server->media_base() + "/gif/m";
  // Seventeen downloads finish before the world imports any: one is dropped.
  for (int i = 0; i < 17; ++i) run(MessageMediaIntent{{}, "k" + std::to_string(i), url});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // No update may run in this loop. It would take results out of the queue, and the queue has to
  // fill up: 16 results fit and the next one is dropped with the warning.
  while (log.at("warning").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"GIF media completion queue is full"});
  // The updates bring in the 16 queued results and end the dropped fetch by its flag; without that
  // its key would count as still loading.
  update_until([&] { return store->reads("gif/m") == 17u && fetches() == 0; });
  EXPECT_EQ(app.world().resource<MessageMediaCache>().size(), 16u);
  for (int i = 0; i < 17; ++i) run(MessageMediaIntent{{}, "k" + std::to_string(i), url});
  update_until([&] { return app.world().resource<MessageMediaCache>().size() == 17u; });
  // 16 keys are answered from the cache and the freed one downloads again: 17 reads and 1 make 18.
  EXPECT_EQ(store->reads("gif/m"), 18u);  // only the dropped key again
}

TEST_F(Gifs, AnotherAccountEmptiesResultsAndMedia) {
  run(picture("a", "gif/a", 3));
  app.world().resource<MessageMediaCache>().insert("k", vorla_framework::asset::make_shared_bytes({1}));
  // An update with the account unchanged must not clear anything, which the next check confirms
  // before the id moves from 6 to 7.
  app.update();
  EXPECT_EQ(results().results.size(), 1u);  // the same account
  app.world().get_mut<AccountSessionState>(account)->set_account_id(7);
  app.update();
  EXPECT_TRUE(results().results.empty());
  EXPECT_EQ(app.world().resource<MessageMediaCache>().size(), 0u);
}

TEST(MessageMediaCacheBound, LeastRecentlyUsedGoesFirstAndGenerationsSkipZero) {
  // With room for 10 bytes, a and b take 8. Reading a makes b the oldest, so adding the 4 bytes of
  // c, 12 in all, removes b and leaves 8.
  MessageMediaCache cache(10);
  auto bytes = [](std::size_t n) { return vorla_framework::asset::make_shared_bytes(std::vector<std::uint8_t>(n, 1)); };
  cache.insert("a", bytes(4));
  cache.insert("b", bytes(4));
  ASSERT_NE(cache.get("a"), nullptr);  // a is now the most recent
  cache.insert("c", bytes(4));
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_EQ(cache.total_bytes(), 8u);
  cache.insert("huge", bytes(11));  // larger than the cache: not kept
  EXPECT_FALSE(cache.contains("huge"));
  cache.insert("a", bytes(2));  // replaces
  // a now has 2 bytes and c still has 4. The total of 6 also shows that the oversized entry was
  // turned away without pushing out others to make room.
  EXPECT_EQ(cache.total_bytes(), 6u);
  // The next generation would wrap round to 0, which is skipped, so d gets 1.
  cache.set_generation(UINT64_MAX);
  cache.insert("d", bytes(1));
  EXPECT_EQ(cache.get("d")->generation, 1u);
}

}  // namespace
}  // namespace quon_engine::features::gif
