// The shipped weight archives through an app's asset store: the real files
// build both networks; a missing, truncated or altered file fails once, with
// one line from the store and one from each model, and the models fall back
// (DTLN passes audio through, the voice detector stays on energy) without
// reading the file again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "test_support.hpp"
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

constexpr const char* SILERO_PATH = "vorla/models/silero_vad_weights.npz";

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct HeadlessWake : ecs::Plugin {
  void build(ecs::App& app) override {
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
  }
  std::string name() const override { return vorla_framework::core::EVENT_LOOP_BRIDGE_PLUGIN; }
};

// An app whose asset directory is a fresh folder holding what the case puts
// there; the store is armed by the app's first update.
struct ModelApp {
  explicit ModelApp(const std::string& tag) : root(fs::path(test_support::temp_dir()) / tag) {
    fs::create_directories(root / "vorla/models");
    app.add_plugins(HeadlessWake{});
    app.add_plugins(mp::ModelAssetsPlugin{root});
    runner.emplace(app);
  }
  ~ModelApp() { fs::remove_all(root.parent_path()); }
  void put(const char* path, const std::vector<std::uint8_t>& bytes) { test_support::write_file(root / path, bytes); }
  std::shared_ptr<mp::ModelAssetStore> models() { return app.world().resource<mp::ModelAssetService>().store; }

  fs::path root;
  ecs::App app;
  std::optional<ecs::ManualRunner> runner;
};

std::vector<std::uint8_t> shipped(const char* name) { return read_all(fs::path(QUON_MODELS_DIR) / name); }

// Hops until the processor settles (the load runs on the I/O pool, the
// build on its own thread).
void settle(dtln::DtlnProcessor& p) {
  std::vector<float> hop(dtln::HOP, 0.0f);
  for (int i = 0; i < 20000 && p.mode() == 1; ++i) {
    p.process_hop(hop);
    std::this_thread::sleep_for(1ms);
  }
}
void settle(vad::VadDetector& d) {
  const std::vector<float> silence(480, 0.0f);
  for (int i = 0; i < 20000 && d.loader_state() != vad::VadDetector::LoaderState::Settled; ++i) {
    d.process(silence);
    std::this_thread::sleep_for(1ms);
  }
}

TEST(ShippedModels, TheBuiltArchivesBuildBothNetworks) {
  ModelApp m("real");
  m.put(dtln::DTLN_WEIGHTS_PATH, shipped("dtln_weights.npz"));
  m.put(SILERO_PATH, shipped("silero_vad_weights.npz"));
  m.runner->update();
  mp::stats::MediaStats stats;
  dtln::DtlnProcessor suppressor(m.models(), std::shared_ptr<mp::stats::MediaStats>(&stats, [](auto*) {}));
  vad::VadDetector detector(48000, vad::VadConfig{}, m.models());
  settle(suppressor);
  settle(detector);
  EXPECT_EQ(suppressor.mode(), 2);
  EXPECT_TRUE(suppressor.has_model());
  EXPECT_TRUE(detector.is_neural());
}

TEST(ShippedModels, TenWeightsDoNotShipSoThatChoiceRunsTheEnergyDetector) {
  ModelApp m("ten");
  m.put(dtln::DTLN_WEIGHTS_PATH, shipped("dtln_weights.npz"));
  m.put(SILERO_PATH, shipped("silero_vad_weights.npz"));
  m.runner->update();
  test_support::LogCapture model_log;
  vad::VadConfig ten;
  ten.use_silero = false;
  vad::VadDetector detector(48000, ten, m.models());
  settle(detector);
  EXPECT_FALSE(detector.is_neural());
  EXPECT_EQ(model_log.count("VAD weights 'vorla/models/ten_vad_weights.npz' unavailable"), 1u);
  EXPECT_FALSE(std::any_of(mp::shipped_models().begin(), mp::shipped_models().end(),
                           [](const mp::ShippedModel& s) { return s.path.find("ten_vad") != std::string_view::npos; }));
}

TEST(ShippedModels, DamagedOrMissingWeightsFailOnceAndFallBack) {
  const std::vector<std::uint8_t> dtln_bytes = shipped("dtln_weights.npz");
  const std::vector<std::uint8_t> silero_bytes = shipped("silero_vad_weights.npz");
  struct Case {
    const char* name;
    // What the asset folder holds in place of each shipped file; nullopt: nothing.
    std::function<std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>)> damage;
    const char* store_text;
  };
  const Case cases[] = {
      {"missing", [](std::vector<std::uint8_t>) { return std::optional<std::vector<std::uint8_t>>(); },
       "No such file or directory"},
      // Cut where a reader would still find whole arrays at the front.
      {"truncated",
       [](std::vector<std::uint8_t> b) {
         b.resize(b.size() / 2);
         return std::optional(std::move(b));
       },
       "does not match the expected"},
      // One weight changed: a valid archive that is not the shipped one.
      {"wrong-hash",
       [](std::vector<std::uint8_t> b) {
         b[b.size() / 2] ^= 0x01;
         return std::optional(std::move(b));
       },
       "does not match the expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::LogCapture asset_log({"vorla_framework::asset"});
    test_support::LogCapture model_log(std::vector<std::string>{
        "vorla_framework::media::processing", "vorla_framework::media::runtime::core::audio::dtln::processor"});
    ModelApp m(c.name);
    if (auto b = c.damage(dtln_bytes)) m.put(dtln::DTLN_WEIGHTS_PATH, *b);
    if (auto b = c.damage(silero_bytes)) m.put(SILERO_PATH, *b);
    m.runner->update();

    mp::stats::MediaStats stats;
    auto stats_ref = std::shared_ptr<mp::stats::MediaStats>(&stats, [](auto*) {});
    dtln::DtlnProcessor suppressor(m.models(), stats_ref);
    vad::VadDetector detector(48000, vad::VadConfig{}, m.models());
    settle(suppressor);
    settle(detector);
    EXPECT_EQ(suppressor.mode(), 3);
    EXPECT_FALSE(suppressor.has_model());
    EXPECT_FALSE(detector.is_neural());

    // A passthrough hop returns its input as it came.
    std::vector<float> hop(dtln::HOP);
    for (std::size_t i = 0; i < hop.size(); ++i) hop[i] = 0.001f * static_cast<float>(i);
    const std::vector<float> in = hop;
    suppressor.process_hop(hop);
    EXPECT_EQ(hop, in);

    // A new suppressor (a rate change) and a new detector ask again: the
    // failed entries answer, nothing is loaded or logged again.
    dtln::DtlnProcessor again(m.models(), stats_ref);
    vad::VadDetector detector_again(16000, vad::VadConfig{}, m.models());
    settle(again);
    settle(detector_again);
    for (int i = 0; i < 200; ++i) {
      suppressor.process_hop(hop);
      detector.process(std::vector<float>(480, 0.1f));
    }
    const auto store_lines = asset_log.lines();
    ASSERT_EQ(store_lines.size(), 2u) << asset_log.text();
    EXPECT_EQ(asset_log.count_messages(c.store_text), 2u) << asset_log.text();
    EXPECT_EQ(model_log.count("DTLN weights 'vorla/models/dtln_weights.npz' unavailable"), 2u);
    EXPECT_EQ(model_log.count("VAD weights 'vorla/models/silero_vad_weights.npz' unavailable"), 2u);
    EXPECT_EQ(model_log.lines().size(), 4u);
  }
}

TEST(ShippedModels, AnAppsOwnModelStoreStays) {
  ecs::App app;
  auto mine = std::make_shared<mp::InMemoryModelAssets>();
  app.insert_resource(mp::ModelAssetService{mine});
  app.add_plugins(HeadlessWake{});
  app.add_plugins(mp::ModelAssetsPlugin{});
  EXPECT_EQ(app.world().resource<mp::ModelAssetService>().store, mine);
  EXPECT_TRUE(app.world().contains_resource<vorla_framework::asset::AssetStore>());
}

TEST(ShippedModels, ProgramAssetDirIsBesideTheExecutable) {
  const fs::path dir = mp::program_asset_dir();
  EXPECT_EQ(dir.filename(), "assets");
  EXPECT_EQ(dir.parent_path(), fs::canonical("/proc/self/exe").parent_path());
}

TEST(ShippedModels, TheDigestTableMatchesTheBuiltFiles) {
  ASSERT_EQ(mp::shipped_models().size(), 2u);
  for (const mp::ShippedModel& m : mp::shipped_models()) {
    const fs::path file = fs::path(QUON_MODELS_DIR) / fs::path(m.path).filename();
    EXPECT_EQ(vorla_framework::asset::sha256_hex(read_all(file)), m.sha256) << m.path;
  }
}

}  // namespace
