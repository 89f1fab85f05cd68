// A server between real processes: two signed-up quon-call-headless clients
// on the test service. A confirms the create prompt, which shows the new
// server's code and asks for an invite; B pastes a link ending in the invite
// into the join prompt and its engine selects the server from the
// member-joined push; both dashboards go on to its first channel and B's
// lists its messages. A posts, pins and reacts; B stores the message, the pin
// and (through the reaction event) the reaction. Both list the default
// role's members and see the two accounts. A gives B a new role, times B out
// (B holds the time-out until its end) and kicks B, whose next list is
// refused.
#include "call_fixture.hpp"

#include <fstream>
#include <thread>

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* PIN = "135790";

std::string nav(int screen) { return "nav " + std::to_string(screen); }

class Servers : public TwoClients {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quon-servers-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    mailbox_ = fs::temp_directory_path() / ("quon-servers-mail-" + std::to_string(::getpid()));
    fs::remove_all(mailbox_);
    auto cert = quon_test_service::make_self_signed({"localhost"});
    ASSERT_TRUE(cert) << cert.error().message;
    quon_test_service::ServerOptions options;
    options.certificate = std::move(cert).value();
    options.serve_calls = true;
    options.accounts.mailbox_dir = mailbox_.string();
    auto server = quon_test_service::QuicServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(server).value();
  }
  void TearDown() override {
    TwoClients::TearDown();
    fs::remove_all(mailbox_);
  }
  std::string code_for(const std::string& address) {
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(mailbox_ / address);
      std::string code;
      if (in >> code && code.size() == 6) return code;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  // A fresh client signed up and on its dashboard; its account (0 on failure).
  std::uint64_t sign_up(const std::string& name, const std::string& address, std::unique_ptr<HeadlessClient>& out) {
    out = client(name, {}, {{"QUON_INSTANCE_NAMESPACE", name}, {"SPDLOG_LEVEL", "debug"}});
    std::size_t at = 0;
    for (const std::string& line : {std::string("new-user"), std::string("new-account"), "name " + name,
                                    "email " + address}) {
      out->send(line);
    }
    if (!out->wait_prefix("invite 2 0", WAIT, &at)) return 0;
    out->send("signup");
    if (!out->wait_prefix(nav(2), WAIT, &at)) return 0;
    out->send("code " + code_for(address));
    out->send("signup-create");
    if (!out->wait_prefix(nav(3), WAIT, &at)) return 0;
    out->send(std::string("setup-pin ") + PIN);
    if (!out->wait_prefix(nav(9), WAIT, &at)) return 0;
    out->send("biometric skip");
    if (!out->wait_prefix(nav(6), WAIT, &at)) return 0;
    const auto session = out->wait_line(
        [](const std::string& l) { return l.rfind("session ", 0) == 0 && words(l).at(1) != "0"; }, WAIT);
    return session ? std::stoull(words(*session).at(1)) : 0;
  }
  // The words of the next line starting with `prefix`.
  static std::vector<std::string> next(HeadlessClient& c, const std::string& prefix, std::size_t& at) {
    auto line = c.wait_prefix(prefix, WAIT, &at);
    return line ? words(*line) : std::vector<std::string>{};
  }

  static std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t end = std::min(text.find(by, from), text.size());
      out.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    return out;
  }

  fs::path mailbox_;
};

TEST_F(Servers, ACreatedServersInviteBringsASecondMemberBothListTheMembers) {
  std::unique_ptr<HeadlessClient> a, b;
  const std::uint64_t account_a = sign_up("a", "ann@example.org", a);
  ASSERT_NE(account_a, 0u) << a->transcript();
  const std::uint64_t account_b = sign_up("b", "bea@example.org", b);
  ASSERT_NE(account_b, 0u) << b->transcript();

  std::size_t at = a->line_count();
  a->send("prompt-create Team");
  const auto created = next(*a, "server-created ", at);
  ASSERT_EQ(created.size(), 3u) << a->transcript();
  ASSERT_EQ(created[1], "0") << a->transcript();
  const std::string server = created[2];
  ASSERT_TRUE(a->wait_prefix("server-selected " + server, WAIT)) << a->transcript();
  // The prompt shows the server's code and asks for an invite by itself.
  const auto invite = next(*a, "server-invite ", at);
  ASSERT_EQ(invite.size(), 3u) << a->transcript();
  ASSERT_EQ(invite[1], "0") << a->transcript();
  ASSERT_TRUE(a->wait_prefix("prompt 10 @", WAIT)) << a->transcript();

  std::size_t bt = b->line_count();
  b->send("prompt-join https://quon.test/invite/" + invite[2] + "?from=chat");
  ASSERT_TRUE(b->wait_prefix("server-selected " + server, WAIT, &bt)) << b->transcript();
  ASSERT_TRUE(b->wait_prefix("server-joined 0", WAIT, &bt)) << b->transcript();
  // Both dashboards go on to the server's first channel; B's lists its
  // messages.
  std::string channel;
  for (HeadlessClient* c : {a.get(), b.get()}) {
    const auto shown = c->wait_line(
        [&](const std::string& l) { return l.rfind("dashboard " + server + " ", 0) == 0 && words(l).at(2) != "0"; },
        WAIT);
    ASSERT_TRUE(shown.has_value()) << c->transcript();
    channel = words(*shown).at(2);
  }
  ASSERT_TRUE(b->wait_prefix("server-messages-listed 0 0", WAIT, &bt)) << b->transcript();

  // A posts, pins and reacts; B stores each.
  a->send("server-post hello");
  const auto posted = next(*a, "server-posted ", at);
  ASSERT_EQ(posted.size(), 3u) << a->transcript();
  ASSERT_EQ(posted[1], "0") << a->transcript();
  const std::string message = posted[2];
  const std::string stored = "channel " + channel + " messages " + message + " ";
  ASSERT_TRUE(b->wait_prefix(stored, WAIT, &bt)) << b->transcript();
  a->send("server-pin " + message);
  ASSERT_TRUE(b->wait_prefix(stored + "pins " + message + " ", WAIT, &bt)) << b->transcript();
  a->send("server-react " + message + " +1");
  ASSERT_TRUE(b->wait_prefix(stored + "pins " + message + " reactions " + message + ":1", WAIT, &bt))
      << b->transcript();

  b->send("server-roles " + server);
  const auto roles = next(*b, "server-roles ", bt);
  ASSERT_EQ(roles.size(), 4u) << b->transcript();
  ASSERT_EQ(roles[1], "0") << b->transcript();
  const std::string role = roles[3];
  ASSERT_NE(role, "-");

  const std::string both = std::to_string(std::min(account_a, account_b)) + "," +
                           std::to_string(std::max(account_a, account_b));
  for (HeadlessClient* c : {a.get(), b.get()}) {
    std::size_t from = c->line_count();
    c->send("server-members " + server + " " + role);
    const auto members = next(*c, "server-members ", from);
    ASSERT_EQ(members.size(), 4u) << c->transcript();
    EXPECT_EQ(members[1], "0");
    EXPECT_EQ(members[2], role);
    EXPECT_EQ(members[3], both) << c->transcript();
  }

  // A makes a role and gives it to B; B's list of the role shows B.
  at = a->line_count();
  a->send("server-role-create " + server + " mods");
  ASSERT_TRUE(a->wait_prefix("server-reply role-create 0", WAIT, &at)) << a->transcript();
  a->send("server-roles " + server);
  const auto listed = next(*a, "server-roles ", at);
  ASSERT_EQ(listed.size(), 4u) << a->transcript();
  std::string mods;
  for (const std::string& id : split(listed[3], ',')) {
    if (id != role) mods = id;
  }
  ASSERT_FALSE(mods.empty()) << a->transcript();
  a->send("server-role-give " + server + " " + mods + " " + std::to_string(account_b));
  ASSERT_TRUE(a->wait_prefix("server-reply role-give 0", WAIT, &at)) << a->transcript();
  bt = b->line_count();
  b->send("server-members " + server + " " + mods);
  const auto holders = next(*b, "server-members ", bt);
  ASSERT_EQ(holders.size(), 4u) << b->transcript();
  EXPECT_EQ(holders[3], std::to_string(account_b)) << b->transcript();

  // A times B out for two seconds: B holds the time-out until its end.
  a->send("server-timeout " + server + " " + std::to_string(account_b) + " 2");
  ASSERT_TRUE(a->wait_prefix("server-reply timeout 0", WAIT, &at)) << a->transcript();
  ASSERT_TRUE(b->wait_prefix("timeouts " + server + ":", WAIT, &bt)) << b->transcript();
  // The time-out ends by the clock; B's next updates after its end show it
  // gone (the loop updates when something happens, so B is asked to list).
  bool ended = false;
  for (int i = 0; i < 120 && !ended; ++i) {
    std::this_thread::sleep_for(250ms);
    b->send("server-roles " + server);
    ended = b->wait_prefix("timeouts -", 0s, &bt).has_value();
  }
  EXPECT_TRUE(ended) << b->transcript();

  // A kicks B: B's next list is refused as a non-member's.
  a->send("server-kick " + server + " " + std::to_string(account_b));
  ASSERT_TRUE(a->wait_prefix("server-reply kick 0", WAIT, &at)) << a->transcript();
  bt = b->line_count();
  b->send("server-roles " + server);
  ASSERT_TRUE(b->wait_prefix("server-roles 1503 " + server, WAIT, &bt)) << b->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
