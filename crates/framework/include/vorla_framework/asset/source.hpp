#pragma once
// Asset sources: where the load task of the asset store reads bytes from.
//
// The engine's default source (the program's asset folder, shown as
// "assets/" in messages) comes first, then the store's extra roots in order.
// Each failed source adds one text; a load that fails everywhere reports them
// joined with "; ". The source that succeeds hands its bytes to
// `finish_source_read`, which records the read in the load's read state.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/asset/bytes.hpp"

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
// error}" (a folder: "Is a directory"), or "{joined}: path escapes the asset
// root" for an absolute path or one with a ".." part (refused before touching
// the file system) and for a path whose symbolic links lead out of the root.
base::Result<std::vector<uint8_t>, std::string> read_from_root(const std::filesystem::path& root,
                                                               const std::string& path);

// How far the read of one asset has come: its total size in bytes once
// known and the bytes loaded so far. One per load, shareable between
// threads: each access takes the record's own lock, never held with any
// other.
class SourceReadState {
 public:
  struct Counts {
    std::optional<uint64_t> total;
    uint64_t loaded = 0;
  };
  Counts counts() const;

 private:
  friend SharedBytes finish_source_read(SourceReadState& state, std::vector<uint8_t> bytes);
  mutable std::mutex mu_;
  Counts counts_;
};

// Records a finished read (total and loaded both become the size of
// `bytes`) and hands the bytes out as a shared buffer. Holds the state's
// lock only while writing the counts. Cannot fail.
SharedBytes finish_source_read(SourceReadState& state, std::vector<uint8_t> bytes);

}  // namespace vorla_framework::asset
