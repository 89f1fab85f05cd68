// Transport benchmarks over loopback. Every figure is reported beside a
// baseline measured in the same run:
// - control-record round trip (p50/p99) against a raw UDP ping-pong between
//   two sockets of this process (goal: p50 at most 3x the ping-pong);
// - control records/s, datagram throughput and video frames/s against raw
//   sendmsg of the same payloads to a socket of this process (goal for
//   datagrams: at least 1/1.5 of raw sendmsg);
// - datagram loss at 16 tracks x 50 packets/s.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quon_test_service/quic_server.hpp"
#include "vorla_framework/transport/framing.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace transport = vorla_framework::transport;

// Counts what the transport hands back and lets the benchmark wait for it.
class CountingSink final : public transport::TransportEventSink {
 public:
  void write(transport::TransportEvent event) override {
    {
      std::lock_guard lock(mu_);
      if (std::holds_alternative<transport::TransportEvent::Control>(event.value)) ++controls_;
      if (auto* s = std::get_if<transport::TransportEvent::Status>(&event.value)) status_ = s->status;
    }
    cv_.notify_all();
  }
  bool wait_controls(std::uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return controls_ >= n; });
  }
  bool wait_status(std::uint8_t s, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return status_ == s; });
  }
  std::uint64_t controls() {
    std::lock_guard lock(mu_);
    return controls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t controls_ = 0;
  std::uint8_t status_ = 255;
};

// One service and one connected client for the whole run.
struct Loopback {
  Loopback() {
    quon_test_service::ServerOptions options;
    options.certificate = *quon_test_service::make_self_signed({"localhost"});
    options.echo_control = true;
    options.record = false;
    server = std::move(*quon_test_service::QuicServer::start(std::move(options)));
    sink = std::make_shared<CountingSink>();
    transport = *transport::quic::QuicTransport::create(sink);
    transport::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = server->port();
    c.server_name = "localhost";
    c.cert_hash_hex = server->cert_hash();
    c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
    transport->connect(c);
    connected = sink->wait_status(transport::STATUS_ESTABLISHED, 5s);
  }
  std::unique_ptr<quon_test_service::QuicServer> server;
  std::shared_ptr<CountingSink> sink;
  std::shared_ptr<transport::quic::QuicTransport> transport;
  bool connected = false;
};

Loopback& loopback() {
  static Loopback l;
  return l;
}

// ---- raw UDP baselines -------------------------------------------------------

int udp_socket(sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

// Round-trip times of `n` pings of `size` bytes between two sockets, one of
// them echoed by a thread.
std::vector<double> udp_ping_pong(int n, std::size_t size) {
  sockaddr_in a{}, b{};
  int fa = udp_socket(a), fb = udp_socket(b);
  std::jthread echo([&] {
    std::vector<char> buf(65536);
    for (int i = 0; i < n; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = recvfrom(fb, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got < 0) return;
      sendto(fb, buf.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
  std::vector<char> msg(size, 1), buf(65536);
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    sendto(fa, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
    recv(fa, buf.data(), buf.size(), 0);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  echo.join();
  close(fa);
  close(fb);
  return us;
}

// Seconds that raw sendmsg takes to deliver `count` payloads of `size` bytes
// to a socket drained by a thread (until all arrived, or a second passed).
double raw_sendmsg_seconds(std::size_t count, std::size_t size) {
  sockaddr_in dst{}, src{};
  int rx = udp_socket(dst), tx = udp_socket(src);
  std::atomic<std::size_t> received{0};
  std::atomic<bool> stop{false};
  timeval tv{0, 20000};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::jthread reader([&] {
    std::vector<char> buf(65536);
    while (!stop && received < count) {
      if (recv(rx, buf.data(), buf.size(), 0) > 0) ++received;
    }
  });
  std::vector<char> payload(size, 7);
  auto t0 = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    iovec iov{payload.data(), payload.size()};
    msghdr m{};
    m.msg_name = &dst;
    m.msg_namelen = sizeof dst;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    sendmsg(tx, &m, 0);
  }
  while (received < count && Clock::now() - t0 < 1s) std::this_thread::yield();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  reader.join();
  close(rx);
  close(tx);
  return secs;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

transport::SharedBytes payload(std::size_t n) { return transport::SharedBytes(std::vector<std::uint8_t>(n, 0x5a)); }

// ---- benchmarks ----------------------------------------------------------------

void BM_ControlRecordRoundTrip(benchmark::State& state) {
  Loopback& l = loopback();
  if (!l.connected) {
    state.SkipWithError("no connection");
    return;
  }
  const std::size_t size = 100;
  std::vector<double> us;
  for (auto _ : state) {
    std::uint64_t want = l.sink->controls() + 1;
    auto t0 = Clock::now();
    l.transport->send_control(payload(size));
    if (!l.sink->wait_controls(want, 2s)) {
      state.SkipWithError("echo lost");
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  auto base = udp_ping_pong(2000, size + 5);
  double p50 = percentile(us, 0.5), base50 = percentile(base, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["udp_pingpong_p50_us"] = base50;
  state.counters["p50_ratio_to_udp_pingpong"] = p50 / base50;  // goal <= 3
}
BENCHMARK(BM_ControlRecordRoundTrip)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ControlRecordsPerSecond(benchmark::State& state) {
  Loopback& l = loopback();
  if (!l.connected) {
    state.SkipWithError("no connection");
    return;
  }
  const std::size_t batch = 1000, size = 100;
  double secs = 0;
  for (auto _ : state) {
    std::uint64_t want = l.server->frames_received() + batch;
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) l.transport->send_control(payload(size));
    while (l.server->frames_received() < want && Clock::now() - t0 < 5s) std::this_thread::yield();
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  l.sink->wait_controls(l.server->frames_received(), 2s);  // let the echoes drain
  double rate = static_cast<double>(batch * state.iterations()) / secs;
  double base = static_cast<double>(batch) / raw_sendmsg_seconds(batch, size + 5);
  state.counters["records_per_s"] = rate;
  state.counters["raw_sendmsg_per_s"] = base;
  state.counters["ratio_to_raw_sendmsg"] = rate / base;
}
BENCHMARK(BM_ControlRecordsPerSecond)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Audio-sized records (a 53-byte media header and a 20 ms Opus packet).
constexpr std::size_t DATAGRAM_SIZE = 53 + 160;

void BM_DatagramThroughput(benchmark::State& state) {
  Loopback& l = loopback();
  if (!l.connected) {
    state.SkipWithError("no connection");
    return;
  }
  const std::size_t batch = 2000;
  double secs = 0;
  std::uint64_t sent = 0, got = 0;
  for (auto _ : state) {
    std::uint64_t start = l.server->datagrams_received();
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) l.transport->send_media_datagram(payload(DATAGRAM_SIZE));
    while (l.server->datagrams_received() < start + batch && Clock::now() - t0 < 1s) std::this_thread::yield();
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
    sent += batch;
    got += l.server->datagrams_received() - start;
  }
  double rate = static_cast<double>(got) / secs;
  double base = static_cast<double>(batch) / raw_sendmsg_seconds(batch, DATAGRAM_SIZE);
  state.counters["datagrams_per_s"] = rate;
  state.counters["raw_sendmsg_per_s"] = base;
  state.counters["ratio_to_raw_sendmsg"] = rate / base;  // goal >= 1/1.5
  state.counters["loss"] = 1.0 - static_cast<double>(got) / static_cast<double>(sent);
}
BENCHMARK(BM_DatagramThroughput)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DatagramLoss16TracksAt50pps(benchmark::State& state) {
  Loopback& l = loopback();
  if (!l.connected) {
    state.SkipWithError("no connection");
    return;
  }
  const int tracks = 16, per_second = 50;
  const auto period = std::chrono::microseconds(1'000'000 / (tracks * per_second));
  std::uint64_t sent = 0, got = 0;
  for (auto _ : state) {
    std::uint64_t start = l.server->datagrams_received();
    auto next = Clock::now();
    for (int i = 0; i < tracks * per_second / 2; ++i) {  // half a second of audio
      l.transport->send_media_datagram(payload(DATAGRAM_SIZE));
      next += period;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(50ms);
    sent += static_cast<std::uint64_t>(tracks * per_second / 2);
    got += l.server->datagrams_received() - start;
  }
  state.counters["loss"] = 1.0 - static_cast<double>(got) / static_cast<double>(sent);
  state.counters["datagrams_per_s"] = tracks * per_second;
}
BENCHMARK(BM_DatagramLoss16TracksAt50pps)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Frames of a 30 fps stream at `kbps`, one group of pictures (a keyframe and
// 29 frames) per iteration, sent as fast as the connection takes them. The
// next group's keyframe resets the previous stream, so each iteration waits
// until its whole group has arrived.
void BM_VideoFrames(benchmark::State& state) {
  Loopback& l = loopback();
  if (!l.connected) {
    state.SkipWithError("no connection");
    return;
  }
  const std::size_t kbps = static_cast<std::size_t>(state.range(0));
  const std::size_t frame = kbps * 1000 / 8 / 30;
  const std::size_t frames = 30;
  double secs = 0;
  for (auto _ : state) {
    std::uint64_t want = l.server->frames_received() + frames;
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < frames; ++i) l.transport->send_video_frame(9, 0, payload(frame), i == 0);
    while (l.server->frames_received() < want && Clock::now() - t0 < 5s) std::this_thread::yield();
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  double rate = static_cast<double>(frames * state.iterations()) / secs;
  const std::size_t packets_per_frame = (frame + 1199) / 1200;
  double base = static_cast<double>(frames) / raw_sendmsg_seconds(frames * packets_per_frame, 1200);
  state.counters["frames_per_s"] = rate;
  state.counters["raw_sendmsg_frames_per_s"] = base;
  state.counters["ratio_to_raw_sendmsg"] = rate / base;
}
BENCHMARK(BM_VideoFrames)->Arg(1000)->Arg(8000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident set size of this process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Memory a connection keeps per stream the peer opened and ended: the
// service opens short control streams to the client (each a kind byte and a
// 100-byte frame, then FIN), 1,000 at a time, and the growth of the heap in
// use and of the resident set is divided by the number of streams. Both ends
// live in this process; the service's own streams are forgotten once
// acknowledged, so what grows is the client's state of the peer's streams.
void BM_PeerStreamMemory(benchmark::State& state) {
  Loopback& l = loopback();
  if (!l.connected) {
    state.SkipWithError("no connection");
    return;
  }
  const std::size_t streams = static_cast<std::size_t>(state.range(0)), batch = 1000;
  double heap_per_stream = 0, rss_per_stream = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double heap0 = static_cast<double>(mallinfo2().uordblks), rss0 = resident_bytes();
    for (std::size_t sent = 0; sent < streams; sent += batch) {
      std::uint64_t want = l.sink->controls() + batch;
      for (std::size_t i = 0; i < batch; ++i) {
        l.server->send_frame(1, transport::framing::KIND_CONTROL, std::vector<std::uint8_t>(100, 0x5a));
      }
      if (!l.sink->wait_controls(want, 10s)) {
        state.SkipWithError("streams lost");
        return;
      }
    }
    malloc_trim(0);
    heap_per_stream = (static_cast<double>(mallinfo2().uordblks) - heap0) / static_cast<double>(streams);
    rss_per_stream = (resident_bytes() - rss0) / static_cast<double>(streams);
  }
  state.counters["heap_bytes_per_stream"] = heap_per_stream;
  state.counters["rss_bytes_per_stream"] = rss_per_stream;
}
BENCHMARK(BM_PeerStreamMemory)->Arg(100'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
