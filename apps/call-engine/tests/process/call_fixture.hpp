#pragma once
// The two-process call tests' fixture: the real test service on loopback
// and quon-call-headless clients dialling it, each with a data directory of
// its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "headless_client.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"

namespace quon_call_engine::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the machine may be loaded by other builds and tests.
constexpr auto WAIT = 60s;

// The next "call status=InCall" line's call, code and local participant.
struct InCall {
  std::string call, code, participant;
};
inline std::optional<InCall> in_call(HeadlessClient& c, std::size_t* from) {
  const auto line = c.wait_report("call", {{"status", "InCall"}}, WAIT, from);
  if (!line || !line->has("id") || !line->has("code") || !line->has("local")) return std::nullopt;
  return InCall{line->at("id"), line->at("code"), line->at("local")};
}

class TwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quon-two-clients-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto cert = quon_test_service::make_self_signed({"localhost"});
    ASSERT_TRUE(cert) << cert.error().message;
    quon_test_service::ServerOptions options;
    options.certificate = std::move(cert).value();
    options.serve_calls = true;
    options.record = false;
    options.relay.datagram_loss = datagram_loss();
    options.relay.video_loss = video_loss();
    auto server = quon_test_service::QuicServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(server).value();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The share of media datagrams the service's relay drops at random.
  virtual double datagram_loss() const { return 0.0; }
  // The share of video delta frames the relay loses, each with the rest of
  // its group of pictures.
  virtual double video_loss() const { return 0.0; }

  // A client with a data directory of its own (its own anonymous identity);
  // `env` adds to its environment; `program` replaces the built client (an
  // installed copy, for example).
  std::unique_ptr<HeadlessClient> client(const std::string& name, std::vector<std::string> args = {},
                                         std::map<std::string, std::string> env = {},
                                         const std::string& program = QUON_HEADLESS_CLIENT) {
    fs::create_directories(dir_ / name);
    env.insert({
        {"XDG_DATA_HOME", (dir_ / name).string()},
        {"WEBTRANSPORT_HOSTNAME", "127.0.0.1"},
        {"WEBTRANSPORT_PORT", std::to_string(server_->port())},
        {"WEBTRANSPORT_CERT_HASH", server_->cert_hash()},
    });
    auto c = std::make_unique<HeadlessClient>(program, env, std::move(args));
    EXPECT_TRUE(c->started());
    EXPECT_TRUE(c->wait_report("connection", {{"status", "Connected"}}, WAIT)) << name << ":\n" << c->transcript();
    return c;
  }

  fs::path dir_;
  std::unique_ptr<quon_test_service::QuicServer> server_;
};

}  // namespace quon_call_engine::testing
