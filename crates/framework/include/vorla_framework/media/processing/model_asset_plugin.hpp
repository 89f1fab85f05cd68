#pragma once
// The shipped neural-network weights, served to the audio and video stages
// through an app's asset store.
//
// The build converts the networks into weight archives, writes them to the
// asset directory beside each program that ships them and records their
// SHA-256 in `shipped_models`. `ModelAssetsPlugin` points the app's
// `AssetStore` at that directory, makes it check those digests, and backs
// the app's `ModelAssetService` with it. A missing, short or altered file
// then fails its load once (one log line from the store), and each model
// falls back as it does for any failed load; nothing is read again.
// Thread: `asset_backed_models` stores are used from any thread, as
// `ModelAssetStore` says; the plugin runs at start-up on the main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ecs/plugin.hpp"
#include "vorla_framework/asset/store.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"

namespace vorla_framework::media::processing {

// One shipped weight archive: its asset path and the SHA-256 of its bytes
// as the build wrote them (64 lowercase hex digits).
struct ShippedModel {
  std::string_view path;
  std::string_view sha256;
};
// Every shipped archive (generated at build time).
std::span<const ShippedModel> shipped_models();

// The model store over an app's asset store: `get` requests the path
// (optional when `wanted`, as the suppressor's weights are; required
// otherwise) and its entry follows the asset's handle; `release` releases the
// path in the asset store.
std::shared_ptr<ModelAssetStore> asset_backed_models(asset::AssetStore store);

// The program's asset directory: "assets" beside the running executable
// (found through /proc/self/exe), in the build tree as in an installed tree.
// Empty when the executable's path cannot be read.
std::filesystem::path program_asset_dir();

// Build: adds `AssetStorePlugin` unless added; gives the app's `AssetStore`
// the asset directory as a root and the SHA-256 of every shipped model;
// inserts a `ModelAssetService` backed by that store unless the app inserted
// its own (a test with in-memory weights, for example).
class ModelAssetsPlugin : public ecs::Plugin {
 public:
  // `root` replaces the program's asset directory (tests point it at a
  // folder of their own).
  explicit ModelAssetsPlugin(std::optional<std::filesystem::path> root = std::nullopt) : root_(std::move(root)) {}
  void build(ecs::App& app) override;

 private:
  std::optional<std::filesystem::path> root_;
};

}  // namespace vorla_framework::media::processing
