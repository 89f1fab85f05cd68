// Inbound routing (receive counters, the current-call rule, bounded sinks),
// the remote audio pipeline (jitter buffer, Opus decode, concealment) and
// the subscription that attaches the remote audio and video pipelines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <random>
#include <thread>

#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/call/session/participant/track/remote/audio.hpp"
#include "quon_engine/features/call/session/participant/track/remote/route.hpp"
#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "vorla_framework/media/runtime/playback/service.hpp"
#include "../../recording_transport.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::remote {
namespace {

namespace media = ::fenk_protocol::entity::relay::media;
namespace rt = ::vorla_framework::media::runtime;
namespace te = track::entity;
using route::Arrival;
using route::count_arrival;

TEST(ReceiveCounters, JitterLossAndLatency) {
  metrics::TrackMetrics m;
  // First record: arrival noted, no jitter yet.
  count_arrival(m, Arrival{100, 16, 0, 5, 50, 1'000'000, 0, 0});
  EXPECT_EQ(m.last_arrival_us, 1'000'000);
  EXPECT_EQ(m.jitter_ms, 0.0f);
  // 30 ms after, nominal 20 ms: the first sample is taken whole (10 ms).
  EXPECT_EQ(count_arrival(m, Arrival{100, 16, 0, 9, 50, 1'030'000, 0, 0}), 3u) << "5 then 9 loses 3";
  EXPECT_FLOAT_EQ(m.jitter_ms, 10.0f);
  // 20 ms after: deviation 0, EWMA 0.1.
  EXPECT_EQ(count_arrival(m, Arrival{100, 16, 0, 7, 50, 1'050'000, 0, 0}), 0u) << "a late 7 loses nothing";
  EXPECT_FLOAT_EQ(m.jitter_ms, 9.0f);
  EXPECT_EQ(m.last_sequence.at(0), 9u);
  EXPECT_EQ(m.dropped, 3u);
  // Layers count on their own.
  count_arrival(m, Arrival{100, 16, 1, 1, 50, 1'070'000, 0, 0});
  count_arrival(m, Arrival{100, 16, 1, 2, 50, 1'090'000, 0, 0});
  EXPECT_EQ(m.dropped, 3u);
  EXPECT_EQ(m.frames, 5u);
  EXPECT_EQ(m.bytes, 500u);
  // Rate 0 reads as 30 per second: 1000/30 ms nominal.
  metrics::TrackMetrics v;
  count_arrival(v, Arrival{10, 5, 0, 1, 0, 1'000'000, 0, 0});
  count_arrival(v, Arrival{10, 5, 0, 2, 0, 1'000'000 + 33'333, 0, 0});
  EXPECT_NEAR(v.jitter_ms, 0.0f, 0.01f);
  // Latency: only positive delays with a send time count.
  metrics::TrackMetrics l;
  count_arrival(l, Arrival{1, 16, 0, 1, 50, 1, 0, 5'000});
  count_arrival(l, Arrival{1, 16, 0, 2, 50, 2, 9'000, 5'000});
  EXPECT_EQ(l.latency_count, 0u);
  count_arrival(l, Arrival{1, 16, 0, 3, 50, 3, 4'000, 5'000});
  EXPECT_EQ(l.latency_count, 1u);
  EXPECT_EQ(l.latency_sum_us, 1'000u);
}

TEST(PacketQueue, DropsTheOldestWhenFull) {
  te::PacketQueue<te::AudioPacket> q(te::AUDIO_PACKET_QUEUE);
  for (std::uint64_t i = 0; i < 150; ++i) q.push(te::AudioPacket{.sequence = i});
  EXPECT_EQ(q.size(), 100u);
  EXPECT_EQ(q.dropped(), 50u);
  EXPECT_EQ(q.pop()->sequence, 50u);
}

class Routing : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    w().get_mut<CallSessionState>(shell(app))->set_call_id(100);
  }
  ecs::World& w() { return app.world(); }
  void send(std::uint64_t call, std::uint64_t track, std::uint64_t seq, std::uint8_t kind = 0) {
    const std::uint8_t payload[3] = {1, 2, 3};
    w().resource_mut<ecs::Messages<media::Media>>()->write(
        media::Media::new_(kind, 1, 16, 0, 50, 200, call, track, seq, 0, 0, payload));
  }
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(Routing, DeliversOnlyTheCurrentCallsMediaToItsRemoteTrack) {
  te::AudioPacketSink sink;
  ecs::Entity t = w().spawn(CallSessionTrack::new_(10, 100, 0, 0, 2, 1), te::Remote{}, metrics::TrackMetrics{}, sink,
                            metrics::AudioLevel{});
  send(100, 10, 1);
  send(200, 10, 2);  // another call's record naming the same track
  send(100, 99, 3);  // no such track
  send(100, 10, 4, 3);  // data: counted, not forwarded
  runner->update();
  EXPECT_EQ(sink.packets->size(), 1u);
  auto p = sink.packets->pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sequence, 1u);
  EXPECT_EQ(p->payload->size(), 3u);
  EXPECT_EQ(p->voice_level, 200);
  const auto* m = w().get<metrics::TrackMetrics>(t);
  EXPECT_EQ(m->frames, 2u);
  EXPECT_EQ(m->dropped, 2u) << "1 then 4 loses 2 and 3";
  EXPECT_GT(w().get<metrics::AudioLevel>(t)->current(), 0.0f);
}

// A datagram the transport hands over is routed to its track in the update
// that imports it: a record left for the next wake-up would wait a whole
// packet interval.
class TransportRouting : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    namespace tr = vorla_framework::transport;
    factories_.transport = [this](ecs::ExternalMessageWriter<tr::TransportEvent> events)
        -> base::Result<std::shared_ptr<tr::TransportBackend>, std::string> {
      events_.emplace(events);
      return std::shared_ptr<tr::TransportBackend>(std::make_shared<app::UnavailableTransport>(std::move(events)));
    };
    build(app);
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    app.world().get_mut<CallSessionState>(shell(app))->set_call_id(100);
  }
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::optional<ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent>> events_;
};

TEST_F(TransportRouting, AReceivedDatagramReachesItsPipelineInTheSameUpdate) {
  ASSERT_TRUE(events_);
  te::AudioPacketSink sink;
  app.world().spawn(CallSessionTrack::new_(10, 100, 0, 0, 2, 1), te::Remote{}, metrics::TrackMetrics{}, sink,
                    metrics::AudioLevel{});
  runner->update();
  const std::uint8_t payload[3] = {1, 2, 3};
  const auto record = media::Media::new_(0, 1, 16, 0, 50, 200, 100, 10, 7, 0, 0, payload).into_bytes();
  namespace tr = vorla_framework::transport;
  ASSERT_TRUE(events_->write(tr::TransportEvent{tr::TransportEvent::Media{tr::SharedBytes::copy_of(record.bytes())}}));
  runner->update();
  auto p = sink.packets->pop();
  ASSERT_TRUE(p) << "the datagram waited for a later update";
  EXPECT_EQ(p->sequence, 7u);
}

// Opus packets of a 1 kHz tone (with `noise`, of white noise instead), as
// routing would hand them over.
std::vector<te::AudioPacket> tone_packets(int count, bool noise = false) {
  auto enc = std::move(*rt::codec::audio::OpusCodecFactory{}.create_encoder(48000, 64000));
  std::vector<te::AudioPacket> out;
  std::uint64_t clock = 0;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> white(-0.3f, 0.3f);
  while (static_cast<int>(out.size()) < count) {
    rt::input::AudioFrame f;
    std::vector<float> s(960);
    for (float& x : s) {
      x = noise ? white(rng) : 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * clock++ / 48000.0));
    }
    f.samples = rt::input::SampleBuffer::f32(std::move(s));
    f.frames = 960;
    f.sample_rate = 48000;
    EXPECT_TRUE(enc->encode(f));
    for (auto& p : enc->drain_packets()) {
      te::AudioPacket a;
      a.payload = p.payload;
      a.sequence = out.size();
      a.pts = static_cast<std::int64_t>(out.size() * 20);
      a.voice_level = 100;
      a.arrival_ms = out.size() * 20;
      out.push_back(std::move(a));
    }
  }
  return out;
}

struct CountingTap final : pipeline::audio::RemoteAudioTap {
  std::uint64_t frames = 0;
  void offer(std::uint64_t, const rt::input::AudioFrame& f) override {
    if (f.samples.size() > 0) ++frames;
  }
};

// A remote audio body over `queue` with the Opus codecs, set up: decoded
// audio goes to `output` (none: to the tap only) and to `tap`.
std::unique_ptr<track::pipeline::PipelineBody> set_up_body(
    std::shared_ptr<te::PacketQueue<te::AudioPacket>> queue, std::shared_ptr<rt::output::audio::AudioOutput> output,
    std::shared_ptr<pipeline::audio::RemoteAudioCounters> counters,
    std::shared_ptr<pipeline::audio::RemoteAudioTap> tap = nullptr, std::uint64_t track = 0) {
  pipeline::audio::RemoteAudioConfig config;
  config.codecs = std::make_shared<rt::codec::audio::OpusCodecFactory>();
  config.output = std::move(output);
  config.packets = std::move(queue);
  config.tap = std::move(tap);
  config.track = track;
  auto body = pipeline::audio::make_remote_audio_body(std::move(config), std::move(counters));
  body->set_up();
  return body;
}

TEST(RemoteAudio, ConcealsTenPercentLossAndKeepsTheFrameCadence) {
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  auto tap = std::make_shared<CountingTap>();
  auto counters = std::make_shared<pipeline::audio::RemoteAudioCounters>();
  auto body = set_up_body(queue, nullptr, counters, tap, 10);  // no output: decoded audio goes to the tap only

  std::mt19937 rng(7);
  const auto packets = tone_packets(200);
  std::size_t lost = 0;
  for (const auto& p : packets) {
    if (rng() % 10 == 0 && p.sequence != 0 && p.sequence + 1 != packets.size()) {
      ++lost;
      continue;
    }
    queue->push(p);
    body->tick();  // one packet per tick: the buffer never waits long
    body->tick();
  }
  ASSERT_GT(lost, 5u);
  EXPECT_EQ(counters->decoded.load(), packets.size() - lost);
  EXPECT_EQ(counters->concealed.load(), lost) << "every lost packet becomes one concealed frame";
  EXPECT_EQ(tap->frames, packets.size()) << "the output stalled: a frame is missing for some 20 ms";
}

// An output that plays one queued frame every 20 ms of the test's clock and
// notes each time it had nothing to play. With `takes_back` its queued
// frames, none begun, can be taken back.
struct ClockedOutput final : rt::output::audio::AudioOutput {
  struct State {
    std::deque<float> levels;  // the peak of each queued frame
    int underruns = 0;
    int played = 0;
    bool takes_back = false;
    std::vector<float> heard;  // the peak of each played frame
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  struct Session final : rt::output::audio::AudioOutputSession {
    std::shared_ptr<State> s;
    void play(const rt::input::AudioFrame& f) override {
      float peak = 0;
      for (float x : *f.samples.as_f32()) peak = std::max(peak, std::fabs(x));
      s->levels.push_back(peak);
    }
    bool needs_frames() const override { return s->levels.size() < 3; }
    std::optional<std::size_t> queued_frames() const override { return s->levels.size(); }
    std::size_t unplayed_frames() const override { return s->takes_back ? s->levels.size() : 0; }
    bool take_back_newest() override {
      if (!s->takes_back || s->levels.empty()) return false;
      s->levels.pop_back();
      return true;
    }
    void set_aec_reference(std::shared_ptr<vorla_framework::media::processing::audio::aec::AecReferenceBuffer>) override {}
  };
  base::Result<std::vector<rt::output::audio::AudioOutputDevice>, rt::MediaError> list() override {
    return std::vector<rt::output::audio::AudioOutputDevice>{};
  }
  base::Result<std::unique_ptr<rt::output::audio::AudioOutputSession>, rt::MediaError> open(std::string_view,
                                                                                            std::uint32_t) override {
    auto session = std::make_unique<Session>();
    session->s = state;
    return std::unique_ptr<rt::output::audio::AudioOutputSession>(std::move(session));
  }
  void play_one() {
    if (state->levels.empty()) {
      ++state->underruns;
      return;
    }
    state->heard.push_back(state->levels.front());
    state->levels.pop_front();
    ++state->played;
  }
};

// The payload of one silent Opus frame.
rt::input::SharedBytes silent_payload() {
  auto enc = std::move(*rt::codec::audio::OpusCodecFactory{}.create_encoder(48000, 64000));
  rt::input::AudioFrame quiet;
  quiet.samples = rt::input::SampleBuffer::f32(std::vector<float>(960, 0.0f));
  quiet.frames = 960;
  quiet.sample_rate = 48000;
  EXPECT_TRUE(enc->encode(quiet));
  auto drained = enc->drain_packets();
  EXPECT_FALSE(drained.empty());
  return drained.empty() ? nullptr : drained.front().payload;
}

// The output needs a frame every 20 ms, at 15 ms past each 20 ms of the
// test's clock; packets come 8 ms past, 7 ms ahead of the need. A wait the
// tick finds with the output dry is bridged, as it cannot know whether the
// packet will come in time. A packet that comes before the output reaches
// the bridged frame takes its place: nothing quieter is heard. For each
// pattern of arrivals: the bridged frames heard, the concealment counted,
// every packet decoded, the output never dry, and how far behind the sender
// the output ends: packets 5 and 95 are silent, and 95 is heard as long
// after it was sent as when every packet came in time, or later by whole
// frames where the output had to wait.
TEST(RemoteAudio, APacketInTimeTakesTheBridgedFramesPlace) {
  struct Case {
    const char* name;
    std::uint64_t from, to;     // these packets come `late_ms` after their time (0: never)
    std::uint64_t late_ms;
    bool together;              // they come with the packet after them instead
    std::size_t heard_bridges;  // bridged frames played
    std::size_t concealed;      // the bridged frames and the losses the buffer reported
    std::size_t later_by;       // frames the last silent packet is heard later than in the first case
  };
  const Case cases[] = {
      {"every packet before the output needs it", 1, 0, 0, false, 0, 0, 0},
      {"one packet just in time for its bridged frame", 20, 20, 5, false, 0, 0, 0},
      // Played behind its bridged frame: packets that come evenly never wait
      // behind one another, so the frame is paid back by shortening later
      // ones (ABridgedFrameIsPaidBackWithoutAGap), which an output counting
      // whole frames does not show.
      {"one packet after the output began its bridged frame", 20, 20, 10, false, 1, 1, 1},
      {"a burst: three packets late, together with the fourth", 20, 22, 0, true, 3, 3, 0},
      {"a packet lost", 21, 21, 0, false, 1, 2, 0},
      {"two packets in a row 12 ms late", 20, 21, 12, false, 1, 1, 1},
      // No frame is ever waiting: the output follows the longer delay.
      {"every packet from the 20th on 30 ms later", 20, 99, 30, false, 2, 2, 2},
  };
  const auto silent = silent_payload();
  ASSERT_TRUE(silent);
  // What the first case hears: the frames with the silent packets and the
  // quieter ones (the codec's transitions into and out of them).
  std::vector<std::size_t> floor_silences;
  std::size_t floor_quieter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
    auto output = std::make_shared<ClockedOutput>();
    output->state->takes_back = true;
    auto tap = std::make_shared<CountingTap>();
    auto counters = std::make_shared<pipeline::audio::RemoteAudioCounters>();
    auto body = set_up_body(queue, output, counters, tap);

    auto packets = tone_packets(100);
    packets[5].payload = silent;
    packets[95].payload = silent;
    const auto disturbed = [&](std::uint64_t seq) { return seq >= c.from && seq <= c.to; };
    const auto lost = [&](std::uint64_t seq) { return disturbed(seq) && c.late_ms == 0 && !c.together; };
    const auto arrival = [&](std::uint64_t seq) {
      if (!disturbed(seq)) return 20 * seq + 8;
      return c.together ? 20 * (c.to + 1) + 8 : 20 * seq + 8 + c.late_ms;
    };
    std::vector<te::AudioPacket> due(packets.begin(), packets.end());
    std::erase_if(due, [&](const te::AudioPacket& p) { return lost(p.sequence); });
    std::stable_sort(due.begin(), due.end(),
                     [&](const auto& a, const auto& b) { return arrival(a.sequence) < arrival(b.sequence); });
    // Up to the need at which the last packet plays.
    const std::uint64_t last_need = 20 * (packets.size() - 1 + c.later_by) + 15;
    std::uint64_t next_tick = 0;
    std::size_t sent = 0;
    bool until_woken = false;
    for (std::uint64_t now = 0; now <= last_need; ++now) {
      while (sent < due.size() && arrival(due[sent].sequence) <= now) {
        due[sent].arrival_ms = now;
        queue->push(due[sent++]);
        if (until_woken) next_tick = now, until_woken = false;  // a packet wakes a sleeping pipeline
      }
      if (!until_woken && now >= next_tick) {
        body->tick();
        const auto period = body->next_period(std::chrono::milliseconds(10));
        until_woken = period == track::pipeline::PipelineBody::UNTIL_WOKEN;
        if (!until_woken) next_tick = now + static_cast<std::uint64_t>(period / std::chrono::milliseconds(1));
      }
      if (now % 20 == 15) output->play_one();
    }
    const auto& heard = output->state->heard;
    ASSERT_EQ(heard.size(), packets.size() + c.later_by) << "the last packet was not heard at its time";
    // The first decoded frame starts quiet (the codec's look-ahead).
    const float level = *std::max_element(heard.begin() + 1, heard.end());
    std::vector<std::size_t> silences;
    std::size_t quieter = 0;
    for (std::size_t i = 1; i < heard.size(); ++i) {
      if (heard[i] < 0.02f) silences.push_back(i);
      else if (heard[i] < 0.8f * level) ++quieter;
    }
    if (&c == &cases[0]) {
      ASSERT_EQ(silences.size(), 4u) << "two silent packets, each heard over two frames";
      floor_silences = silences, floor_quieter = quieter;
    }
    EXPECT_EQ(quieter, floor_quieter + c.heard_bridges) << "bridged frames heard";
    ASSERT_EQ(silences.size(), floor_silences.size());
    EXPECT_EQ(silences[0], floor_silences[0]);
    EXPECT_EQ(silences.back(), floor_silences.back() + c.later_by)
        << "the silent packet was heard later than when all came in time";
    EXPECT_EQ(output->state->underruns, 0) << "the output ran dry";
    EXPECT_EQ(tap->frames, heard.size()) << "the recording holds what was played, no more";
    EXPECT_EQ(counters->concealed.load(), c.concealed);
    EXPECT_EQ(counters->decoded.load(), due.size());
  }
}

// The pipeline thread's pacing on the test's millisecond clock: a tick at
// each deadline the body asks for, and at a packet's wake when the body
// sleeps until woken or ticks on wakes (then no sooner than its wake
// spacing after its previous tick, and the deadlines start again from
// there). While the thread is held up (`held_from` to `held_until`, a
// machine busy with other work) nothing ticks; what fell due ticks after.
struct Pacer {
  track::pipeline::PipelineBody& body;
  std::uint64_t fixed_ms = 10;
  std::uint64_t held_from = 0, held_until = 0;
  std::uint64_t next = 0, began = 0;
  bool until_woken = false, woken = false;

  void wake() { woken = true; }
  void step(std::uint64_t now) {
    if (now >= held_from && now < held_until) return;
    const auto spacing = static_cast<std::uint64_t>(
        body.wake_spacing(std::chrono::milliseconds(fixed_ms)) / std::chrono::milliseconds(1));
    const bool on_wake = woken && (until_woken || (body.ticks_on_wake() && now >= began + spacing));
    if (!on_wake && (until_woken || now < next)) return;
    if (until_woken || body.ticks_on_wake()) woken = false;
    const std::uint64_t from = on_wake ? now : next;
    began = now;
    body.tick();
    const auto period = body.next_period(std::chrono::milliseconds(fixed_ms));
    until_woken = period == track::pipeline::PipelineBody::UNTIL_WOKEN;
    if (!until_woken) next = std::max(from + static_cast<std::uint64_t>(period / std::chrono::milliseconds(1)), now + 1);
  }
};

// An output device whose blocks (`frames` long, 10 ms unless set) the test
// renders, through the real playback service and its mixer.
struct SteppedDevice final : vorla_framework::media::runtime::playback::OutputDeviceHost {
  vorla_framework::media::runtime::playback::RenderCallback render;
  struct Stream final : vorla_framework::media::runtime::playback::OutputStream {
    std::uint32_t sample_rate() const override { return 48000; }
    std::uint32_t channels() const override { return 1; }
  };
  base::Result<std::vector<vorla_framework::media::runtime::playback::OutputDeviceEntry>, rt::MediaError> enumerate()
      override {
    return std::vector<vorla_framework::media::runtime::playback::OutputDeviceEntry>{{std::string("stepped"), 1u, {}}};
  }
  base::Result<std::unique_ptr<vorla_framework::media::runtime::playback::OutputStream>, rt::MediaError> open_stream(
      const std::optional<std::string>&, vorla_framework::media::runtime::playback::RenderCallback r) override {
    render = std::move(r);
    return std::unique_ptr<vorla_framework::media::runtime::playback::OutputStream>(std::make_unique<Stream>());
  }
  // Renders one block (kept in `block`); true when it is silent.
  bool silent_block() {
    block.assign(frames, 0.0f);
    render(block);
    return std::all_of(block.begin(), block.end(), [](float x) { return x == 0.0f; });
  }
  std::vector<float> block;
  std::size_t frames = 480;
};

// Hands each of `packets` to `queue` at `arrival(sequence)` on the test's
// millisecond clock up to `until`, the pipeline paced by `pacer`, and
// renders a block of `device` every block's length (a whole number of ms):
// `on_block(now, silent, rms)`.
template <class Arrival, class OnBlock>
void play_through(te::PacketQueue<te::AudioPacket>& queue, Pacer& pacer, SteppedDevice& device,
                  std::vector<te::AudioPacket>& packets, Arrival arrival, std::uint64_t until, OnBlock on_block) {
  std::size_t sent = 0;
  for (std::uint64_t now = 0; now <= until; ++now) {
    while (sent < packets.size() && arrival(sent) <= now) {
      packets[sent].arrival_ms = now;
      queue.push(packets[sent++]);
      pacer.wake();
    }
    pacer.step(now);
    if (now % (device.frames / 48) != 0) continue;
    const bool silent = device.silent_block();
    float sum = 0;
    for (float x : device.block) sum += x * x;
    on_block(now, silent, std::sqrt(sum / static_cast<float>(device.frames)));
  }
}

// A remote audio body over the real playback service and mixer, rendered by
// a stepped device and paced on the test's clock.
struct MixerPipeline {
  std::shared_ptr<te::PacketQueue<te::AudioPacket>> queue =
      std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  std::shared_ptr<SteppedDevice> device = std::make_shared<SteppedDevice>();
  std::shared_ptr<pipeline::audio::RemoteAudioCounters> counters =
      std::make_shared<pipeline::audio::RemoteAudioCounters>();
  std::unique_ptr<track::pipeline::PipelineBody> body =
      set_up_body(queue, std::make_shared<rt::playback::DeviceAudioOutput>(device), counters);
  Pacer pacer{*body};
};

// Packets come every 20 ms, each 7 ms before the output needs it and 4 ms
// before a tick of the pipeline's 10 ms grid; the thread is then held up for
// 6 ms just before one of those ticks. A packet is decoded and queued at the
// output when it comes, so the output plays on; left waiting for the tick,
// it would miss its block and the output would fall silent for 10 ms.
TEST(RemoteAudio, APacketReachesTheOutputWhenItComes) {
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  auto device = std::make_shared<SteppedDevice>();
  auto counters = std::make_shared<pipeline::audio::RemoteAudioCounters>();
  auto body = set_up_body(queue, std::make_shared<rt::playback::DeviceAudioOutput>(device), counters);
  ASSERT_TRUE(device->render) << "the playback did not open";
  Pacer pacer{*body};
  pacer.held_from = 405, pacer.held_until = 411;  // the tick due at 407 runs at 411

  auto packets = tone_packets(40);
  // The first packet sets the grid's phase.
  const auto arrival = [](std::uint64_t seq) { return seq == 0 ? 7 : 20 * seq + 3; };
  std::uint64_t sent = 0;
  int silent = 0;
  bool playing = false;
  // Until the output plays the last packet (after that it is bridged: the
  // sender stopped).
  for (std::uint64_t now = 0; now <= 20 * packets.size(); ++now) {
    while (sent < packets.size() && arrival(sent) <= now) {
      packets[sent].arrival_ms = now;
      queue->push(packets[sent++]);
      pacer.wake();
    }
    pacer.step(now);
    if (now % 10 == 0) {
      const bool quiet = device->silent_block();
      playing |= !quiet;
      silent += playing && quiet ? 1 : 0;
    }
  }
  EXPECT_EQ(silent, 0) << "blocks of silence";
  EXPECT_EQ(counters->decoded.load(), packets.size());
  EXPECT_EQ(counters->concealed.load(), 0u);
}

// A late burst raises the jitter estimate, so the buffer waits for a deeper
// target behind the next loss. The wait is bridged with faded copies of the
// last frame instead of running the output dry, and only a bounded wait is.
TEST(RemoteAudio, AWaitForDepthIsStretchedNotSilent) {
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  auto output = std::make_shared<ClockedOutput>();
  auto counters = std::make_shared<pipeline::audio::RemoteAudioCounters>();
  auto body = set_up_body(queue, output, counters);

  auto packets = tone_packets(80);
  // Packets 10 to 12 come 40 ms late, together with 13; packet 30 is lost.
  auto arrival_tick = [](std::uint64_t seq) { return seq >= 10 && seq <= 12 ? 26u : seq * 2; };
  const std::uint64_t last_arrival = 2 * (packets.size() - 1);
  int underruns_after_start = -1, underruns_at_end = -1;
  for (std::uint64_t tick = 0; tick < last_arrival + 20; ++tick) {
    for (auto& p : packets) {
      if (arrival_tick(p.sequence) != tick || p.sequence == 30) continue;
      p.arrival_ms = tick * 10;
      queue->push(p);
    }
    body->tick();
    if (tick % 2 == 1) output->play_one();
    if (tick == 40) underruns_after_start = output->state->underruns;  // well before the loss
    if (tick == last_arrival) underruns_at_end = output->state->underruns;
  }
  EXPECT_EQ(underruns_at_end, underruns_after_start)
      << "the output ran dry while the buffer built its depth behind the loss";
  EXPECT_GT(counters->concealed.load(), 1u) << "the loss and the wait behind it were concealed";
  EXPECT_EQ(counters->decoded.load(), packets.size() - 1);

  // A sender that stops behind a gap leaves the buffer waiting for good: the
  // stretch ends after 120 ms and the output then runs dry.
  const int before = output->state->underruns;
  te::AudioPacket after = packets.back();
  after.sequence += 2;
  queue->push(after);
  for (int tick = 0; tick < 40; ++tick) {
    body->tick();
    if (tick % 2 == 1) output->play_one();
  }
  EXPECT_GT(output->state->underruns, before + 5);
}

// Three packets lost in a row with nothing buffered: the output is bridged
// while it would run dry, and once the next packet shows the loss, the time
// already bridged is not concealed a second time, so every 20 ms of the
// sender's gets one frame and the delay does not grow.
TEST(RemoteAudio, ALossBridgedWhileLateIsNotConcealedTwice) {
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  auto output = std::make_shared<ClockedOutput>();
  auto counters = std::make_shared<pipeline::audio::RemoteAudioCounters>();
  auto body = set_up_body(queue, output, counters);

  auto packets = tone_packets(40);
  const auto lost = [](std::uint64_t seq) { return seq >= 20 && seq <= 22; };
  int underruns_before = -1;
  for (std::uint64_t tick = 0; tick < 2 * packets.size(); ++tick) {
    if (tick % 2 == 0 && !lost(tick / 2)) {
      packets[tick / 2].arrival_ms = tick * 10;
      queue->push(packets[tick / 2]);
    }
    body->tick();
    if (tick % 2 == 1) output->play_one();
    if (tick == 30) underruns_before = output->state->underruns;
  }
  EXPECT_EQ(output->state->underruns, underruns_before) << "the output ran dry during the loss";
  const std::size_t handed = static_cast<std::size_t>(output->state->played) + output->state->levels.size();
  EXPECT_EQ(handed, packets.size() - static_cast<std::size_t>(output->state->underruns))
      << "the lost time was filled more than once: the delay grew";
}

// Packets 20 to 22 come late, together with 23, while the sender keeps
// talking: the output runs dry meanwhile and the wait is bridged, and the
// frames the bridge added are paid back once packets wait behind, so the
// output does not stay behind the sender for good (speech is never
// trimmed). Packets 10 and 60 are silent: 60 must play as soon after its
// arrival as 10 did.
TEST(RemoteAudio, ALatePacketLeavesNoLastingDelay) {
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  auto output = std::make_shared<ClockedOutput>();
  auto counters = std::make_shared<pipeline::audio::RemoteAudioCounters>();
  auto body = set_up_body(queue, output, counters);

  auto packets = tone_packets(100);
  const auto silent = silent_payload();
  ASSERT_TRUE(silent);
  packets[10].payload = silent;
  packets[60].payload = silent;
  const auto arrival_tick = [](std::uint64_t seq) { return seq >= 20 && seq <= 22 ? 46u : seq * 2; };
  // The ticks (after arrival) at which the quiet packets reach the front of
  // the output.
  std::vector<std::uint64_t> waited;
  for (std::uint64_t tick = 0; tick < 2 * packets.size(); ++tick) {
    for (auto& p : packets) {
      if (arrival_tick(p.sequence) != tick) continue;
      p.arrival_ms = tick * 10;
      queue->push(p);
    }
    body->tick();
    if (tick % 2 == 1) {
      if (!output->state->levels.empty() && output->state->levels.front() < 0.02f && waited.size() < 2) {
        waited.push_back(tick - (waited.empty() ? 20 : 120));
        output->state->levels.front() = 1.0f;  // counted once
      }
      output->play_one();
    }
  }
  ASSERT_GT(counters->concealed.load(), 0u) << "the late packet's wait was not bridged";
  ASSERT_EQ(waited.size(), 2u);
  EXPECT_EQ(waited[1], waited[0]) << "the output stays behind the sender after the late packet";
}

// Packets come evenly, 7 ms before the output needs them, through the real
// mixer; packet 20 comes 12 ms late, after the output began the frame that
// bridged its wait, so every later packet queues a frame deeper. Packets 60
// and 300 (more than 5 s after the late one) are silent: the block where
// each is heard shows how far behind the sender the output plays, against
// the same packets all in time. The lead no packet needed is paid back
// without a gap: a periodic sound (the tone) loses whole periods at once,
// but for the 5 ms the late packet needed beyond the 7 it had, which stay
// until it is 5 s old; a frame the sender marked as no speech is left out
// once a whole frame can be spared. Speech that is not periodic (noise) is
// never cut, and keeps the delay. Packets that keep coming late keep the
// part of the lead they need, which spares them a bridge each, and no more.
TEST(RemoteAudio, ABridgedFrameIsPaidBackWithoutAGap) {
  struct Case {
    const char* name;
    bool noise;
    std::uint64_t no_speech_from;  // packets from this one on are marked as no speech (0: none)
    std::uint64_t every;           // packet 20 and every `every`th after it come late (0: 20 only)
    std::size_t soon_later_by;     // blocks of 10 ms packet 60 is heard later than in time
    std::size_t later_by;          // the same for packet 300
  };
  const Case cases[] = {
      {"a tone loses whole periods", false, 0, 0, 1, 0},
      {"a frame marked as no speech is left out", true, 21, 0, 2, 0},
      {"speech that is not periodic plays whole", true, 0, 0, 2, 2},
      // 12 ms late against 7 ms to spare: 5 ms of the frame stay.
      {"a tone late every 8 packets keeps what it needs", false, 0, 8, 1, 1},
  };
  constexpr std::uint64_t SOON = 60, MARKER = 300;
  const auto silent = silent_payload();
  ASSERT_TRUE(silent);
  struct Heard {
    std::size_t soon = 0;    // the block where packet SOON is heard
    std::size_t marker = 0;  // the block where packet MARKER is heard
    int dry = 0;             // blocks the output had nothing for
    std::uint64_t concealed = 0;
  };
  const auto run = [&](const Case& c, std::uint64_t late_ms) {
    MixerPipeline pipe;
    auto packets = tone_packets(MARKER + 20, c.noise);
    packets[SOON].payload = silent;
    packets[MARKER].payload = silent;
    for (auto& p : packets) {
      if (c.no_speech_from != 0 && p.sequence >= c.no_speech_from) p.voice_level = 0;
    }
    const auto late = [&](std::uint64_t seq) {
      return seq == 20 || (c.every != 0 && seq > 20 && (seq - 20) % c.every == 0);
    };
    const auto arrival = [&](std::uint64_t seq) { return seq == 0 ? 7 : 20 * seq + 3 + (late(seq) ? late_ms : 0); };
    Heard h;
    std::size_t blocks = 0;
    bool playing = false;
    const auto on_block = [&](std::uint64_t now, bool dry, float rms) {
      playing |= !dry;
      h.dry += playing && dry ? 1 : 0;
      ++blocks;
      const bool quiet = rms < 0.02f;
      if (h.soon == 0 && now > 20 * (SOON - 20) && quiet) h.soon = blocks;
      if (h.marker == 0 && now > 20 * (MARKER - 20) && quiet) h.marker = blocks;
    };
    play_through(*pipe.queue, pipe.pacer, *pipe.device, packets, arrival, 20 * (MARKER + 10), on_block);
    h.concealed = pipe.counters->concealed.load();
    return h;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard in_time = run(c, 0), late = run(c, 12);
    ASSERT_GT(in_time.marker, 0u);
    EXPECT_EQ(in_time.concealed, 0u);
    EXPECT_EQ(late.concealed, 1u) << "the first late packet's wait is bridged, and only that one";
    EXPECT_EQ(late.soon, in_time.soon + c.soon_later_by) << "blocks behind the sender soon after the late packet";
    EXPECT_EQ(late.marker, in_time.marker + c.later_by) << "blocks behind the sender after the late packet";
    EXPECT_EQ(late.dry, 0) << "the output ran dry";
  }
}

// Packets come every 20 ms, 7 ms before the output needs them, through the
// real mixer; packet 20 (silent, to show when it is heard) comes late. The
// frame that would bridge its wait is queued as soon as packet 19's frame is
// the only one the output has not begun, so the output has it even when the
// pipeline thread is held up while the output runs down. A packet that
// comes before the output reaches it takes it back; one that comes after
// cuts it where the output is, so the packet is heard only as much later as
// the output played of the bridged frame (one 10 ms block here).
TEST(RemoteAudio, AFrameBridgingALatePacketIsQueuedAhead) {
  struct Case {
    const char* name;
    std::uint64_t late_ms;                 // packet 20 comes this much after its time
    std::uint64_t held_from, held_until;  // the thread does not run meanwhile
    std::uint64_t concealed;
    std::size_t later_by;  // blocks packet 20 is heard later than when in time
  };
  const Case cases[] = {
      {"every packet in time", 0, 0, 0, 0, 0},
      {"a packet 5 ms late takes the bridged frame's place", 5, 0, 0, 0, 0},
      {"12 ms late while the thread is held up: the bridged frame plays", 12, 395, 416, 1, 1},
  };
  const auto silent = silent_payload();
  ASSERT_TRUE(silent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerPipeline pipe;
    pipe.pacer.held_from = c.held_from, pipe.pacer.held_until = c.held_until;
    auto packets = tone_packets(40);
    packets[20].payload = silent;
    const auto arrival = [&](std::uint64_t seq) { return seq == 0 ? 7 : 20 * seq + 3 + (seq == 20 ? c.late_ms : 0); };
    std::size_t heard_at = 0;
    int dry = 0;
    bool playing = false;
    const auto on_block = [&](std::uint64_t now, bool quiet, float rms) {
      playing |= !quiet;
      dry += playing && quiet ? 1 : 0;
      if (heard_at == 0 && now >= 410 && rms < 0.02f) heard_at = now;
    };
    play_through(*pipe.queue, pipe.pacer, *pipe.device, packets, arrival, 20 * packets.size(), on_block);
    EXPECT_EQ(dry, 0) << "blocks of silence";
    EXPECT_EQ(pipe.counters->concealed.load(), c.concealed) << "bridged frames heard";
    EXPECT_EQ(heard_at, 420 + 10 * c.later_by) << "the block where packet 20 is heard (420 when in time)";
    EXPECT_EQ(pipe.counters->decoded.load(), packets.size());
  }
}

// The lead a whole window of packets left unneeded beyond one output block:
// leads noted in runs of equal ones, then a frame bridged (+) or a cut (-).
TEST(LowestLead, OnlyWhatAWholeWindowDidNotNeedIsUnneeded) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint64_t>> leads;  // how many packets, their lead (us)
    std::int64_t since_us;                                     // lead added (+) or spent (-) since
    std::uint64_t unneeded_us;
  };
  constexpr std::size_t W = pipeline::audio::detail::LEAD_WINDOW;
  const Case cases[] = {
      {"fewer packets than a window", {{W - 1, 35'000}}, 0, 0},
      {"a whole window 35 ms ahead", {{W, 35'000}}, 0, 25'000},
      {"the latest packet of the window keeps its lead", {{100, 35'000}, {1, 12'000}, {W - 101, 35'000}}, 0, 2'000},
      {"a late packet older than the window is forgotten", {{1, 12'000}, {W, 35'000}}, 0, 25'000},
      {"no more than the kept lead", {{W, 8'000}}, 0, 0},
      {"a cut is taken from every lead", {{W, 35'000}}, -15'000, 10'000},
      {"a bridged frame adds to every lead", {{W, 15'000}}, 20'000, 25'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline::audio::detail::LowestLead lows;
    for (const auto& [n, lead] : c.leads) {
      for (std::size_t i = 0; i < n; ++i) lows.note(lead);
    }
    if (c.since_us > 0) lows.add(static_cast<std::uint64_t>(c.since_us));
    if (c.since_us < 0) lows.spend(static_cast<std::uint64_t>(-c.since_us));
    EXPECT_EQ(lows.unneeded(), c.unneeded_us);
  }
}

// The lead kept is one block of what the output reads at a time: the
// largest block noted over the window, 10 ms while none is told.
TEST(LowestLead, KeepsTheLargestBlockTheOutputReadOverTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint64_t>> blocks;  // how many packets, the block read (us)
    std::uint64_t unneeded_us;
  };
  constexpr std::size_t W = pipeline::audio::detail::LEAD_WINDOW;
  const Case cases[] = {
      {"5 ms reads keep 5 ms", {{W, 5'000}}, 15'000},
      {"10 ms reads keep 10 ms", {{W, 10'000}}, 10'000},
      {"one larger read in the window is kept", {{100, 5'000}, {1, 12'000}, {W - 101, 5'000}}, 8'000},
      {"a larger read older than the window is forgotten", {{1, 12'000}, {W, 5'000}}, 15'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline::audio::detail::LowestLead lows;
    for (const auto& [n, block] : c.blocks) {
      for (std::size_t i = 0; i < n; ++i) lows.note(20'000, block);
    }
    EXPECT_EQ(lows.unneeded(), c.unneeded_us);
  }
}

// The first two packets come 1 ms apart (a burst on subscription), so every
// later one finds a whole frame still queued: 20 ms of lead that packets
// coming evenly, at any phase against the output's 10 ms blocks, never
// need. Once a whole window (5 s) of packets had it, the lead beyond one
// block is paid down without a gap: a tone loses whole periods, so packet
// 380 (silent, to show when it is heard) plays a block sooner after it came
// than packet 60 did. Packet 390 then comes 6 ms late: the lead kept still
// has it in time. Noise is never cut, and keeps its lead. An output that
// reads 5 ms blocks (as a sound server may ask) keeps 5 ms of it.
TEST(RemoteAudio, ALeadNoPacketNeedsIsPaidDown) {
  struct Case {
    const char* name;
    std::uint64_t phase_ms;  // packet n comes at 20 n + phase
    bool noise;
    std::uint64_t sooner_ms;  // packet 380 is heard this much sooner after it came than packet 60
    std::size_t block_frames = 480;
  };
  const Case cases[] = {
      {"a tone, packets 1 ms after a block", 1, false, 10},
      {"5 ms after", 5, false, 10},
      {"9 ms after", 9, false, 10},
      {"noise, 5 ms after", 5, true, 0},
      {"5 ms blocks, packets 1 ms after one", 1, false, 15, 240},
      {"5 ms blocks, 3 ms after", 3, false, 15, 240},
  };
  constexpr std::uint64_t SOON = 60, MARKER = 380, LATE = 390;
  const auto silent = silent_payload();
  ASSERT_TRUE(silent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerPipeline pipe;
    pipe.device->frames = c.block_frames;
    auto packets = tone_packets(LATE + 20, c.noise);
    packets[SOON].payload = silent;
    packets[MARKER].payload = silent;
    const auto arrival = [&](std::uint64_t seq) {
      return seq == 0 ? 20 + c.phase_ms : 20 * seq + c.phase_ms + (seq == 1 ? 1 : 0) + (seq == LATE ? 6 : 0);
    };
    std::uint64_t soon_at = 0, marker_at = 0;
    int dry = 0;
    bool playing = false;
    const auto on_block = [&](std::uint64_t now, bool quiet, float rms) {
      playing |= !quiet;
      dry += playing && quiet ? 1 : 0;
      if (soon_at == 0 && now > arrival(SOON) && rms < 0.02f) soon_at = now;
      if (marker_at == 0 && now > arrival(MARKER) && rms < 0.02f) marker_at = now;
    };
    play_through(*pipe.queue, pipe.pacer, *pipe.device, packets, arrival, 20 * (LATE + 10), on_block);
    ASSERT_GT(soon_at, 0u);
    ASSERT_GT(marker_at, 0u);
    EXPECT_EQ(soon_at - arrival(SOON), marker_at - arrival(MARKER) + c.sooner_ms)
        << "how much sooner after it came the late marker is heard";
    EXPECT_EQ(dry, 0) << "blocks of silence";
    EXPECT_EQ(pipe.counters->concealed.load(), 0u) << "a packet found the output dry";
    EXPECT_GT(pipe.counters->decoded.load(), LATE);
  }
}

TEST(RemoteAudio, NoDecoderMeansSilentAndNeverRetried) {
  struct NoOpus final : rt::codec::audio::AudioCodecFactory {
    mutable int asked = 0;
    base::Result<std::unique_ptr<rt::codec::audio::AudioEncoder>, rt::MediaError> create_encoder(
        std::uint32_t, std::uint32_t) const override {
      return base::Err{rt::MediaError::unsupported_codec("opus")};
    }
    base::Result<std::unique_ptr<rt::codec::audio::AudioDecoder>, rt::MediaError> create_decoder(
        std::uint32_t) const override {
      ++asked;
      return base::Err{rt::MediaError::unsupported_codec("opus")};
    }
  };
  auto codecs = std::make_shared<NoOpus>();
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  pipeline::audio::RemoteAudioConfig config;
  config.codecs = codecs;
  config.packets = queue;
  auto body = pipeline::audio::make_remote_audio_body(std::move(config));
  body->set_up();
  for (const auto& p : tone_packets(3)) queue->push(p);
  for (int i = 0; i < 300; ++i) body->tick();
  EXPECT_EQ(codecs->asked, 1);
  EXPECT_EQ(queue->size(), 0u) << "packets are still drained while silent";
}

// Subscription on the engine's world: requests go to a recording transport; replies are triggered as the inbound dispatch triggers them.
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;

class Subscription : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    testing::record_requests(app, sent_records);
    runner = std::make_unique<ecs::ManualRunner>(app);
    w().get_mut<ConnectionState>(shell(app))->set_status(2);  // connected
    runner->update();
    auto state = w().get_mut<CallSessionState>(shell(app));
    state->set_call_id(100);
    state->set_status_code(3);  // InCall
    w().spawn(CallSession::new_(100), session::entity::Anonymous{});
    w().spawn(CallSessionParticipant::new_(5, 100, 1, 0x10, 3, prim_name()), te::Local{});
    mic = w().spawn(CallSessionTrack::new_(10, 100, 0, 0, 2, 1), te::Remote{}, metrics::TrackMetrics{});
    camera = w().spawn(CallSessionTrack::new_(11, 100, 1, 0, 2, 1), te::Remote{}, metrics::TrackMetrics{});
    data = w().spawn(CallSessionTrack::new_(12, 100, 3, 0, 2, 1), te::Remote{}, metrics::TrackMetrics{});
  }
  static fenk_protocol::entity::primitives::string::FixedString<48> prim_name() { return {}; }
  ecs::World& w() { return app.world(); }
  subscribe::SubscribeReply reply(std::size_t i, std::uint16_t error) {
    auto r = *subscribe::SubscribeReply::parse(sent.at(i));
    r.set_error_code(error);
    return r;
  }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<testing::ControlRecords::Records> sent_records = std::make_shared<testing::ControlRecords::Records>();
  testing::ControlRecords::Records& sent = *sent_records;
  ecs::Entity mic, camera, data;
};

TEST_F(Subscription, SubscribesEachMediaTrackOnceAndRetriesAFailureAfterABackoff) {
  runner->update();
  ASSERT_EQ(sent.size(), 2u) << "the audio and camera tracks are asked for, the data track is not";
  auto req = *subscribe::SubscribeReply::parse(sent[0]);
  // The engine sends the call first and the local participant second.
  EXPECT_EQ(req.participant_id(), 100u);
  EXPECT_EQ(req.call_id(), 5u);
  EXPECT_EQ(req.track_id(), 10u);
  EXPECT_EQ(subscribe::SubscribeReply::parse(sent[1])->track_id(), 11u);
  EXPECT_TRUE(w().has<te::Subscribing>(mic));
  EXPECT_TRUE(w().has<te::Subscribing>(camera));
  runner->update();
  EXPECT_EQ(sent.size(), 2u) << "a request in flight is not repeated";

  w().trigger(reply(0, 2300));  // refused
  EXPECT_FALSE(w().has<te::Subscribing>(mic));
  runner->update();
  EXPECT_EQ(sent.size(), 2u) << "a failed subscribe was retried at once";
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  runner->update();
  ASSERT_EQ(sent.size(), 3u) << "no retry after the backoff";

  w().trigger(reply(2, 0));
  EXPECT_FALSE(w().has<te::Subscribing>(mic));
  EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));
  EXPECT_TRUE(w().has<te::AudioPacketSink>(mic));
  EXPECT_TRUE(w().has<metrics::AudioLevel>(mic));
  EXPECT_FALSE(w().has<te::Subscribing>(data));
  // A second reply finds nothing to attach.
  w().trigger(reply(2, 0));
  runner->update();
  EXPECT_EQ(sent.size(), 3u);
}

// The camera's reply starts its receive thread: routed packets are decoded
// and presented into the track's slot, whose size reaches the metrics; the
// end of the pipeline takes the sink and the slot away with it.
void take_request_id(ecs::ResMut<client_transport::RequestId> ids) { ids->next(); }

// The reconcile pass sends requests: it says it writes the request counter,
// so the scheduler never runs it beside another sender.
TEST_F(Subscription, TheReconcilePassDeclaresTheRequestCounterItWrites) {
  auto reconcile = ecs::make_system<&subscribe::reconcile_remote_subscriptions>();
  auto taker = ecs::make_system<&take_request_id>();
  ecs::run_system_once(*reconcile, w(), nullptr, nullptr);
  ecs::run_system_once(*taker, w(), nullptr, nullptr);
  EXPECT_TRUE(reconcile->meta().access.conflicts_with(taker->meta().access));
}

TEST_F(Subscription, ACameraTrackIsDecodedIntoItsSlotUntilItsPipelineEnds) {
  runner->update();
  ASSERT_EQ(sent.size(), 2u);
  w().trigger(reply(1, 0));
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(camera));
  ASSERT_TRUE(w().has<te::PacketSink>(camera));
  ASSERT_TRUE(w().has<te::VideoSlot>(camera));
  EXPECT_FALSE(w().has<metrics::AudioLevel>(camera));

  // Ten 320x240 H.264 frames at 30 fps from the local encode stage, a key
  // frame first, as routing queues them.
  namespace lv = local::pipeline::video;
  lv::EncodeSetup setup;
  setup.track_id = 11;
  setup.start = {320, 240, 30};
  setup.bitrate = 300'000;
  lv::EncodeStage stage(setup);
  auto sink = w().get<te::PacketSink>(camera)->packets;
  for (int i = 0; i < 10; ++i) {
    rt::input::VideoFrame f;
    f.width = 320;
    f.height = 240;
    f.timestamp_us = i * 33'333;
    f.captured = true;
    f.data = rt::input::cpu_frame_data({std::vector<std::uint8_t>(320 * 240 * 4, 128)}, {320 * 4});
    std::vector<rt::input::VideoFrame> frames{f};
    stage.run(frames, false);
    for (auto& p : stage.take_packets()) {
      sink->push(te::VideoPacket{p.packet.data, media::pts_to_ms(p.packet.pts, p.packet.time_base_num,
                                                                  p.packet.time_base_den),
                                 p.packet.is_keyframe, p.codec, 30});
    }
  }
  auto slot = w().get<te::VideoSlot>(camera)->slot;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       slot->published.load() == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(slot->published.load(), 0u) << "nothing was presented";
  runner->update();
  EXPECT_EQ(w().get<metrics::TrackMetrics>(camera)->width, 320);
  EXPECT_EQ(w().get<metrics::TrackMetrics>(camera)->height, 240);
  // The thread counts into the engine's statistics store (its submissions
  // come before any presentation).
  EXPECT_TRUE(w().resource<resources::media::MediaStatsService>().stats->snapshot().events.contains(11));

  w().commands().queue(track::pipeline::EndTrackPipeline(camera));
  w().flush();
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(camera));
  EXPECT_FALSE(w().has<te::PacketSink>(camera));
  EXPECT_FALSE(w().has<te::VideoSlot>(camera));
}

// A voice channel's call asks with the account session and the channel's
// identifiers, and only once there is an account session; its reply
// attaches the track like an anonymous one.
TEST_F(Subscription, AServerChannelTrackIsAskedForWithTheAccountSession) {
  session::entity::ServerChannel channel;
  for (std::uint8_t i = 0; i < 16; ++i) channel.bytes[i] = static_cast<std::uint8_t>(i + 1);
  w().spawn(CallSession::new_(200), channel);
  w().get_mut<CallSessionState>(shell(app))->set_call_id(200);
  const ecs::Entity voice = w().spawn(CallSessionTrack::new_(30, 200, 0, 0, 2, 1), te::Remote{}, metrics::TrackMetrics{});
  runner->update();
  EXPECT_TRUE(sent.empty()) << "no account session: nothing to ask with";
  EXPECT_FALSE(w().has<te::Subscribing>(voice));

  using fenk_protocol::entity::account::session::AccountSessionState;
  w().spawn(common::account::Account{}, AccountSessionState::new_(/*account_id=*/6, /*session_id=*/14));
  runner->update();
  ASSERT_EQ(sent.size(), 1u);
  auto req = *subscribe::ChannelSubscribeReply::parse(sent[0]);
  EXPECT_EQ(req.session_id(), 14u);
  EXPECT_EQ(req.account_id(), 6u);
  EXPECT_TRUE(std::equal(channel.bytes.begin(), channel.bytes.end(), req.room_key().begin()));
  EXPECT_EQ(req.track_call_id(), 200u);
  EXPECT_EQ(req.track_id(), 30u);
  EXPECT_TRUE(w().has<te::Subscribing>(voice));

  w().trigger(req);  // the service's answer echoes the request, error 0
  EXPECT_FALSE(w().has<te::Subscribing>(voice));
  EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(voice));
  EXPECT_TRUE(w().has<te::AudioPacketSink>(voice));
}

TEST(SubscribeBackoff, DoublesFrom100msTo5s) {
  const int expected[] = {0, 100, 200, 400, 800, 1600, 3200, 5000, 5000};
  for (std::uint32_t n = 0; n < 9; ++n) EXPECT_EQ(subscribe::subscribe_backoff(n).count(), expected[n]) << n;
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::remote
