#include "vorla_framework/asset/source.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ecs/std_plugins/asset_server.hpp"

namespace vorla_framework::asset {
namespace {

class FolderSource final : public EngineAssetSource {
 public:
  FolderSource(std::filesystem::path root, uint64_t max_bytes) : root_(std::move(root)), max_bytes_(max_bytes) {}

  base::Result<std::vector<uint8_t>, Error> read(const std::string& path) override {
    using ecs::std_plugins::AssetServer;
    auto resolved = AssetServer::resolve(root_, path);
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
  for (const auto& part : relative) escapes = escapes || part == "..";
  if (escapes) return base::Err{fmt::format("{}: path escapes the asset root", full.string())};
  std::ifstream in(full, std::ios::binary);
  if (!in) return base::Err{fmt::format("{}: {}", full.string(), std::strerror(errno))};
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Err{fmt::format("{}: read failed", full.string())};
  return out;
}

SourceReadState::Counts SourceReadState::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

SharedBytes finish_source_read(SourceReadState& state, std::vector<uint8_t> bytes) {
  {
    std::lock_guard lock(state.mu_);
    state.counts_.total = bytes.size();
    state.counts_.loaded = bytes.size();
  }
  return make_shared_bytes(std::move(bytes));
}

}  // namespace vorla_framework::asset
