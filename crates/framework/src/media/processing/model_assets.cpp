/*
 * Keeps model entries in memory and lets the caller decide when each one completes or fails.
 * Requests and results meet in one entry per path, in either order: provide or fail may come
 * before the first get. A single mutex guards the entries, the wanted marks and the call counts.
 */
#include "vorla_framework/media/processing/model_assets.hpp"

namespace vorla_framework::media::processing {

std::shared_ptr<AssetEntry> InMemoryModelAssets::get(std::string_view path, bool wanted) {
  std::lock_guard lock(mutex_);
  ++calls_[std::string(path)];
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    // For an existing entry the mark can be cleared but not set: get(p, false) followed by get(p,
    // true) leaves p unwanted until release.
    if (!wanted) wanted_.erase(std::string(path));
    return it->second;
  }
  auto entry = std::make_shared<AssetEntry>();
  entries_.emplace(std::string(path), entry);
  if (wanted) {
    wanted_.insert(std::string(path));
  } else {
    wanted_.erase(std::string(path));
  }
  return entry;
}

void InMemoryModelAssets::release(std::string_view path) {
  std::lock_guard lock(mutex_);
  // Holders of the old entry keep it alive, but a later provide reaches only a new one. The call
  // count survives.
  if (auto it = entries_.find(path); it != entries_.end()) entries_.erase(it);
  if (auto it = wanted_.find(path); it != wanted_.end()) wanted_.erase(it);
}

void InMemoryModelAssets::provide(std::string_view path, std::vector<std::uint8_t> bytes) {
  std::shared_ptr<AssetEntry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::string(path)];
    if (!slot) slot = std::make_shared<AssetEntry>();
    entry = slot;
  }
  // Completing happens after mutex_ is released, so code it triggers can call this store without
  // deadlock.
  entry->complete(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

void InMemoryModelAssets::fail(std::string_view path) {
  std::shared_ptr<AssetEntry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::string(path)];
    if (!slot) slot = std::make_shared<AssetEntry>();
    entry = slot;
  }
  entry->fail();
}

bool InMemoryModelAssets::holds(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return entries_.find(path) != entries_.end();
}

bool InMemoryModelAssets::is_wanted(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return wanted_.find(path) != wanted_.end();
}

std::size_t InMemoryModelAssets::get_calls(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(path);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace vorla_framework::media::processing
