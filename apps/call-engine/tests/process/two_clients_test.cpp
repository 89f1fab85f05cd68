// Two quon-call-headless processes in one call on the real test service over
// loopback QUIC, each driven only through the call screens' commands: A
// creates, B joins with A's code, each sees the other as a remote
// participant with its three published tracks; B leaves and A sees B's
// participant go; B joins again and is killed, and the service tells A of
// the departure once B's connection times out; last the service stops and A
// ends its call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "headless_client.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the machine may be loaded by other builds and tests.
constexpr auto WAIT = 60s;

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "call InCall CALL CODE PARTICIPANT" -> its words.
struct InCall {
  std::string call, code, participant;
};
std::optional<InCall> in_call(HeadlessClient& c, std::size_t* from) {
  auto line = c.wait_prefix("call InCall ", WAIT, from);
  if (!line) return std::nullopt;
  auto w = words(*line);
  if (w.size() != 5) return std::nullopt;
  return InCall{w[2], w[3], w[4]};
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
    auto server = quon_test_service::QuicServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(server).value();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A client with a data directory of its own (its own anonymous identity).
  std::unique_ptr<HeadlessClient> client(const std::string& name) {
    fs::create_directories(dir_ / name);
    auto c = std::make_unique<HeadlessClient>(
        QUON_HEADLESS_CLIENT, std::map<std::string, std::string>{
                                  {"XDG_DATA_HOME", (dir_ / name).string()},
                                  {"WEBTRANSPORT_HOSTNAME", "127.0.0.1"},
                                  {"WEBTRANSPORT_PORT", std::to_string(server_->port())},
                                  {"WEBTRANSPORT_CERT_HASH", server_->cert_hash()},
                              });
    EXPECT_TRUE(c->started());
    EXPECT_TRUE(c->wait_prefix("connection 2", WAIT)) << name << ":\n" << c->transcript();
    return c;
  }

  fs::path dir_;
  std::unique_ptr<quon_test_service::QuicServer> server_;
};

TEST_F(TwoClients, MeetInOneCallAndSeeEachOtherLeave) {
  auto a = client("a");
  auto b = client("b");
  std::size_t a_at = 0, b_at = 0;

  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();

  b->send("join " + created->code);
  const auto joined = in_call(*b, &b_at);
  ASSERT_TRUE(joined) << b->transcript();
  EXPECT_EQ(joined->call, created->call);
  EXPECT_EQ(joined->code, created->code);
  EXPECT_NE(joined->participant, created->participant);

  // Each sees the other, with the microphone, camera and screen tracks.
  EXPECT_TRUE(a->wait_prefix("tree 1 " + joined->participant + ":3", WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(b->wait_prefix("tree 1 " + created->participant + ":3", WAIT, &b_at)) << b->transcript();

  b->send("leave");
  EXPECT_TRUE(b->wait_prefix("call Idle 0 - ", WAIT, &b_at)) << b->transcript();
  EXPECT_TRUE(a->wait_prefix("tree 1 -", WAIT, &a_at)) << a->transcript();

  // B comes back, then dies without a word: the service notices when its
  // connection times out and tells A.
  b->send("join " + created->code);
  const auto rejoined = in_call(*b, &b_at);
  ASSERT_TRUE(rejoined) << b->transcript();
  EXPECT_TRUE(a->wait_prefix("tree 1 " + rejoined->participant + ":3", WAIT, &a_at)) << a->transcript();
  b->kill_hard();
  EXPECT_TRUE(a->wait_prefix("tree 1 -", WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(a->wait_prefix("call InCall " + created->call, 1s)) << "A is still in its call";

  // The service goes away: A's connection reports the loss and the call
  // ends on A's side with its tree.
  server_.reset();
  EXPECT_TRUE(a->wait_line([](const std::string& l) { return l == "connection 0" || l == "connection 3"; }, WAIT,
                           &a_at))
      << a->transcript();
  EXPECT_TRUE(a->wait_prefix("call Idle 0 - ", WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(a->wait_prefix("tree 0 -", WAIT, &a_at)) << a->transcript();
}

TEST_F(TwoClients, AnUnknownCodeFailsTheJoin) {
  auto b = client("b");
  b->send("join 2NEpo7TZRRr");  // a valid code that no call has
  EXPECT_TRUE(b->wait_prefix("call Failed ", WAIT)) << b->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
