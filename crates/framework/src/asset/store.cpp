#include "vorla_framework/asset/store.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/check.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "ecs/task_pool.hpp"
#include "event_loop_bridge/external.hpp"
#include "vorla_framework/asset/download.hpp"

namespace vorla_framework::asset {
namespace {

QUON_LOG_TARGET("vorla_framework::asset")

using Outcome = base::Result<SharedBytes, std::string>;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// Engine source, then roots; the first success is recorded in `read`, the
// error texts joined in the order collected.
Outcome load_from_sources(const std::string& path, const std::vector<std::filesystem::path>& roots,
                          const std::shared_ptr<EngineAssetSource>& engine, SourceReadState& read) {
  std::vector<std::string> errors;
  if (!engine) {
    errors.emplace_back("no engine asset server exists in the world");
  } else {
    auto r = engine->read(path);
    if (r) return finish_source_read(read, std::move(*r));
    const auto& e = r.error();
    switch (e.stage) {
      case EngineAssetSource::Error::Stage::Source:
        errors.push_back(fmt::format("default asset source: {}", e.text));
        break;
      case EngineAssetSource::Error::Stage::Open:
        errors.push_back(fmt::format("assets/{}: {}", path, e.text));
        break;
      case EngineAssetSource::Error::Stage::Read:
        errors.push_back(fmt::format("assets/{}: read failed: {}", path, e.text));
        break;
    }
  }
  for (const auto& root : roots) {
    auto r = read_from_root(root, path);
    if (r) return finish_source_read(read, std::move(*r));
    errors.push_back(r.error());
  }
  return base::Err{join(errors)};
}

// The store's one reading thread. Reads run in the order submitted, each
// answered through its future; the thread starts with the first read. A
// read that hangs holds up the reads behind it, whose waiters time out as
// well. Dropping the loader (with the store) lets the read under way end,
// answers the queued ones with an error and joins the thread.
class Loader {
 public:
  Loader() = default;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
    for (Request& r : queue_) r.answer.set_value(base::Err{fmt::format("{}: the asset store was dropped", *r.path)});
  }

  std::future<Outcome> submit(SharedText path, std::vector<std::filesystem::path> roots,
                              std::shared_ptr<EngineAssetSource> engine_source) {
    Request r{std::move(path), std::move(roots), std::move(engine_source), {}};
    std::future<Outcome> answer = r.answer.get_future();
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) {
      auto t = base::NamedThread::spawn("asset-loader", [this] { run(); });
      if (!t) {
        r.answer.set_value(base::Err{fmt::format("{}: no loader thread: {}", *r.path, t.error())});
        return answer;
      }
      thread_ = std::move(*t);
    }
    queue_.push_back(std::move(r));
    cv_.notify_one();
    return answer;
  }

 private:
  struct Request {
    SharedText path;
    std::vector<std::filesystem::path> roots;
    std::shared_ptr<EngineAssetSource> engine_source;
    std::promise<Outcome> answer;
  };

  void run() {
    for (;;) {
      Request r;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        r = std::move(queue_.front());
        queue_.pop_front();
      }
      SourceReadState read;
      try {
        r.answer.set_value(load_from_sources(*r.path, r.roots, r.engine_source, read));
      } catch (const std::exception& e) {
        r.answer.set_value(base::Err{fmt::format("{}: load failed: {}", *r.path, e.what())});
      } catch (...) {
        r.answer.set_value(base::Err{fmt::format("{}: load failed: unknown exception", *r.path)});
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  base::NamedThread thread_;  // last: joined before the queue goes
};

}  // namespace

AssetState AssetEntry::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

struct AssetStore::State {
  std::mutex mu;
  std::optional<ecs::ExternalMessageWriter<AssetsReady>> notice_writer;
  std::vector<std::filesystem::path> roots;
  std::vector<SharedText> deferred_paths;
  std::vector<SharedText> finished_paths;
  std::unordered_map<std::string, std::pair<SharedText, std::shared_ptr<AssetEntry>>> entries;
  std::unordered_set<std::string> optional_paths;
  std::unordered_set<std::string> pending_paths;
  std::shared_ptr<EngineAssetSource> engine_source;
  bool armed = false;
  bool strict = false;
  std::chrono::milliseconds read_timeout = DEFAULT_READ_TIMEOUT;
  std::unordered_map<std::string, std::string> expected_sha256;
  // Last member: its thread is joined before the rest of the state goes.
  Loader loader;
};

AssetStore AssetStore::create() { return AssetStore(std::make_shared<State>()); }


AssetHandle AssetStore::request(std::string_view path_view, bool optional) const {
  auto path = std::make_shared<const std::string>(path_view);
  std::unique_lock lock(state_->mu);
  State& s = *state_;
  const bool was_optional = s.optional_paths.contains(*path);
  auto it = s.entries.find(*path);
  if (!optional) {
    s.optional_paths.erase(*path);
  } else if (it == s.entries.end()) {
    s.optional_paths.insert(*path);
  }
  if (it != s.entries.end()) {
    AssetHandle handle(it->second.first, it->second.second);
    if (!was_optional || optional) return handle;
    const SharedText stored_path = it->second.first;
    // A path so far optional is now required: announce its failure again.
    lock.unlock();
    if (handle.status() == AssetStatus::Failed) {
      std::optional<ecs::ExternalMessageWriter<AssetsReady>> writer;
      {
        std::lock_guard again(state_->mu);
        s.finished_paths.push_back(stored_path);
        writer = s.notice_writer;
      }
      if (writer) writer->write(AssetsReady{});
    }
    return handle;
  }
  auto entry = std::make_shared<AssetEntry>();
  s.entries.emplace(*path, std::make_pair(path, entry));
  s.pending_paths.insert(*path);
  if (s.armed) {
    auto roots = s.roots;
    auto source = s.engine_source;
    const auto timeout = s.read_timeout;
    lock.unlock();
    start_load(path, entry, std::move(roots), std::move(source), timeout);
  } else {
    s.deferred_paths.push_back(path);
  }
  return AssetHandle(path, entry);
}

void AssetStore::release(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  const std::string key(path);
  state_->entries.erase(key);
  state_->pending_paths.erase(key);
  state_->optional_paths.erase(key);
}

void AssetStore::set_strict(bool strict) const {
  std::lock_guard lock(state_->mu);
  state_->strict = strict;
}

bool AssetStore::strict() const {
  std::lock_guard lock(state_->mu);
  return state_->strict;
}

void AssetStore::add_root(std::filesystem::path root) const {
  std::lock_guard lock(state_->mu);
  state_->roots.push_back(std::move(root));
}

void AssetStore::set_read_timeout(std::chrono::milliseconds timeout) const {
  std::lock_guard lock(state_->mu);
  state_->read_timeout = timeout;
}

void AssetStore::expect_sha256(std::string path, std::string sha256_hex) const {
  std::lock_guard lock(state_->mu);
  state_->expected_sha256[std::move(path)] = std::move(sha256_hex);
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  QUON_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1,
             "EVP_Digest(SHA-256) failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0xf]);
  }
  return out;
}

void AssetStore::arm(std::shared_ptr<EngineAssetSource> engine_source) const {
  std::vector<SharedText> deferred;
  {
    std::lock_guard lock(state_->mu);
    state_->engine_source = std::move(engine_source);
    state_->armed = true;
    deferred.swap(state_->deferred_paths);
  }
  for (const SharedText& path : deferred) {
    std::unique_lock lock(state_->mu);
    auto it = state_->entries.find(*path);
    if (it == state_->entries.end()) continue;  // released meanwhile
    auto entry = it->second.second;
    auto roots = state_->roots;
    auto source = state_->engine_source;
    const auto timeout = state_->read_timeout;
    lock.unlock();
    start_load(path, std::move(entry), std::move(roots), std::move(source), timeout);
  }
}

void AssetStore::set_notice_writer(ecs::ExternalMessageWriter<AssetsReady> writer) const {
  bool waiting = false;
  {
    std::lock_guard lock(state_->mu);
    state_->notice_writer = writer;
    waiting = !state_->finished_paths.empty();
  }
  if (waiting) writer.write(AssetsReady{});
}

std::vector<AssetStore::Finished> AssetStore::take_finished() const {
  std::vector<SharedText> paths;
  {
    std::lock_guard lock(state_->mu);
    paths.swap(state_->finished_paths);
  }
  std::vector<Finished> out;
  if (paths.empty()) return out;
  std::lock_guard lock(state_->mu);
  for (const SharedText& p : paths) {
    auto it = state_->entries.find(*p);
    if (it == state_->entries.end()) continue;
    out.push_back({p, it->second.second, state_->optional_paths.contains(*p)});
  }
  return out;
}

void AssetStore::start_load(SharedText path, std::shared_ptr<AssetEntry> entry,
                            std::vector<std::filesystem::path> roots, std::shared_ptr<EngineAssetSource> engine_source,
                            std::chrono::milliseconds timeout) const {
  AssetStore self = *this;
  ecs::IoTaskPool::get().execute([self, path, entry, roots = std::move(roots),
                                  engine_source = std::move(engine_source), timeout]() mutable {
    // The sources are read on the store's loader thread so that a read that
    // never returns (a hung network mount, a stuck source) fails the load
    // after the timeout instead of leaving the entry Loading for good. Its
    // late result finds the entry finished and is dropped.
    std::future<Outcome> result = self.state_->loader.submit(path, std::move(roots), std::move(engine_source));
    Outcome outcome = base::Err{std::string()};
    if (result.wait_for(timeout) == std::future_status::ready) {
      outcome = result.get();
      std::string expected;
      {
        std::lock_guard lock(self.state_->mu);
        if (auto it = self.state_->expected_sha256.find(*path); it != self.state_->expected_sha256.end()) {
          expected = it->second;
        }
      }
      if (outcome && *outcome && !expected.empty()) {
        const std::string actual = sha256_hex(**outcome);
        if (actual != expected) {
          outcome = base::Err{fmt::format("{}: SHA-256 {} does not match the expected {}", *path, actual, expected)};
        }
      }
    } else {
      outcome = base::Err{fmt::format("{}: read timed out after {} ms", *path, timeout.count())};
    }
    self.complete_load(path, entry, std::move(outcome));
  });
}

void AssetStore::complete_load(const SharedText& path, const std::shared_ptr<AssetEntry>& entry,
                               Outcome outcome) const {
  bool optional = false;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->entries.find(*path);
    if (it == state_->entries.end() || it->second.second != entry) return;  // released
    optional = state_->optional_paths.contains(*path);
  }
  {
    std::lock_guard lock(entry->mu_);
    if (entry->state_.status != AssetStatus::Loading) return;
    if (outcome) {
      entry->state_ = {AssetStatus::Ready, std::move(*outcome), nullptr};
    } else {
      if (optional) {
        log().warn("optional vorla asset '{}' is unavailable: {}", *path, outcome.error());
      } else {
        log().error("vorla asset '{}' failed to load: {}", *path, outcome.error());
      }
      entry->state_ = {AssetStatus::Failed, nullptr, std::make_shared<const std::string>(outcome.error())};
    }
  }
  std::optional<ecs::ExternalMessageWriter<AssetsReady>> writer;
  {
    std::lock_guard lock(state_->mu);
    state_->pending_paths.erase(*path);
    if (state_->entries.contains(*path)) {
      state_->finished_paths.push_back(path);
      writer = state_->notice_writer;
    }
  }
  if (writer) writer->write(AssetsReady{});
}

void arm_asset_store(ecs::Res<AssetStore> store, ecs::Option<ecs::Res<ecs::std_plugins::AssetServer>> server,
                     ecs::Res<AssetSourceSettings> settings) {
  store->arm(server ? folder_asset_source(settings->root, settings->max_file_bytes) : nullptr);
}

void drain_loaded_assets(ecs::MessageReader<AssetsReady> ready, ecs::Res<AssetStore> store,
                         ecs::Option<ecs::MessageWriter<AssetLoaded>> loaded) {
  bool any = false;
  for ([[maybe_unused]] const AssetsReady* r : ready.read()) any = true;
  if (!any) return;
  const bool strict = store->strict();
  for (const AssetStore::Finished& f : store->take_finished()) {
    const AssetState state = f.entry->state();
    if (strict && state.status == AssetStatus::Failed && !f.optional) {
      base::fatal(fmt::format(
          "vorla asset '{}' could not be loaded: {}\n(strict mode — `AssetStore::set_strict(false)` to degrade "
          "instead)",
          *f.path, state.error ? *state.error : std::string("unknown")));
    }
    if (loaded) loaded->write(AssetLoaded{f.path, state.status});
  }
}

void AssetStorePlugin::build(ecs::App& app) {
  ecs::World& w = app.world();
  if (!w.contains_resource<download::DownloadCache>()) app.insert_resource(download::DownloadCache{});
  if (!w.contains_resource<AssetStore>()) {
    AssetStore store = AssetStore::create();
    store.set_strict(false);
    app.insert_resource(std::move(store));
  }
  if (!w.contains_resource<AssetSourceSettings>()) app.insert_resource(AssetSourceSettings{});
  // A notice only says that something finished: one queued is enough.
  if (!w.contains_resource<ecs::ExternalMessageReader<AssetsReady>>()) {
    event_loop_bridge::external::add_external_message<AssetsReady>(app, 1, ecs::FullQueuePolicy::Replace);
  }
  w.resource<AssetStore>().set_notice_writer(w.resource<ecs::ExternalMessageReader<AssetsReady>>().writer());
  app.add_message<AssetLoaded>();
  app.configure_sets(ecs::Update, ecs::Configs(AssetStoreSystems::Drain).after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Startup, ecs::system<&arm_asset_store>());
  app.add_systems(ecs::Update, ecs::system<&drain_loaded_assets>().in_set(AssetStoreSystems::Drain));
}

void AssetStorePlugin::finish(ecs::App& app) {
  const bool headless_wake = app.world().contains_resource<event_loop_bridge::external::ExternalMessageWakeEdge>();
  if (!app.is_plugin_added(core::EVENT_LOOP_BRIDGE_PLUGIN) && !headless_wake) {
    base::fatal(fmt::format(
        "AssetStorePlugin requires {} (or a headless ExternalMessageWakeEdge) for external-message delivery (only the bridge delivers AssetsReady and "
        "wakes the event loop)",
        core::EVENT_LOOP_BRIDGE_PLUGIN));
  }
}

}  // namespace vorla_framework::asset
