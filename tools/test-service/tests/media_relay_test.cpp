// The media relay over real QUIC on loopback: a member's audio datagrams and
// video frames reach the members subscribed to that track and no one else;
// a record for someone else's track is refused; the loss simulation drops
// its share of datagrams.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_test_service/quic_server.hpp"
#include "records.hpp"
#include "session_client.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"

namespace quon_test_service {
namespace {

using namespace test_support;
namespace transport = vorla_framework::transport;
namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
namespace media = fenk_protocol::entity::relay::media;
using Name = prim::string::FixedString<48>;
using Create = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
using Join = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
using Publish = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
using Subscribe = ev::anonymous::call::track::subscribe::AnonymousCallTrackSubscribeRequest;
using Track = fenk_protocol::entity::call::session::track::CallSessionTrack;

using records::as;
using records::tag;

// A transport client that keeps its control records and its media.
class Member final : public transport::TransportEventSink {
 public:
  explicit Member(const QuicServer& server) {
    transport_ = *transport::quic::QuicTransport::create(std::shared_ptr<Member>(this, [](Member*) {}));
    transport::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.server_name = "localhost";
    c.cert_hash_hex = server.cert_hash();
    c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
    transport_->connect(c);
  }
  ~Member() override { transport_.reset(); }

  void write(transport::TransportEvent event) override {
    std::lock_guard lock(mu_);
    if (auto* c = std::get_if<transport::TransportEvent::Control>(&event.value)) records_.push_back(std::move(c->bytes));
    if (auto* m = std::get_if<transport::TransportEvent::Media>(&event.value)) {
      media_.emplace_back(m->bytes.data(), m->bytes.data() + m->bytes.size());
    }
    cv_.notify_all();
  }
  template <class R>
  void send(const R& record) {
    transport_->send_control(transport::SharedBytes::copy_of(record.bytes()));
  }
  transport::quic::QuicTransport& transport() { return *transport_; }
  std::optional<Bytes> wait_for(const std::function<bool(const Bytes&)>& match) {
    std::unique_lock lock(mu_);
    std::optional<Bytes> found;
    cv_.wait_for(lock, 20s, [&] {
      for (const Bytes& r : records_) {
        if (match(r)) found = r;
      }
      return found.has_value();
    });
    return found;
  }
  std::optional<Bytes> wait_tag(std::uint32_t t) {
    return wait_for([t](const Bytes& r) { return tag(r) == t; });
  }
  bool wait_media(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return media_.size() >= n; });
  }
  std::vector<Bytes> media() {
    std::lock_guard lock(mu_);
    return media_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> records_;
  std::vector<Bytes> media_;
  std::shared_ptr<transport::quic::QuicTransport> transport_;
};

Bytes record(std::uint8_t kind, bool key, std::uint64_t call, std::uint64_t track, std::uint64_t seq) {
  const std::uint8_t payload[4] = {9, 8, 7, static_cast<std::uint8_t>(seq)};
  auto m = media::Media::new_(kind, key ? media::FRAME_KEY : media::FRAME_DELTA, kind == 0 ? 16 : 5, 0, 50, 0, call,
                              track, seq, 0, 0, payload);
  auto b = std::move(m).into_bytes();
  return Bytes(b.data(), b.data() + b.size());
}

struct Room {
  std::unique_ptr<QuicServer> server;
  std::unique_ptr<Member> a, b, stranger;
  std::uint64_t call = 0, mic = 0, camera = 0;
};

// A publishes a microphone and a camera; B subscribes to both; the stranger
// is in the call but subscribes to nothing.
Room room(double loss = 0.0, double video_loss = 0.0) {
  Room r;
  ServerOptions o;
  o.serve_calls = true;
  o.record = false;
  o.relay.datagram_loss = loss;
  o.relay.video_loss = video_loss;
  r.server = start_server(std::move(o));
  if (!r.server) return r;
  r.a = std::make_unique<Member>(*r.server);
  r.b = std::make_unique<Member>(*r.server);
  r.stranger = std::make_unique<Member>(*r.server);
  r.a->send(Create::new_(1, 11, Name::from_str_truncated("A")));
  auto created = r.a->wait_tag(Create::TAG);
  if (!created) return r;
  r.call = as<Create>(*created).call_id();
  const std::uint64_t pa = as<Create>(*created).participant_id();
  r.a->send(Publish::new_(2, r.call, pa, 0, 1));
  r.a->send(Publish::new_(3, r.call, pa, 1, 1));
  r.b->send(Join::new_(1, r.call, 22, Name::from_str_truncated("B")));
  r.stranger->send(Join::new_(1, r.call, 33, Name::from_str_truncated("C")));
  auto track_of_kind = [&](std::uint8_t kind) {
    auto t = r.b->wait_for([&](const Bytes& x) { return tag(x) == Track::TAG && as<Track>(x).kind() == kind; });
    return t ? as<Track>(*t).track_id() : 0;
  };
  r.mic = track_of_kind(0);
  r.camera = track_of_kind(1);
  r.b->send(Subscribe::new_(2, pa, r.call, r.mic));
  r.b->send(Subscribe::new_(3, pa, r.call, r.camera));
  r.b->wait_for([](const Bytes& x) { return tag(x) == Subscribe::TAG && x[0] != 0 && as<Subscribe>(x).track_id() != 0; });
  r.b->wait_for([&](const Bytes& x) { return tag(x) == Subscribe::TAG && as<Subscribe>(x).track_id() == r.camera; });
  return r;
}

TEST(MediaRelay, AudioAndVideoReachTheSubscriberOnly) {
  Room r = room();
  ASSERT_TRUE(r.server && r.mic && r.camera);

  // Video first, on streams: a group of pictures of a key and two deltas,
  // then a second group (its key frame resets the first group's stream).
  auto send_video = [&](std::uint64_t seq, bool key) {
    Bytes v = record(1, key, r.call, r.camera, seq);
    r.a->transport().send_video_frame(r.camera, 0, transport::SharedBytes::copy_of(v), key);
  };
  for (std::uint64_t i = 0; i < 3; ++i) send_video(i, i == 0);
  ASSERT_TRUE(r.b->wait_media(3)) << r.b->media().size();
  send_video(3, true);
  send_video(4, false);
  ASSERT_TRUE(r.b->wait_media(5)) << r.b->media().size();
  auto got = r.b->media();
  for (std::uint64_t i = 0; i < 5; ++i) {
    auto m = media::Media::parse(std::span<const std::uint8_t>(got[i]));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sequence(), i) << "video frames came out of order";
    EXPECT_EQ(m->payload().back(), i) << "the payload was changed";
  }

  // Audio as datagrams; one of B's own forged records naming A's track is refused.
  r.b->transport().send_media_datagram(transport::SharedBytes::copy_of(record(0, false, r.call, r.mic, 99)));
  for (std::uint64_t i = 0; i < 50; ++i) {
    r.a->transport().send_media_datagram(transport::SharedBytes::copy_of(record(0, false, r.call, r.mic, i)));
  }
  // Datagrams may be lost even on loopback: most must arrive.
  ASSERT_TRUE(r.b->wait_media(5 + 40));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(r.stranger->media().empty()) << "media reached a member who did not subscribe";
  EXPECT_TRUE(r.a->media().empty()) << "a forged record for A's track was relayed back to A";
  for (const Bytes& b : r.b->media()) {
    auto m = media::Media::parse(std::span<const std::uint8_t>(b));
    ASSERT_TRUE(m);
    EXPECT_NE(m->sequence(), 99u) << "B's forged record for A's track was relayed";
  }
}

TEST(MediaRelay, SimulatedLossDropsItsShareOfDatagrams) {
  Room r = room(0.1);
  ASSERT_TRUE(r.server && r.mic);
  constexpr std::size_t sent = 1000;
  for (std::uint64_t i = 0; i < sent; ++i) {
    r.a->transport().send_media_datagram(transport::SharedBytes::copy_of(record(0, false, r.call, r.mic, i)));
    if (i % 50 == 49) std::this_thread::sleep_for(5ms);  // paced, as a 20 ms audio stream would be
  }
  ASSERT_TRUE(r.b->wait_media(700));
  std::this_thread::sleep_for(500ms);
  const std::size_t got = r.b->media().size();
  EXPECT_GT(got, sent * 70 / 100);
  EXPECT_LT(got, sent * 97 / 100) << "the relay lost nothing at 10% loss";
}

// Every delta frame lost: each group reaches B as its key frame alone, and
// the next key frame still opens a new group.
TEST(MediaRelay, ALostVideoFrameTakesTheRestOfItsGroup) {
  Room r = room(0.0, 1.0);
  ASSERT_TRUE(r.server && r.camera);
  auto send_video = [&](std::uint64_t seq, bool key) {
    Bytes v = record(1, key, r.call, r.camera, seq);
    r.a->transport().send_video_frame(r.camera, 0, transport::SharedBytes::copy_of(v), key);
  };
  // A reset takes with it what the stream has not delivered yet, so each
  // key frame is let through before a delta frame of its group is lost.
  send_video(0, true);
  ASSERT_TRUE(r.b->wait_media(1));
  send_video(1, false);
  send_video(2, false);
  std::this_thread::sleep_for(200ms);
  send_video(3, true);
  ASSERT_TRUE(r.b->wait_media(2)) << r.b->media().size();
  send_video(4, false);
  std::this_thread::sleep_for(300ms);
  std::vector<std::uint64_t> sequences;
  for (const Bytes& b : r.b->media()) sequences.push_back(media::Media::parse(std::span<const std::uint8_t>(b))->sequence());
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 3})) << "delta frames of a cut group arrived";
}

}  // namespace
}  // namespace quon_test_service
