// A microphone switched during a call on the real sound server of the test
// environment: two null sinks, the call's capture on the first one's monitor,
// then the second one picked late in an update, as a menu pick can come.
// The server's own list of record streams tells which source the call
// captures. Skipped without a server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/null_sink.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/media/runtime/capture/host/pulse.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"

namespace quon_engine::features::call {
namespace {

using base::testing::command_output;
using base::testing::NullSink;

namespace rt = ::vorla_framework::media::runtime;
namespace te = session::participant::track::entity;
namespace metrics = session::participant::track::metrics;
using settings::CallSettingState;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;



// How many record streams the server has on the source named `source`.
int streams_on(const std::string& source) {
  std::string index;
  std::istringstream sources(command_output("pactl list short sources"));
  for (std::string line; std::getline(sources, line);) {
    std::istringstream cols(line);
    std::string i, name;
    cols >> i >> name;
    if (name == source) index = i;
  }
  if (index.empty()) return 0;
  int n = 0;
  std::istringstream outputs(command_output("pactl list short source-outputs"));
  for (std::string line; std::getline(outputs, line);) {
    std::istringstream cols(line);
    std::string id, on;
    cols >> id >> on;
    if (on == index) ++n;
  }
  return n;
}

// Waits for `done` while the app runs no update (a bound only a failure
// reaches).
template <class F>
bool eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct LatePick {
  std::string device;
};
void send_late_pick(ecs::ResMut<LatePick> pick, ecs::Commands commands) {
  if (pick.bypass_change_detection().device.empty()) return;
  settings::apply::CallSettingApplyIntent intent;
  intent.edits.push_back(settings::CallSettingEdit{
      settings::CallSettingEdit::MicId{settings::DeviceText::from_str_truncated(pick->device)}});
  intent.apply = true;
  commands.trigger(std::move(intent));
  pick->device.clear();
}

class PulseSwitch : public testing::EngineTest {};

TEST_F(PulseSwitch, ThePickedMicrophoneIsCapturedWithoutAnotherUpdate) {
  auto host = rt::capture::host::PulseInputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server";
  NullSink first("quon_switch_first");
  NullSink second("quon_switch_second");
  ASSERT_TRUE(first.ok() && second.ok());

  ecs::App app;
  build(app);
  app.insert_resource(rt::input::audio::source::AudioInputSourceService{
      std::make_shared<rt::input::audio::source::NativeAudioInputSource>(*host)});
  app.init_resource<LatePick>();
  app.add_systems(ecs::PostUpdate, ecs::system<&send_late_pick>());
  ecs::ManualRunner runner(app);
  runner.update();
  ecs::World& w = app.world();
  const ecs::Entity shell_entity = shell(app);
  settings::set_device_choice(*w.get_mut<CallSettingState>(shell_entity), 1,
                              settings::DeviceText::from_str_truncated(first.monitor()));
  w.get_mut<ConnectionState>(shell_entity)->set_status(2);
  auto state = w.get_mut<CallSessionState>(shell_entity);
  state->set_call_id(100);
  state->set_status_code(3);
  const ecs::Entity mic =
      w.spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{}, metrics::TrackMetrics{});
  runner.update();
  ASSERT_TRUE(w.has<session::participant::track::pipeline::PipelineHandle>(mic));
  ASSERT_TRUE(eventually([&] { return streams_on(first.monitor()) == 1; })) << command_output("pactl list short source-outputs");

  w.resource_mut<LatePick>()->device = second.monitor();
  const auto chosen = std::chrono::steady_clock::now();
  runner.update();  // the one update that carries the pick; none follows
  EXPECT_TRUE(eventually([&] { return streams_on(second.monitor()) == 1; }))
      << "no capture on the picked microphone: " << command_output("pactl list short source-outputs");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chosen);
  RecordProperty("reopen_ms", static_cast<int>(ms.count()));
  std::printf("capture on the picked microphone %lld ms after the pick\n", static_cast<long long>(ms.count()));
  EXPECT_EQ(streams_on(first.monitor()), 0) << "the first microphone is still captured";
}

}  // namespace
}  // namespace quon_engine::features::call
