// The road of a call through the engine beside the transport alone, both
// against the test service holding real calls on loopback, measured in the
// same run and interleaved so that both see the same machine load:
//
//   engine   the anonymous create intent raised in an engine app until the
//            app shell's CallSessionState says InCall; the app updates
//            whenever its worker sources wake it, as the event loop does
//   bare     the same create request sent on a QUIC transport of its own,
//            until the service's reply comes back
//
// Each round then leaves the call (the engine by its leave intent, the bare
// client by the leave request) so the next one creates afresh. Reported:
// p50 and p99 of both and the ratio of the p50s (goal <= 1.5: the engine
// adds at most one update of latency).
//
// Usage: quon_call_bench [rounds, default 300]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/plugin.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"
#include "vorla_framework/transport/transport_service.hpp"
#include "../../crates/engine/tests/update_pacer.hpp"
#include "ecs/app/app.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace tr = ::vorla_framework::transport;
namespace ev = ::fenk_protocol::entity::events;
using CreateRequest = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
using LeaveRequest = ev::anonymous::call::session::leave::AnonymousCallLeaveRequest;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using Status = ::fenk_protocol::entity::state::app::call::CallStatus;

tr::ConnectConfig config_for(const quon_test_service::QuicServer& server) {
  tr::ConnectConfig c;
  c.host = "127.0.0.1";
  c.port = server.port();
  c.server_name = "localhost";
  c.cert_hash_hex = server.cert_hash();
  c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  return c;
}

// The bare client's sink: the newest reply of each tag.
class ReplySink final : public tr::TransportEventSink {
 public:
  void write(tr::TransportEvent event) override {
    std::lock_guard lock(mu_);
    if (auto* c = std::get_if<tr::TransportEvent::Control>(&event.value)) {
      if (c->bytes.size() >= 6) {
        const std::uint32_t tag = static_cast<std::uint32_t>(c->bytes[2]) | (c->bytes[3] << 8) |
                                  (c->bytes[4] << 16) | (static_cast<std::uint32_t>(c->bytes[5]) << 24);
        auto& slot = replies_[tag];
        ++slot.first;
        slot.second = c->bytes;
      }
    } else if (auto* s = std::get_if<tr::TransportEvent::Status>(&event.value)) {
      status_ = s->status;
    }
    cv_.notify_all();
  }
  std::uint64_t count(std::uint32_t tag) {
    std::lock_guard lock(mu_);
    return replies_[tag].first;
  }
  // Waits for reply number `n` of `tag`; returns its bytes (empty on timeout).
  std::vector<std::uint8_t> wait(std::uint32_t tag, std::uint64_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 10s, [&] { return replies_[tag].first >= n; })) return {};
    return replies_[tag].second;
  }
  bool wait_established() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return status_ == tr::STATUS_ESTABLISHED; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::vector<std::uint8_t>>> replies_;
  std::uint8_t status_ = 255;
};

std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// Wakes the benchmark's loop the way the event loop is woken.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  void signal() {
    {
      std::lock_guard lock(mu);
      woken = true;
    }
    cv.notify_one();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 100ms, [&] { return woken; });
    woken = false;
  }
};

// The record's bytes as the transport takes them (the engine's send path
// copies them the same way).
template <class R>
tr::SharedBytes wire(const R& record) {
  const auto bytes = record.bytes();
  return tr::SharedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

  auto cert = quon_test_service::make_self_signed({"localhost"});
  if (!cert) return 1;
  quon_test_service::ServerOptions options;
  options.certificate = std::move(cert).value();
  options.serve_calls = true;
  options.record = false;
  auto started = quon_test_service::QuicServer::start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "test service: %s\n", started.error().message.c_str());
    return 1;
  }
  auto server = std::move(started).value();

  // The bare client.
  auto sink = std::make_shared<ReplySink>();
  auto bare = tr::quic::QuicTransport::create(sink);
  if (!bare) return 1;
  (*bare)->connect(config_for(*server));
  if (!sink->wait_established()) {
    std::fprintf(stderr, "bare client: no connection\n");
    return 1;
  }

  // The engine app.
  const auto dir = std::filesystem::temp_directory_path() / ("quon-call-bench-" + std::to_string(::getpid()));
  Wake wake;
  ecs::App app;
  app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[&wake] { wake.signal(); }});
  app.add_plugins(quon_engine::PlatformServicesPlugin("quon-call-bench").with_storage_dir(dir / "kv"));
  app.add_plugins(quon_engine::EnginePlugin{});
  quon_engine::testing::add_update_pacer(app);
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  const ecs::Entity shell = *w.query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>>().begin();
  auto status = [&] { return w.get<CallSessionState>(shell)->status(); };
  auto connected = [&] {
    return w.get<::fenk_protocol::entity::state::app::connection::ConnectionState>(shell)->status() == 2;
  };
  w.resource<tr::TransportService>().connect(config_for(*server));
  const auto until = Clock::now() + 10s;
  while (!connected() && Clock::now() < until) {
    wake.wait();
    runner.update();
  }
  if (!connected()) {
    std::fprintf(stderr, "engine: no connection\n");
    return 1;
  }
  auto update_until = [&](Status want) {
    const auto deadline = Clock::now() + 10s;
    while (status() != want) {
      if (Clock::now() > deadline) return false;
      wake.wait();
      runner.update();
    }
    return true;
  };

  std::vector<double> engine_us, bare_us;
  std::uint64_t request = 1u << 20;
  for (int i = 0; i < rounds; ++i) {
    // Engine: intent to InCall.
    const auto t0 = Clock::now();
    w.trigger(quon_engine::features::common::event::AnonymousCallCreateIntent{});
    w.flush();
    if (!update_until(Status::InCall)) {
      std::fprintf(stderr, "engine: no InCall in round %d\n", i);
      return 1;
    }
    engine_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    w.trigger(quon_engine::features::common::event::AnonymousCallLeaveIntent{{}, w.get<CallSessionState>(shell)->call_id()});
    w.flush();
    if (!update_until(Status::Idle)) {
      std::fprintf(stderr, "engine: the leave did not finish in round %d\n", i);
      return 1;
    }

    // Bare: request to reply.
    const std::uint64_t n = sink->count(CreateRequest::TAG) + 1;
    const auto t1 = Clock::now();
    (*bare)->send_control(wire(CreateRequest::new_(++request, 0x1234 + static_cast<std::uint64_t>(i),
                                                   ::fenk_protocol::entity::primitives::string::FixedString<48>{})));
    const auto reply = sink->wait(CreateRequest::TAG, n);
    if (reply.size() < 49) {
      std::fprintf(stderr, "bare: no create reply in round %d\n", i);
      return 1;
    }
    bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
    const std::uint64_t leaves = sink->count(LeaveRequest::TAG) + 1;
    (*bare)->send_control(wire(LeaveRequest::new_(++request, u64_at(reply, 33), u64_at(reply, 41))));
    if (sink->wait(LeaveRequest::TAG, leaves).empty()) {
      std::fprintf(stderr, "bare: no leave reply in round %d\n", i);
      return 1;
    }
  }
  std::filesystem::remove_all(dir);

  const double e50 = percentile(engine_us, 0.5), b50 = percentile(bare_us, 0.5);
  std::printf("create round trip over %d rounds (us)\n", rounds);
  std::printf("  engine  p50 %8.1f  p99 %8.1f\n", e50, percentile(engine_us, 0.99));
  std::printf("  bare    p50 %8.1f  p99 %8.1f\n", b50, percentile(bare_us, 0.99));
  std::printf("  ratio of p50s %.2f (goal <= 1.5)\n", e50 / b50);
  return 0;
}
