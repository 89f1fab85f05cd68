// The test service's media relay: the latency a relayed audio datagram sees
// from one member to another (client → service → client) beside the bare
// datagram path through the same QUIC core (client → service echo →
// client), both on loopback in one process, paced at 50 packets per second
// as an audio track sends.
//
//   bare_p50/p99    echo round trip of one datagram
//   relay_p50/p99   publisher to subscriber through the relay
//   added_p50       relay_p50 - bare_p50: what the relay itself costs
//
// Usage: quon_relay_bench [packets per path, default 300]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace transport = vorla_framework::transport;
namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
namespace media = fenk_protocol::entity::relay::media;
using quon_test_service::QuicServer;
using quon_test_service::ServerOptions;

// A received record's tag (0 when too short), and the record as the type R
// (unchecked) to read its fields by name.
std::uint32_t tag(const Bytes& r) { return prim::RecordView(prim::SharedBytes::copy_of(r)).tag(); }
// The caller must have matched the tag first, as `main` does through `wait_for`, since wrapping
// the wrong record would read its fields from unrelated bytes.
template <class R>
R as(const Bytes& r) {
  return R::wrap(prim::RecordView(prim::SharedBytes::copy_of(r)));
}

// A client that notes when each datagram (stamped with its send time) arrives.
class Member final : public transport::TransportEventSink {
 public:
  explicit Member(const QuicServer& server) {
    // The transport wants a shared pointer to its sink, but a `Member` lives on the stack, so the
    // deleter does nothing. The pointer keeps nothing alive: the object must not move and must
    // outlast the transport.
    transport_ = *transport::quic::QuicTransport::create(std::shared_ptr<Member>(this, [](Member*) {}));
    transport::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    // This name matches the one the certificate is made for in `server()`. That certificate is
    // self-signed, so its hash is handed over from the running service.
    c.server_name = "localhost";
    c.cert_hash_hex = server.cert_hash();
    c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
    transport_->connect(c);
  }
  // Lets go of the transport while the mutex, the condition variable and both vectors still exist,
  // because `write` uses them.
  ~Member() override { transport_.reset(); }
  void write(transport::TransportEvent event) override {
    // The arrival time is taken before the lock, so waiting for another thread to release `mu_`
    // doesn't inflate the measured delay.
    const auto now = Clock::now().time_since_epoch().count();
    std::lock_guard lock(mu_);
    if (auto* c = std::get_if<transport::TransportEvent::Control>(&event.value)) records_.push_back(std::move(c->bytes));
    if (auto* m = std::get_if<transport::TransportEvent::Media>(&event.value)) {
      std::int64_t sent = 0;
      if (m->bytes.size() >= 8) std::memcpy(&sent, m->bytes.data() + m->bytes.size() - 8, 8);
      // The stamp and the arrival come from the same steady clock in one process, so they can be
      // subtracted without synchronising. With nanosecond ticks, a difference of 250,000 becomes
      // 250.0 us.
      delays_us_.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    cv_.notify_all();
  }
  template <class R>
  void send(const R& record) {
    transport_->send_control(transport::SharedBytes::copy_of(record.bytes()));
  }
  // Appends the send time as eight bytes behind the encoded record, so the record's own fields
  // keep their offsets. `write` reads the last eight bytes back, which relies on both the echo and
  // the relay delivering that tail unchanged. The record is taken by value because it grows.
  void send_stamped(Bytes record) {
    const std::int64_t now = Clock::now().time_since_epoch().count();
    record.resize(record.size() + 8);
    std::memcpy(record.data() + record.size() - 8, &now, 8);
    transport_->send_media_datagram(transport::SharedBytes::copy_of(record));
  }
  // Each wake-up scans the whole of `records_`, from which nothing is removed, so a reply that
  // came before the call is still found. If several match, the latest wins. After 20 s without a
  // match the result is empty. `match` runs with `mu_` held and must not call back into this
  // object.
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
  bool connected() {
    // Polls until the transport reports a round trip time, for at most 2,000 waits of 5 ms, about
    // 10 s.
    for (int i = 0; i < 2000 && !transport_->round_trip_time(); ++i) std::this_thread::sleep_for(5ms);
    return true;
  }
  // Returns a copy made under the lock, since datagrams may still be arriving on another thread.
  std::vector<double> delays() {
    std::lock_guard lock(mu_);
    return delays_us_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // `mu_` guards this vector and `delays_us_`: `write` fills them while `main` waits or reads.
  std::vector<Bytes> records_;
  std::vector<double> delays_us_;
  std::shared_ptr<transport::quic::QuicTransport> transport_;
};

Bytes audio_record(std::uint64_t call, std::uint64_t track, std::uint64_t seq) {
  std::vector<std::uint8_t> payload(80, 0x5a);  // a typical 20 ms Opus packet
  auto m = media::Media::new_(0, media::FRAME_DELTA, 16, 0, 50, 0, call, track, seq, 0, 0, payload);
  auto b = std::move(m).into_bytes();
  // The encoded bytes are copied into a plain vector, which `send_stamped` can then extend.
  return Bytes(b.data(), b.data() + b.size());
}

// Switches on exactly one of two roles: echoing datagrams for the bare path, or serving calls for
// the relayed one. Returns null if the service can't start, which `main` turns into exit code 1.
std::unique_ptr<QuicServer> server(bool echo) {
  ServerOptions o;
  o.certificate = *quon_test_service::make_self_signed({"localhost"});
  o.record = false;
  o.echo_datagrams = echo;
  o.serve_calls = !echo;
  auto s = QuicServer::start(std::move(o));
  if (!s) return nullptr;
  return std::move(*s);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Picks an element of the sorted copy without interpolating: with 300 values, 0.5 gives index
  // 150 and 0.99 gives 297. The clamp matters when `p` is 1, where index 300 would lie past the
  // end. Lost datagrams have no entry, so they don't affect the percentiles.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number parses as 0 and is raised to 10. The default of 300 packets at 20 ms
  // takes about 6 s per path.
  const int packets = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

  auto echo = server(true);
  if (!echo) return 1;
  // Declared after the service, so it is destroyed before it. The same holds for `a` and `b` with
  // `relay`.
  Member solo(*echo);
  solo.connected();
  for (int i = 0; i < packets; ++i) {
    solo.send_stamped(audio_record(1, 1, static_cast<std::uint64_t>(i)));
    std::this_thread::sleep_for(20ms);
  }
  // Gives the last datagrams time to return. Whatever comes later is missing from `bare` and shows
  // up as a lower arrival count.
  std::this_thread::sleep_for(200ms);
  const auto bare = solo.delays();

  using Create = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
  using Join = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
  using Publish = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
  using Subscribe = ev::anonymous::call::track::subscribe::AnonymousCallTrackSubscribeRequest;
  using Name = prim::string::FixedString<48>;
  auto relay = server(false);
  if (!relay) return 1;
  Member a(*relay), b(*relay);
  // The call is set up one reply at a time, because later requests carry ids from earlier ones:
  // the call and participant from the create reply, the track from the publish reply. A reply is
  // recognised by having the same tag as its request.
  a.send(Create::new_(1, 11, Name{}));
  auto created = a.wait_for([](const Bytes& r) { return tag(r) == Create::TAG; });
  if (!created) return 1;
  const std::uint64_t call = as<Create>(*created).call_id(), pa = as<Create>(*created).participant_id();
  a.send(Publish::new_(2, call, pa, 0, 1));
  auto published = a.wait_for([](const Bytes& r) { return tag(r) == Publish::TAG; });
  if (!published) return 1;
  const std::uint64_t mic = as<Publish>(*published).track_id();
  b.send(Join::new_(1, call, 22, Name{}));
  if (!b.wait_for([](const Bytes& r) { return tag(r) == Join::TAG; })) return 1;
  b.send(Subscribe::new_(2, pa, call, mic));
  // Sending starts after the subscription is answered, so that the first packets already have a
  // receiver.
  if (!b.wait_for([](const Bytes& r) { return tag(r) == Subscribe::TAG; })) return 1;
  a.connected();
  for (int i = 0; i < packets; ++i) {
    a.send_stamped(audio_record(call, mic, static_cast<std::uint64_t>(i)));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);
  // `a` publishes and `b` receives, so the one-way delays through the relay are collected in `b`.
  const auto relayed = b.delays();

  std::printf("bare_p50  %8.1f us  bare_p99  %8.1f us  (%zu/%d arrived)\n", percentile(bare, 0.5),
              percentile(bare, 0.99), bare.size(), packets);
  std::printf("relay_p50 %8.1f us  relay_p99 %8.1f us  (%zu/%d arrived)\n", percentile(relayed, 0.5),
              percentile(relayed, 0.99), relayed.size(), packets);
  // This is the difference of two medians, not the median of paired differences: 180 us relayed
  // and 120 us bare print 60. Noise can make it negative when the two paths are close.
  std::printf("added_p50 %8.1f us\n", percentile(relayed, 0.5) - percentile(bare, 0.5));
  return 0;
}
