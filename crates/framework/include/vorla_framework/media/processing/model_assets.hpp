#pragma once
// The model loaders' view of an app's asset store: a per-path entry
// whose state moves from pending to ready (with its bytes) or failed, a `get`
// that creates or finds the entry (and starts the load), and a `release`
// that drops the store's own references so the bytes are freed once no
// loader holds them.
//
// The audio and video stages are handed the store at construction; an app
// keeps its store in the resource `ModelAssetService` and its pipelines take
// it from there, so two apps never share entries. The default is an
// in-memory store whose entries stay pending until someone completes or
// fails them; tests use it directly.
// Thread: every operation is thread-safe; entries are read under their lock.

#include <cstdint>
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
  AssetLoadState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  // A new shared handle to the bytes when ready, else null.
  ModelBytes bytes() const {
    std::lock_guard lock(mutex_);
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
  mutable std::mutex mutex_;
  AssetLoadState state_ = AssetLoadState::Pending;
  ModelBytes bytes_;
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
