/*
 * Drives asset storage and file loading through a small app that is stepped by hand. The store
 * tests change assets, run an update and then compare the exact events, so that order matters in
 * each step. The loading tests write real files into a temporary directory, request them through
 * the server and keep updating until no request is still loading. Handles decide lifetime
 * throughout: an id is only a name, and an asset or path entry goes away once its handles do.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"

namespace ecs::std_plugins {
namespace {

struct Text {
  std::string s;
};

using Kind = AssetEvent<Text>::Kind;

// Bundles the app with its runner and an event reader. The runner is created last, once the plugin
// and the Text asset type are in place, and being declared after app it is destroyed before it.
struct AssetApp {
  App app;
  std::unique_ptr<ManualRunner> runner;
  explicit AssetApp(std::string root = "assets") {
    AssetPlugin p;
    p.file_path = std::move(root);
    // Small enough to exceed with a tiny file: the 5 bytes of hello.txt fit, the 100 of big.txt do
    // not.
    p.max_file_bytes = 64;
    app.add_plugins(std::move(p));
    init_asset<Text>(app);
    runner = std::make_unique<ManualRunner>(app);
  }
  Assets<Text>& store() { return app.world().resource<Assets<Text>>(); }
  // Every event sent since the last call, in order.
  std::vector<AssetEvent<Text>> events() {
    std::vector<AssetEvent<Text>> out;
    app.world().resource<Messages<AssetEvent<Text>>>().read_from(cursor, [&](const auto& e) { out.push_back(e); });
    return out;
  }
  // Read position carried from one events() call to the next; without it, each comparison would
  // see the earlier events again.
  uint64_t cursor = 0;
};

TEST(AssetIds, Order) {
  using Id = std::optional<AssetId<Text>>;
  // No id sorts before index ids, and those before uuid ids. The first number of a pair weighs
  // more: {0, 5} comes before {1, 0}, and uuid (0, 0xFF) before (1, 0).
  const std::vector<Id> ascending = {
      std::nullopt,
      AssetId<Text>(AssetIndex{0, 5}),
      AssetId<Text>(AssetIndex{1, 0}),
      AssetId<Text>(AssetIndex{1, 1}),
      AssetId<Text>(Uuid::from_u128(0, 0xFF)),
      AssetId<Text>(Uuid::from_u128(1, 0)),
  };
  // Compares neighbours in both directions. Writing i + 1 < size() instead of subtracting from the
  // unsigned size keeps an empty list from wrapping around.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
    EXPECT_FALSE(ascending[i + 1] < ascending[i]) << i;
  }
}

TEST(AssetStore, EventsAndGenerations) {
  AssetApp a;
  Handle<Text> h = a.store().add(Text{"one"});
  // A plain copy of the id, which doesn't keep the asset alive; it is used below to ask about the
  // asset after its handle is dropped.
  const AssetId<Text> id = h.id();
  const Handle<Text> uuid = Handle<Text>::uuid(Uuid::from_u128(7, 7));
  a.store().insert(uuid.id(), Text{"u"});
  a.runner->update();
  EXPECT_EQ(a.events(), (std::vector<AssetEvent<Text>>{{Kind::Added, id}, {Kind::Added, uuid.id()}}));

  // Asking for mutable access and inserting over an existing uuid both count as Modified, not
  // Added.
  a.store().get_mut(id)->s = "two";
  a.store().insert(uuid.id(), Text{"v"});
  a.runner->update();
  EXPECT_EQ(a.events(), (std::vector<AssetEvent<Text>>{{Kind::Modified, id}, {Kind::Modified, uuid.id()}}));

  std::vector<std::string> order;
  a.store().for_each([&](AssetId<Text>, const Text& t) { order.push_back(t.s); });
  EXPECT_EQ(order, (std::vector<std::string>{"two", "v"})) << "index slots first, then the uuid table";

  // Overwriting h drops the asset's only strong handle. The next update reports Unused and then
  // Removed, in that order.
  h = Handle<Text>();  // the last strong handle
  a.runner->update();
  EXPECT_EQ(a.events(), (std::vector<AssetEvent<Text>>{{Kind::Unused, id}, {Kind::Removed, id}}));
  EXPECT_FALSE(a.store().contains(id));

  Handle<Text> next = a.store().add(Text{"three"});
  EXPECT_EQ(next.id().untyped().index().index, id.untyped().index().index) << "the slot is reused";
  EXPECT_FALSE(a.store().contains(id)) << "a stale generation finds nothing";
  // An explicit remove hands the value back and reports only Removed, with no Unused before it, as
  // the uuid handle is still in scope.
  EXPECT_TRUE(a.store().remove(uuid.id()).has_value());
  a.runner->update();
  EXPECT_EQ(a.events(), (std::vector<AssetEvent<Text>>{{Kind::Added, next.id()}, {Kind::Removed, uuid.id()}}));
}

TEST(AssetServerPaths, UntrustedPathsAreRefused) {
  const base::testing::TempDir dir("quon-asset-paths");
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "sub");
  // None of the accepted files exist, so resolving judges the path alone. "sub/.." is refused
  // although it never climbs above the root, and drive letters and backslashes are refused
  // whatever the host platform.
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},        {"sub/a.txt", true},       {"./sub/a.txt", true},   {"", false},
      {"../a.txt", false},    {"sub/../../a.txt", false}, {"/etc/passwd", false},  {"C:/x.txt", false},
      {"sub\\a.txt", false},  {"sub/..", false},
  };
  for (auto [path, ok] : cases) {
    auto r = AssetServer::resolve(root, path);
    EXPECT_EQ(r.ok(), ok) << path;
    // The second condition keeps error() from being called on a result that unexpectedly
    // succeeded.
    if (!ok && !r.ok()) {
      EXPECT_EQ(r.error().kind, AssetLoadError::Kind::InvalidPath) << path;
    }
  }
  // With an error code the call doesn't throw; where links can't be created, the check is skipped.
  // The path "escape/x.txt" has no ".." in it, so refusing it takes following the link.
  std::error_code ec;
  std::filesystem::create_directory_symlink(std::filesystem::temp_directory_path(), root / "escape", ec);
  if (!ec) {
    EXPECT_FALSE(AssetServer::resolve(root, "escape/x.txt").ok()) << "a link out of the root";
  }
}

TEST(AssetServerLoads, FromFileOnTheIoPool) {
  const base::testing::TempDir dir("quon-asset-load");
  const std::filesystem::path root = dir.path();
  // Each stream is a temporary, closed at the end of its statement, so the contents are on disk
  // before any load starts.
  std::ofstream(root / "hello.txt") << "hello";
  std::ofstream(root / "big.txt") << std::string(100, 'x');
  std::ofstream(root / "bad.txt") << "bad";
  AssetApp a(root.string());
  // Registered before the first load, for the txt extension only, which is why hello.bin ends in
  // NoLoader. An Err from here surfaces as a Loader failure.
  a.app.world().resource<AssetServer>().register_loader<Text>(
      {"txt"}, [](std::span<const std::byte> b, const std::string&) -> base::Result<Text, std::string> {
        std::string s(reinterpret_cast<const char*>(b.data()), b.size());
        if (s == "bad") return base::Err{std::string("malformed")};
        return Text{s};
      });
  const AssetServer& server = a.app.world().resource<AssetServer>();
  Handle<Text> hello = server.load(a.store(), "hello.txt");
  Handle<Text> again = server.load(a.store(), "hello.txt");
  EXPECT_EQ(hello.id(), again.id()) << "a live path is loaded once";
  Handle<Text> big = server.load(a.store(), "big.txt");
  Handle<Text> bad = server.load(a.store(), "bad.txt");
  Handle<Text> missing = server.load(a.store(), "missing.txt");
  Handle<Text> escape = server.load(a.store(), "../hello.txt");
  Handle<Text> unknown = server.load(a.store(), "hello.bin");

  // Bounds the wait: a load that never finishes makes the checks below fail instead of hanging the
  // test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto pending = [&] {
    // again is left out because it shares hello's id. Pointers avoid copying handles.
    for (const auto* h : {&hello, &big, &bad, &missing, &escape, &unknown}) {
      if (server.load_state(h->id().untyped()) == LoadState::Loading) return true;
    }
    return false;
  };
  // Gathered across updates, since the update in which a load completes isn't known in advance.
  std::vector<AssetEvent<Text>> ev;
  auto collect = [&] {
    a.runner->update();
    for (const auto& e : a.events()) ev.push_back(e);
  };
  while (pending() && std::chrono::steady_clock::now() < deadline) {
    collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop ends on a state check, not on a collect, so one more pass picks up whatever arrived
  // since the last one.
  collect();
  ASSERT_NE(a.store().get(hello.id()), nullptr);
  EXPECT_EQ(a.store().get(hello.id())->s, "hello");
  const std::pair<const Handle<Text>*, AssetLoadError::Kind> failures[] = {
      {&big, AssetLoadError::Kind::TooLarge},   {&bad, AssetLoadError::Kind::Loader},
      {&missing, AssetLoadError::Kind::Io},     {&escape, AssetLoadError::Kind::InvalidPath},
      {&unknown, AssetLoadError::Kind::NoLoader},
  };
  for (auto [h, kind] : failures) {
    EXPECT_EQ(server.load_state(h->id().untyped()), LoadState::Failed);
    // Stops the test here if no error was recorded, as the next line dereferences it.
    ASSERT_TRUE(server.load_error(h->id().untyped()).has_value());
    EXPECT_EQ(server.load_error(h->id().untyped())->kind, kind) << server.load_error(h->id().untyped())->message;
    EXPECT_FALSE(a.store().contains(h->id()));
  }
  // Exact equality also proves that the failed loads sent no events and that requesting hello.txt
  // twice added it once.
  const std::vector<AssetEvent<Text>> loaded = {{Kind::Added, hello.id()}, {Kind::LoadedWithDependencies, hello.id()}};
  EXPECT_EQ(ev, loaded);
}

TEST(AssetServerLoads, ForgetsPathsWhoseHandlesAreGone) {
  AssetApp a;
  const AssetServer& server = a.app.world().resource<AssetServer>();
  // The temporary handle dies at the end of this statement and only the id survives. With no
  // loader registered the load fails without needing a file, yet its state is still readable after
  // one update.
  const UntypedAssetId first = server.load(a.store(), "gone/0.txt").id().untyped();
  a.runner->update();
  EXPECT_EQ(server.load_state(first), LoadState::Failed) << "no loader";
  // Another 199 paths, each handle dropped at once. They give the server cause to discard old
  // entries, after which the first id reads NotLoaded rather than Failed.
  for (int i = 1; i < 200; ++i) (void)server.load(a.store(), "gone/" + std::to_string(i) + ".txt");
  a.runner->update();
  EXPECT_EQ(server.load_state(first), LoadState::NotLoaded) << "one entry per path ever loaded would grow forever";
}

}  // namespace
}  // namespace ecs::std_plugins
