/*
 * Runs a Python HTTPS server as a child process for the lifetime of one object. The constructor
 * makes a certificate, spawns the script and reads the port from its output; a failed step leaves
 * running() false, which callers check before using the URLs.
 */
#pragma once
// Starts tests/asset/https_server.py with a certificate made for the run
// (openssl, CN localhost, SAN 127.0.0.1) and stops it in the destructor.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vorla_framework::asset::testing {

class HttpsServer {
 public:
  HttpsServer() {
    char tmpl[] = "/tmp/vorla-https-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    cert_ = dir_ + "/cert.pem";
    const std::string key = dir_ + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                            "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + key + " -out " + cert_ +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child prints its port to stdout, which is routed into the pipe.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const std::string script = VORLA_ASSET_TEST_DIR "/https_server.py";
    const char* argv[] = {"python3", script.c_str(), cert_.c_str(), key.c_str(), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    // Blocks until the child has printed its port. The parent closed its own write end first;
    // otherwise a child that died silently would leave this read waiting forever.
    if (out && std::fscanf(out, "%d", &port_) != 1) port_ = 0;
    if (out) std::fclose(out);
  }
  ~HttpsServer() {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool running() const { return pid_ > 0 && port_ > 0; }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string http_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Self-signed, so the certificate is its own CA file.
  const std::string& ca_file() const { return cert_; }

 private:
  std::string dir_, cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vorla_framework::asset::testing
