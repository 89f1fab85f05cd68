#pragma once
// The account process tests' fixture: the test service with accounts (its
// sign-up codes go to a mailbox folder of the test's own) and clients taken
// through sign-up to their dashboards.
#include "call_fixture.hpp"

#include <fstream>
#include <functional>
#include <thread>

namespace quon_call_engine::testing {

// The PIN a signed-up client sets.
inline constexpr const char* SIGN_UP_PIN = "135790";

// How a client is signed up: its program arguments, its PIN, its log level.
struct SignUp {
  std::vector<std::string> args = {};
  const char* pin = SIGN_UP_PIN;
  const char* log_level = "debug";
};

class SignedUpClients : public TwoClients {
 protected:
  using Adjust = std::function<void(quon_test_service::ServerOptions&)>;

  // Fresh folders named after `tag` and a service started with `adjust`
  // applied to its options.
  void open_service(const std::string& tag, const Adjust& adjust = {}) {
    dir_ = fs::temp_directory_path() / ("quon-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    mailbox_ = fs::temp_directory_path() / ("quon-" + tag + "-mail-" + std::to_string(::getpid()));
    fs::remove_all(mailbox_);
    restart_service(adjust);
  }
  // A fresh service (it knows no account) on a new port.
  void restart_service(const Adjust& adjust = {}) {
    server_.reset();
    auto cert = quon_test_service::make_self_signed({"localhost"});
    ASSERT_TRUE(cert) << cert.error().message;
    quon_test_service::ServerOptions options;
    options.certificate = std::move(cert).value();
    options.serve_calls = true;
    options.accounts.mailbox_dir = mailbox_.string();
    if (adjust) adjust(options);
    auto server = quon_test_service::QuicServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(server).value();
  }
  void TearDown() override {
    TwoClients::TearDown();
    fs::remove_all(mailbox_);
  }

  // The code the mailbox holds for `address`, once it holds one other than
  // `old`.
  std::string code_for(const std::string& address, const std::string& old = {}) {
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(mailbox_ / address);
      std::string code;
      if (in >> code && code.size() == 6 && code != old) return code;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // A fresh client signed up, its PIN set, biometric unlock skipped and on
  // its dashboard; its account (0 when a step failed).
  std::uint64_t sign_up(const std::string& name, const std::string& address, std::unique_ptr<HeadlessClient>& out,
                        SignUp how) {
    out = client(name, std::move(how.args), {{"QUON_INSTANCE_NAMESPACE", name}, {"SPDLOG_LEVEL", how.log_level}});
    std::size_t at = 0;
    for (const std::string& line : {std::string("new-user"), std::string("new-account"), "name " + name,
                                    "email " + address}) {
      out->send(line);
    }
    if (!out->wait_report("invite", {{"gate", "NotRequired"}, {"reason", "None"}}, WAIT, &at)) return 0;
    out->send("signup");
    if (!out->wait_report("nav", {{"screen", "EnterOtp"}}, WAIT, &at)) return 0;
    out->send("code " + code_for(address));
    out->send("signup-create");
    if (!out->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &at)) return 0;
    out->send(std::string("setup-pin ") + how.pin);
    if (!out->wait_report("nav", {{"screen", "EnableBiometric"}}, WAIT, &at)) return 0;
    out->send("biometric skip");
    if (!out->wait_report("nav", {{"screen", "Dashboard"}}, WAIT, &at)) return 0;
    const auto session =
        out->wait_fields([](const Fields& f) { return f.topic == "session" && f.at("account") != "0"; }, WAIT);
    return session ? std::stoull(session->at("account")) : 0;
  }
  std::uint64_t sign_up(const std::string& name, const std::string& address, std::unique_ptr<HeadlessClient>& out) {
    return sign_up(name, address, out, SignUp{});
  }

  // A ("a", ann@example.org) and B ("b", bea@example.org) signed up, each
  // on its dashboard.
  void sign_up_two(std::unique_ptr<HeadlessClient>& a, std::uint64_t& account_a, std::unique_ptr<HeadlessClient>& b,
                   std::uint64_t& account_b, SignUp how_a = {}, SignUp how_b = {}) {
    account_a = sign_up("a", "ann@example.org", a, std::move(how_a));
    ASSERT_NE(account_a, 0u) << a->transcript();
    account_b = sign_up("b", "bea@example.org", b, std::move(how_b));
    ASSERT_NE(account_b, 0u) << b->transcript();
  }

  fs::path mailbox_;
};

}  // namespace quon_call_engine::testing
