/*
 * Loads asset bytes in the background and announces finished loads to the ECS. request() hands out
 * an entry that stays Loading while a pool task passes the read to the store's single loader
 * thread, waits up to the timeout, checks a registered SHA-256 and settles the entry in
 * complete_load(). Requests made before arm() are kept and started by it, because it brings the
 * engine source. Settled entries gather in a list under the store's mutex; an AssetsReady notice
 * without content then makes drain_loaded_assets empty that list, write AssetLoaded messages and,
 * in strict mode, treat a required failure as fatal.
 */
#include "vorla_framework/asset/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "ecs/app/app.hpp"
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
  // A failure names each source tried: with no engine source and two roots, the joined message has
  // three parts.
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
  // Roots are tried in the order they were added, so an earlier root hides the same path in a
  // later one, and the engine source hides it in all of them.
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
      // Set under the mutex so that the thread cannot miss it between testing its wait condition
      // and going to sleep.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // The thread has ended by now, so the queue is read without the lock.
    for (Request& r : queue_) r.answer.set_value(base::Err{fmt::format("{}: the asset store was dropped", *r.path)});
  }

  std::future<Outcome> submit(SharedText path, std::vector<std::filesystem::path> roots,
                              std::shared_ptr<EngineAssetSource> engine_source) {
    Request r{std::move(path), std::move(roots), std::move(engine_source), {}};
    // Taken before `r` moves into the queue, because the moved-from promise no longer has a state
    // to give a future for.
    std::future<Outcome> answer = r.answer.get_future();
    std::lock_guard lock(mu_);
    // Tested and started under the mutex, so two first callers cannot both start a thread. A
    // failed start answers this request alone and leaves `thread_` unset, so the next submit tries
    // again.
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
        // The lock covers just the hand-over. The read itself runs without it, so a slow source
        // does not block submit().
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Tested before the queue is touched: requests still waiting are left for the destructor
        // to answer.
        if (stopping_) return;
        r = std::move(queue_.front());
        queue_.pop_front();
      }
      SourceReadState read;
      try {
        // If the load throws, the promise has not been set yet, so the handlers below can still
        // answer it. Without them the exception would leave the thread function and end the
        // process.
        r.answer.set_value(load_from_sources(*r.path, r.roots, r.engine_source, read));
      } catch (const std::exception& e) {
        r.answer.set_value(base::Err{fmt::format("{}: load failed: {}", *r.path, e.what())});
      } catch (...) {
        r.answer.set_value(base::Err{fmt::format("{}: load failed: unknown exception", *r.path)});
      }
    }
  }

  // Guards `queue_`, `stopping_` and the start of `thread_`.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  base::NamedThread thread_;  // last: joined before the queue goes
};

}  // namespace

// Returns a copy made under the lock, so status, bytes and error belong to the same moment even
// while a load is finishing.
AssetState AssetEntry::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

// What a store works on. `mu` guards the fields except `loader`, which has its own mutex; the
// state inside an entry is guarded by that entry's mutex. The store's and an entry's mutex are
// taken one after the other, not nested, and new code should keep it so to avoid a lock-order
// deadlock.
struct AssetStore::State {
  std::mutex mu;
  std::optional<ecs::ExternalMessageWriter<AssetsReady>> notice_writer;
  std::vector<std::filesystem::path> roots;
  // Paths requested before arm(), in request order.
  std::vector<SharedText> deferred_paths;
  // Finished loads in completion order, each with the entry it finished: a
  // path released and requested again names a new entry, which is announced
  // only when its own load finishes.
  std::vector<std::pair<SharedText, std::shared_ptr<AssetEntry>>> finished;
  // Keyed by path text. The shared copy of the path beside the entry is the one given to later
  // handles for that path.
  std::unordered_map<std::string, std::pair<SharedText, std::shared_ptr<AssetEntry>>> entries;
  // Paths that nobody has asked for as required. It sets the log level of a failure and spares it
  // from strict mode.
  std::unordered_set<std::string> optional_paths;
  std::unordered_set<std::string> pending_paths;
  std::shared_ptr<EngineAssetSource> engine_source;
  // Set by arm() and not cleared again; from then on request() starts loads itself.
  bool armed = false;
  bool strict = false;
  std::chrono::milliseconds read_timeout = DEFAULT_READ_TIMEOUT;
  std::unordered_map<std::string, std::string> expected_sha256;
  // Last member: its thread is joined before the rest of the state goes.
  Loader loader;
};

AssetStore AssetStore::create() { return AssetStore(std::make_shared<State>()); }

// Gives back the known entry for a path, whatever its status, so a failed load is not retried
// until the path is released. An unknown path gets a new entry, whose load starts now or waits for
// arm().
AssetHandle AssetStore::request(std::string_view path_view, bool optional) const {
  auto path = std::make_shared<const std::string>(path_view);
  std::unique_lock lock(state_->mu);
  State& s = *state_;
  // Read before the erase below can remove the mark.
  const bool was_optional = s.optional_paths.contains(*path);
  auto it = s.entries.find(*path);
  // Required wins in either order: a path asked for first as required and then as optional stays
  // required, and one asked for first as optional becomes required.
  if (!optional) {
    s.optional_paths.erase(*path);
  } else if (it == s.entries.end()) {
    s.optional_paths.insert(*path);
  }
  if (it != s.entries.end()) {
    AssetHandle handle(it->second.first, it->second.second);
    if (!was_optional || optional) return handle;
    const SharedText stored_path = it->second.first;
    const std::shared_ptr<AssetEntry> stored_entry = it->second.second;
    // A path so far optional is now required: announce its failure again.
    lock.unlock();
    // A load still running needs nothing here: complete_load() will list it, and take_finished()
    // looks up the optional mark, by then gone, when it collects the entry.
    if (handle.status() == AssetStatus::Failed) {
      std::optional<ecs::ExternalMessageWriter<AssetsReady>> writer;
      {
        std::lock_guard again(state_->mu);
        s.finished.emplace_back(stored_path, stored_entry);
        // Copied under the lock and used after it, so the notice is not written while the store is
        // locked.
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
    // The load works on copies taken now; roots, source or timeout changed later do not reach it.
    auto roots = s.roots;
    auto source = s.engine_source;
    const auto timeout = s.read_timeout;
    // Unlocked first because the load's task takes this mutex again.
    lock.unlock();
    start_load(path, entry, std::move(roots), std::move(source), timeout);
  } else {
    s.deferred_paths.push_back(path);
  }
  return AssetHandle(path, entry);
}

// Forgets the path, so the next request loads it afresh. A load under way is not stopped:
// complete_load() sees that the entry is no longer listed and drops the result, so handles from
// before the release stay Loading. An expected digest for the path is kept.
void AssetStore::release(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  const std::string key(path);
  state_->entries.erase(key);
  state_->pending_paths.erase(key);
  state_->optional_paths.erase(key);
  std::erase_if(state_->finished, [&](const auto& f) { return *f.first == key; });
}

void AssetStore::set_strict(bool strict) const {
  std::lock_guard lock(state_->mu);
  state_->strict = strict;
}

bool AssetStore::strict() const {
  std::lock_guard lock(state_->mu);
  return state_->strict;
}

// Counts for loads started afterwards, which includes requests still waiting for arm().
void AssetStore::add_root(std::filesystem::path root) const {
  std::lock_guard lock(state_->mu);
  state_->roots.push_back(std::move(root));
}

void AssetStore::set_read_timeout(std::chrono::milliseconds timeout) const {
  std::lock_guard lock(state_->mu);
  state_->read_timeout = timeout;
}

// The digest is compared as text with the output of sha256_hex(), so it must be 64 lower-case hex
// digits. It is looked up after the read, so it may be set while the load runs, but an entry
// already finished is not checked again.
void AssetStore::expect_sha256(std::string path, std::string sha256_hex) const {
  std::lock_guard lock(state_->mu);
  state_->expected_sha256[std::move(path)] = std::move(sha256_hex);
}

namespace {

// SHA-256 (FIPS 180-4), one pass over a buffer held whole in memory.
class Sha256 {
 public:
  // Call once per object: the result builds up in `h_`, which is not reset.
  std::array<uint8_t, 32> digest(std::span<const uint8_t> bytes) {
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    size_t at = 0;
    for (; at + 64 <= bytes.size(); at += 64) block(bytes.data() + at);
    // Room for the last partial block plus padding, which may spill into a second block.
    uint8_t tail[128] = {};
    const size_t rest = bytes.size() - at;
    std::copy_n(bytes.data() + at, rest, tail);
    // Padding is one 0x80 byte, zeros, then the message length in bits as eight big-endian bytes
    // at the very end.
    tail[rest] = 0x80;
    // The padding needs at least 9 bytes: a rest of 55 gives 64 and fits one block, a rest of 56
    // gives 65 and takes two.
    const size_t tail_len = rest + 9 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    block(tail);
    if (tail_len == 128) block(tail + 64);
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i) {
      // Words are written high byte first: 0x6a09e667 becomes 6a 09 e6 67.
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    }
    return out;
  }

 private:
  // `n` must lie between 1 and 31, as a shift by 32 is undefined. The callers use 2 to 25.
  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Mixes one 64-byte block into `h_`; `p` must have 64 readable bytes. Sums wrap modulo 2^32, as
  // the algorithm requires.
  void block(const uint8_t* p) {
    static constexpr uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    // The first 16 words are the block itself, read big-endian whatever the byte order of the
    // machine.
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) |
             uint32_t{p[4 * i + 3]};
    }
    // The other 48 words each derive from four earlier ones, so they must be filled in rising
    // order.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from `h` down to `a`, so each variable is copied before it is overwritten.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Added to the old state, not stored over it, which chains this block to the ones before.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

}  // namespace

std::string sha256_hex(std::span<const uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t byte : Sha256().digest(bytes)) {
    // High half first, so 0x0f gives "0f" and 32 bytes give 64 characters.
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0xf]);
  }
  return out;
}

// Sets the engine source, which may be null, and starts the waiting loads. The flag and the list
// change under one lock, so a request made at the same time either is in the list taken here or
// sees `armed` and starts its own load.
void AssetStore::arm(std::shared_ptr<EngineAssetSource> engine_source) const {
  std::vector<SharedText> deferred;
  {
    std::lock_guard lock(state_->mu);
    state_->engine_source = std::move(engine_source);
    state_->armed = true;
    deferred.swap(state_->deferred_paths);
  }
  for (const SharedText& path : deferred) {
    // Locked anew for each path and released before start_load(). A path released and requested
    // again before arming is listed twice; both loads then serve the new entry, and
    // complete_load() drops the later result.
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

// Loads that finished before a writer existed sent no notice, so one is sent here for them.
// Storing the writer and checking the list under one lock leaves no gap: a load finishing now
// either sees the writer or is already in the list.
void AssetStore::set_notice_writer(ecs::ExternalMessageWriter<AssetsReady> writer) const {
  bool waiting = false;
  {
    std::lock_guard lock(state_->mu);
    state_->notice_writer = writer;
    waiting = !state_->finished.empty();
  }
  if (waiting) writer.write(AssetsReady{});
}

// Hands over the finished loads and empties the list. The optional mark is read now, not when the
// load ended, so a required request made in between counts.
std::vector<AssetStore::Finished> AssetStore::take_finished() const {
  std::vector<Finished> out;
  std::lock_guard lock(state_->mu);
  for (auto& [path, entry] : state_->finished) {
    auto it = state_->entries.find(*path);
    // An entry can be out of date here if a release came between the two locks in request().
    if (it == state_->entries.end() || it->second.second != entry) continue;
    out.push_back({path, std::move(entry), state_->optional_paths.contains(*path)});
  }
  state_->finished.clear();
  return out;
}

void AssetStore::start_load(SharedText path, std::shared_ptr<AssetEntry> entry,
                            std::vector<std::filesystem::path> roots, std::shared_ptr<EngineAssetSource> engine_source,
                            std::chrono::milliseconds timeout) const {
  // The task's copy of the store keeps the state, and with it the loader, alive until the task
  // ends.
  AssetStore self = *this;
  ecs::IoTaskPool::get().execute([self, path, entry, roots = std::move(roots),
                                  engine_source = std::move(engine_source), timeout]() mutable {
    // The sources are read on the store's loader thread so that a read that
    // never returns (a hung network mount, a stuck source) fails the load
    // after the timeout instead of leaving the entry Loading for good. Its
    // late result finds the entry finished and is dropped.
    std::future<Outcome> result = self.state_->loader.submit(path, std::move(roots), std::move(engine_source));
    Outcome outcome = base::Err{std::string()};
    // The time counts from submission and includes waiting in the queue. With a 1000 ms timeout
    // and two reads submitted together, a first read of 900 ms leaves the second 100 ms. The pool
    // thread is blocked meanwhile.
    if (result.wait_for(timeout) == std::future_status::ready) {
      outcome = result.get();
      std::string expected;
      {
        std::lock_guard lock(self.state_->mu);
        if (auto it = self.state_->expected_sha256.find(*path); it != self.state_->expected_sha256.end()) {
          expected = it->second;
        }
      }
      // Hashing runs after the lock is released, so a large asset does not hold up other users of
      // the store. `expected` is still empty when no digest is registered, and the check is then
      // skipped.
      if (outcome && *outcome && !expected.empty()) {
        const std::string actual = sha256_hex(**outcome);
        if (actual != expected) {
          outcome = base::Err{fmt::format("{}: SHA-256 {} does not match the expected {}", *path, actual, expected)};
        }
      }
    } else {
      // Dropping the future does not wait for the read, because it comes from a promise and not
      // from std::async.
      outcome = base::Err{fmt::format("{}: read timed out after {} ms", *path, timeout.count())};
    }
    self.complete_load(path, entry, std::move(outcome));
  });
}

// Settles an entry once, in three steps: check that it is still current, write the result under
// the entry's mutex, then list it for the drain. The result must come before the listing, since
// the drain reads the state as soon as it takes the entry.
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
    // The first result stands; a second load for the same entry changes nothing and sends no
    // notice.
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
    // Checked again because the path may have been released while the store was unlocked.
    auto it = state_->entries.find(*path);
    if (it != state_->entries.end() && it->second.second == entry) {
      state_->finished.emplace_back(path, entry);
      writer = state_->notice_writer;
    }
  }
  if (writer) writer->write(AssetsReady{});
}

void arm_asset_store(ecs::Res<AssetStore> store, ecs::Option<ecs::Res<ecs::std_plugins::AssetServer>> server,
                     ecs::Res<AssetSourceSettings> settings) {
  // The server's presence alone decides. Without it the source is null, and loads go straight to
  // the roots.
  store->arm(server ? folder_asset_source(settings->root, settings->max_file_bytes) : nullptr);
}

void drain_loaded_assets(ecs::MessageReader<AssetsReady> ready, ecs::Res<AssetStore> store,
                         ecs::Option<ecs::MessageWriter<AssetLoaded>> loaded) {
  bool any = false;
  // Reads the messages to the end so that none is left to trigger another drain; one pass over the
  // list serves any number of notices.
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
    // A failed load is announced too, with its status, unless strict mode stopped at it above.
    if (loaded) loaded->write(AssetLoaded{f.path, state.status});
  }
}

void AssetStorePlugin::build(ecs::App& app) {
  ecs::World& w = app.world();
  if (!w.contains_resource<download::DownloadCache>()) app.insert_resource(download::DownloadCache{});
  // Resources already present are kept, so an application can insert a configured store before
  // adding this plugin.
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
  // Set before the Startup system arms the store, so its first loads can already send notices.
  w.resource<AssetStore>().set_notice_writer(w.resource<ecs::ExternalMessageReader<AssetsReady>>().writer());
  app.add_message<AssetLoaded>();
  // Draining after the import lets a notice brought in during this update be handled in the same
  // update.
  app.configure_sets(ecs::Update, ecs::Configs(AssetStoreSystems::Drain).after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Startup, ecs::system<&arm_asset_store>());
  app.add_systems(ecs::Update, ecs::system<&drain_loaded_assets>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(AssetStoreSystems::Drain));
}

void AssetStorePlugin::finish(ecs::App& app) {
  // Without either of these no notice would arrive and finished loads would go unannounced, so
  // this stops at start-up instead.
  const bool headless_wake = app.world().contains_resource<event_loop_bridge::external::ExternalMessageWakeEdge>();
  if (!app.is_plugin_added(core::EVENT_LOOP_BRIDGE_PLUGIN) && !headless_wake) {
    base::fatal(fmt::format(
        "AssetStorePlugin requires {} (or a headless ExternalMessageWakeEdge) for external-message delivery (only the bridge delivers AssetsReady and "
        "wakes the event loop)",
        core::EVENT_LOOP_BRIDGE_PLUGIN));
  }
}

}  // namespace vorla_framework::asset
