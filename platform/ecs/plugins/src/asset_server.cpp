/*
 * Checks asset paths, reads files and carries the results of background loads back to the world.
 * Copies of an AssetServer share one Shared block, whose mutex guards the completion queue, load
 * states, errors and waker. finish queues a completion and calls the waker; the system in First
 * then runs the queued completions with World access. Failures take the same route, as completions
 * that record the error.
 */
#include "ecs/std_plugins/asset_server.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/task_pool.hpp"

namespace ecs::std_plugins {

namespace {
QUON_LOG_TARGET("ecs::asset")

AssetLoadError invalid(std::string_view path, std::string_view why) {
  return AssetLoadError{AssetLoadError::Kind::InvalidPath, "asset path \"" + std::string(path) + "\" " + std::string(why)};
}
}  // namespace

AssetServer::AssetServer(Settings s) : shared_(std::make_shared<Shared>()) { shared_->settings = std::move(s); }

// Looks for the dot only after the last slash, so a dotted directory does not count: "v1.2/hero"
// gives an empty string, "ui/Icon.PNG" gives "png" and "a.tar.gz" gives "gz".
std::string AssetServer::extension_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(file.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

// Checks on the text come first and need no disk access; the canonical comparison at the end
// catches what only the file system can reveal. The file need not exist, since weakly_canonical
// accepts a missing tail; read_file reports that case.
base::Result<std::filesystem::path, AssetLoadError> AssetServer::resolve(const std::filesystem::path& root,
                                                                        std::string_view relative) {
  if (relative.empty()) return base::Err{invalid(relative, "is empty")};
  if (relative.find('\0') != std::string_view::npos) return base::Err{invalid(relative, "contains a nul byte")};
  if (relative.find('\\') != std::string_view::npos) return base::Err{invalid(relative, "contains a backslash")};
  const std::filesystem::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() ||
      relative.find(':') != std::string_view::npos) {
    return base::Err{invalid(relative, "is not relative to the asset root")};
  }
  // A ".." component is refused even in "a/../b.png", which would stay inside. A name such as
  // "a..b" passes, because whole components are compared.
  for (const auto& part : rel) {
    if (part == "..") return base::Err{invalid(relative, "leaves the asset root")};
  }
  // Symbolic links inside the root must not lead out of it either.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return base::Err{AssetLoadError{AssetLoadError::Kind::Io, "asset root unusable: " + ec.message()}};
  const std::filesystem::path full = std::filesystem::weakly_canonical(base / rel, ec);
  if (ec) return base::Err{AssetLoadError{AssetLoadError::Kind::Io, "asset path unusable: " + ec.message()}};
  // Compares component by component, not as text: with the root /srv/assets, a link leading to
  // /srv/assets2/x shares the text prefix but differs at the last root component, so b stops short
  // of the end and the path is refused.
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end()) return base::Err{invalid(relative, "resolves outside the asset root")};
  return full;
}

base::Result<std::vector<std::byte>, AssetLoadError> AssetServer::read_file(const std::filesystem::path& p,
                                                                           uint64_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) {
    return base::Err{AssetLoadError{AssetLoadError::Kind::Io, "no such file: " + p.string()}};
  }
  const uint64_t size = std::filesystem::file_size(p, ec);
  if (ec) return base::Err{AssetLoadError{AssetLoadError::Kind::Io, "cannot size " + p.string() + ": " + ec.message()}};
  // Tested before the buffer is allocated, so an oversized file costs no memory. A size equal to
  // max_bytes is accepted.
  if (size > max_bytes) {
    return base::Err{AssetLoadError{AssetLoadError::Kind::TooLarge, p.string() + " is " + std::to_string(size) +
                                                                         " bytes, more than the limit of " +
                                                                         std::to_string(max_bytes)}};
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::Err{AssetLoadError{AssetLoadError::Kind::Io, "cannot open " + p.string()}};
  std::vector<std::byte> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that shrank while being read is short; one that grew is cut at
  // the size checked above.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Takes no lock although it edits states and errors, so the caller must hold the mutex. The first
// 63 calls only count; the 64th resets the counter and scans, which spreads the cost of a full
// scan over many loads.
void AssetServer::sweep_unused_paths(Shared& s) {
  if (++s.loads_since_sweep < 64) return;
  s.loads_since_sweep = 0;
  std::set<UntypedAssetId> live;
  for (auto it = s.by_path.begin(); it != s.by_path.end();) {
    if (it->second.handle.expired()) {
      it = s.by_path.erase(it);
    } else {
      live.insert(it->second.id);
      ++it;
    }
  }
  // Also drops what loads finishing after their handle went left behind.
  std::erase_if(s.states, [&](const auto& kv) { return !live.count(kv.first); });
  std::erase_if(s.errors, [&](const auto& kv) { return !live.count(kv.first); });
}

void AssetServer::spawn_io(std::function<void()> job) {
  IoTaskPool::get().execute([job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      log().error("asset load task failed: {}; the asset stays unloaded", e.what());
    } catch (...) {
      log().error("asset load task failed; the asset stays unloaded");
    }
  });
}

void AssetServer::finish(const std::shared_ptr<Shared>& shared, UntypedAssetId, Completion c) {
  std::function<void()> waker;
  {
    std::lock_guard lock(shared->mutex);
    shared->completed.push_back(std::move(c));
    // The waker is copied under the lock and called after its release, so it may itself call
    // has_completed without waiting on a mutex this thread holds. Queueing first means that
    // whoever it wakes can find the completion.
    waker = shared->waker;
  }
  if (waker) waker();
}

// Records nothing by itself: the state, error and log line appear when apply_completed runs the
// returned function, which locks the mutex and so must be run without it held.
AssetServer::Completion AssetServer::failure(const std::shared_ptr<Shared>& shared, UntypedAssetId id,
                                             AssetLoadError e) {
  return [shared, id, e = std::move(e)](World&) {
    log().warn("could not load asset: {}; the handle stays empty", e.message);
    std::lock_guard lock(shared->mutex);
    shared->states[id] = LoadState::Failed;
    shared->errors[id] = e;
  };
}

void AssetServer::apply_completed(World& w) const {
  std::vector<Completion> done;
  {
    std::lock_guard lock(shared_->mutex);
    // Swapping empties the queue in one short step and lets the completions run unlocked, in queue
    // order. They may lock the mutex themselves, as those from failure do; ones queued meanwhile
    // wait for the next call.
    done.swap(shared_->completed);
  }
  for (auto& c : done) c(w);
}

bool AssetServer::has_completed() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->completed.empty();
}

LoadState AssetServer::load_state(UntypedAssetId id) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->states.find(id);
  // An id without an entry, whether never recorded or swept away, reads as NotLoaded.
  return it == shared_->states.end() ? LoadState::NotLoaded : it->second;
}

std::optional<AssetLoadError> AssetServer::load_error(UntypedAssetId id) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->errors.find(id);
  if (it == shared_->errors.end()) return std::nullopt;
  return it->second;
}

void AssetServer::set_waker(std::function<void()> waker) const {
  std::lock_guard lock(shared_->mutex);
  shared_->waker = std::move(waker);
}

void handle_internal_asset_events(World& w) {
  const AssetServer* server = w.get_resource<AssetServer>();
  if (!server || !server->has_completed()) return;
  // A copy shares the same state, so the world may change under the call.
  const AssetServer copy = *server;
  copy.apply_completed(w);
}

void AssetPlugin::build(App& app) {
  app.insert_resource(AssetServer(AssetServer::Settings{file_path, max_file_bytes}));
  app.configure_sets(PostUpdate, chain(AssetEventSystems::TrackAssets, AssetEventSystems::WriteEvents));
  app.add_systems(First, system<&handle_internal_asset_events>().wake_excluded(1));
}

}  // namespace ecs::std_plugins
