#pragma once
// Removed-component streams: per component, the entities that lost it
// (despawns included), double-buffered and rotated at the end of each update.
//
// Until the first rotation every stream records, so readers that are
// initialised in the first update (systems initialise on their first run)
// still see removals made by start-up code before them. From then on a
// stream records only once some reader of its component has been
// initialised: structural changes of components nobody reads cost no
// writes, and a reader added later sees the removals made from its
// initialisation on (at most two updates of them, as before).

#include <cstdint>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"

namespace ecs {

struct RemovedStream {
  std::vector<Entity> older;
  std::vector<Entity> newer;
  uint64_t older_start = 0;  // id of older[0]
  bool watched = false;      // some reader exists: removals are recorded
  uint64_t count() const { return older_start + older.size() + newer.size(); }
};

class RemovedStreams {
 public:
  // Marks component `c` as read; its removals are recorded from now on.
  void add_reader(ComponentId c) {
    if (c >= streams_.size()) streams_.resize(c + 1);
    streams_[c].watched = true;
    any_watched_ = true;
    recording_ = true;
  }
  bool watched(ComponentId c) const { return c < streams_.size() && streams_[c].watched; }
  bool any_watched() const { return recording_; }
  [[gnu::always_inline]] void push(ComponentId c, Entity e) {
    if (!recording_) return;
    if (!rotated_) {
      if (c >= streams_.size()) streams_.resize(c + 1);
      streams_[c].newer.push_back(e);
    } else if (c < streams_.size() && streams_[c].watched) {
      streams_[c].newer.push_back(e);
    }
  }
  const RemovedStream* get(ComponentId c) const { return c < streams_.size() ? &streams_[c] : nullptr; }
  void rotate() {
    rotated_ = true;
    recording_ = any_watched_;
    for (auto& s : streams_) {
      if (s.older.empty() && s.newer.empty()) continue;
      s.older_start += s.older.size();
      s.older.swap(s.newer);
      s.newer.clear();
    }
  }

 private:
  std::vector<RemovedStream> streams_;
  bool any_watched_ = false;
  bool rotated_ = false;
  bool recording_ = true;  // any_watched_ || !rotated_, kept for the structural paths' one test
};

}  // namespace ecs
