/*
 * Keeps downloaded bytes in memory within a byte and an entry limit, and joins concurrent requests
 * for one key into a single fetch. A request is answered from the cache, queued behind a running
 * fetch, or made the one that starts it. The result returns through complete, which updates the
 * cache and then answers those waiting. Copies of a cache made from one another share one locked
 * state.
 */
#include "vorla_framework/asset/download.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ecs/task_pool.hpp"

namespace vorla_framework::asset::download {

struct DownloadCache::State {
  struct Entry {
    std::string key;
    SharedBytes bytes;
  };
  std::mutex mu;
  std::deque<Entry> cached;  // oldest first
  // A key is present exactly while its fetch is owed; the vector also holds the completion of the
  // caller that started it.
  std::unordered_map<std::string, std::vector<Completion>> in_flight;
  // Sum of the sizes of the cached entries; lookup only reorders them, so it leaves this alone.
  uint64_t total_bytes = 0;
  uint64_t max_bytes = DEFAULT_MAX_BYTES;
  uint64_t max_entries = DEFAULT_MAX_ENTRIES;

  // Linear scan from the oldest; a hit moves to the newest end. Lock held.
  std::optional<SharedBytes> lookup(std::string_view key) {
    for (auto it = cached.begin(); it != cached.end(); ++it) {
      if (it->key == key) {
        Entry e = std::move(*it);
        cached.erase(it);
        cached.push_back(std::move(e));
        return cached.back().bytes;
      }
    }
    return std::nullopt;
  }
};

DownloadCache::DownloadCache() : state_(std::make_shared<State>()) {}

DownloadCache DownloadCache::create(uint64_t max_bytes, uint64_t max_entries) {
  auto s = std::make_shared<State>();
  s->max_bytes = max_bytes;
  s->max_entries = max_entries;
  return DownloadCache(std::move(s));
}

std::optional<SharedBytes> DownloadCache::get(std::string_view key) const {
  std::lock_guard lock(state_->mu);
  return state_->lookup(key);
}

// True means the caller now has to fetch the key and call complete; until then later calls for
// that key only queue. On a hit, done runs on this thread before the return, with the lock
// released.
bool DownloadCache::fetch(std::string_view key, Completion done) const {
  std::unique_lock lock(state_->mu);
  if (auto hit = state_->lookup(key)) {
    lock.unlock();
    done(Outcome(std::move(*hit)));
    return false;
  }
  auto it = state_->in_flight.find(std::string(key));
  if (it != state_->in_flight.end()) {
    it->second.push_back(std::move(done));
    return false;
  }
  std::vector<Completion> waiting;
  waiting.push_back(std::move(done));
  state_->in_flight.emplace(std::string(key), std::move(waiting));
  return true;
}

void DownloadCache::request(std::string_view key, FetchOperation op, Completion done) const {
  if (!fetch(key, std::move(done))) return;
  // The copy keeps the shared state alive until the task has finished.
  DownloadCache self = *this;
  ecs::IoTaskPool::get().execute([self, key = std::string(key), op = std::move(op)] {
    Outcome outcome = base::Err{std::string("download failed")};
    try {
      outcome = op(key);
    } catch (const std::exception& e) {
      // A fetch that throws must still release the key and its waiters.
      outcome = base::Err{std::string("download failed: ") + e.what()};
    }
    self.complete(key, outcome);
  });
}

void DownloadCache::complete(std::string_view key, const Outcome& outcome) const {
  std::vector<Completion> waiting;
  {
    std::lock_guard lock(state_->mu);
    State& s = *state_;
    if (outcome) {
      // A new result replaces the old entry even if it turns out too large to cache; a failed one
      // leaves the old entry in place.
      for (auto it = s.cached.begin(); it != s.cached.end(); ++it) {
        if (it->key == key) {
          s.total_bytes -= it->bytes->size();
          s.cached.erase(it);
          break;
        }
      }
      const SharedBytes& bytes = *outcome;
      const uint64_t size = bytes ? bytes->size() : 0;
      if (s.max_entries != 0 && size <= s.max_bytes && bytes) {
        s.total_bytes += size;
        s.cached.push_back({std::string(key), bytes});
        // Evicts from the oldest end. With a limit of 100 bytes, entries of 60 and 30 plus a new
        // 50 make 140, so the 60 goes and 80 remain. The new entry fits by itself, so it is never
        // evicted here.
        while (s.total_bytes > s.max_bytes || s.cached.size() > s.max_entries) {
          s.total_bytes -= s.cached.front().bytes->size();
          s.cached.pop_front();
        }
      }
    }
    auto it = s.in_flight.find(std::string(key));
    if (it != s.in_flight.end()) {
      waiting = std::move(it->second);
      s.in_flight.erase(it);
    }
  }
  // Runs without the lock, since a completion may call back into the cache and the mutex is not
  // recursive.
  for (Completion& c : waiting) c(outcome);
}

uint64_t DownloadCache::total_bytes() const {
  std::lock_guard lock(state_->mu);
  return state_->total_bytes;
}
uint64_t DownloadCache::entry_count() const {
  std::lock_guard lock(state_->mu);
  return state_->cached.size();
}
uint64_t DownloadCache::max_bytes() const { return state_->max_bytes; }
uint64_t DownloadCache::max_entries() const { return state_->max_entries; }

}  // namespace vorla_framework::asset::download
