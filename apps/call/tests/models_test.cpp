// The shipped weight archives where each program that loads them looks for
// them: "assets" beside its executable (`program_asset_dir`). Checked for
// quon-call as scripts/launch (and so scripts/run) starts it from the build
// tree, for quon-call-headless beside it, and for both in a tree laid out by
// `cmake --install`. Each folder serves the models through the app's asset
// store, which checks every archive against the digest the build recorded,
// and both networks are built from it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/media/processing/audio/dtln/processor.hpp"
#include "vorla_framework/media/processing/audio/vad/detector.hpp"
#include "vorla_framework/media/processing/model_asset_plugin.hpp"
#include "vorla_framework/media/processing/stats.hpp"

namespace {

namespace fs = std::filesystem;
namespace mp = vorla_framework::media::processing;
namespace dtln = mp::audio::dtln::processor;
namespace vad = mp::audio::vad::detector;
using namespace std::chrono_literals;

struct HeadlessWake : ecs::Plugin {
  void build(ecs::App& app) override {
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
  }
  std::string name() const override { return vorla_framework::core::EVENT_LOOP_BRIDGE_PLUGIN; }
};

// What the models made of the asset folder of `program`: whether the
// suppressor and the voice detector built their networks, and what the
// asset store logged.
struct Loaded {
  bool suppressor = false;
  bool detector = false;
  std::string store_log;
};

Loaded load_beside(const fs::path& program) {
  base::testing::LogCapture store_log({"vorla_framework::asset"});
  ecs::App app;
  app.add_plugins(HeadlessWake{});
  app.add_plugins(mp::ModelAssetsPlugin{program.parent_path() / "assets"});
  ecs::ManualRunner runner(app);
  runner.update();
  auto models = app.world().resource<mp::ModelAssetService>().store;
  mp::stats::MediaStats stats;
  dtln::DtlnProcessor suppressor(models, std::shared_ptr<mp::stats::MediaStats>(&stats, [](auto*) {}));
  vad::VadDetector detector(48000, vad::VadConfig{}, models);
  // The loads run on the store's I/O pool, the builds on threads of their own.
  std::vector<float> hop(dtln::HOP, 0.0f);
  const std::vector<float> silence(480, 0.0f);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((suppressor.mode() == 1 || detector.loader_state() != vad::VadDetector::LoaderState::Settled) &&
         std::chrono::steady_clock::now() < deadline) {
    suppressor.process_hop(hop);
    detector.process(silence);
    std::this_thread::sleep_for(1ms);
  }
  return {suppressor.mode() == 2 && suppressor.has_model(), detector.is_neural(), store_log.text()};
}

void expect_both_load(const fs::path& program) {
  SCOPED_TRACE(program.string());
  ASSERT_TRUE(fs::exists(program));
  for (const mp::ShippedModel& model : mp::shipped_models()) {
    EXPECT_TRUE(fs::exists(program.parent_path() / "assets" / model.path)) << model.path;
  }
  EXPECT_TRUE(fs::exists(program.parent_path() / "assets/vorla/models/dtln_weights.LICENSE"));
  EXPECT_TRUE(fs::exists(program.parent_path() / "assets/vorla/models/silero_vad_weights.LICENSE"));
  const Loaded loaded = load_beside(program);
  EXPECT_TRUE(loaded.suppressor);
  EXPECT_TRUE(loaded.detector);
  EXPECT_EQ(loaded.store_log, "");
}

TEST(ShippedModelsBesideThePrograms, TheBuildTreeAsTheLaunchScriptRunsIt) {
  // The window program scripts/launch starts.
  const fs::path launched = fs::path(QUON_BUILD_DIR) / "apps/call/quon-call";
  ASSERT_TRUE(fs::exists(launched));
  EXPECT_TRUE(fs::equivalent(launched, QUON_CALL_BINARY));
  expect_both_load(QUON_CALL_BINARY);
  expect_both_load(QUON_CALL_HEADLESS_BINARY);
}

TEST(ShippedModelsBesideThePrograms, TheInstalledTree) {
  char name[] = "/tmp/quon-call-install-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path prefix = name;
  const std::string install =
      std::string(QUON_CMAKE_COMMAND) + " --install " + QUON_BUILD_DIR + " --prefix " + prefix.string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  expect_both_load(prefix / "bin" / fs::path(QUON_CALL_BINARY).filename());
  expect_both_load(prefix / "bin" / fs::path(QUON_CALL_HEADLESS_BINARY).filename());
  fs::remove_all(prefix);
}

}  // namespace
