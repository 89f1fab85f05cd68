// quon-test-service: the local call service for integration tests and for
// trying the client on one machine: it holds anonymous calls (create, join by
// code, leave, tracks and subscriptions) and accounts (sign-up by e-mail code,
// platform invites, device sessions) for any number of clients. Listens on
// loopback until SIGINT or SIGTERM.
//
//   quon-test-service [--host 127.0.0.1|::1] [--port 4433] [--cert FILE --key FILE] [--echo]
//                     [--mailbox DIR] [--otp-lifetime SECONDS] [--require-invite] [--invites N]
//                     [--starting-energy N] [--gif-dir DIR]
//
// Besides QUIC on its UDP port it serves media over HTTPS on the TCP port of
// the same number (uploads to the addresses it hands out, avatars, banners,
// attachments and GIFs under its media base).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "quon_test_service/quic_server.hpp"

namespace {

constexpr std::uint16_t DEFAULT_PORT = 4433;

void usage() {
  std::fprintf(stderr,
               "usage: quon-test-service [--host ADDRESS] [--port PORT] [--cert FILE --key FILE] [--echo]\n"
               "                         [--mailbox DIR] [--otp-lifetime SECONDS] [--require-invite] [--invites N]\n"
               "                         [--starting-energy N] [--gif-dir DIR]\n"
               "  --host   loopback address to listen on (default 127.0.0.1; ::1 for IPv6)\n"
               "  --port   UDP port (default %u; 0 picks a free one)\n"
               "  --cert   PEM certificate (leaf first) instead of a self-signed one made at start\n"
               "  --key    PEM private key of --cert\n"
               "  --echo   hold no calls; send every control record and datagram back to its sender\n"
               "  --mailbox DIR         write each sign-up code to DIR/<address> (it is also logged)\n"
               "  --otp-lifetime SECS   how long a sign-up code lives (default 600)\n"
               "  --require-invite      sign-up needs a platform invite\n"
               "  --invites N           mint N platform invites at start and log them\n"
               "  --starting-energy N   each account's energy grant (default 1000)\n"
               "  --gif-dir DIR         the GIF catalogue: every file of DIR, titled by its name\n",
               static_cast<unsigned>(DEFAULT_PORT));
}

bool is_loopback(const std::string& host) { return host == "::1" || host.rfind("127.", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  quon_test_service::ServerOptions options;
  options.port = DEFAULT_PORT;
  std::string cert_path, key_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      char* end = nullptr;
      unsigned long p = std::strtoul(value(), &end, 10);
      if (!end || *end != '\0' || p > 65535) {
        std::fprintf(stderr, "quon-test-service: invalid port\n");
        return 2;
      }
      options.port = static_cast<std::uint16_t>(p);
    } else if (arg == "--cert") {
      cert_path = value();
    } else if (arg == "--key") {
      key_path = value();
    } else if (arg == "--echo") {
      options.echo_control = true;
      options.echo_datagrams = true;
    } else if (arg == "--mailbox") {
      options.accounts.mailbox_dir = value();
    } else if (arg == "--otp-lifetime") {
      char* end = nullptr;
      const double seconds = std::strtod(value(), &end);
      if (!end || *end != '\0' || !(seconds > 0) || seconds > 86400.0 * 365) {
        std::fprintf(stderr, "quon-test-service: invalid --otp-lifetime\n");
        return 2;
      }
      options.accounts.otp_lifetime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
    } else if (arg == "--require-invite") {
      options.accounts.require_invite = true;
    } else if (arg == "--invites") {
      char* end = nullptr;
      const unsigned long n = std::strtoul(value(), &end, 10);
      if (!end || *end != '\0' || n > 10000) {
        std::fprintf(stderr, "quon-test-service: invalid --invites\n");
        return 2;
      }
      options.accounts.mint_invites = static_cast<std::size_t>(n);
    } else if (arg == "--gif-dir") {
      options.gif_dir = value();
    } else if (arg == "--starting-energy") {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value(), &end, 10);
      if (!end || *end != '\0' || n > 9223372036854775807ull) {
        std::fprintf(stderr, "quon-test-service: invalid --starting-energy\n");
        return 2;
      }
      options.energy.starting_energy = n;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (!is_loopback(options.host)) {
    std::fprintf(stderr, "quon-test-service: listens on loopback only (127.0.0.0/8 or ::1)\n");
    return 2;
  }
  if (cert_path.empty() != key_path.empty()) {
    std::fprintf(stderr, "quon-test-service: --cert and --key go together\n");
    return 2;
  }

  auto cert = cert_path.empty() ? quon_test_service::make_self_signed({"localhost", "127.0.0.1", "::1"})
                                : quon_test_service::load_pem_files(cert_path, key_path);
  if (!cert) {
    std::fprintf(stderr, "quon-test-service: %s\n", cert.error().message.c_str());
    return 1;
  }
  options.certificate = std::move(*cert);
  // Nothing recorded for inspection: a long-running service must not grow.
  options.record = false;
  options.serve_calls = !options.echo_control;
  options.serve_media = options.serve_calls;

  // The signals are taken by sigwait below, so every thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = quon_test_service::QuicServer::start(options);
  if (!server) {
    std::fprintf(stderr, "quon-test-service: %s\n", server.error().message.c_str());
    return 1;
  }
  const bool v6 = options.host.find(':') != std::string::npos;
  std::printf("quon-test-service listening on %s%s%s:%u\n", v6 ? "[" : "", options.host.c_str(), v6 ? "]" : "",
              static_cast<unsigned>((*server)->port()));
  std::printf("certificate sha256: %s\n", (*server)->cert_hash().c_str());
  if (!(*server)->media_base().empty()) std::printf("media base: %s\n", (*server)->media_base().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  std::printf("quon-test-service stopping (signal %d)\n", sig);
  server->reset();
  return 0;
}
