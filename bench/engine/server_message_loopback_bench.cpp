// A server channel message between two quon-call-headless processes on the
// test service over loopback, beside the transport alone, interleaved so
// that both see the same machine load:
//
//   message  A's post command (the message form filled and its create
//            intent raised) until B reports the message stored for the
//            channel its dashboard shows: A's request, the service's record
//            and push to B, B's dispatch and registry
//   bare     one request record sent on a QUIC transport of its own to the
//            same service until its reply comes back
//
// Both clients sign up, A creates a server through the create prompt and B
// joins it by the invite the prompt asked for. Reported: p50 and p99 of
// both and the ratio of the p50s (goal <= 2).
//
// The clients keep their keys in the Secret Service: the bench runs itself
// again in a private session bus with an unlocked gnome-keyring of its own,
// as the account process tests do (base/testing/private_keyring.hpp), so it
// runs as it is or under scripts/test-env alike.
//
// Usage: quon_server_message_bench [messages, default 100]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/private_keyring.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "loopback_call.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"
#include "vorla_framework/transport/transport_service.hpp"

using namespace std::chrono_literals;
namespace tr = ::vorla_framework::transport;
using quon_bench::fs::path;
using quon_bench::Fields;
using quon_bench::HeadlessClient;
using quon_bench::WAIT;
using Clock = std::chrono::steady_clock;

namespace {

using ListRequest = ::fenk_protocol::entity::events::messaging::get::ServerChannelMessageListRequest;

// Counts the bare client's control records.
class Replies final : public tr::TransportEventSink {
 public:
  void write(tr::TransportEvent event) override {
    std::lock_guard lock(mu_);
    if (std::get_if<tr::TransportEvent::Control>(&event.value) != nullptr) ++count_;
    if (auto* s = std::get_if<tr::TransportEvent::Status>(&event.value)) status_ = s->status;
    cv_.notify_all();
  }
  std::uint64_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  bool wait_for(std::uint64_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }
  bool wait_established() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return status_ == tr::STATUS_ESTABLISHED; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
  std::uint8_t status_ = 255;
};

struct Service {
  path dir;
  std::unique_ptr<quon_test_service::QuicServer> server;
  bool start() {
    dir = quon_bench::fs::temp_directory_path() / ("quon-server-message-bench-" + std::to_string(::getpid()));
    quon_bench::fs::remove_all(dir);
    quon_bench::fs::create_directories(dir / "mail");
    auto cert = quon_test_service::make_self_signed({"localhost"});
    if (!cert) return false;
    quon_test_service::ServerOptions options;
    options.certificate = std::move(cert).value();
    options.serve_calls = true;
    options.record = false;
    options.accounts.mailbox_dir = (dir / "mail").string();
    auto started = quon_test_service::QuicServer::start(std::move(options));
    if (!started) return false;
    server = std::move(started).value();
    return true;
  }
  ~Service() {
    server.reset();
    if (!dir.empty()) quon_bench::fs::remove_all(dir);
  }
  std::string code_for(const std::string& address) {
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(dir / "mail" / address);
      std::string code;
      if (in >> code && code.size() == 6) return code;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  std::unique_ptr<HeadlessClient> client(const std::string& name) {
    quon_bench::fs::create_directories(dir / name);
    return std::make_unique<HeadlessClient>(
        QUON_HEADLESS_CLIENT, std::map<std::string, std::string>{
                                  {"XDG_DATA_HOME", (dir / name).string()},
                                  {"QUON_INSTANCE_NAMESPACE", name},
                                  {"SPDLOG_LEVEL", "warn"},
                                  {"WEBTRANSPORT_HOSTNAME", "127.0.0.1"},
                                  {"WEBTRANSPORT_PORT", std::to_string(server->port())},
                                  {"WEBTRANSPORT_CERT_HASH", server->cert_hash()},
                              });
  }
  // Signs `c` up and waits for its dashboard; false with its transcript.
  bool sign_up(HeadlessClient& c, const std::string& name, const std::string& address) {
    std::size_t at = 0;
    if (!c.wait_report("connection", {{"status", "Connected"}}, WAIT, &at)) return false;
    for (const std::string& line : {std::string("new-user"), std::string("new-account"), "name " + name,
                                    "email " + address}) {
      c.send(line);
    }
    if (!c.wait_report("invite", {{"gate", "NotRequired"}, {"reason", "None"}}, WAIT, &at)) return false;
    c.send("signup");
    if (!c.wait_report("nav", {{"screen", "EnterOtp"}}, WAIT, &at)) return false;
    c.send("code " + code_for(address));
    c.send("signup-create");
    if (!c.wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &at)) return false;
    c.send("setup-pin 135790");
    if (!c.wait_report("nav", {{"screen", "EnableBiometric"}}, WAIT, &at)) return false;
    c.send("biometric skip");
    return c.wait_report("nav", {{"screen", "Dashboard"}}, WAIT, &at).has_value();
  }
};

tr::SharedBytes wire(const ListRequest& r) {
  const auto bytes = r.bytes();
  return tr::SharedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// The exit status of a failed set-up, with the client's transcript.
int fail(const char* what, HeadlessClient& c) {
  std::fprintf(stderr, "%s\n%s", what, c.transcript().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = base::testing::enter_private_keyring(argc, argv); status != 0) {
    std::fprintf(stderr, "no private keyring session\n");
    return status;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  Service service;
  if (!service.start()) {
    std::fprintf(stderr, "test service did not start\n");
    return 1;
  }
  auto a = service.client("a");
  auto b = service.client("b");
  if (!service.sign_up(*a, "a", "ann@example.org")) return fail("A did not sign up", *a);
  if (!service.sign_up(*b, "b", "bea@example.org")) return fail("B did not sign up", *b);

  std::size_t at = a->line_count(), bt = b->line_count();
  a->send("prompt-create Team");
  const auto invite = a->wait_report("server-invite", {{"error", "0"}}, WAIT, &at);
  if (!invite) return fail("A has no invite", *a);
  b->send("prompt-join " + invite->at("invite"));
  const auto shown = b->wait_fields(
      [](const Fields& f) { return f.topic == "dashboard" && f.has("channel") && f.at("channel") != "0"; },
      WAIT, &bt);
  if (!shown) return fail("B shows no channel", *b);
  if (!b->wait_report("server-messages-listed", {{"error", "0"}}, WAIT, &bt)) return fail("B listed no messages", *b);
  const std::string channel = shown->at("channel");
  if (!a->wait_report("dashboard", {{"channel", channel}}, WAIT)) return fail("A shows no channel", *a);

  auto replies = std::make_shared<Replies>();
  auto bare = tr::quic::QuicTransport::create(replies);
  if (!bare) return 1;
  tr::ConnectConfig config;
  config.host = "127.0.0.1";
  config.port = service.server->port();
  config.server_name = "localhost";
  config.cert_hash_hex = service.server->cert_hash();
  config.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  (*bare)->connect(config);
  if (!replies->wait_established()) {
    std::fprintf(stderr, "bare client: no connection\n");
    return 1;
  }

  std::vector<double> message_us, bare_us;
  std::size_t count = 0;
  for (int i = 0; i < rounds; ++i) {
    // A's post until B holds one more message.
    const auto t0 = Clock::now();
    a->send("server-post m" + std::to_string(i));
    const auto stored = b->wait_fields(
        [&](const Fields& f) {
          if (f.topic != "channel" || f.at("id") != channel) return false;
          const std::string& ids = f.at("messages");
          return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ',')) + 1 == count + 1;
        },
        WAIT, &bt);
    if (!stored) return fail("B did not store the message", *b);
    message_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    ++count;

    // The bare record round trip (a list in nobody's words is refused at
    // once, after the same routing).
    const std::uint64_t n = replies->count() + 1;
    const auto t1 = Clock::now();
    (*bare)->send_control(wire(ListRequest::new_(1000 + static_cast<std::uint64_t>(i), 0, 0, 1, 2, ~0ull, 50)));
    if (!replies->wait_for(n)) {
      std::fprintf(stderr, "bare: no reply in round %d\n", i);
      return 1;
    }
    bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
  }

  const double m50 = quon_bench::percentile(message_us, 0.5), b50 = quon_bench::percentile(bare_us, 0.5);
  std::printf("channel message A to B over %d messages (us)\n", rounds);
  std::printf("  message p50 %8.1f  p99 %8.1f\n", m50, quon_bench::percentile(message_us, 0.99));
  std::printf("  bare    p50 %8.1f  p99 %8.1f\n", b50, quon_bench::percentile(bare_us, 0.99));
  std::printf("  ratio of p50s %.2f (goal <= 2: %s)\n", m50 / b50, m50 / b50 <= 2 ? "met" : "not met");
  return 0;
}
