#pragma once
// The asset store: the bytes of named asset files for any thread, without
// blocking it.
//
// `request(path, optional)` returns an `AssetHandle` at once; the bytes are
// read (engine source, then the extra roots) on the store's own loader
// thread, one read at a time, and waited for on the engine's I/O task pool;
// the entry turns `Ready` or `Failed` exactly once. Before the store is
// armed (`arm_asset_store`, start-up) requests wait and start at arming.
// Each finished load is announced with the external message `AssetsReady`
// (capacity 1: one notice covers any number of loads) and
// `drain_loaded_assets` turns it into `AssetLoaded` messages.
//
// A read that does not finish within the store's read timeout (30 s by
// default) fails the load with a timeout text; a late result is dropped.
// The loader thread is joined when the last handle to the store goes (after
// the read under way).
// A path given an expected SHA-256 (`expect_sha256`) fails its load when
// the bytes read hash to anything else; the digest is taken on the I/O pool.
// Failures are logged once: at error level for required assets, at warning
// level for assets requested only as optional. A failed load is never
// retried; `release` then a new request starts a new load.
//
// Each app has its own store: `AssetStorePlugin` creates one unless the app
// inserted its own, so two apps in one process never share entries.
//
// Threads: `request`, `release` and the handle's accessors from
// any thread. Two kinds of lock (the store's, one per entry), never held
// together; loads start and notices are written with no lock held.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/check.hpp"
#include "ecs/app/external.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "vorla_framework/asset/bytes.hpp"
#include "vorla_framework/asset/source.hpp"
#include "vorla_framework/core/plugin_names.hpp"

namespace vorla_framework::asset {

using SharedText = std::shared_ptr<const std::string>;

enum class AssetStatus : uint8_t { Loading = 0, Ready = 1, Failed = 2 };

struct AssetState {
  AssetStatus status = AssetStatus::Loading;
  SharedBytes bytes;  // Ready
  SharedText error;   // Failed
};

class AssetEntry {
 public:
  AssetState state() const;

 private:
  friend class AssetStore;
  mutable std::mutex mu_;
  AssetState state_;
};

class AssetHandle {
 public:
  AssetHandle(SharedText path, std::shared_ptr<AssetEntry> entry) : path_(std::move(path)), entry_(std::move(entry)) {}
  const std::string& path() const { return *path_; }
  AssetState state() const { return entry_->state(); }
  AssetStatus status() const { return state().status; }
  // The bytes when Ready.
  SharedBytes bytes() const { return state().bytes; }
  // The error text when Failed.
  SharedText error() const { return state().error; }
  const std::shared_ptr<AssetEntry>& entry() const { return entry_; }

 private:
  SharedText path_;
  std::shared_ptr<AssetEntry> entry_;
};

// External message: at least one load finished.
struct AssetsReady {};
// ECS message, one per finished load still in the store.
struct AssetLoaded {
  SharedText path;
  AssetStatus status = AssetStatus::Loading;
};

ECS_LABEL_ENUM(AssetStoreSystems, Drain)

// A relative asset path fixed at build time, with a value kept unchanged.
// The path must be non-empty, must not begin with "/" and must not hold
// ".." anywhere; a violation is a broken contract (a compile error in a
// constant initialiser).
struct StaticAssetPath {
  std::string_view path;
  uint32_t value;
  constexpr StaticAssetPath(std::string_view p, uint32_t v) : path(p), value(v) {
    QUON_CHECK(!p.empty(), "static asset path must not be empty");
    QUON_CHECK(p.front() != '/', "static asset path must be relative (no leading '/')");
    QUON_CHECK(p.find("..") == std::string_view::npos, "static asset path must not hold '..'");
  }
};

inline constexpr std::chrono::milliseconds DEFAULT_READ_TIMEOUT{30'000};

// A shared handle to one store; copies share it. Resource.
class AssetStore {
 public:
  // An empty, unarmed store.
  static AssetStore create();

  AssetHandle request(std::string_view path, bool optional = false) const;
  void release(std::string_view path) const;
  void set_strict(bool strict) const;
  bool strict() const;
  // Extra folders tried after the engine source, in order.
  void add_root(std::filesystem::path root) const;
  void set_read_timeout(std::chrono::milliseconds timeout) const;
  // Loads of `path` that finish from now on must hash to `sha256_hex` (64
  // lowercase hex digits); other bytes fail the load with
  // "{path}: SHA-256 {actual} does not match the expected {expected}".
  void expect_sha256(std::string path, std::string sha256_hex) const;

  // Arming: the engine source (or none) and the start of deferred loads.
  void arm(std::shared_ptr<EngineAssetSource> engine_source) const;
  // The writer that announces finished loads; writes one notice at once when
  // finished loads wait.
  void set_notice_writer(ecs::ExternalMessageWriter<AssetsReady> writer) const;
  // Takes the finished paths still in the store, in completion order, as
  // (path, entry, optional). Used by `drain_loaded_assets`.
  struct Finished {
    SharedText path;
    std::shared_ptr<AssetEntry> entry;
    bool optional;
  };
  std::vector<Finished> take_finished() const;

  // Records the outcome of one load (the load task calls it once).
  void complete_load(const SharedText& path, const std::shared_ptr<AssetEntry>& entry,
                     base::Result<SharedBytes, std::string> outcome) const;

 private:
  struct State;
  explicit AssetStore(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void start_load(SharedText path, std::shared_ptr<AssetEntry> entry, std::vector<std::filesystem::path> roots,
                  std::shared_ptr<EngineAssetSource> engine_source, std::chrono::milliseconds timeout) const;
  std::shared_ptr<State> state_;
};

// The SHA-256 of `bytes` as 64 lowercase hex digits.
std::string sha256_hex(std::span<const uint8_t> bytes);

// Resource: the engine's asset folder as this store reads it.
struct AssetSourceSettings {
  std::filesystem::path root = "assets";
  uint64_t max_file_bytes = 256ull << 20;
};

// Start-up: arms the store with the engine source when the engine has an
// asset server.
void arm_asset_store(ecs::Res<AssetStore> store, ecs::Option<ecs::Res<ecs::std_plugins::AssetServer>> server,
                     ecs::Res<AssetSourceSettings> settings);
// Update, after the external messages were imported.
void drain_loaded_assets(ecs::MessageReader<AssetsReady> ready, ecs::Res<AssetStore> store,
                         ecs::Option<ecs::MessageWriter<AssetLoaded>> loaded);

// Build: the app's own store (`AssetStore::create`, not strict) unless the
// app inserted one, the download cache, the source settings, the notices and
// the two systems. Finish: stops start-up unless external messages reach the
// loop, through the event-loop bridge's plugin or a headless wake edge
// (`ExternalMessageWakeEdge`).
class AssetStorePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::asset
