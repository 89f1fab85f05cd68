#pragma once
// The asset server: loads assets from files through registered loaders.
//
// The default source reads a path relative to the asset root (the
// `AssetPlugin::file_path`) as bytes on the I/O task pool, then runs the
// loader registered for the target type and the file extension, still off
// the main thread. The exclusive system `handle_internal_asset_events`
// (First, `wake_excluded`) moves finished loads into `Assets<T>`: the store
// sends `Added`, then the server sends `LoadedWithDependencies`. Failed
// loads are logged, leave the store untouched and show as
// `LoadState::Failed` with their error.
//
// `server.load(assets, path)` takes the target store (a system holds
// `Res<AssetServer>` and `ResMut<Assets<T>>`) because the handle's id is
// reserved in it at once.
//
// Paths are untrusted: an empty path, an absolute path, a drive or root
// name (any ':'), a backslash, a NUL byte or a ".." component is refused
// (`AssetLoadError::Kind::InvalidPath`), as is a path that resolves
// (through symbolic links) outside the root. Files larger than
// `max_file_bytes` are refused before any allocation.
//
// Loading the same path for the same type while a strong handle to it is
// alive returns that handle. Loaders run on worker threads and must be
// thread-safe. All methods may be called from the world's thread through
// `Res<AssetServer>`; completion is thread-safe, and the optional waker is
// called (from a worker) after each completed load so an on-demand event
// loop can run an update.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/asset.hpp"

namespace ecs::std_plugins {

struct AssetLoadError {
  enum class Kind : uint8_t { InvalidPath, NoLoader, Io, TooLarge, Loader };
  Kind kind = Kind::Io;
  std::string message;
};

enum class LoadState : uint8_t { NotLoaded, Loading, Loaded, Failed };

template <class T>
using AssetLoader = std::function<base::Result<T, std::string>(std::span<const std::byte> bytes, const std::string& path)>;

class AssetServer {
 public:
  struct Settings {
    std::filesystem::path root = "assets";
    uint64_t max_file_bytes = 256ull << 20;
  };
  explicit AssetServer(Settings s);
  AssetServer(const AssetServer&) = default;

  // Registers the loader of T for these extensions (lower case, no dot).
  template <class T>
  void register_loader(std::vector<std::string> extensions, AssetLoader<T> loader) {
    auto shared = std::make_shared<AssetLoader<T>>(std::move(loader));
    std::lock_guard lock(shared_->mutex);
    for (auto& ext : extensions) shared_->loaders[{TypeId::of<T>(), std::move(ext)}] = shared;
  }

  // Starts loading `path` into `assets`; returns the handle at once.
  template <class T>
  Handle<T> load(Assets<T>& assets, std::string_view path) const;

  LoadState load_state(UntypedAssetId id) const;
  // The error of a failed load.
  std::optional<AssetLoadError> load_error(UntypedAssetId id) const;
  // Called from a worker after each completed load (success or failure).
  void set_waker(std::function<void()> waker) const;

  // Checks an untrusted relative path and joins it to the root.
  static base::Result<std::filesystem::path, AssetLoadError> resolve(const std::filesystem::path& root,
                                                                    std::string_view relative);
  // Reads a whole file, refusing more than `max_bytes`.
  static base::Result<std::vector<std::byte>, AssetLoadError> read_file(const std::filesystem::path& p,
                                                                       uint64_t max_bytes);

  // Applies finished loads to the world (engine use).
  void apply_completed(World& w) const;
  bool has_completed() const;

 private:
  using Completion = std::function<void(World&)>;
  struct Shared {
    Settings settings;
    mutable std::mutex mutex;
    std::map<std::pair<TypeId, std::string>, std::shared_ptr<void>> loaders;
    std::map<UntypedAssetId, LoadState> states;
    std::map<UntypedAssetId, AssetLoadError> errors;
    struct PathEntry {
      std::weak_ptr<detail::StrongHandle> handle;
      UntypedAssetId id;
    };
    std::map<std::pair<TypeId, std::string>, PathEntry> by_path;
    size_t loads_since_sweep = 0;
    std::vector<Completion> completed;
    std::function<void()> waker;
  };
  static std::string extension_of(std::string_view path);
  // Forgets paths whose handles are all gone, with their states and errors,
  // so a long session does not keep one entry per asset ever loaded.
  // Called with the mutex held; runs every 64 loads.
  static void sweep_unused_paths(Shared& s);
  // Runs `job` on the I/O pool; the seam where reads leave the main thread.
  static void spawn_io(std::function<void()> job);
  static void finish(const std::shared_ptr<Shared>& shared, UntypedAssetId id, Completion c);
  static Completion failure(const std::shared_ptr<Shared>& shared, UntypedAssetId id, AssetLoadError e);

  std::shared_ptr<Shared> shared_;
};

template <class T>
Handle<T> AssetServer::load(Assets<T>& assets, std::string_view path) const {
  const std::pair<TypeId, std::string> key{TypeId::of<T>(), std::string(path)};
  std::shared_ptr<AssetLoader<T>> loader;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->by_path.find(key); it != shared_->by_path.end()) {
      if (auto alive = it->second.handle.lock()) return Handle<T>::strong(std::move(alive));
    }
    sweep_unused_paths(*shared_);
    if (auto it = shared_->loaders.find({TypeId::of<T>(), extension_of(path)}); it != shared_->loaders.end()) {
      loader = std::static_pointer_cast<AssetLoader<T>>(it->second);
    }
  }
  Handle<T> handle = assets.reserve_handle(std::string(path));
  const UntypedAssetId id = handle.id().untyped();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->states[id] = LoadState::Loading;
    shared_->by_path[key] = Shared::PathEntry{handle.strong_ref(), id};
  }
  auto resolved = resolve(shared_->settings.root, path);
  if (!resolved) {
    finish(shared_, id, failure(shared_, id, std::move(resolved).error()));
    return handle;
  }
  if (!loader) {
    finish(shared_, id,
           failure(shared_, id,
                   AssetLoadError{AssetLoadError::Kind::NoLoader, "no loader for extension \"" + extension_of(path) +
                                                                      "\" of " + std::string(type_name<T>())}));
    return handle;
  }
  spawn_io([id, file = std::move(*resolved), loader, path = std::string(path), shared = shared_]() {
    auto bytes = read_file(file, shared->settings.max_file_bytes);
    if (!bytes) return finish(shared, id, failure(shared, id, std::move(bytes).error()));
    auto value = (*loader)(std::span<const std::byte>(*bytes), path);
    if (!value) {
      return finish(shared, id, failure(shared, id, {AssetLoadError::Kind::Loader, std::move(value).error()}));
    }
    auto boxed = std::make_shared<T>(std::move(*value));
    finish(shared, id, [id, boxed, shared](World& w) {
      // The handle may be gone already: then the slot was freed and the
      // value is dropped.
      Assets<T>* store = w.get_resource<Assets<T>>();
      const bool stored = store && w.resource_mut<Assets<T>>()->insert(AssetId<T>(id), std::move(*boxed));
      if (stored) store->queue_event({AssetEvent<T>::Kind::LoadedWithDependencies, AssetId<T>(id)});
      std::lock_guard lock(shared->mutex);
      if (stored) shared->states[id] = LoadState::Loaded;
      else shared->states.erase(id);
    });
  });
  return handle;
}

}  // namespace ecs::std_plugins

namespace ecs::std_plugins {

// Moves finished loads into their stores (First, exclusive, wake_excluded).
void handle_internal_asset_events(World& w);

struct AssetPlugin : Plugin {
  // The root of the default source.
  std::string file_path = "assets";
  uint64_t max_file_bytes = 256ull << 20;
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
