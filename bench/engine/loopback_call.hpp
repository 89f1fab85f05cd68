#pragma once
// The two-process call benches' set-up: the test service on loopback and
// two quon-call-headless clients, A and B, each with a data directory of its
// own in a scratch directory, A starting a call and B joining it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "headless_client.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"

namespace quon_bench {

namespace fs = std::filesystem;
using quon_call_engine::testing::Fields;
using quon_call_engine::testing::HeadlessClient;

// Generous: the machine may be loaded by other builds.
constexpr auto WAIT = std::chrono::seconds(60);

// The value at fraction `p` (0 to 1) of the sorted `v`, nearest rank.
template <class T>
double percentile(std::vector<T> v, double p) {
  std::sort(v.begin(), v.end());
  return double(v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))]);
}

// The scratch directory and the test service; the directory goes with it.
class LoopbackService {
 public:
  LoopbackService() = default;
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;
  ~LoopbackService() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Makes the scratch directory (named after `name` and the process, with
  // "a" and "b" in it) and starts the service; false with the reason on
  // stderr.
  bool start(const std::string& name) {
    dir_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    auto cert = quon_test_service::make_self_signed({"localhost"});
    if (!cert) {
      std::fprintf(stderr, "certificate: %s\n", cert.error().message.c_str());
      return false;
    }
    quon_test_service::ServerOptions options;
    options.certificate = std::move(cert).value();
    options.serve_calls = true;
    options.record = false;
    auto server = quon_test_service::QuicServer::start(std::move(options));
    if (!server) {
      std::fprintf(stderr, "test service: %s\n", server.error().message.c_str());
      return false;
    }
    server_ = std::move(server).value();
    return true;
  }

  const fs::path& dir() const { return dir_; }

  // The environment of client `who` ("a" or "b"): its data directory and
  // the service's address.
  std::map<std::string, std::string> env(const std::string& who) const {
    return {{"XDG_DATA_HOME", (dir_ / who).string()},
            {"WEBTRANSPORT_HOSTNAME", "127.0.0.1"},
            {"WEBTRANSPORT_PORT", std::to_string(server_->port())},
            {"WEBTRANSPORT_CERT_HASH", server_->cert_hash()}};
  }

 private:
  fs::path dir_;
  std::unique_ptr<quon_test_service::QuicServer> server_;
};

// Waits for both clients' connections, switches A's `device` on ("camera"
// or "mic"), has A create a call and B join it. False with the reason and
// the client's transcript on stderr. `a_at` and `b_at` follow each client's
// report lines.
inline bool join_call(HeadlessClient& a, HeadlessClient& b, const std::string& device, std::size_t& a_at,
                      std::size_t& b_at) {
  if (!a.wait_report("connection", {{"status", "Connected"}}, WAIT, &a_at) ||
      !b.wait_report("connection", {{"status", "Connected"}}, WAIT, &b_at)) {
    std::fprintf(stderr, "no connection to the test service\n");
  }
  a.send(device + " on");
  a.send("create");
  const auto created = a.wait_report("call", {{"status", "InCall"}}, WAIT, &a_at);
  if (!created || !created->has("code")) {
    std::fprintf(stderr, "A did not get into a call:\n%s", a.transcript().c_str());
    return false;
  }
  b.send("join " + created->at("code"));
  if (!b.wait_report("call", {{"status", "InCall"}}, WAIT, &b_at)) {
    std::fprintf(stderr, "B did not join:\n%s", b.transcript().c_str());
    return false;
  }
  return true;
}

}  // namespace quon_bench
