#pragma once
// Asset sources: where the load task of the asset store reads bytes from.
//
// The engine's default source (the program's asset folder, shown as
// "assets/" in messages) comes first, then the store's extra roots in order.
// Each failed source adds one text; a load that fails everywhere reports them
// joined with "; ".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vorla_framework::asset {

// The engine's default asset source as the load task uses it. Blocking;
// called on a worker thread.
class EngineAssetSource {
 public:
  struct Error {
    enum class Stage : uint8_t { Source, Open, Read };
    Stage stage = Stage::Open;
    std::string text;
  };
  virtual ~EngineAssetSource() = default;
  virtual base::Result<std::vector<uint8_t>, Error> read(const std::string& path) = 0;
};

// The asset folder `root`, with the engine asset server's path checks and
// size cap (paths that leave the folder are refused).
std::shared_ptr<EngineAssetSource> folder_asset_source(std::filesystem::path root, uint64_t max_bytes);

// Reads `root / path` whole, synchronously. Fails with "{joined}: {system
// error}", or "{joined}: path escapes the asset root" for an absolute path
// or one with a ".." part (refused before touching the file system).
base::Result<std::vector<uint8_t>, std::string> read_from_root(const std::filesystem::path& root,
                                                               const std::string& path);

}  // namespace vorla_framework::asset
