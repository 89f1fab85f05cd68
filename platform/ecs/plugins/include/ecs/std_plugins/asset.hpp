#pragma once
// Assets: ids, handles, typed stores and their change messages.
//
// `AssetId<T>` is either an index (u32 index + u32 generation) or a 128-bit
// UUID. Ids order as: none (std::nullopt) first, then index ids by index and
// then generation, then UUID ids by their 16 bytes read big-endian.
//
// `Handle<T>` is strong (reference counted: the store keeps the asset while
// one exists) or a UUID handle (a plain reference to a UUID id). When the
// last strong handle of an id is dropped (on any thread), the store's
// tracking system, in PostUpdate, sends `Unused` and then removes the
// asset (`Removed`).
//
// `Assets<T>` (a resource): `add`, `insert(id)`, `get`, `get_mut` (queues
// `Modified`), `remove`. An index id finds an asset only in a live slot of
// the same generation. Iteration: index slots in index order, then the UUID
// table in id order. Events are queued by the store and written as
// `AssetEvent<T>` messages in PostUpdate, `AssetEventSystems`.
//
// Thread safety: handles may be copied and dropped on any thread; the
// store itself belongs to the world's thread.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/app/app.hpp"

namespace ecs::std_plugins {

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  // Lexicographic byte order is the big-endian numeric order.
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
  static constexpr Uuid from_u128(uint64_t high, uint64_t low) {
    Uuid u;
    for (int i = 0; i < 8; ++i) {
      u.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(high >> (56 - 8 * i));
      u.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    return u;
  }
};

struct AssetIndex {
  uint32_t index = 0;
  uint32_t generation = 0;
  friend constexpr bool operator==(AssetIndex, AssetIndex) = default;
  friend constexpr auto operator<=>(const AssetIndex& a, const AssetIndex& b) {
    if (auto c = a.index <=> b.index; c != 0) return c;
    return a.generation <=> b.generation;
  }
};

// The id of an asset of any type.
class UntypedAssetId {
 public:
  constexpr UntypedAssetId() = default;
  constexpr UntypedAssetId(AssetIndex i) : is_uuid_(false), index_(i) {}  // NOLINT(implicit)
  constexpr UntypedAssetId(Uuid u) : is_uuid_(true), uuid_(u) {}          // NOLINT(implicit)
  constexpr bool is_uuid() const { return is_uuid_; }
  constexpr bool is_index() const { return !is_uuid_; }
  constexpr AssetIndex index() const { return index_; }
  constexpr const Uuid& uuid() const { return uuid_; }
  friend constexpr bool operator==(const UntypedAssetId& a, const UntypedAssetId& b) {
    return a.is_uuid_ == b.is_uuid_ && (a.is_uuid_ ? a.uuid_ == b.uuid_ : a.index_ == b.index_);
  }
  // Index ids before UUID ids.
  friend constexpr std::strong_ordering operator<=>(const UntypedAssetId& a, const UntypedAssetId& b) {
    if (a.is_uuid_ != b.is_uuid_) return a.is_uuid_ ? std::strong_ordering::greater : std::strong_ordering::less;
    return a.is_uuid_ ? a.uuid_ <=> b.uuid_ : a.index_ <=> b.index_;
  }

 private:
  bool is_uuid_ = false;
  AssetIndex index_{};
  Uuid uuid_{};
};

// The id of an asset of type T. std::optional<AssetId<T>> orders none first.
template <class T>
class AssetId {
 public:
  constexpr AssetId() = default;
  constexpr explicit AssetId(UntypedAssetId id) : id_(id) {}
  constexpr AssetId(AssetIndex i) : id_(i) {}  // NOLINT(implicit)
  constexpr AssetId(Uuid u) : id_(u) {}        // NOLINT(implicit)
  constexpr const UntypedAssetId& untyped() const { return id_; }
  constexpr bool is_uuid() const { return id_.is_uuid(); }
  friend constexpr bool operator==(const AssetId&, const AssetId&) = default;
  friend constexpr auto operator<=>(const AssetId&, const AssetId&) = default;

 private:
  UntypedAssetId id_;
};

namespace detail {
// Ids whose last strong handle was dropped, collected from any thread.
struct DropQueue {
  std::mutex mutex;
  std::vector<AssetIndex> dropped;
};

struct StrongHandle {
  UntypedAssetId id;
  std::shared_ptr<DropQueue> drops;
  std::string path;  // empty unless loaded by the asset server
  StrongHandle(UntypedAssetId i, std::shared_ptr<DropQueue> d, std::string p = {})
      : id(i), drops(std::move(d)), path(std::move(p)) {}
  StrongHandle(const StrongHandle&) = delete;
  ~StrongHandle() {
    if (drops && id.is_index()) {
      std::lock_guard lock(drops->mutex);
      drops->dropped.push_back(id.index());
    }
  }
};
}  // namespace detail

template <class T>
class Handle {
 public:
  Handle() = default;
  // A UUID handle: a plain reference, keeps nothing alive.
  static Handle uuid(Uuid u) {
    Handle h;
    h.id_ = AssetId<T>(u);
    return h;
  }
  // A weak handle to any id: names the asset, keeps nothing alive.
  static Handle weak(AssetId<T> id) {
    Handle h;
    h.id_ = id;
    return h;
  }
  static Handle strong(std::shared_ptr<detail::StrongHandle> s) {
    Handle h;
    h.id_ = AssetId<T>(s->id);
    h.strong_ = std::move(s);
    return h;
  }
  AssetId<T> id() const { return id_; }
  bool is_strong() const { return strong_ != nullptr; }
  // The shared strong reference (null for a UUID handle).
  const std::shared_ptr<detail::StrongHandle>& strong_ref() const { return strong_; }
  const std::string* path() const { return strong_ && !strong_->path.empty() ? &strong_->path : nullptr; }
  friend bool operator==(const Handle& a, const Handle& b) { return a.id_ == b.id_; }

 private:
  AssetId<T> id_;
  std::shared_ptr<detail::StrongHandle> strong_;
};

template <class T>
struct AssetEvent {
  enum class Kind : uint8_t { Added, Modified, Removed, Unused, LoadedWithDependencies };
  Kind kind;
  AssetId<T> id;
  friend bool operator==(const AssetEvent&, const AssetEvent&) = default;
};

ECS_LABEL_ENUM(AssetEventSystems, TrackAssets, WriteEvents)

template <class T>
class Assets {
 public:
  Assets() = default;
  // A store moves but is not copied: its handles report drops to it alone.
  Assets(Assets&&) noexcept = default;
  Assets& operator=(Assets&&) noexcept = default;
  Assets(const Assets&) = delete;
  Assets& operator=(const Assets&) = delete;

  // Adds a value under a fresh index id; returns its strong handle.
  Handle<T> add(T value) {
    const AssetIndex idx = allocate();
    slots_[idx.index].value.emplace(std::move(value));
    ++len_;
    events_.push_back({AssetEvent<T>::Kind::Added, AssetId<T>(idx)});
    return Handle<T>::strong(std::make_shared<detail::StrongHandle>(UntypedAssetId(idx), drops_));
  }
  // Reserves an index id now (the value comes later through `insert`).
  Handle<T> reserve_handle(std::string path = {}) {
    const AssetIndex idx = allocate();
    return Handle<T>::strong(std::make_shared<detail::StrongHandle>(UntypedAssetId(idx), drops_, std::move(path)));
  }
  // Inserts or replaces. An index id must name a live slot (allocated and
  // not removed); returns false otherwise.
  bool insert(AssetId<T> id, T value) {
    const UntypedAssetId& u = id.untyped();
    if (u.is_uuid()) {
      auto [it, fresh] = uuid_.insert_or_assign(u.uuid(), std::move(value));
      (void)it;
      if (fresh) ++len_;
      events_.push_back({fresh ? AssetEvent<T>::Kind::Added : AssetEvent<T>::Kind::Modified, id});
      return true;
    }
    Slot* s = slot(u.index());
    if (!s) return false;
    const bool fresh = !s->value.has_value();
    s->value.emplace(std::move(value));
    if (fresh) ++len_;
    events_.push_back({fresh ? AssetEvent<T>::Kind::Added : AssetEvent<T>::Kind::Modified, id});
    return true;
  }
  const T* get(AssetId<T> id) const {
    const UntypedAssetId& u = id.untyped();
    if (u.is_uuid()) {
      auto it = uuid_.find(u.uuid());
      return it == uuid_.end() ? nullptr : &it->second;
    }
    const Slot* s = const_cast<Assets*>(this)->slot(u.index());
    return s && s->value ? &*s->value : nullptr;
  }
  // Mutable access; queues `Modified` when the asset exists.
  T* get_mut(AssetId<T> id) {
    T* v = const_cast<T*>(get(id));
    if (v) events_.push_back({AssetEvent<T>::Kind::Modified, id});
    return v;
  }
  bool contains(AssetId<T> id) const { return get(id) != nullptr; }
  // Removes the value; queues `Removed`. The id's slot is freed (and its
  // generation advanced) once no strong handle refers to it.
  std::optional<T> remove(AssetId<T> id) {
    const UntypedAssetId& u = id.untyped();
    std::optional<T> out;
    if (u.is_uuid()) {
      auto it = uuid_.find(u.uuid());
      if (it == uuid_.end()) return out;
      out.emplace(std::move(it->second));
      uuid_.erase(it);
    } else {
      Slot* s = slot(u.index());
      if (!s || !s->value) return out;
      out.emplace(std::move(*s->value));
      s->value.reset();
    }
    --len_;
    events_.push_back({AssetEvent<T>::Kind::Removed, id});
    return out;
  }
  size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }

  // Index slots in index order, then the UUID table.
  template <class F>
  void for_each(F&& f) const {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].value) f(AssetId<T>(AssetIndex{i, slots_[i].generation}), *slots_[i].value);
    }
    for (const auto& [u, v] : uuid_) f(AssetId<T>(u), v);
  }

  // Engine use: handles the drops queued since the last call (Unused, then
  // removal), and hands out the queued events.
  // Returns whether anything was dropped.
  bool track_dropped() {
    std::vector<AssetIndex> dropped;
    {
      std::lock_guard lock(drops_->mutex);
      if (drops_->dropped.empty()) return false;
      dropped.swap(drops_->dropped);
    }
    for (AssetIndex idx : dropped) {
      Slot* s = slot(idx);
      if (!s) continue;
      if (s->value) {
        events_.push_back({AssetEvent<T>::Kind::Unused, AssetId<T>(idx)});
        remove(AssetId<T>(idx));
      }
      // The slot is reusable: a stale id never finds the next asset.
      s->generation += 1;
      s->allocated = false;
      free_.push_back(idx.index);
    }
    return true;
  }
  std::vector<AssetEvent<T>> take_events() { return std::exchange(events_, {}); }
  bool has_pending_events() const { return !events_.empty(); }
  void queue_event(AssetEvent<T> e) { events_.push_back(e); }

 private:
  struct Slot {
    std::optional<T> value;
    uint32_t generation = 0;
    bool allocated = false;
  };
  AssetIndex allocate() {
    uint32_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      i = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    slots_[i].allocated = true;
    return AssetIndex{i, slots_[i].generation};
  }
  Slot* slot(AssetIndex idx) {
    if (idx.index >= slots_.size()) return nullptr;
    Slot& s = slots_[idx.index];
    return s.allocated && s.generation == idx.generation ? &s : nullptr;
  }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::map<Uuid, T> uuid_;
  size_t len_ = 0;
  std::vector<AssetEvent<T>> events_;
  std::shared_ptr<detail::DropQueue> drops_ = std::make_shared<detail::DropQueue>();
};

// Drops, then writes the queued events of `Assets<T>` (PostUpdate).
template <class T>
void track_assets(ResMut<Assets<T>> assets) {
  // Idle updates leave the store unchanged for its readers.
  if (assets.bypass_change_detection().track_dropped()) assets.set_changed();
}
template <class T>
void write_asset_events(ResMut<Assets<T>> assets, MessageWriter<AssetEvent<T>> out) {
  if (!assets.get().has_pending_events()) return;
  for (const AssetEvent<T>& e : assets.bypass_change_detection().take_events()) out.write(e);
}

// Registers `Assets<T>`, its messages and its systems (idempotent).
template <class T>
void init_asset(App& app) {
  if (app.world().contains_resource<Assets<T>>()) return;
  app.init_resource<Assets<T>>().template add_message<AssetEvent<T>>();
  app.add_systems(PostUpdate, chain(system<&track_assets<T>>().in_set(AssetEventSystems::TrackAssets),
                                    system<&write_asset_events<T>>().in_set(AssetEventSystems::WriteEvents)));
}

}  // namespace ecs::std_plugins
