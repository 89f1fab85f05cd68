// Device lists taken off the main thread, stored device choices, rotated
// device ids and the open capture devices, through the engine with fake
// device sources and the real storage worker.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../../../log_capture.hpp"
#include "../../../support.hpp"
#include "ecs/app/app.hpp"
#include "fakes.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/settings/devices.hpp"

namespace quon_engine::features::call::settings::devices {
namespace {

using namespace std::chrono_literals;
using testing::FakeCameras;
using testing::FakeMics;
using testing::FakeOutputs;
namespace ev = common::event;
namespace media = vorla_framework::media::runtime;

// Ids and labels both carry the index, so no two entries of one prefix clash: named("cam", 2)
// gives cam0 with "cam label 0" and cam1 with "cam label 1".
std::vector<media::input::InputSourceInfo> named(std::string prefix, int n) {
  std::vector<media::input::InputSourceInfo> out;
  for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), prefix + " label " + std::to_string(i)});
  return out;
}

// Fixture that drives a built app by hand, one update at a time. The fake sources belong to the
// fixture and not to the app, so their scripts and counters carry over when a test calls stop()
// and then start() to play a second run.
class Devices : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    start();
  }
  // The fakes go in after build and before the first update, so that update already runs with them
  // in place.
  void start() {
    app = std::make_unique<ecs::App>();
    build(*app);
    app->world().insert_resource(list::VideoSources{cameras});
    app->world().insert_resource(list::AudioSources{mics});
    app->world().insert_resource(list::Outputs{outputs});
    runner = std::make_unique<ecs::ManualRunner>(*app);
    runner->update();
  }
  // Drops the app (its storage worker serves what was queued, then ends).
  void stop() {
    // The runner was made from a reference to the app, so it has to go first.
    runner.reset();
    app.reset();
  }
  ecs::World& w() { return app->world(); }
  // Updates before it checks, so the condition is always judged after at least one update. The
  // sleep gives the listing and storage threads time to answer; after 30 seconds without success
  // it returns false, which the callers turn into a failed assertion.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      runner->update();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool pending() { return w().has<list::Pending>(shell(*app)); }
  // Collects kinds 0, 1 and 2 in turn, so the result is ordered cameras, microphones, outputs, and
  // tests can index into it.
  std::vector<DeviceEntry> listed() {
    std::vector<DeviceEntry> out;
    for (std::uint8_t k = 0; k < 3; ++k) {
      for (auto& d : rebind::devices_of_kind_texts(*w().get<CallDevicesState>(shell(*app)), k)) out.push_back(d);
    }
    return out;
  }
  // Counts the stored entries whatever their kind, unlike listed(), which goes through the lookup
  // by kind.
  std::size_t slot_count() { return w().get<CallDevicesState>(shell(*app))->entries().size(); }
  const CallSettingState& settings() { return *w().get<CallSettingState>(shell(*app)); }
  // Kind 0 edits the camera, 1 the microphone and any other value the output. The id is cut to
  // what DeviceText holds, so an overlong id would be chosen in shortened form.
  void choose(std::uint8_t kind, std::string_view id) {
    using E = CallSettingEdit;
    const DeviceText t = DeviceText::from_str_truncated(id);
    CallSettingEdit edit = kind == 0 ? CallSettingEdit{E::CameraId{t}}
                           : kind == 1 ? CallSettingEdit{E::MicId{t}}
                                       : CallSettingEdit{E::OutputId{t}};
    w().trigger(apply::CallSettingApplyIntent{{}, {edit}, false});
  }

  // The app's resources share these pointers. Once the app and its jobs are gone the fixture holds
  // the last reference, which is what the use_count check in the shutdown test relies on.
  std::shared_ptr<FakeCameras> cameras = std::make_shared<FakeCameras>();
  std::shared_ptr<FakeMics> mics = std::make_shared<FakeMics>();
  std::shared_ptr<FakeOutputs> outputs = std::make_shared<FakeOutputs>();
  // Declared before the runner so that it is destroyed after it when a test ends without calling
  // stop().
  std::unique_ptr<ecs::App> app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(Devices, RequestsFoldIntoOneRerunAndFailedSourcesDropOut) {
  cameras->script.set(named("cam", 2));
  mics->script.set(named("mic", 1));
  outputs->script.set(named("out", 1));
  cameras->script.gate(true);  // hold the first listing until both requests are in
  w().trigger(ev::CallDevicesUpdateIntent{});
  w().trigger(ev::CallDevicesUpdateIntent{});
  w().trigger(ev::CallDevicesUpdateIntent{});
  EXPECT_TRUE(pending());
  // The rerun is a flag and not a count: the first request starts a listing, and the second and
  // third both land on the same flag. Three requests therefore make two listings.
  EXPECT_TRUE(w().get<list::Pending>(shell(*app))->rerun);
  cameras->script.gate(false);
  // Both conditions are needed, because the fake raises calls on passing its gate, before the
  // answer has reached the world.
  ASSERT_TRUE(run_until([&] { return cameras->script.calls == 2 && !pending(); }));
  // Further updates give a wrongly queued third listing the chance to show up in the count.
  for (int i = 0; i < 20; ++i) runner->update();
  EXPECT_EQ(cameras->script.calls.load(), 2);  // exactly one re-run
  EXPECT_EQ(listed(), (std::vector<DeviceEntry>{{0, "cam0", "cam label 0"},
                                                {0, "cam1", "cam label 1"},
                                                {1, "mic0", "mic label 0"},
                                                {2, "out0", "out label 0"}}));

  cameras->script.fail = true;
  w().trigger(ev::CallDevicesUpdateIntent{});
  // The failed camera listing takes cam0 and cam1 out instead of keeping the old entries, while
  // mic0 and out0 are listed as before.
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  EXPECT_EQ(slot_count(), 2u);  // microphones and outputs only
}

TEST_F(Devices, ListKeepsFirst32AndCutsLongLabels) {
  // The three lists add up to 40 entries. The 15 cameras and 15 microphones take 30 of the 32
  // places, which leaves room for out0 and out1 only.
  auto cams = named("cam", 15);
  // 127 single-byte letters and one two-byte character make 129 bytes, so a cut at byte 128 would
  // split the last character.
  cams[0].label = std::string(127, 'b') + "\xc3\xa9";
  cameras->script.set(cams);
  mics->script.set(named("mic", 15));
  outputs->script.set(named("out", 10));
  w().trigger(ev::CallDevicesUpdateIntent{});
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  auto l = listed();
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(l[0].label, std::string(127, 'b'));  // cut before the two-byte character
  EXPECT_EQ(l[15].id, "mic0");
  EXPECT_EQ(l[30].id, "out0");
  EXPECT_EQ(l[31].id, "out1");
}

TEST_F(Devices, RevisionChangeListsOnce) {
  mics->script.set(named("mic", 1));
  for (int i = 0; i < 5; ++i) runner->update();
  EXPECT_EQ(mics->script.calls.load(), 0);  // revisions at 0: nothing asked
  // Moving the revision is the only trigger here; no update intent is sent.
  mics->script.revision = 1;
  ASSERT_TRUE(run_until([&] { return mics->script.calls == 1 && !pending(); }));
  // The new revision now counts as seen, so these updates must not list again.
  for (int i = 0; i < 10; ++i) runner->update();
  EXPECT_EQ(mics->script.calls.load(), 1);
  EXPECT_EQ(w().resource<list::SeenRevisions>().mic, 1u);
}

TEST_F(Devices, UnwoundOrRefusedListingClearsItsMarker) {
  testing::LogCapture logs({std::string(enumerate::LOG_TARGET)});
  // The fake throws on the job's thread, so no normal answer comes back. The marker has to go all
  // the same, or the shell would stay pending.
  cameras->script.throw_ = true;
  w().trigger(ev::CallDevicesUpdateIntent{});
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  EXPECT_EQ(logs.at("warning").size(), 1u);

  // A completion the full queue refuses: the marker still goes.
  cameras->script.throw_ = false;
  // The device is set and the gate closed before the request, so the job is held while the test
  // fills the queue.
  cameras->script.set(named("cam", 1));
  cameras->script.gate(true);
  w().trigger(ev::CallDevicesUpdateIntent{});
  auto writer = w().resource<ecs::ExternalMessageReader<list::Completed>>().writer();
  // Four empty answers take every place in the completion queue. No update may run between here
  // and the job's own write, because an update would drain the queue and let that write succeed.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer.write(list::Completed{std::nullopt, ecs::Entity::PLACEHOLDER}));
  cameras->script.gate(false);
  // Let the job meet the full queue before the next import empties it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (writer.dropped() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The four writes above were accepted, so the single drop is the job's own completion.
  ASSERT_EQ(writer.dropped(), 1u);
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  EXPECT_EQ(logs.at("warning").back(), "external enumeration completion queue is full");

  // And the list can be taken again.
  w().trigger(ev::CallDevicesUpdateIntent{});
  // The third call is this one: the throwing listing was counted before it threw, and the refused
  // one had run to its end.
  ASSERT_TRUE(run_until([&] { return cameras->script.calls == 3 && !pending(); }));
  EXPECT_EQ(slot_count(), 1u);
}

// The app owns its listing jobs: dropping it waits for the one under way,
// and nothing of it is left holding the device sources afterwards.
TEST_F(Devices, DroppingTheAppWaitsForTheListingUnderWay) {
  cameras->script.gate(true);
  w().trigger(ev::CallDevicesUpdateIntent{});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits on entered and not on calls, since a listing held at the gate has not raised calls yet.
  while (cameras->script.entered == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(cameras->script.entered.load(), 1);
  // stop() blocks this thread until the listing ends, so another thread has to open the gate;
  // without it the test would hang.
  std::jthread opener([&] {
    std::this_thread::sleep_for(20ms);
    cameras->script.gate(false);
  });
  stop();
  EXPECT_EQ(cameras->script.calls.load(), 1) << "the app went while its listing was still running";
  EXPECT_EQ(cameras.use_count(), 1) << "a job outlived the app, holding the camera source";
}

TEST(ResolveDeviceId, AChoiceThatLeftTheListFallsBackToTheDefault) {
  namespace dev = ::fenk_protocol::entity::state::app::call::devices;
  auto listed = CallDevicesState::default_();
  // The nameless output does not count as a listed device. Kind 2 thus has nothing to check a
  // choice against, and the "Out" row keeps its id, whereas "C" among the cameras A and B is given
  // up.
  listed.set_entries(std::vector<dev::DeviceRecord>{dev::DeviceRecord::new_(0, "A", "Cam A"),
                                                    dev::DeviceRecord::new_(0, "B", "Cam B"),
                                                    dev::DeviceRecord::new_(1, "M", "Mic"),
                                                    dev::DeviceRecord::new_(2, "", "nameless output")});
  // A null list stands for no listing at all, and opened is the id the resolver is expected to
  // return.
  struct Case {
    const CallDevicesState* devices;
    std::uint8_t kind;
    const char* id;
    const char* opened;
  };
  const Case cases[] = {
      {&listed, 0, "B", "B"},      // listed
      {&listed, 0, "C", ""},       // gone: the default device
      {&listed, 0, "", ""},        // the default stays the default
      {&listed, 1, "C", ""},       // another kind's list decides for microphones
      {&listed, 2, "Out", "Out"},  // no output with an id listed yet
      {nullptr, 0, "C", "C"},      // no list at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_device_id(c.devices, c.kind, c.id), c.opened) << int(c.kind) << " " << c.id;
  }
}

TEST(FindDeviceEntry, Rules) {
  // Label L belongs to one entry, M to two, and N to an entry that has no id to move to. These are
  // the cases that decide whether a label can replace a lost id.
  const std::vector<DeviceEntry> mics = {{1, "X2", "L"}, {1, "Y", "M"}, {1, "", "N"}, {1, "Z", "M"}};
  using rebind::find_device_entry;
  EXPECT_TRUE(std::holds_alternative<rebind::Nothing>(find_device_entry(mics, "", "L")));
  // An id still in the list wins without a look at the labels: Y is present although the
  // remembered label is out of date and its current one, M, is shared with Z.
  EXPECT_EQ(std::get<rebind::Present>(find_device_entry(mics, "Y", "old")).label, "M");
  // X1 is gone and only X2 carries the label L, so the choice moves there.
  EXPECT_EQ(std::get<rebind::Rebind>(find_device_entry(mics, "X1", "L")).id, "X2");
  EXPECT_TRUE(std::holds_alternative<rebind::Nothing>(find_device_entry(mics, "X1", "M")));  // ambiguous
  EXPECT_TRUE(std::holds_alternative<rebind::Nothing>(find_device_entry(mics, "X1", "N")));  // empty id
  EXPECT_TRUE(std::holds_alternative<rebind::Nothing>(find_device_entry(mics, "X1", "")));
  EXPECT_TRUE(std::holds_alternative<rebind::Nothing>(find_device_entry(mics, "X1", "gone")));
}

TEST_F(Devices, ChoicesPersistAndARotatedIdIsFollowedByLabel) {
  testing::LogCapture logs({"quon_engine::features::call::settings::devices::rebind"});
  cameras->script.set({{"cam-A", "Front Camera"}});
  mics->script.set({{"mic-1", "USB Mic"}, {"mic-2", "Headset"}});
  outputs->script.set({{"out-1", "Speakers"}});
  // The list is taken before anything is chosen, so that the labels of the chosen ids can be
  // looked up.
  w().trigger(ev::CallDevicesUpdateIntent{});
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  choose(0, "cam-A");
  choose(1, "mic-1");
  choose(2, "out-1");
  // The labels of the chosen devices are remembered from the list.
  ASSERT_TRUE(run_until([&] { return w().resource<DeviceLabels>().by_kind[1] == "USB Mic"; }));
  EXPECT_EQ(w().resource<DeviceLabels>().by_kind[0], "Front Camera");
  // This reference points into the app's world and must not be used after stop().
  auto& written = w().resource<persist::WrittenChoices>();
  EXPECT_EQ(written.ids[1], "mic-1");
  EXPECT_EQ(written.labels[2], "Speakers");
  choose(2, "");  // clearing writes nothing
  // These updates let pending writes reach the storage worker before stop() ends the app. The next
  // run proves the clear was not stored: the output comes back as out-1.
  for (int i = 0; i < 3; ++i) runner->update();
  stop();

  // Next run: the microphone's id rotated; its label still matches one device.
  mics->script.set({{"mic-9", "USB Mic"}, {"mic-2", "Headset"}});
  start();
  ASSERT_TRUE(run_until([&] { return !w().resource<DeviceLabels>().by_kind[1].empty(); }));
  ASSERT_TRUE(run_until([&] { return settings().camera_id() == "cam-A" && settings().output_id() == "out-1"; }));
  // Loading the stored choice does not change it. Only the listing requested next shows that mic-1
  // is gone and that "USB Mic" now belongs to mic-9 alone.
  EXPECT_EQ(settings().microphone_id(), "mic-1");
  w().trigger(ev::CallDevicesUpdateIntent{});
  ASSERT_TRUE(run_until([&] { return settings().microphone_id() == "mic-9"; }));
  EXPECT_EQ(logs.at("info").back(),
            "the platform rotated this device's id — following the choice by label label=USB Mic was=mic-1 now=mic-9");
  // The followed id has to be handed to storage before the app stops, or the third run would load
  // mic-1 again.
  ASSERT_TRUE(run_until([&] { return w().resource<persist::WrittenChoices>().ids[1] == "mic-9"; }));
  for (int i = 0; i < 3; ++i) runner->update();
  stop();

  // The rebound id was stored.
  start();
  ASSERT_TRUE(run_until([&] { return settings().microphone_id() == "mic-9"; }));
}

TEST_F(Devices, EarlyPickWinsAndLongStoredIdsAreIgnored) {
  choose(1, "picked");
  const auto& storage = w().resource<resources::storage::StorageService>();
  // These two writes go straight to storage, past the cut that choose() makes, to leave ids of 129
  // and 128 bytes for the next run.
  storage.write(1, "qv.call.camera_id", std::string_view(std::string(129, 'c')));
  storage.write(2, "qv.call.output_id", std::string_view(std::string(128, 'o')));
  ASSERT_TRUE(run_until([&] { return w().resource<persist::WrittenChoices>().ids[1] == "picked"; }));
  for (int i = 0; i < 3; ++i) runner->update();
  stop();
  start();
  // Waiting for the accepted output id shows that stored values have arrived. The camera id is
  // empty before loading too, so checking it earlier would prove nothing.
  ASSERT_TRUE(run_until([&] { return settings().output_id().size() == 128; }));
  EXPECT_EQ(settings().camera_id(), "");  // 129 bytes: ignored
  EXPECT_EQ(settings().microphone_id(), "picked");
}

TEST_F(Devices, LiveDevicesFollowTracksThenWarmSessions) {
  namespace te = session::participant::track::entity;
  namespace rec = ::fenk_protocol::entity::call::session::track;
  using live::LiveDevice;
  using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
  // The flag is true while a session has yet to settle on a device. The camera starts settled on
  // A, and the microphone starts with no device and unsettled.
  live::WarmProbe cam_probe{LiveDevice{"A", "Cam A"}, false}, mic_probe{std::nullopt, true};
  // The closures capture the probes by reference, so assigning to mic_probe later changes what the
  // next update sees.
  w().insert_resource(live::WarmSessions{[&] { return cam_probe; }, [&] { return mic_probe; }});
  // The pacer is not present in every setup, so the settlement checks run only where it exists.
  const bool has_pacer = w().contains_resource<Pacer>();
  runner->update();
  auto devices = [&] { return *w().get<live::CallLiveDevices>(shell(*app)); };
  EXPECT_EQ(devices().camera, (LiveDevice{"A", "Cam A"}));
  EXPECT_FALSE(devices().mic);
  if (has_pacer) {
    EXPECT_TRUE(w().resource<Pacer>().contains<live::LiveDeviceSettlement>());
  }
  // A handle without a thread: the camera counts as attached, so no capture
  // of the test machine's own starts for it.
  namespace tp = session::participant::track::pipeline;
  // The enabled local track brings its own device B, which takes precedence over the warm
  // session's A.
  ecs::Entity track = w().spawn(rec::CallSessionTrack::new_(1, 1, 1, 0, 1, 1), te::Local{}, te::Enabled{},
                                LiveDevice{"B", "Cam B"},
                                tp::PipelineHandle(std::make_shared<tp::PipelineState>(), tp::JoinHandle{}));
  // With the microphone settled too, no probe is left waiting, and the settlement entry must leave
  // the pacer.
  mic_probe = {LiveDevice{"M", "Mic"}, false};
  runner->update();
  EXPECT_EQ(devices().camera, (LiveDevice{"B", "Cam B"}));
  EXPECT_EQ(devices().mic, (LiveDevice{"M", "Mic"}));
  if (has_pacer) {
    EXPECT_FALSE(w().resource<Pacer>().contains<live::LiveDeviceSettlement>());
  }
  // An update that works out the same devices must not mark the component as changed, so its tick
  // has to stay the same.
  const ecs::Tick tick = w().get_ref<live::CallLiveDevices>(shell(*app)).last_changed();
  runner->update();
  EXPECT_EQ(w().get_ref<live::CallLiveDevices>(shell(*app)).last_changed(), tick);
  // Without the track the camera falls back to the warm session, from B to A.
  w().despawn(track);
  runner->update();
  EXPECT_EQ(devices().camera, (LiveDevice{"A", "Cam A"}));
}

// Without warm sessions the live devices are worked out only in an update
// in which a track or the shell's record changed: a value written past
// change detection stays while nothing changes, and the next track change
// sets it right.
TEST_F(Devices, LiveDevicesWithoutWarmSessionsRunOnlyOnAChange) {
  namespace te = session::participant::track::entity;
  namespace rec = ::fenk_protocol::entity::call::session::track;
  namespace tp = session::participant::track::pipeline;
  using live::LiveDevice;
  auto devices = [&] { return *w().get<live::CallLiveDevices>(shell(*app)); };
  const ecs::Entity track =
      w().spawn(rec::CallSessionTrack::new_(1, 1, 1, 0, 1, 1), te::Local{}, te::Enabled{}, LiveDevice{"B", "Cam B"},
                tp::PipelineHandle(std::make_shared<tp::PipelineState>(), tp::JoinHandle{}));
  runner->update();
  ASSERT_EQ(devices().camera, (LiveDevice{"B", "Cam B"}));
  // The wrong value serves as a tracer: had the system run, it would have put B back. Bypassing
  // change detection matters, since a marked write would itself cause a run.
  w().get_mut<live::CallLiveDevices>(shell(*app)).bypass_change_detection().camera = LiveDevice{"X", "stale"};
  runner->update();
  runner->update();
  EXPECT_EQ(devices().camera, (LiveDevice{"X", "stale"})) << "nothing it reads changed: not run";
  // Writing through get_mut marks the track's device as changed, which is what brings the system
  // back.
  w().get_mut<LiveDevice>(track)->label = "Cam B2";
  runner->update();
  EXPECT_EQ(devices().camera, (LiveDevice{"B", "Cam B2"})) << "a track changed: run";
}

// The speaker in use is the output the remote audio plays on as the sound
// server reports it (routed or moved away from the chosen one), labelled
// from the list; it is asked again in every update while remote audio plays,
// and cleared when none does.
TEST_F(Devices, TheLiveSpeakerIsWhereTheRemoteAudioPlays) {
  namespace te = session::participant::track::entity;
  using live::LiveDevice;
  outputs->script.set({{"out-main", "Speakers"}, {"out-desk", "Desk"}});
  w().trigger(ev::CallDevicesUpdateIntent{});
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  auto speaker = [&] { return w().get<live::CallLiveDevices>(shell(*app))->speaker; };

  outputs->play_on("", "out-desk");
  runner->update();
  EXPECT_EQ(speaker(), std::nullopt) << "no remote audio plays";
  // An entity with an AudioPacketSink is enough to count as remote audio playing.
  const ecs::Entity track = w().spawn(te::AudioPacketSink{});
  runner->update();
  EXPECT_EQ(speaker(), (LiveDevice{"out-desk", "Desk"})) << "no choice stored: the default output is asked";

  // out-gone is not in the list taken above, so there is no label to find and the id stands in for
  // it.
  outputs->play_on("", "out-gone");
  runner->update();
  EXPECT_EQ(speaker(), (LiveDevice{"out-gone", "out-gone"})) << "moved, with nothing changed in the world";

  choose(2, "out-main");
  // The question now carries the chosen id, so the fake needs an answer under that key as well.
  outputs->play_on("out-main", "out-main");
  runner->update();
  EXPECT_EQ(speaker(), (LiveDevice{"out-main", "Speakers"})) << "a listed choice is what the pipelines opened";

  w().despawn(track);
  runner->update();
  EXPECT_EQ(speaker(), std::nullopt);
}

// The poll's condition: a listing under way, or an answer not yet seen.
TEST_F(Devices, PollRunsWhileAListingIsInFlight) {
  // The SystemState keeps the message reader's position between calls, so each in_flight() call
  // uses up the answers it sees. That is why two calls in a row can differ.
  ecs::SystemState<ecs::Query<ecs::Entity, ecs::With<list::Pending>>, ecs::MessageReader<list::Completed>> state(w());
  auto in_flight = [&] {
    auto [pending, done] = state.get(w());
    return list::listing_in_flight(pending, done);
  };
  ASSERT_TRUE(run_until([&] { return !pending(); }));
  in_flight();  // answers of the start-up listing already seen
  EXPECT_FALSE(in_flight()) << "idle";
  // The marker is put in by hand and no update runs after this point, so nothing but the test
  // takes it out again.
  w().insert(shell(*app), list::Pending{});
  EXPECT_TRUE(in_flight()) << "a listing under way";
  // With the marker gone, only the message written next can make the condition true.
  w().remove<list::Pending>(shell(*app));
  w().resource_mut<ecs::Messages<list::Completed>>()->write(list::Completed{std::nullopt, shell(*app)});
  EXPECT_TRUE(in_flight()) << "an answer";
  EXPECT_FALSE(in_flight()) << "the same answer again";
}

}  // namespace
}  // namespace quon_engine::features::call::settings::devices
