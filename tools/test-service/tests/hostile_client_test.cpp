// The service executable against a hostile client: one QUIC connection sends
// ten thousand create requests. Every one is answered, at most the
// per-connection cap of them with a call, and the service process (its
// resident memory, read from /proc) stays within 10 MB of what it held once
// it was listening.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fenk_protocol/entity/events.hpp"
#include "quon_test_service/call_registry.hpp"
#include "records.hpp"
#include "session_client.hpp"

namespace quon_test_service {
namespace {

using namespace test_support;
namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using Name = prim::string::FixedString<48>;
using Create = ev::anonymous::call::session::create::AnonymousCallCreateRequest;

using records::error;
using records::tag;

// The service executable on a free loopback port, stopped with SIGTERM.
class ServiceProcess {
 public:
  ServiceProcess() {
    // Under AddressSanitizer freed memory waits in a quarantine (256 MB by
    // default) before it is reused, and would count as the service's: the
    // service runs without one, so resident memory is what it holds. The
    // environment is made before the fork; the child only execs.
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
        asan = std::string(entry) + ":";
      } else {
        env.emplace_back(entry);
      }
    }
    env.push_back(asan + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execle(QUON_TEST_SERVICE_BIN, QUON_TEST_SERVICE_BIN, "--port", "0", static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The port from the lines the service prints once it listens; 0 when they
  // do not come within `timeout`.
  std::uint16_t wait_listening(std::chrono::milliseconds timeout = 20s) {
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)\n(.|\n)*certificate sha256: ");
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::smatch m;
    while (!std::regex_search(text_, m, listening)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buf[512];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return 0;
      text_.append(buf, static_cast<std::size_t>(n));
    }
    return static_cast<std::uint16_t>(std::stoul(m[1].str()));
  }

  // Resident memory in bytes (VmRSS), 0 when unknown.
  std::uint64_t resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        std::uint64_t kib = 0;
        status >> kib;
        return kib * 1024;
      }
      status.ignore(1 << 12, '\n');
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string text_;
};

TEST(HostileClient, TenThousandCreatesOnOneConnection) {
  ServiceProcess service;
  const std::uint16_t port = service.wait_listening();
  ASSERT_NE(port, 0);
  const std::uint64_t at_start = service.resident_bytes();
  ASSERT_GT(at_start, 0u);

  constexpr std::uint64_t REQUESTS = 10'000;
  TestClient client(port);
  for (std::uint64_t i = 1; i <= REQUESTS; ++i) {
    const auto create = Create::new_(i, 11, Name{});
    client.send_record(Bytes(create.bytes().begin(), create.bytes().end()));
  }
  std::size_t answered = 0, scanned = 0, created = 0;
  const bool all_answered = client.run_until([&] {
    const std::vector<Bytes>& frames = client.frames();
    for (; scanned < frames.size(); ++scanned) {
      const Bytes& r = frames[scanned];
      if (tag(r) != Create::TAG || r.size() < 17) continue;
      ++answered;
      created += error(r) == 0;
    }
    return answered == REQUESTS;
  }, 120s);
  ASSERT_TRUE(all_answered) << answered << " of " << REQUESTS << " answered";
  EXPECT_LE(created, CallRegistryOptions{}.max_calls_per_connection);
  EXPECT_GT(created, 0u);

  const std::uint64_t after = service.resident_bytes();
  RecordProperty("resident_at_start", std::to_string(at_start));
  RecordProperty("resident_after", std::to_string(after));
  RecordProperty("created", std::to_string(created));
  EXPECT_LE(after, at_start + (10u << 20)) << "resident " << at_start << " bytes at start, " << after << " after";
}

}  // namespace
}  // namespace quon_test_service
