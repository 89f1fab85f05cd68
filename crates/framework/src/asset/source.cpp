/*
 * Reads asset files below a root folder into byte vectors and reports the outcome of a read. The
 * folder source leaves path resolution and the size limit to AssetServer, while read_from_root
 * checks the path and reads the file itself. finish_source_read is the closing step of a read: it
 * records the counts and then wraps the bytes for sharing.
 */
#include "vorla_framework/asset/source.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ecs/std_plugins/asset_server.hpp"

namespace vorla_framework::asset {
namespace {

class FolderSource final : public EngineAssetSource {
 public:
  FolderSource(std::filesystem::path root, uint64_t max_bytes) : root_(std::move(root)), max_bytes_(max_bytes) {}

  base::Result<std::vector<uint8_t>, Error> read(const std::string& path) override {
    using ecs::std_plugins::AssetServer;
    auto resolved = AssetServer::resolve(root_, path);
    // A failure to resolve and a failure to read are both reported as the Open stage.
    if (!resolved) return base::Err{Error{Error::Stage::Open, resolved.error().message}};
    auto bytes = AssetServer::read_file(*resolved, max_bytes_);
    if (!bytes) return base::Err{Error{Error::Stage::Open, bytes.error().message}};
    std::vector<uint8_t> out(bytes->size());
    if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
    return out;
  }

 private:
  std::filesystem::path root_;
  uint64_t max_bytes_;
};

}  // namespace

std::shared_ptr<EngineAssetSource> folder_asset_source(std::filesystem::path root, uint64_t max_bytes) {
  return std::make_shared<FolderSource>(std::move(root), max_bytes);
}

base::Result<std::vector<uint8_t>, std::string> read_from_root(const std::filesystem::path& root,
                                                               const std::string& path) {
  const std::filesystem::path relative(path);
  const std::filesystem::path full = root / relative;
  // Names come from stored settings: an absolute path would replace the
  // root and ".." would leave it, so both are refused before any file
  // system access.
  bool escapes = relative.has_root_path();
  // Compares whole components: "a..b" is accepted, while "a/../b" is refused although it would
  // stay inside the root.
  for (const auto& part : relative) escapes = escapes || part == "..";
  if (escapes) return base::Err{fmt::format("{}: path escapes the asset root", full.string())};
  // Symbolic links inside the root must not lead out of it either.
  std::error_code ec;
  // The weak form accepts a path that does not exist, so a missing file is reported by open below.
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return base::Err{fmt::format("{}: {}", full.string(), ec.message())};
  const std::filesystem::path real = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return base::Err{fmt::format("{}: {}", full.string(), ec.message())};
  // The root must match component by component. With root /data/assets, a target in /data/assets2
  // differs at the last root component and is refused, which a plain string prefix test would
  // miss.
  if (std::mismatch(base.begin(), base.end(), real.begin(), real.end()).first != base.end()) {
    return base::Err{fmt::format("{}: path escapes the asset root", full.string())};
  }
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Err{fmt::format("{}: {}", full.string(), std::strerror(errno))};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Err{fmt::format("{}: {}", full.string(), std::strerror(errno))};
  // Opening a directory read-only succeeds, so it is turned away here; an empty path, which names
  // the root, ends here too.
  if (S_ISDIR(st.st_mode)) return base::Err{fmt::format("{}: {}", full.string(), std::strerror(EISDIR))};
  std::vector<uint8_t> out;
  // The size is only a hint for the allocation. The loop reads to end of file, so a file that
  // changes length still yields the bytes actually read.
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err{fmt::format("{}: {}", full.string(), std::strerror(errno))};
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

SourceReadState::Counts SourceReadState::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

SharedBytes finish_source_read(SourceReadState& state, std::vector<uint8_t> bytes) {
  {
    // Both counts change under one lock, so counts() cannot see one updated without the other. The
    // size is taken before the bytes are moved away.
    std::lock_guard lock(state.mu_);
    state.counts_.total = bytes.size();
    state.counts_.loaded = bytes.size();
  }
  return make_shared_bytes(std::move(bytes));
}

}  // namespace vorla_framework::asset
