#pragma once
// A quon-call-headless process for tests: started with its own data
// directory and the service's address in its environment, driven through
// its standard input, its "@ " report lines collected by a reader thread and
// its log (standard error) by another, each log line stamped with the time
// it arrived and passed on to the test's own standard error. Report lines
// are read by their topic and named fields (report_line.hpp).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/headless/report_line.hpp"

extern char** environ;

namespace quon_call_engine::testing {

using Fields = ::headless::Fields;

// The topic and fields of a report line (without "@ "); no topic and no
// fields for a line that breaks the rules of report lines.
inline Fields fields(const std::string& line) { return ::headless::parse_line(line).value_or(Fields{}); }

class HeadlessClient {
 public:
  // `env` entries override or extend the test's environment; `args` follow
  // the program's name.
  HeadlessClient(const std::string& program, const std::map<std::string, std::string>& env,
                 std::vector<std::string> args = {}) {
    int in[2], out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> flat;
    for (const auto& [k, v] : all) flat.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    errors_ = err[0];
    input_ = in[1];
    output_ = out[0];
    reader_ = std::jthread([this] { read_lines(); });
    log_reader_ = std::jthread([this] { read_log(); });
  }
  ~HeadlessClient() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (log_reader_.joinable()) log_reader_.join();
    if (output_ >= 0) ::close(output_);
    if (errors_ >= 0) ::close(errors_);
  }
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto n = ::write(input_, text.data(), text.size());
  }

  // Waits until some report line (without "@ ") since `from` satisfies `match`;
  // returns it and sets `from` past it.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::seconds timeout, std::size_t* from = nullptr) {
    std::size_t start = from ? *from : 0;
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = start; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          if (from) *from = i + 1;
          return true;
        }
      }
      start = lines_.size();
      return closed_;
    });
    return found;
  }
  // The same for a report line whose fields satisfy `match`; returns them.
  std::optional<Fields> wait_fields(const std::function<bool(const Fields&)>& match, std::chrono::seconds timeout,
                                    std::size_t* from = nullptr) {
    const auto line = wait_line([&](const std::string& l) { return match(fields(l)); }, timeout, from);
    if (!line) return std::nullopt;
    return fields(*line);
  }
  // The same for a `topic` line whose fields named in `want` hold the values
  // given there (its other fields may hold anything).
  std::optional<Fields> wait_report(const std::string& topic, const std::map<std::string, std::string>& want,
                                    std::chrono::seconds timeout, std::size_t* from = nullptr) {
    return wait_fields(
        [&](const Fields& f) {
          if (f.topic != topic) return false;
          for (const auto& [name, value] : want) {
            if (!f.has(name) || f.at(name) != value) return false;
          }
          return true;
        },
        timeout, from);
  }
  std::size_t line_count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  std::string transcript() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  // Waits until a log line holding `text` arrives; returns when it arrived.
  std::optional<std::chrono::steady_clock::time_point> wait_log(const std::string& text,
                                                                std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<std::chrono::steady_clock::time_point> at;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& [when, line] : log_) {
        if (line.find(text) != std::string::npos) {
          at = when;
          return true;
        }
      }
      return log_closed_;
    });
    return at;
  }
  std::size_t log_count(const std::string& text) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& entry : log_) n += entry.second.find(text) != std::string::npos;
    return n;
  }
  std::string log_text() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& entry : log_) all += entry.second + "\n";
    return all;
  }

  // Ends the process at once, as a crash would: no goodbye to the service.
  void kill_hard() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  void read_log() {
    std::string pending;
    char buf[1024];
    for (;;) {
      const ssize_t got = ::read(errors_, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::lock_guard lock(mu_);
        log_.emplace_back(std::chrono::steady_clock::now(), std::move(line));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    log_closed_ = true;
    cv_.notify_all();
  }

  void read_lines() {
    std::string pending;
    char buf[1024];
    for (;;) {
      const ssize_t got = ::read(output_, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.rfind("@ ", 0) != 0) continue;
        std::lock_guard lock(mu_);
        lines_.push_back(line.substr(2));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1, output_ = -1, errors_ = -1;
  std::jthread reader_, log_reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> log_;
  bool log_closed_ = false;
};

}  // namespace quon_call_engine::testing
