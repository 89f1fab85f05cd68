// The avatar fetch against the service's own HTTPS media server: the order
// of the wanted images, one download per version, failures, the address
// rule, and the account change.

#include "quon_engine/features/media/avatar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_test_service/media_http.hpp"

namespace quon_engine::features::media::avatar {
namespace {

namespace rp = ::quon_engine::resources::protocol;
namespace ts = ::quon_test_service;
using fenk_protocol::entity::account::session::AccountSessionState;
using quon_engine::testing::LogCapture;
using quon_engine::testing::record;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

// Kinds of the stored images. A kind and an id together form the key used by blob() and by the
// versions map in Attempted.
constexpr std::uint32_t ACCOUNT_AVATAR = 0x90598620;
constexpr std::uint32_t SERVER_AVATAR = 0xdad98d85;
constexpr std::uint32_t SERVER_BANNER = 0xd3c36e5b;
constexpr std::uint32_t CONVERSATION_AVATAR = 0x5037e300;

// Each test gets its own HTTPS server and app. A test serves bodies, stores profile records with
// the helpers below, then drives app.update() itself and reads the outcome from Attempted, the
// pacer and the stored images.
class AvatarFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cert = ts::make_self_signed({"127.0.0.1"});
    ASSERT_TRUE(cert);
    // Port 0 lets the system pick a free port, which is why the media base is read from the
    // started server.
    auto s = ts::MediaHttpServer::start(ts::MediaHttpOptions{"127.0.0.1", 0, *cert}, store);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    // The wake callback does nothing because no event loop runs here: the tests poll by calling
    // update.
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app.init_resource<rp::ProtocolRegistry>();
    app.init_resource<Pacer>();
    MediaAccess access;
    access.pin = vorla_framework::asset::download::CertificatePin{"127.0.0.1", cert->sha256_hex()};
    app.insert_resource(std::move(access));
    app.insert_resource(AvatarMedia{server->media_base()});
    // The fetch works for account 42 until a test rewrites the id on this entity.
    account = app.world().spawn(common::account::Account{}, AccountSessionState::new_(42, 1));
    // Attempted is not inserted by this fixture, so attempted() relies on the plugin having been
    // added.
    app.add_plugins(AvatarPlugin{});
  }

  void serve(const std::string& path, std::string body) {
    store->put(path, ts::StoredMedia{"image/png", std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end())});
  }
  template <class Stored>
  void keep(fenk_protocol::entity::primitives::RecordView r) {
    // The store goes through deferred commands; the flush applies them, so the record is in place
    // when keep returns and before the next update.
    auto& reg = app.world().resource<rp::ProtocolRegistry>();
    ecs::Commands c = app.world().commands();
    reg.store<Stored>(c, r);
    app.world().flush();
  }
  // The version at offset 1733 is eight bytes wide and ends the record: 1733 + 8 = 1741. The cast
  // keeps the bits of a signed version.
  void account_profile(std::uint64_t id, std::uint64_t flags, std::int64_t version) {
    keep<rp::entity::StoredAccountProfile>(
        record(0x06854828, 1741, {{6, id}, {128, flags}, {1733, static_cast<std::uint64_t>(version)}}));
  }
  // Flag 4 makes the avatar wanted and flag 2 the banner. Both images share the one version of the
  // record.
  void server_profile(std::uint64_t id, std::uint64_t flags, std::int64_t version) {
    keep<rp::entity::StoredServerProfile>(
        record(0x15bfa915, 270, {{6, id}, {230, static_cast<std::uint64_t>(version)}, {254, flags}}));
  }
  // The flags go in the separate list because they are one byte: eight bytes written at 247 would
  // end at 255, past the 252 of the record.
  void conversation(std::uint64_t id, std::uint8_t flags, std::int64_t version) {
    keep<rp::entity::StoredConversationMetadata>(
        record(0xbfda9909, 252, {{6, id}, {239, static_cast<std::uint64_t>(version)}}, {{247, flags}}));
  }
  // Gives nullopt both when no entity is registered under the key and when the entity holds no
  // image yet. The bytes are copied out, so the result stays valid across later updates.
  std::optional<std::string> blob(std::uint32_t kind, std::uint64_t id) {
    auto e = app.world().resource<rp::ProtocolRegistry>().find(kind, id);
    if (!e) return std::nullopt;
    const fenk_protocol::entity::primitives::SharedBytes* b = nullptr;
    // The kind finds the entity but does not choose the component, so all four image types are
    // probed. If an entity held several, the last match would win.
    if (auto* a = app.world().get<rp::entity::StoredAccountAvatarImage>(*e)) b = &a->bytes;
    if (auto* a = app.world().get<rp::entity::StoredServerAvatarImage>(*e)) b = &a->bytes;
    if (auto* a = app.world().get<rp::entity::StoredServerBannerImage>(*e)) b = &a->bytes;
    if (auto* a = app.world().get<rp::entity::StoredConversationAvatarImage>(*e)) b = &a->bytes;
    if (!b) return std::nullopt;
    return std::string(b->bytes().begin(), b->bytes().end());
  }
  const Attempted& attempted() { return app.world().resource<Attempted>(); }
  bool paced() { return app.world().resource<Pacer>().contains<AvatarFetchPace>(); }
  // Updates until no download is in flight (each update starts at most one).
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The update comes before the check, so a record stored just before the call is seen at least
    // once.
    do {
      app.update();
      if (attempted().in_flight == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    // FAIL returns from the enclosing function, which therefore has to return void.
    FAIL() << "a download did not finish";
  }
  // One update that starts a download, then the updates that finish it.
  void one_fetch() {
    app.update();
    settle();
  }

  // Shared with the server, so serve() can add a body while the server is already running, as the
  // version 8 case does.
  std::shared_ptr<ts::MediaStore> store = std::make_shared<ts::MediaStore>();
  // Members are destroyed in reverse order, so the app goes before the server it downloads from.
  std::unique_ptr<ts::MediaHttpServer> server;
  ecs::App app;
  ecs::Entity account;
};

TEST_F(AvatarFetch, WantedImagesComeOneAtATimeInOrder) {
  serve("account/42/avatar", "A");
  serve("server/7/avatar", "SA");
  serve("server/7/banner", "SB");
  serve("conversation/9/avatar", "C");
  // The records are stored in the reverse of the expected order, so a fetch that followed storing
  // order would fail here.
  conversation(9, 1, 2);
  server_profile(7, 4 | 2, 3);
  account_profile(42, 4, 7);
  account_profile(43, 4, 0);   // version 0: never wanted
  account_profile(44, 0, 5);   // no flag
  server_profile(8, 0, 5);

  using Key = std::pair<std::uint32_t, std::uint64_t>;
  const std::vector<Key> order = {{ACCOUNT_AVATAR, 42}, {SERVER_AVATAR, 7}, {SERVER_BANNER, 7}, {CONVERSATION_AVATAR, 9}};
  const char* bodies[] = {"A", "SA", "SB", "C"};
  // Each update starts at most one download, and only once the one before it
  // has been stored.
  std::vector<Key> started;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (started.size() < 4 || attempted().in_flight != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    const std::size_t before = started.size();
    app.update();
    // A key found in versions for the first time marks a download started by this update. Two new
    // keys in one update would break the limit asserted below.
    for (const Key& k : order) {
      if (attempted().versions.contains(k) && std::find(started.begin(), started.end(), k) == started.end()) {
        started.push_back(k);
      }
    }
    ASSERT_LE(started.size(), before + 1);
    // Every image but the newest must already be stored: with three started, indexes 0 and 1 are
    // checked. Writing i + 1 < size also avoids unsigned wraparound while nothing has started.
    for (std::size_t i = 0; i + 1 < started.size(); ++i) {
      EXPECT_EQ(blob(started[i].first, started[i].second), bodies[i]) << i;
    }
    if (attempted().in_flight != 0) {
      EXPECT_TRUE(paced());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(started, order);
  EXPECT_EQ(blob(CONVERSATION_AVATAR, 9), "C");
  // One more update with nothing left to fetch, after which the pace must be gone.
  app.update();
  EXPECT_FALSE(paced());
  // Four entries mean that 43, 44 and server 8 left no mark at all.
  EXPECT_EQ(attempted().versions.size(), 4u);
  EXPECT_EQ(attempted().versions.at({SERVER_BANNER, 7}), 3);
  EXPECT_FALSE(blob(ACCOUNT_AVATAR, 43));
}

TEST_F(AvatarFetch, OncePerVersionFailuresAtDebugAndStoredImagesKept) {
  LogCapture log({"quon_engine::features::media::avatar"});
  account_profile(42, 4, 7);  // nothing served: 404
  one_fetch();
  EXPECT_EQ(log.at("debug"), std::vector<std::string>{"avatar fetch account/42/avatar failed: http status: 404"});
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{});
  // The failed version 7 stays recorded, so further updates must not start another request for it.
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(attempted().in_flight, 0u);  // not tried again at version 7
  EXPECT_FALSE(paced());

  serve("account/42/avatar", "v8");
  // The higher version makes the image wanted again, and this time a body is served.
  account_profile(42, 4, 8);
  one_fetch();
  EXPECT_EQ(blob(ACCOUNT_AVATAR, 42), "v8");

  // An image stored by an upload and never tried here is not downloaded.
  {
    auto& reg = app.world().resource<rp::ProtocolRegistry>();
    ecs::Commands c = app.world().commands();
    // Puts the image in the registry directly, so versions has no entry for server 5.
    reg.upsert(c, SERVER_AVATAR, 5, fenk_protocol::entity::primitives::SharedBytes::copy_of(std::vector<std::uint8_t>{1}));
    app.world().flush();
  }
  // Flag 4 with version 1 would normally start a download; the image already stored must prevent
  // it.
  server_profile(5, 4, 1);
  app.update();
  EXPECT_EQ(attempted().in_flight, 0u);
  EXPECT_FALSE(attempted().versions.contains({SERVER_AVATAR, 5}));
}

TEST_F(AvatarFetch, WithoutMediaBaseOrOffItsOriginNothingConnects) {
  LogCapture log({"quon_engine::features::media::avatar"});
  account_profile(42, 4, 7);
  // The pace is set by hand so that the check below proves the update removes it, not merely that
  // it was never set.
  app.world().resource<Pacer>().set<AvatarFetchPace>(event_loop_bridge::config::WaitDuration::from_millis(16));
  app.world().remove_resource<AvatarMedia>();
  app.update();
  EXPECT_FALSE(paced());
  // Nothing may be marked as tried without a media base, or the profile would no longer be wanted
  // once a base is inserted below.
  EXPECT_TRUE(attempted().versions.empty());

  // Host and port are those of the running server and the scheme alone differs. The expected
  // failure is the address rule, not a connection error.
  app.insert_resource(AvatarMedia{"http://127.0.0.1:" + std::to_string(server->port()) + "/media"});
  one_fetch();
  ASSERT_EQ(log.at("debug").size(), 1u);
  EXPECT_NE(log.at("debug")[0].find("not an address of the media base"), std::string::npos) << log.at("debug")[0];
}

TEST_F(AvatarFetch, AnotherAccountForgetsTheTriedVersions) {
  account_profile(42, 4, 7);
  // Nothing is served, so this attempt fails and leaves a tried version without an image.
  one_fetch();
  ASSERT_EQ(attempted().versions.size(), 1u);
  app.world().get_mut<AccountSessionState>(account)->set_account_id(50);
  app.update();
  EXPECT_EQ(attempted().account, 50u);
  // The profile is still stored, so it is tried again for the new account.
  EXPECT_EQ(attempted().versions.size(), 1u);
  // Lets the second attempt end before the fixture is torn down.
  settle();
}

// At rest (nothing wanted, nothing in flight), a stored record of any of
// the three kinds that comes to want an image wakes the fetch by itself.
TEST_F(AvatarFetch, AtRestEachStoredKindWakesTheFetch) {
  serve("account/42/avatar", "A");
  serve("server/7/avatar", "SA");
  serve("conversation/9/avatar", "C");
  struct Case {
    const char* name;
    // A closure, so the record is written when its case runs and not while the table is built.
    std::function<void()> store;
    std::pair<std::uint32_t, std::uint64_t> key;
  };
  const Case cases[] = {
      {"account", [&] { account_profile(42, 4, 7); }, {ACCOUNT_AVATAR, 42}},
      {"server", [&] { server_profile(7, 4, 3); }, {SERVER_AVATAR, 7}},
      {"conversation", [&] { conversation(9, 1, 2); }, {CONVERSATION_AVATAR, 9}},
  };
  settle();
  for (const Case& c : cases) {
    // Confirms rest first. With no pace and nothing in flight, the download seen below can be put
    // down to the stored record.
    app.update();
    ASSERT_EQ(attempted().in_flight, 0u) << c.name;
    ASSERT_FALSE(paced()) << c.name;
    c.store();
    // A single update has to be enough to start the download.
    app.update();
    EXPECT_TRUE(attempted().versions.contains(c.key)) << c.name;
    settle();
  }
}

}  // namespace
}  // namespace quon_engine::features::media::avatar
