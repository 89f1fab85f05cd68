// Received media against the call's control records. The transport hands
// media to a render queue of its own and everything else to the transport
// event queue, so a media record can be routed after a control record the
// transport received after it (a full update applies control records in
// Update and routes media after it), or before one received before it (a
// render-only pass imports media only). Each case writes records through
// the engine's own transport sink in the order the transport received them
// and runs render-only passes and full updates between them; the remote
// pipelines are real, but every sink a subscription attaches is swapped for
// an undrained probe so that what routing handed over can be read back.
//
// Sequence numbers name the publication a record belongs to: a track's
// first publication sends 1..999, its second 1000..1999.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/schedule.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/app/app.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/remote/route.hpp"
#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"
#include "quon_engine/features/transport/received_media.hpp"
#include "../../../record_builder.hpp"
#include "../../../recording_transport.hpp"
#include "../../../support.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::remote {
namespace {

namespace media = ::fenk_protocol::entity::relay::media;
namespace tr = ::vorla_framework::transport;
namespace te = track::entity;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;

constexpr std::uint64_t CALL = 100, ME = 5, PEER = 2;
constexpr std::uint64_t MIC = 10, CAM = 11, SECOND_MIC = 20, SECOND_CAM = 21;
bool is_audio(std::uint64_t track) { return track == MIC || track == SECOND_MIC; }
constexpr std::uint64_t PUBLICATION = 1000;  // sequence numbers per publication

// One subscription's sink as routing fed it.
struct Probe {
  std::uint64_t track = 0;
  std::shared_ptr<te::PacketQueue<te::VideoPacket>> video;
  std::shared_ptr<te::PacketQueue<te::AudioPacket>> audio;
  std::optional<std::size_t> left_with;  // its size when the sink left the entity
  std::size_t size() const { return video ? video->size() : audio->size(); }
  // The records it holds: a video packet's pts is its record's sequence.
  std::vector<std::uint64_t> take() {
    std::vector<std::uint64_t> out;
    if (video) {
      while (auto p = video->pop()) out.push_back(static_cast<std::uint64_t>(p->pts));
    } else {
      while (auto p = audio->pop()) out.push_back(p->sequence);
    }
    return out;
  }
};
struct Probes {
  std::vector<Probe> all;
};

void swap_in(Probe& p, te::PacketSink& sink) {
  sink.packets = std::make_shared<te::PacketQueue<te::VideoPacket>>(te::VIDEO_PACKET_QUEUE);
  p.video = sink.packets;
}
void swap_in(Probe& p, te::AudioPacketSink& sink) {
  sink.packets = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  p.audio = sink.packets;
}
bool holds(const Probe& p, const te::PacketSink& sink) { return p.video == sink.packets; }
bool holds(const Probe& p, const te::AudioPacketSink& sink) { return p.audio == sink.packets; }

// The pipeline thread keeps the queue it was set up with; routing gets the probe.
template <class Sink>
void probe_attached(ecs::On<ecs::Insert, Sink> inserted, ecs::Query<ecs::Mut<Sink>, const CallSessionTrack&> sinks,
                    ecs::ResMut<Probes> probes) {
  auto row = sinks.get(inserted.entity());
  if (!row) return;
  auto [sink, record] = *row;
  Probe p;
  p.track = record.track_id();
  swap_in(p, *sink);
  probes->all.push_back(std::move(p));
}
template <class Sink>
void probe_detached(ecs::On<ecs::Remove, Sink> removed, ecs::Query<const Sink&> sinks, ecs::ResMut<Probes> probes) {
  auto sink = sinks.get(removed.entity());
  if (!sink) return;
  for (Probe& p : probes->all) {
    if (holds(p, *sink)) p.left_with = p.size();
  }
}

enum class Op { Media, Publish, Unpublish, OwnerLeft, Reply, Render, Update };
struct Step {
  Op op;
  std::uint64_t id = 0;
  std::uint64_t seq = 0;
};
Step rec(std::uint64_t track, std::uint64_t seq) { return {Op::Media, track, seq}; }
Step publish(std::uint64_t track) { return {Op::Publish, track}; }
Step unpublish(std::uint64_t track) { return {Op::Unpublish, track}; }
Step reply(std::uint64_t track) { return {Op::Reply, track}; }
const Step OWNER_LEFT{Op::OwnerLeft, PEER};
const Step RENDER{Op::Render};
const Step UPDATE{Op::Update};

struct Reach {
  std::uint64_t track, seq;
};
struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<Reach> reach;        // records that must reach their subscription
  std::vector<std::uint64_t> gone;  // tracks with no entity at the end
};

class ReceivedMediaOrder : public testing::EngineTest {
 protected:
  // A fresh engine in the call with the peer, its sinks probed.
  void start() {
    runner.reset();
    router.reset();
    app.reset();
    sent.clear();
    app = std::make_unique<ecs::App>();
    build(*app);
    app->init_resource<Probes>();
    app->add_observer<&probe_attached<te::PacketSink>>();
    app->add_observer<&probe_attached<te::AudioPacketSink>>();
    app->add_observer<&probe_detached<te::PacketSink>>();
    app->add_observer<&probe_detached<te::AudioPacketSink>>();
    testing::record_requests(*app, sent_records);
    // The engine's sink over its two transport queues, as the QUIC transport gets it.
    router.emplace(w().resource<ecs::ExternalMessageWriter<tr::TransportEvent>>(),
                   w().resource<ecs::ExternalMessageWriter<transport::pump::ReceivedMedia>>());
    runner = std::make_unique<ecs::ManualRunner>(*app);
    w().get_mut<ConnectionState>(shell(*app))->set_status(2);
    runner->update();
    auto state = w().get_mut<CallSessionState>(shell(*app));
    state->set_call_id(CALL);
    state->set_status_code(3);  // in the call
    w().spawn(CallSession::new_(CALL), session::entity::Anonymous{});
    w().spawn(CallSessionParticipant::new_(ME, CALL, 1, PRESENT_FLAG, 3, {}), te::Local{});
    w().spawn(CallSessionParticipant::new_(PEER, CALL, 2, 0, 3, {}), te::Remote{});
  }
  ecs::World& w() { return app->world(); }

  void control(std::vector<std::uint8_t> bytes) {
    router->write(tr::TransportEvent{tr::TransportEvent::Control{std::move(bytes)}});
  }
  template <class R>
  void control_record(const R& r) {
    control(std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end()));
  }
  void run(const Step& s) {
    switch (s.op) {
      case Op::Media: {
        const bool audio = is_audio(s.id);
        const std::uint8_t payload[3] = {1, 2, 3};
        const auto m = media::Media::new_(audio ? 0 : 1, 1, audio ? 16 : 5, 0, audio ? 50 : 30, 0, CALL, s.id, s.seq,
                                          static_cast<std::int64_t>(s.seq), 0, payload)
                           .into_bytes();
        router->write(tr::TransportEvent{tr::TransportEvent::Media{tr::SharedBytes::copy_of(m.bytes())}});
        break;
      }
      case Op::Publish:
        control_record(CallSessionTrack::new_(s.id, CALL, is_audio(s.id) ? 0 : 1, 0, PEER, 1));
        break;
      case Op::Unpublish:
        control(::quon_engine::testing::record_bytes(0x41e8e090, 30, {{14, s.id}}));
        break;
      case Op::OwnerLeft:
        control(::quon_engine::testing::record_bytes(0x1cf45a7e, 22, {{6, CALL}, {14, s.id}}));
        break;
      case Op::Reply: {
        // The service echoes the latest request for the track.
        auto it = std::find_if(sent.rbegin(), sent.rend(), [&](const auto& r) {
          auto req = subscribe::SubscribeReply::parse(r);
          return req && req->track_id() == s.id;
        });
        ASSERT_NE(it, sent.rend()) << "no subscribe request for track " << s.id;
        control_record(*subscribe::SubscribeReply::parse(*it));
        break;
      }
      case Op::Render:
        ecs::try_run_schedule(w(), ecs::RenderOnly);
        break;
      case Op::Update:
        runner->update();
        break;
    }
  }
  std::size_t live(std::uint64_t track) {
    std::size_t n = 0;
    for (const CallSessionTrack& t : w().query<const CallSessionTrack&>()) n += t.track_id() == track;
    return n;
  }

  std::unique_ptr<ecs::App> app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::optional<::quon_engine::app::TransportEventRouter> router;
  std::shared_ptr<testing::ControlRecords::Records> sent_records = std::make_shared<testing::ControlRecords::Records>();
  testing::ControlRecords::Records& sent = *sent_records;
};

// The peer's microphone and camera, subscribed, with one record each routed.
const std::vector<Step> START = {publish(MIC), publish(CAM), UPDATE, UPDATE, reply(MIC), reply(CAM), UPDATE,
                                 rec(MIC, 1),  rec(CAM, 1),  UPDATE};

TEST_F(ReceivedMediaOrder, NoRecordReachesARemovedTrackOrALaterSubscription) {
  const Case cases[] = {
      {"records received before their tracks' removal, routed after it in its update",
       {rec(MIC, 2), rec(CAM, 2), unpublish(MIC), unpublish(CAM), UPDATE, rec(MIC, 3), rec(CAM, 3), RENDER, UPDATE},
       {{MIC, 1}, {CAM, 1}},
       {MIC, CAM}},
      {"a render-only pass between the removal's arrival and its update",
       {unpublish(CAM), rec(CAM, 2), RENDER, rec(CAM, 3), UPDATE, rec(CAM, 4), RENDER},
       {{CAM, 1}, {CAM, 2}},
       {CAM}},
      {"the owner leaves: records received before and after",
       {rec(MIC, 2), rec(CAM, 2), OWNER_LEFT, rec(CAM, 3), UPDATE, rec(MIC, 3), RENDER},
       {{MIC, 1}, {CAM, 1}},
       {MIC, CAM}},
      // Records of the old publication routed after the new track exists
      // reach its receive counters (a record tells no publication from
      // another under one id), never a sink: that only comes with the reply
      // to a subscribe the next update sends.
      {"republished under the same id in the removal's batch: the old publication's last records are routed after "
       "the new track exists",
       {rec(CAM, 2), unpublish(CAM), rec(CAM, 3), publish(CAM), UPDATE, RENDER, UPDATE, reply(CAM),
        rec(CAM, PUBLICATION), RENDER, rec(CAM, PUBLICATION + 1), UPDATE},
       {{CAM, 1}, {CAM, PUBLICATION + 1}},
       {}},
      {"republished under the same id, the old publication's records spread over render-only passes",
       {rec(CAM, 2), RENDER, unpublish(CAM), rec(CAM, 3), RENDER, publish(CAM), rec(CAM, 4), UPDATE, UPDATE,
        reply(CAM), rec(CAM, PUBLICATION), UPDATE, rec(CAM, PUBLICATION + 1), RENDER},
       {{CAM, 1}, {CAM, 2}, {CAM, PUBLICATION}, {CAM, PUBLICATION + 1}},
       {}},
      // The first records after a reply can be imported before it is applied
      // (render-only passes between them): they wait for the reply's update
      // and reach the new subscription before the records that update brings.
      {"a new track's reply and first records, render-only passes between them",
       {publish(SECOND_CAM), UPDATE, UPDATE, reply(SECOND_CAM), rec(SECOND_CAM, 1), RENDER, rec(SECOND_CAM, 2), RENDER,
        rec(SECOND_CAM, 3), UPDATE},
       {{SECOND_CAM, 1}, {SECOND_CAM, 2}, {SECOND_CAM, 3}},
       {}},
      // A record that waited for a track removed before it arrived goes as
      // the next update's own would: the id's next publication has no sink
      // yet, and the record never reaches one.
      {"a removed track's late record held by a render-only pass, the id republished in the next update",
       {unpublish(CAM), UPDATE, rec(CAM, 2), RENDER, publish(CAM), UPDATE, UPDATE, reply(CAM), rec(CAM, PUBLICATION),
        UPDATE},
       {{CAM, 1}, {CAM, PUBLICATION}},
       {}},
      {"a new audio track's reply and first records, a render-only pass between them",
       {publish(SECOND_MIC), UPDATE, UPDATE, reply(SECOND_MIC), rec(SECOND_MIC, 1), RENDER, rec(SECOND_MIC, 2), UPDATE},
       {{SECOND_MIC, 1}, {SECOND_MIC, 2}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    for (const Step& s : START) run(s);
    for (const Step& s : c.steps) run(s);
    run(UPDATE);
    run(RENDER);

    std::vector<std::uint64_t> subscriptions;  // per track, in attach order
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> routed;
    for (Probe& p : w().resource_mut<Probes>()->all) {
      const std::size_t generation = std::count(subscriptions.begin(), subscriptions.end(), p.track);
      subscriptions.push_back(p.track);
      const std::vector<std::uint64_t> seqs = p.take();
      EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << "track " << p.track;
      for (std::uint64_t seq : seqs) {
        EXPECT_EQ(seq / PUBLICATION, generation)
            << "track " << p.track << ": record " << seq << " reached subscription " << generation;
      }
      if (p.left_with) {
        EXPECT_EQ(seqs.size(), *p.left_with) << "track " << p.track << " got records after its sink left";
      }
      routed.emplace_back(p.track, seqs);
    }
    for (const Reach& r : c.reach) {
      const bool reached = std::any_of(routed.begin(), routed.end(), [&](const auto& t) {
        return t.first == r.track && std::find(t.second.begin(), t.second.end(), r.seq) != t.second.end();
      });
      EXPECT_TRUE(reached) << "track " << r.track << " record " << r.seq << " never reached its subscription";
    }
    for (std::uint64_t track : c.gone) {
      EXPECT_EQ(live(track), 0u) << "track " << track;
      for (const Probe& p : w().resource<Probes>().all) {
        if (p.track == track) {
          EXPECT_TRUE(p.left_with) << "track " << track << " kept its sink";
        }
      }
    }
  }
}

// The buffer render-only passes hold records in keeps the newest records
// within its count and byte bounds, in arrival order, and counts the rest.
TEST(HeldMedia, KeepsTheNewestRecordsWithinItsBounds) {
  using route::HeldMedia;
  struct Bound {
    const char* what;
    std::size_t payload;
    std::size_t written;
    std::size_t kept;
  };
  const std::size_t big = std::size_t{1} << 20;
  const Bound bounds[] = {
      {"count", 16, HeldMedia::MAX_RECORDS + 10, HeldMedia::MAX_RECORDS},
      {"bytes", big, 6, 3},  // 1 MiB and a header each: three fit in 4 MiB
      {"a record past the byte bound", HeldMedia::MAX_BYTES + 1, 3, 1},
  };
  HeldMedia held;  // one buffer for every row: its ring is reused
  std::uint64_t evicted = 0;
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.what);
    const std::vector<std::uint8_t> payload(b.payload, 7);
    for (std::uint64_t seq = 1; seq <= b.written; ++seq) {
      held.hold(media::Media::new_(1, 0, 5, 0, 30, 0, CALL, CAM, seq, 0, 0, payload), static_cast<std::int64_t>(seq),
                0);
    }
    EXPECT_EQ(held.size(), b.kept);
    EXPECT_LE(held.bytes(), std::max(HeldMedia::MAX_BYTES, b.payload + 64));
    evicted += b.written - b.kept;
    EXPECT_EQ(held.evicted(), evicted);
    std::vector<std::uint64_t> drained;
    held.drain([&](const HeldMedia::Record& r) {
      EXPECT_EQ(r.now_us, static_cast<std::int64_t>(r.media.sequence()));
      drained.push_back(r.media.sequence());
    });
    std::vector<std::uint64_t> newest(b.kept);
    for (std::size_t i = 0; i < b.kept; ++i) newest[i] = b.written - b.kept + 1 + i;
    EXPECT_EQ(drained, newest);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.bytes(), 0u);
  }
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::remote
