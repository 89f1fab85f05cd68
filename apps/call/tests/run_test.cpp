// Start-up: the environment's window position and instance, the primary
// window, and the assembled application's plugin order.

#include "call/run.hpp"
#include "ecs/app/app.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace call {
namespace {

// Drives `parse_window_position` through a table: a text is either read whole as two numbers or
// refused with nullopt, with no partial result for input such as "5,".
TEST(WindowPosition, ParsesTwoSignedDecimals) {
  struct Case {
    const char* value;
    std::optional<WindowPositionXY> position;
  };
  // Accepted texts may have spaces around each number, one sign and leading zeros. "007,008" must
  // give 7 and 8, so a leading zero does not switch to octal, where 008 would be invalid. Both
  // ends of the 32-bit range are accepted, while 2147483648, one past the top, is refused rather
  // than wrapped.
  const Case cases[] = {
      {"100,200", WindowPositionXY{100, 200}},
      {" -50 , +30 ", WindowPositionXY{-50, 30}},
      {"-2147483648,2147483647", WindowPositionXY{-2147483648, 2147483647}},
      {"007,008", WindowPositionXY{7, 8}},
      {"2147483648,0", std::nullopt},
      {"100", std::nullopt},
      {",5", std::nullopt},
      {"5,", std::nullopt},
      {"+,5", std::nullopt},
      {"1,2,3", std::nullopt},
      {"1e3,2", std::nullopt},
      {"0x10,0", std::nullopt},
      {"1_0,2", std::nullopt},
      {"+-1,2", std::nullopt},
  };
  for (const Case& c : cases) {
    // The expectation below does not stop the loop, so the trace tells which text failed.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_window_position(c.value), c.position);
  }
}

TEST(Instance, NameAndSecureNamespace) {
  const Instance plain = instance_for(std::nullopt);
  EXPECT_EQ(plain.name, "quon-call");
  EXPECT_FALSE(plain.secure_namespace);
  const Instance named = instance_for(std::string("dev_1"));
  EXPECT_EQ(named.name, "quon-call-dev_1");
  ASSERT_TRUE(named.secure_namespace);
  // The assertion above ends the test on an empty namespace, so neither dereference here reaches
  // one.
  EXPECT_EQ(**named.secure_namespace, "com.quon.call.dev.dev_1");
}

TEST(PrimaryWindow, TitleFrameAndPosition) {
  const auto automatic = primary_window(std::nullopt);
  EXPECT_EQ(automatic.title, "Quon Call");
  EXPECT_FALSE(automatic.decorations);
  EXPECT_EQ(automatic.position.kind, ecs::std_plugins::WindowPosition::Kind::Automatic);
  EXPECT_FLOAT_EQ(automatic.width(), 1280);
  EXPECT_FLOAT_EQ(automatic.height(), 720);
  EXPECT_FLOAT_EQ(automatic.resize_constraints.min_width, 180);
  EXPECT_FLOAT_EQ(automatic.resize_constraints.min_height, 120);
  // A negative x has to come through unchanged, not clamped to 0.
  const auto placed = primary_window(WindowPositionXY{-5, 9});
  EXPECT_EQ(placed.position.kind, ecs::std_plugins::WindowPosition::Kind::At);
  EXPECT_EQ(placed.position.position.x, -5);
  EXPECT_EQ(placed.position.position.y, 9);
}

TEST(BuildApp, PluginsInOrderAndEveryFinishCheckPasses) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  // The process id keeps runs at the same time in separate folders. The variable is set before
  // `build_app` so that the app is built with it in place.
  const std::string dir = ::testing::TempDir() + "quon-call-run-" + std::to_string(::getpid());
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  // The software Vulkan driver keeps an allocation in its own statics that
  // the leak checker reports once the loader unloads the driver with the
  // app's instance: keep the driver loaded for the whole process.
  (void)::dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
  std::unique_ptr<ecs::App> app = build_app();
  const std::vector<std::string> names = app->plugin_names();
  const std::vector<std::string> in_order = {
      "event_loop_bridge::BridgePlugin",
      "vorla_framework::asset::AssetStorePlugin",
      "vorla_framework::plugin::core::CorePlugin",
      "vorla_framework::widgets::participant_tile::ParticipantTilePlugin",
      "vorla_framework::l10n::L10nPlugin",
      "call::messages::MessagesPlugin",
      "quon_call_ui::messages::MessagesPlugin",
      "quon_engine::PlatformServicesPlugin",
      "quon_engine::EnginePlugin",
      "quon_engine::features::signup::SignupPlugin",
      "quon_call_engine::CallEnginePlugin",
      "call::views::ViewsPlugin",
      "quon_call_ui::CallUiPlugin",
      "quon_call_ui::tile::TilingPlugin",
      "quon_call_ui::active::InCallPlugin",
  };
  // Index of the last match, where the next search starts. Other plugins may stand in between, but
  // if one name is found at 3, a next name present only at 1 fails.
  std::size_t at = 0;
  for (const std::string& want : in_order) {
    const auto found = std::find(names.begin() + static_cast<std::ptrdiff_t>(at), names.end(), want);
    // Returns from the test on a miss, so the end iterator is never turned into an index below.
    ASSERT_NE(found, names.end()) << want << " missing or out of order";
    at = static_cast<std::size_t>(found - names.begin());
  }
  // Nothing is asserted after these calls: the test passes when both return without throwing.
  app->finish();
  app->cleanup();
}

}  // namespace
}  // namespace call
