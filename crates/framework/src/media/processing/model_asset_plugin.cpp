/*
 * Connects model loading to the application's asset store. The plugin makes sure the store exists,
 * registers the asset directory and the expected model hashes, and then publishes a
 * ModelAssetService. Requests through that service become entries that read their progress from an
 * asset handle.
 */
#include "vorla_framework/media/processing/model_asset_plugin.hpp"

#include <system_error>

#include "ecs/app/app.hpp"

namespace vorla_framework::media::processing {
namespace {

class AssetBackedModels final : public ModelAssetStore {
 public:
  explicit AssetBackedModels(asset::AssetStore store) : store_(std::move(store)) {}

  std::shared_ptr<AssetEntry> get(std::string_view path, bool wanted) override {
    asset::AssetHandle handle = store_.request(path, wanted);
    // The entry owns the handle through this callback, which reads the current state whenever it
    // is called and fills bytes only when it reports Ready.
    return std::make_shared<AssetEntry>([handle = std::move(handle)](ModelBytes& bytes) {
      const asset::AssetState state = handle.state();
      switch (state.status) {
        case asset::AssetStatus::Loading:
          return AssetLoadState::Pending;
        case asset::AssetStatus::Ready:
          bytes = state.bytes;
          return AssetLoadState::Ready;
        case asset::AssetStatus::Failed:
          break;
      }
      return AssetLoadState::Failed;
    });
  }

  void release(std::string_view path) override { store_.release(path); }

 private:
  asset::AssetStore store_;
};

}  // namespace

std::shared_ptr<ModelAssetStore> asset_backed_models(asset::AssetStore store) {
  return std::make_shared<AssetBackedModels>(std::move(store));
}

std::filesystem::path program_asset_dir() {
  std::error_code ec;
  // Linux resolves this link to the running executable, so /opt/app/tool yields /opt/app/assets
  // whatever the working directory. On failure the empty path makes build add no root.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path() / "assets";
}

void ModelAssetsPlugin::build(ecs::App& app) {
  if (!app.is_plugin_added<asset::AssetStorePlugin>()) app.add_plugins(asset::AssetStorePlugin{});
  ecs::World& w = app.world();
  const asset::AssetStore& store = w.resource<asset::AssetStore>();
  const std::filesystem::path root = root_ ? *root_ : program_asset_dir();
  if (!root.empty()) store.add_root(root);
  for (const ShippedModel& model : shipped_models()) store.expect_sha256(std::string(model.path), std::string(model.sha256));
  // A service inserted earlier is kept, so an application can supply its own model store by
  // inserting it before this plugin builds.
  if (!w.contains_resource<ModelAssetService>()) app.insert_resource(ModelAssetService{asset_backed_models(store)});
}

}  // namespace vorla_framework::media::processing
