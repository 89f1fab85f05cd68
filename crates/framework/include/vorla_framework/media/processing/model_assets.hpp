#pragma once
// The model loaders' view of an app's asset store: a per-path entry
// whose state moves from pending to ready (with its bytes) or failed, a `get`
// that creates or finds the entry (and starts the load), and a `release`
// that drops the store's own references so the bytes are freed once no
// loader holds them.
//
// The audio and video stages are handed the store at construction; an app
// keeps its store in the resource `ModelAssetService` and its pipelines take
// it from there, so two apps never share entries. `ModelAssetsPlugin`
// (model_asset_plugin.hpp) backs it with the app's `AssetStore`: the
// shipped files of the program's asset directory, each checked against the
// SHA-256 the build recorded. Without the plugin it is an in-memory store
// whose entries stay pending until someone completes or fails them, which
// tests use directly.
// Thread: every operation is thread-safe; entries are read under their lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorla_framework::media::processing {

using ModelBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

enum class AssetLoadState : std::uint8_t { Pending, Ready, Failed };

class AssetEntry {
 public:
  // Reports the state of a load kept elsewhere, filling the bytes when
  // ready; asked while the entry is pending, until it answers ready or failed.
  using Poll = std::function<AssetLoadState(ModelBytes& bytes)>;

  AssetEntry() = default;
  explicit AssetEntry(Poll poll) : poll_(std::move(poll)) {}

  AssetLoadState state() const {
    std::lock_guard lock(mutex_);
    settle_locked();
    return state_;
  }
  // A new shared handle to the bytes when ready, else null.
  ModelBytes bytes() const {
    std::lock_guard lock(mutex_);
    settle_locked();
    return state_ == AssetLoadState::Ready ? bytes_ : nullptr;
  }
  // Written by the store's loader.
  void complete(ModelBytes bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = std::move(bytes);
    state_ = AssetLoadState::Ready;
  }
  void fail() {
    std::lock_guard lock(mutex_);
    bytes_.reset();
    state_ = AssetLoadState::Failed;
  }

 private:
  void settle_locked() const {
    if (state_ != AssetLoadState::Pending || !poll_) return;
    ModelBytes bytes;
    const AssetLoadState now = poll_(bytes);
    if (now == AssetLoadState::Pending) return;
    state_ = now;
    bytes_ = now == AssetLoadState::Ready ? std::move(bytes) : nullptr;
    poll_ = nullptr;
  }

  mutable std::mutex mutex_;
  mutable AssetLoadState state_ = AssetLoadState::Pending;
  mutable ModelBytes bytes_;
  mutable Poll poll_;
};

class ModelAssetStore {
 public:
  virtual ~ModelAssetStore() = default;
  // The entry of `path`, created (pending, load queued) when new. `wanted`
  // adds the path to the wanted set when it had no entry, or removes it.
  virtual std::shared_ptr<AssetEntry> get(std::string_view path, bool wanted) = 0;
  // Drops the store's entry and references for `path`; a later `get` loads afresh.
  virtual void release(std::string_view path) = 0;
};

// An in-memory store: `get` creates pending entries; the test or loader
// completes them with `provide` / `fail`.
class InMemoryModelAssets final : public ModelAssetStore {
 public:
  std::shared_ptr<AssetEntry> get(std::string_view path, bool wanted) override;
  void release(std::string_view path) override;

  // Completes (creating if needed) the entry of `path`.
  void provide(std::string_view path, std::vector<std::uint8_t> bytes);
  void fail(std::string_view path);
  bool holds(std::string_view path) const;
  bool is_wanted(std::string_view path) const;
  std::size_t get_calls(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AssetEntry>, std::less<>> entries_;
  std::set<std::string, std::less<>> wanted_;
  std::map<std::string, std::size_t, std::less<>> calls_;
};

// One app's store (a resource).
struct ModelAssetService {
  std::shared_ptr<ModelAssetStore> store = std::make_shared<InMemoryModelAssets>();
};

}  // namespace vorla_framework::media::processing
