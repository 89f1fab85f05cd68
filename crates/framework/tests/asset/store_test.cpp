/*
 * Tests the asset store from a single request up to its plugin in an app. A request returns a
 * handle at once, and the load runs elsewhere once a source is armed, so the tests poll the handle
 * until it leaves Loading. An in-memory source stands in for the engine and can count, delay or
 * hold reads. The plugin tests add the step after that: finished loads are announced as messages
 * during an app update.
 */
#include "vorla_framework/asset/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "base/log.hpp"
#include "base/testing/expect_panic.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"

namespace vorla_framework::asset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An engine source over a map, counting reads per path; optionally slow, or
// held until a gate opens.
class MapSource final : public EngineAssetSource {
 public:
  // Read without the lock in read(), so fill it before the store can start a load from this
  // source.
  std::map<std::string, std::string> files;
  std::chrono::milliseconds delay{0};
  std::shared_future<void> gate;
  std::mutex mu;
  // Guarded by mu, because loads may run at the same time as each other and as the test.
  std::map<std::string, int> reads;

  base::Result<std::vector<uint8_t>, Error> read(const std::string& path) override {
    std::shared_future<void> wait_for;
    {
      std::lock_guard lock(mu);
      ++reads[path];
      // The gate is copied under the lock and awaited outside it. Waiting with the lock held would
      // block every other read and any test that wants to look at the counts.
      wait_for = gate;
    }
    if (wait_for.valid()) wait_for.wait();
    if (delay.count()) std::this_thread::sleep_for(delay);
    auto it = files.find(path);
    if (it == files.end()) return base::Err{Error{Error::Stage::Open, "No such file or directory"}};
    // A marker content that fakes a failure after opening. The two stages give different texts in
    // the store: only this one gains "read failed:".
    if (it->second == "<read error>") return base::Err{Error{Error::Stage::Read, "I/O error"}};
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
};

// True means that the load ended, in success or in failure, so callers still check the status.
// False means that it was still Loading at the limit.
bool wait_until_done(const AssetHandle& h, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (h.status() == AssetStatus::Loading) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string text_of(const AssetHandle& h) {
  auto b = h.bytes();
  // The marker keeps an asset without bytes apart from one that loaded empty.
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

TEST(StaticAssetPath, Checks) {
  // As a constexpr object the path is checked during compilation; the panics below exercise the
  // same checks at run time.
  static constexpr StaticAssetPath font{"fonts/sofia.ttf", 0};
  static_assert(font.value == 0);
  EXPECT_EQ(StaticAssetPath(".x", 7).value, 7u);
  QUON_EXPECT_PANIC(StaticAssetPath("", 0), "static asset path must not be empty");
  QUON_EXPECT_PANIC(StaticAssetPath("/x", 0), "static asset path must be relative (no leading '/')");
  QUON_EXPECT_PANIC(StaticAssetPath("a/../b", 0), "static asset path must not hold '..'");
  // The check looks for two dots anywhere, not just for a parent folder as a whole path part, so
  // this harmless-looking name is refused as well.
  QUON_EXPECT_PANIC(StaticAssetPath("a..b", 0), "static asset path must not hold '..'");
}

TEST(AssetStore, ConcurrentRequestsLoadEachPathOnce) {
  AssetStore store = AssetStore::create();
  auto source = std::make_shared<MapSource>();
  for (int i = 0; i < 100; ++i) source->files["p" + std::to_string(i)] = "bytes of " + std::to_string(i);
  // Keeps loads in flight for a while, so that requests from other threads meet entries that are
  // still loading and not just finished ones.
  source->delay = 2ms;
  store.arm(source);

  std::vector<std::vector<AssetHandle>> handles(8);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 100; ++k) {
        // 37 shares no factor with 100, so each thread visits all 100 paths once: thread 1 starts
        // with 13, 50, 87, 24. That makes 800 requests for 100 reads.
        const int i = (k * 37 + t * 13) % 100;  // a different order per thread
        // Each thread appends to its own vector and the outer one is never resized, so no lock is
        // needed.
        handles[t].push_back(store.request("p" + std::to_string(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    for (const AssetHandle& h : handles[t]) {
      ASSERT_TRUE(wait_until_done(h));
      EXPECT_EQ(text_of(h), "bytes of " + h.path().substr(1));
      EXPECT_EQ(h.entry(), store.request(h.path()).entry());  // one entry per path
    }
  }
  std::lock_guard lock(source->mu);
  EXPECT_EQ(source->reads.size(), 100u);
  for (const auto& [path, n] : source->reads) EXPECT_EQ(n, 1) << path;
}

TEST(AssetStore, DeferredUntilArmed) {
  AssetStore store = AssetStore::create();
  auto source = std::make_shared<MapSource>();
  source->files["a"] = "A";
  const AssetHandle h = store.request("a");
  // Gives a load that wrongly started before arming time to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.status(), AssetStatus::Loading);
  EXPECT_TRUE(source->reads.empty());
  store.arm(source);
  ASSERT_TRUE(wait_until_done(h));
  EXPECT_EQ(text_of(h), "A");
}

TEST(AssetStore, FailuresLogOnceWithTheirLevel) {
  base::testing::LogCapture logs({"vorla_framework::asset"});
  AssetStore store = AssetStore::create();
  store.arm(std::make_shared<MapSource>());
  const AssetHandle required = store.request("vorla/models/missing.npz");
  const AssetHandle optional = store.request("vorla/models/dtln_weights.npz", true);
  ASSERT_TRUE(wait_until_done(required));
  ASSERT_TRUE(wait_until_done(optional));
  EXPECT_EQ(required.status(), AssetStatus::Failed);
  EXPECT_EQ(*required.error(), "assets/vorla/models/missing.npz: No such file or directory");
  const auto lines = logs.lines();
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("error vorla asset 'vorla/models/missing.npz' failed to load: "
                  "assets/vorla/models/missing.npz: No such file or directory"));
  EXPECT_TRUE(has("warning optional vorla asset 'vorla/models/dtln_weights.npz' is unavailable: "
                  "assets/vorla/models/dtln_weights.npz: No such file or directory"));
  // Exactly one line per failure: an error for the required asset, a warning for the optional one,
  // and nothing else.
  EXPECT_EQ(lines.size(), 2u);
}

TEST(AssetStore, SlowSourceTimesOut) {
  AssetStore store = AssetStore::create();
  auto source = std::make_shared<MapSource>();
  source->files["slow"] = "late";
  // The source answers after 1500 ms, and the wait below gives up after 1000 ms. The test
  // therefore passes only if the store's own 100 ms limit ends the load.
  source->delay = 1500ms;
  store.set_read_timeout(100ms);
  store.arm(source);
  const AssetHandle h = store.request("slow", true);
  ASSERT_TRUE(wait_until_done(h, 1000ms));
  EXPECT_EQ(h.status(), AssetStatus::Failed);
  EXPECT_EQ(*h.error(), "slow: read timed out after 100 ms");
  std::this_thread::sleep_for(1600ms);  // the late result is dropped
  EXPECT_EQ(h.status(), AssetStatus::Failed);
}

TEST(AssetStore, ReleaseDuringLoadDropsTheResult) {
  AssetStore store = AssetStore::create();
  auto source = std::make_shared<MapSource>();
  source->files["a"] = "A";
  source->delay = 100ms;
  store.arm(source);
  const AssetHandle old = store.request("a");
  // Released while the source still sleeps. The next request makes a new entry and does not join
  // the load of the old one.
  store.release("a");
  const AssetHandle fresh = store.request("a");
  EXPECT_NE(old.entry(), fresh.entry());
  ASSERT_TRUE(wait_until_done(fresh));
  // Lets the first read finish too, so the check below shows that its result was dropped and not
  // merely late.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(old.status(), AssetStatus::Loading);  // for good
  EXPECT_EQ(text_of(fresh), "A");
  store.release("a");
  EXPECT_EQ(text_of(fresh), "A");  // a held handle keeps its bytes
}

// A path loaded, released and requested again: the finished list names the
// first entry no more, and the second only once its own load is done.
TEST(AssetStore, FinishedListForgetsReleasedEntries) {
  AssetStore store = AssetStore::create();
  auto source = std::make_shared<MapSource>();
  source->files["a"] = "A";
  store.arm(source);
  const AssetHandle first = store.request("a");
  ASSERT_TRUE(wait_until_done(first));
  // The first load has finished but was never taken from the list. Releasing the path must remove
  // it there as well.
  store.release("a");

  std::promise<void> open;
  {
    std::lock_guard lock(source->mu);
    // Set under the lock because read() copies the gate under it. From here on a read of "a" waits
    // for the promise.
    source->gate = open.get_future().share();
  }
  const AssetHandle second = store.request("a");
  EXPECT_TRUE(store.take_finished().empty());
  EXPECT_EQ(second.status(), AssetStatus::Loading);

  open.set_value();
  ASSERT_TRUE(wait_until_done(second));
  std::vector<AssetStore::Finished> finished;
  // A handle can read done slightly before its entry reaches the finished list, so the list is
  // polled with a time limit.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (finished.empty() && std::chrono::steady_clock::now() < end) {
    finished = store.take_finished();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].entry, second.entry());
  EXPECT_EQ(text_of(second), "A");
}

TEST(AssetSources, OrderAndErrorTexts) {
  // The process id in the name keeps test runs at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("vorla-asset-" + std::to_string(::getpid()));
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  std::ofstream(dir / "two" / "model.bin") << "from two";
  // Creates a file of zero bytes: an empty asset is Ready, not Failed.
  std::ofstream(dir / "two" / "empty.bin");

  auto source = std::make_shared<MapSource>();
  source->files["broken.bin"] = "<read error>";
  struct Case {
    const char* path;
    bool engine;
    bool roots;
    std::string expected;  // bytes, or "!" + error text
  };
  const std::string one = (dir / "one").string(), two = (dir / "two").string();
  // The engine source is asked first, then the roots in the order they were added. The first hit
  // wins; if all miss, their errors are joined in that same order. For gone.bin that makes three
  // parts.
  const Case cases[] = {
      {"x.bin", false, false, "!no engine asset server exists in the world"},
      {"model.bin", true, true, "from two"},
      {"empty.bin", true, true, ""},
      {"broken.bin", true, false, "!assets/broken.bin: read failed: I/O error"},
      {"gone.bin", true, true,
       "!assets/gone.bin: No such file or directory; " + one + "/gone.bin: No such file or directory; " + two +
           "/gone.bin: No such file or directory"},
  };
  for (const Case& c : cases) {
    // A new store for each case, since an entry loaded in one case would answer a later request
    // for the same path.
    AssetStore store = AssetStore::create();
    if (c.roots) {
      store.add_root(dir / "one");
      store.add_root(dir / "two");
    }
    // Arming with null means that there is no engine source. The store then has just its roots,
    // and without roots it reports the missing server.
    store.arm(c.engine ? source : nullptr);
    const AssetHandle h = store.request(c.path, true);
    ASSERT_TRUE(wait_until_done(h));
    if (c.expected.starts_with("!")) {
      ASSERT_EQ(h.status(), AssetStatus::Failed) << c.path;
      EXPECT_EQ(*h.error(), c.expected.substr(1));
    } else {
      ASSERT_EQ(h.status(), AssetStatus::Ready) << c.path;
      EXPECT_EQ(text_of(h), c.expected);
    }
  }
  fs::remove_all(dir);
}

struct FakeBridgePlugin : ecs::Plugin {
  // A windowless harness: wakes go nowhere.
  void build(ecs::App& app) override { app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}}); }
  // Takes the real bridge plugin's name, so a lookup by name finds this one.
  std::string name() const override { return core::EVENT_LOOP_BRIDGE_PLUGIN; }
};

struct Loaded {
  std::vector<std::pair<std::string, AssetStatus>> seen;
};
void collect_loaded(ecs::MessageReader<AssetLoaded> in, ecs::ResMut<Loaded> out) {
  for (const AssetLoaded* m : in.read()) out->seen.emplace_back(*m->path, m->status);
}

TEST(AssetStorePlugin, AnnouncesLoadsAndRequiredAfterOptional) {
  ecs::App app;
  AssetStore store = AssetStore::create();
  // The app holds a copy that works on the same entries as the local store: arming inside the app
  // below settles a request made through the local one.
  app.insert_resource(store);
  app.add_plugins(FakeBridgePlugin{});
  app.add_plugins(AssetStorePlugin{});
  app.init_resource<Loaded>();
  // Runs after the drain step, so announcements written in an update are collected in that same
  // update.
  app.add_systems(ecs::Update, ecs::system<&collect_loaded>().after(AssetStoreSystems::Drain));
  ecs::ManualRunner runner(app);
  auto source = std::make_shared<MapSource>();
  source->files["a"] = "A";
  source->files["b"] = "B";

  const AssetHandle a = store.request("a");
  runner.update();  // start-up arms without an engine asset server
  ASSERT_TRUE(wait_until_done(a));
  EXPECT_EQ(a.status(), AssetStatus::Failed);
  // Arming again gives later requests a source. The failed entry of "a" is not loaded anew.
  store.arm(source);
  const AssetHandle b = store.request("b");
  const AssetHandle c = store.request("c", true);
  ASSERT_TRUE(wait_until_done(b));
  ASSERT_TRUE(wait_until_done(c));
  // A handle reads done a moment before its announcement is queued: the
  // announcement arrives at one of the next updates.
  runner.update();
  for (int i = 0; i < 1000 && app.world().resource<Loaded>().seen.size() < 3; ++i) {
    std::this_thread::sleep_for(1ms);
    runner.update();
  }
  auto& seen = app.world().resource<Loaded>().seen;
  ASSERT_EQ(seen.size(), 3u);
  // Only the first place is certain: "a" had failed before the others were requested, while "b"
  // and "c" may finish in either order.
  EXPECT_EQ(seen[0], std::make_pair(std::string("a"), AssetStatus::Failed));

  seen.clear();
  (void)store.request("c");  // optional, failed, now required: announced again
  // One update is enough here, because the entry has already failed and no load has to be awaited.
  runner.update();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, AssetStatus>>{{"c", AssetStatus::Failed}}));
  seen.clear();
  (void)store.request("c", true);  // stays required, nothing new
  runner.update();
  EXPECT_TRUE(seen.empty());

  // Strict mode stops the program for the required failure.
  store.set_strict(true);
  (void)store.request("d", true);
  ASSERT_TRUE(wait_until_done(store.request("d", true)));
  // An optional failure passes even in strict mode. Draining it here makes sure that the throw
  // below comes from the required request alone.
  runner.update();
  (void)store.request("d");
  EXPECT_ANY_THROW(runner.update());
}

// The wake edge is the one thing varied here: without it adding the plugin throws, and with it the
// app can finish even without a bridge plugin.
TEST(AssetStorePlugin, RequiresAWayToWakeTheLoop) {
  {
    ecs::App app;  // no wake handle at all: the source cannot be made
    app.insert_resource(AssetStore::create());
    EXPECT_ANY_THROW(app.add_plugins(AssetStorePlugin{}));
  }
  ecs::App app;  // a headless wake edge delivers the notices
  app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
  app.add_plugins(AssetStorePlugin{});
  EXPECT_NO_THROW(app.finish());
}

TEST(AssetStorePlugin, EachAppGetsItsOwnStore) {
  ecs::App first, second;
  for (ecs::App* app : {&first, &second}) {
    app->add_plugins(FakeBridgePlugin{});
    app->add_plugins(AssetStorePlugin{});
  }
  // No store was inserted by hand, so the plugin made one for each app.
  const AssetStore& a = first.world().resource<AssetStore>();
  const AssetStore& b = second.world().resource<AssetStore>();
  EXPECT_FALSE(a.strict());
  const AssetHandle in_a = a.request("x");
  // The same path in the other app is another entry, loaded on its own.
  EXPECT_NE(in_a.entry(), b.request("x").entry());
  // Entries are compared by identity. Within one app the same path leads back to the same entry.
  EXPECT_EQ(in_a.entry(), a.request("x").entry());
}

TEST(AssetStore, ExpectedDigestGuardsTheBytes) {
  AssetStore store = AssetStore::create();
  auto source = std::make_shared<MapSource>();
  source->files["good"] = "abc";
  source->files["bad"] = "abd";
  source->files["free"] = "anything";
  store.arm(source);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The FIPS 180-2 examples, and lengths around the padding's block edge.
  auto hex = [](std::string_view text) {
    return sha256_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(hex("abc"), abc);
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // n times "a", digests from Python's hashlib.
  const std::pair<size_t, const char*> runs[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {1000, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  // The padding adds one byte and an eight-byte length: 55 + 9 = 64 just fills a block, while 56
  // already needs a second one. Lengths 63 to 65 cross the edge of the data itself.
  for (const auto& [n, digest] : runs) EXPECT_EQ(hex(std::string(n, 'a')), digest) << n;
  // Registered before the requests, so the digest is known when the load ends. "bad" holds "abd",
  // one letter off, and "free" has no expected digest and is accepted as read.
  store.expect_sha256("good", abc);
  store.expect_sha256("bad", abc);
  base::testing::LogCapture logs({"vorla_framework::asset"});
  const AssetHandle good = store.request("good");
  const AssetHandle bad = store.request("bad", true);
  const AssetHandle free = store.request("free");
  for (const AssetHandle* h : {&good, &bad, &free}) ASSERT_TRUE(wait_until_done(*h));
  EXPECT_EQ(text_of(good), "abc");
  EXPECT_EQ(text_of(free), "anything");
  ASSERT_EQ(bad.status(), AssetStatus::Failed);
  EXPECT_EQ(*bad.error(), "bad: SHA-256 a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9 does not match "
                          "the expected " + abc);
  // A full comparison of the log: the mismatch gives one warning because the request was optional,
  // and the two good loads log nothing.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"warning optional vorla asset 'bad' is unavailable: " + *bad.error()});
  // Asked again, the failed entry answers at once: nothing is read again.
  EXPECT_EQ(store.request("bad", true).entry(), bad.entry());
  std::lock_guard lock(source->mu);
  // One read in total: a wrong digest is a final failure and does not trigger another try.
  EXPECT_EQ(source->reads["bad"], 1);
}

}  // namespace
}  // namespace vorla_framework::asset
