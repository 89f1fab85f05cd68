// The call entity tree, the deferred list, the anonymous identity and the
// video codec ceiling, driven through the engine's observers the way the
// inbound dispatch and the storage worker will drive them.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/plugins.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/call/session/identity.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "../../support.hpp"

namespace quon_engine::features::call {
namespace {

namespace ev = ::fenk_protocol::entity::events;
namespace prim = ::fenk_protocol::entity::primitives;
using session::participant::CallSession;
using session::participant::CallSessionParticipant;
using session::participant::CallSessionTrack;
using session::participant::ParticipantLeft;
using session::pending::Deferred;
namespace ent = session::entity;
namespace pe = session::participant::entity;
namespace te = session::participant::track::entity;
using common::account::Account;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using Name = prim::string::FixedString<48>;

// Captures one module's log lines at debug level and above.
class Lines : public ::base::testing::LogCapture {
 public:
  explicit Lines(const char* target) : LogCapture({target}, ::base::log::Level::debug) {}
};

CallSession call_record(std::uint64_t call) { return CallSession::new_(call); }
CallSessionParticipant participant(std::uint64_t id, std::uint64_t call, std::uint64_t identity,
                                   std::uint8_t flags = 0x10, std::uint64_t caps = 3) {
  return CallSessionParticipant::new_(id, call, identity, flags, caps, Name{});
}
CallSessionTrack track(std::uint64_t id, std::uint64_t call, std::uint64_t owner, std::uint8_t kind = 0,
                       std::uint8_t enabled = 1) {
  return CallSessionTrack::new_(id, call, kind, 0, owner, enabled);
}

struct PublishCount {
  std::vector<session::participant::track::event::PublishTracks> seen;
};
void count_publish(ecs::On<session::participant::track::event::PublishTracks> ev, ecs::ResMut<PublishCount> out) {
  out->seen.push_back(ev.event());
}

class CallTree : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.init_resource<PublishCount>();
    app.add_observer<&count_publish>();
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  void set_local_identity(std::uint64_t identity) {
    w().get_mut<CallSessionState>(shell(app))->set_identity_id(identity);
  }
  template <class R>
  void push(R record) {
    w().trigger(std::move(record));
  }
  template <class R>
  std::optional<ecs::Entity> find(std::uint64_t id) {
    for (auto [e, r] : w().query<ecs::Entity, const R&>()) {
      if (::fenk_protocol::entity::primitives::view::entity_id(r.view()) == id) return e;
    }
    return std::nullopt;
  }
  std::size_t deferred() { return w().resource<Deferred>().entries.size(); }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(CallTree, PushesBuildTheTreeWithLocalAndRemoteMarkers) {
  set_local_identity(42);
  push(call_record(100));
  push(call_record(100));  // repeated: ignored
  push(participant(1, 100, 42));
  push(participant(2, 100, 77));
  push(track(10, 100, 1));
  push(track(20, 100, 2));
  std::size_t calls = 0;
  for (auto c : w().query<ecs::Entity, ecs::With<ent::CallOf>>()) ++calls, (void)c;
  EXPECT_EQ(calls, 1u);
  auto call = find<CallSession>(100);
  ASSERT_TRUE(call);
  auto account = w().get<ent::CallOf>(*call)->account;
  EXPECT_TRUE(w().has<Account>(account));
  auto me = find<CallSessionParticipant>(1), them = find<CallSessionParticipant>(2);
  ASSERT_TRUE(me && them);
  EXPECT_TRUE(w().has<te::Local>(*me));
  EXPECT_TRUE(w().has<te::Remote>(*them));
  EXPECT_EQ(w().get<pe::Participants>(*call)->collection(), (std::vector<ecs::Entity>{*me, *them}));
  auto mine = find<CallSessionTrack>(10), theirs = find<CallSessionTrack>(20);
  ASSERT_TRUE(mine && theirs);
  EXPECT_TRUE(w().has<te::Local>(*mine));
  EXPECT_TRUE(w().has<te::Remote>(*theirs));
  EXPECT_TRUE(w().has<session::participant::track::metrics::TrackMetrics>(*theirs));
  EXPECT_EQ(deferred(), 0u);

  // A second call reuses the account.
  push(call_record(200));
  EXPECT_EQ(w().get<ent::CallOf>(*find<CallSession>(200))->account, account);
}

// What despawning each level takes with it.
TEST_F(CallTree, DespawnTable) {
  struct Case {
    const char* despawned;
    std::vector<const char*> gone;
  };
  const Case cases[] = {
      {"subscriber", {"subscriber"}},
      {"track", {"track", "subscriber"}},
      {"participant", {"participant", "track", "other track", "subscriber"}},
      {"call", {"call", "participant", "track", "other track", "subscriber"}},
      {"account", {"account"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.despawned);
    std::map<std::string, ecs::Entity> e;
    e["account"] = w().spawn(Account{});
    e["call"] = w().spawn(call_record(7), ent::CallOf(e["account"]));
    w().flush();
    e["participant"] = w().spawn(participant(1, 7, 9), pe::ParticipantOf(e["call"]), te::Remote{});
    w().flush();
    e["track"] = w().spawn(track(10, 7, 1), te::TrackOf(e["participant"]), te::Remote{});
    e["other track"] = w().spawn(track(11, 7, 1), te::TrackOf(e["participant"]), te::Remote{});
    w().flush();
    e["subscriber"] = w().spawn(te::Subscriber{5, 1}, te::SubscriberOf(e["track"]));
    w().flush();
    w().despawn(e[c.despawned]);
    w().flush();
    for (const auto& entry : e) {
      const std::string& name = entry.first;
      const bool expect_gone =
          std::find_if(c.gone.begin(), c.gone.end(), [&](const char* g) { return name == g; }) != c.gone.end();
      EXPECT_EQ(!w().contains(entry.second), expect_gone) << name;
    }
    if (std::string_view(c.despawned) == "account") {
      EXPECT_FALSE(w().has<ent::CallOf>(e["call"]));  // unlinked, alive
    }
    if (std::string_view(c.despawned) == "call") {
      EXPECT_FALSE(w().has<ent::Calls>(e["account"]));
    }
    for (auto& [name, entity] : e) {
      if (w().contains(entity)) w().despawn(entity);
    }
    w().flush();
  }
}

TEST_F(CallTree, OutOfOrderPushesWaitAndLandParentsFirst) {
  set_local_identity(42);
  // Track, participant, then the establish reply's marker, all before the call.
  push(track(10, 100, 1));
  push(participant(1, 100, 42));
  w().resource_mut<Deferred>()->push(session::pending::AnonymousCallEstablished{100, 1});
  EXPECT_EQ(deferred(), 3u);
  runner->update();
  EXPECT_EQ(deferred(), 3u);  // the call is still missing: everything waits
  EXPECT_TRUE(w().resource<PublishCount>().seen.empty());

  push(call_record(100));
  runner->update();
  EXPECT_EQ(deferred(), 0u);
  auto call = find<CallSession>(100);
  auto p = find<CallSessionParticipant>(1);
  auto t = find<CallSessionTrack>(10);
  ASSERT_TRUE(call && p && t);
  EXPECT_TRUE(w().has<ent::Anonymous>(*call));
  EXPECT_EQ(w().get<te::TrackOf>(*t)->participant, *p);
  EXPECT_TRUE(w().has<te::Local>(*t));
  ASSERT_EQ(w().resource<PublishCount>().seen.size(), 1u);
  EXPECT_EQ(w().resource<PublishCount>().seen[0].call_id, 100u);
  EXPECT_EQ(w().resource<PublishCount>().seen[0].participant_id, 1u);
  runner->update();
  EXPECT_EQ(w().resource<PublishCount>().seen.size(), 1u);
}

TEST_F(CallTree, LeaveIsIgnoredWhileTheRosterSaysPresent) {
  Lines lines("quon_engine::features::call::session::participant::left");
  push(call_record(100));
  push(participant(1, 100, 9, 0x10));
  push(track(10, 100, 1));
  push(ParticipantLeft{100, 1});
  ASSERT_TRUE(find<CallSessionParticipant>(1));
  EXPECT_EQ(lines.count("ignoring stale leave for SnowflakeId(1): the roster says they are present (rejoined)"), 1u);
  push(ParticipantLeft{200, 1});  // another call: no match
  push(participant(1, 100, 9, 0));  // a new record replaces the old one
  push(ParticipantLeft{100, 1});
  w().flush();
  EXPECT_FALSE(find<CallSessionParticipant>(1));
  EXPECT_FALSE(find<CallSessionTrack>(10));
  EXPECT_TRUE(find<CallSession>(100));
}

TEST_F(CallTree, TrackNoticesKeepTheTreeInStep) {
  namespace tev = session::participant::track::event;
  Lines lines("quon_engine::features::call::session::participant::track");
  set_local_identity(42);
  push(call_record(100));
  push(participant(1, 100, 42));
  push(participant(2, 100, 77));
  push(track(10, 100, 1, 0));            // our microphone
  push(track(20, 100, 2, 2, 0));         // their screen share, off
  w().flush();
  const auto mic = *find<CallSessionTrack>(10), share = *find<CallSessionTrack>(20);
  EXPECT_FALSE(w().has<te::ShareEpoch>(share));

  // Subscribers of our track: one per participant.
  push(tev::TrackSubscribed{10, 2, 1});
  push(tev::TrackSubscribed{10, 2, 1});
  push(tev::TrackSubscribed{20, 3, 1});
  w().flush();
  EXPECT_EQ(lines.count("[subscriber] skip: already subscribed"), 1u);
  EXPECT_EQ(lines.count("[subscriber] skip: track 20 is not our Local track"), 1u);
  ASSERT_TRUE(w().has<te::Subscribers>(mic));
  EXPECT_EQ(w().get<te::Subscribers>(mic)->size(), 1u);
  push(tev::TrackUnsubscribed{10, 2});
  w().flush();
  EXPECT_FALSE(w().has<te::Subscribers>(mic));

  // Their share goes live: it takes an epoch; an unknown track's state waits.
  push(tev::TrackStateChanged{true, 100, 20});
  w().flush();
  EXPECT_EQ(w().get<CallSessionTrack>(share)->enabled(), 1);
  ASSERT_TRUE(w().has<te::ShareEpoch>(share));
  EXPECT_EQ(w().get<te::ShareEpoch>(share)->epoch, 1u);
  push(tev::TrackStateChanged{false, 100, 10});  // our own: left alone
  push(tev::TrackStateChanged{true, 100, 99});
  EXPECT_EQ(deferred(), 1u);

  push(tev::TrackUnpublished{20});
  push(tev::TrackUnpublished{10});  // a local track is not unpublished by a push
  w().flush();
  EXPECT_FALSE(w().contains(share));
  EXPECT_TRUE(w().contains(mic));
}

TEST(DeferredList, BoundedStableAndPrunedByCall) {
  namespace p = session::pending;
  Lines lines("quon_engine::features::call::session::pending");
  Deferred d;
  for (std::uint64_t i = 0; i < 256; ++i) d.push(p::TrackStateChange{i % 2, i, false});
  EXPECT_EQ(lines.count("deferred arrivals hit"), 0u);
  d.push(p::TrackStateChange{9, 999, true});
  EXPECT_EQ(lines.count("deferred arrivals hit 256 — dropping the oldest"), 1u);
  ASSERT_EQ(d.entries.size(), 256u);
  EXPECT_EQ(std::get<p::TrackStateChange>(d.entries.front()).track_id, 1u);
  EXPECT_EQ(std::get<p::TrackStateChange>(d.entries.back()).track_id, 999u);
  d.remove_call(1);
  ASSERT_EQ(d.entries.size(), 128u);  // the 127 of call 0 left and the one of call 9, in order
  EXPECT_EQ(std::get<p::TrackStateChange>(d.entries.back()).call_id, 9u);
  for (std::size_t i = 0; i + 1 < 127; ++i) {
    EXPECT_LT(std::get<p::TrackStateChange>(d.entries[i]).track_id, std::get<p::TrackStateChange>(d.entries[i + 1]).track_id);
  }
  EXPECT_EQ(p::call_of(p::DeferredArrival{p::ParticipantArrival{participant(1, 55, 2)}}), 55u);
  EXPECT_EQ(p::rank(p::DeferredArrival{p::ChannelPublishEcho{}}), 3);
  EXPECT_EQ(p::rank(p::DeferredArrival{p::ChannelCallEstablished{}}), 0);
}

TEST_F(CallTree, BadParkedEchoIsDroppedWithItsError) {
  Lines lines("quon_engine::features::call::session::pending");
  using Publish = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
  auto good = Publish::new_(1, 100, 1, 3, 1);
  auto wrong_kind = Publish::new_(2, 100, 1, 4, 1);
  prim::SharedBytes short_reply = prim::SharedBytes::copy_of(good.bytes().first(40));
  for (auto bytes : {prim::SharedBytes::copy_of(wrong_kind.bytes()), short_reply}) {
    w().resource_mut<Deferred>()->push(session::pending::PublishEcho{100, bytes});
  }
  runner->update();
  EXPECT_EQ(lines.count("invalid deferred publish echo error=InvalidLayout"), 2u);
  EXPECT_EQ(deferred(), 0u);
}

TEST_F(CallTree, AnonymousIdentityAdoptsAndMintsOnce) {
  namespace id = session::identity;
  Lines lines("quon_engine::features::call::session::identity");
  using auth::pump::StorageCompleted;
  using resources::storage::StorageOutcome;
  auto stored = [&](std::uint64_t request, std::vector<std::uint8_t> bytes) {
    w().trigger(StorageCompleted{{}, StorageOutcome::found(std::move(bytes)), request});
  };
  auto& identity = w().resource<id::AnonIdentity>();

  for (std::size_t len : {7u, 9u}) {
    stored(id::IDENTITY_REQUEST, std::vector<std::uint8_t>(len, 1));
    EXPECT_FALSE(identity.identity);
  }
  EXPECT_EQ(lines.count("stored anon identity is malformed — minting a fresh one"), 2u);
  stored(id::DISPLAY_NAME_REQUEST, std::vector<std::uint8_t>(49, 'a'));
  EXPECT_EQ(identity.display_name_len, 0u);
  stored(id::DISPLAY_NAME_REQUEST, {0xff, 0xfe});
  EXPECT_EQ(identity.display_name_len, 0u);
  stored(id::DISPLAY_NAME_REQUEST, std::vector<std::uint8_t>(48, 'b'));
  EXPECT_EQ(identity.name(), std::string(48, 'b'));
  stored(0x1234, {1, 2, 3, 4, 5, 6, 7, 8});  // not ours
  EXPECT_FALSE(identity.identity);

  // Minted once, and a stored value arriving afterwards is ignored.
  auto& random = w().resource<resources::random::RandomService>();
  auto* storage = w().get_resource<resources::storage::StorageService>();
  const std::uint64_t minted = identity.get_or_mint(random, storage);
  EXPECT_EQ(identity.get_or_mint(random, storage), minted);
  EXPECT_EQ(lines.count("minted a fresh anonymous identity for this device"), 1u);
  stored(id::IDENTITY_REQUEST, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(*identity.identity, minted);

  id::AnonIdentity fresh;
  EXPECT_TRUE(fresh.set_name(""));
  EXPECT_FALSE(fresh.set_name(std::string(49, 'x')));
}

TEST_F(CallTree, AStoredIdentityIsAdopted) {
  namespace id = session::identity;
  w().trigger(auth::pump::StorageCompleted{{}, resources::storage::StorageOutcome::found({8, 7, 6, 5, 4, 3, 2, 1}),
                                           id::IDENTITY_REQUEST});
  EXPECT_EQ(w().resource<id::AnonIdentity>().identity, 0x0102030405060708u);
}

TEST_F(CallTree, CodecCeilingFollowsTheCurrentCallsRoster) {
  Lines lines("quon_engine::features::call::session::participant::capability");
  auto& ceiling = *w().resource<session::participant::capability::VideoCodecCeiling>().hevc_allowed;
  w().get_mut<CallSessionState>(shell(app))->set_call_id(100);
  push(call_record(100));
  push(call_record(200));
  push(participant(1, 100, 1, 0x10, 3));
  push(participant(2, 200, 2, 0x10, 1));  // another call: does not count
  runner->update();
  EXPECT_TRUE(ceiling.load());
  EXPECT_EQ(lines.count("roster codec ceiling changed"), 0u);

  push(participant(3, 100, 3, 0x10, 1));
  runner->update();
  runner->update();
  EXPECT_FALSE(ceiling.load());
  EXPECT_EQ(lines.count("roster codec ceiling changed — live encoders will swap (roster caps [Flags { data: 3 }, "
                        "Flags { data: 1 }]) next=false"),
            1u);
  push(participant(3, 100, 3, 0, 1));
  push(ParticipantLeft{100, 3});
  runner->update();
  runner->update();
  EXPECT_TRUE(ceiling.load());
  EXPECT_EQ(lines.count("next=true"), 1u);
}

TEST(Capabilities, AdvertiseHevcOnlyWithADecoder) {
  namespace cap = util::capability;
  const std::uint64_t set = cap::advertised_capabilities();
  EXPECT_EQ(set & cap::CAPABILITY_BASE, cap::CAPABILITY_BASE);
  EXPECT_EQ((set & cap::CAPABILITY_HEVC_DECODE) != 0, cap::hevc_decode_supported());
  // This platform's media layer has an HEVC decoder, whether or not a codec
  // holds the layer started when the question is first asked.
  EXPECT_TRUE(cap::hevc_decode_supported());
}

TEST_F(CallTree, ShellVerifyNamesWhatIsMissing) {
  Lines lines("quon_engine::features::call::shell");
  shell::verify(w());
  EXPECT_EQ(lines.count("error"), 0u);
  const ecs::Entity s = shell(app);
  w().remove<::fenk_protocol::entity::state::view::call::CallView>(s);
  w().remove<call::view::layout::LayoutIntent>(s);
  shell::verify(w());
  EXPECT_EQ(lines.count("missing=[CallView, LayoutIntent]"), 1u);
  w().spawn(common::shell::AppShell{});
  shell::verify(w());
  EXPECT_EQ(lines.count("shells=2"), 1u);
}

// A second process on the same storage takes the identity the first one
// minted, rather than minting its own.
TEST_F(CallTree, TheIdentityMintedByOneRunIsTheNextRunsIdentity) {
  namespace id = session::identity;
  std::uint64_t minted = 0;
  {
    // The storage worker serves what was queued before its app goes.
    ecs::App first;
    build(first);
    ecs::World& fw = first.world();
    minted = fw.resource<id::AnonIdentity>().get_or_mint(fw.resource<resources::random::RandomService>(),
                                                         &fw.resource<resources::storage::StorageService>());
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  {
    ecs::App second;
    build(second);
    ecs::ManualRunner run(second);
    while (!second.world().resource<id::AnonIdentity>().identity && std::chrono::steady_clock::now() < until) {
      run.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(second.world().resource<id::AnonIdentity>().identity);
    EXPECT_EQ(*second.world().resource<id::AnonIdentity>().identity, minted);
  }
}

}  // namespace
}  // namespace quon_engine::features::call
