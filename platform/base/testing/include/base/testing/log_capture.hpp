#pragma once
// Test helper: captures what the given log targets write while the capture
// lives. Every line is kept (no ring buffer), as "<level> <message>" with
// spdlog's level names ("trace", "debug", "info", "warning", "error",
// "critical") and without line ends; `messages()` gives the messages alone.
//
// Without a level the loggers keep theirs, so the capture sees what the
// program would print. With a level each logger is set to it until the
// capture ends; the logger's other sinks (the console) are first pinned to
// the logger's old level, so only the capture sees the extra lines.
// Captures may nest and may share a target. Thread-safe: lines may arrive
// from any thread while a test reads them.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace base::testing {

class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets, std::optional<log::Level> level = std::nullopt)
      : sink_(std::make_shared<Sink>()) {
    for (const auto& target : targets) {
      spdlog::logger& logger = log::get(target).impl();
      hooked_.push_back({&logger, logger.level()});
      if (level) {
        for (auto& s : logger.sinks()) s->set_level(logger.level());
        logger.set_level(static_cast<spdlog::level::level_enum>(*level));
      }
      logger.sinks().push_back(sink_);
    }
  }
  ~LogCapture() {
    for (auto it = hooked_.rbegin(); it != hooked_.rend(); ++it) {
      std::erase(it->first->sinks(), sink_);
      it->first->set_level(it->second);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "<level> <message>" per line, oldest first.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : sink_->records()) out.push_back(r.level + " " + r.message);
    return out;
  }
  // The messages alone, oldest first.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& r : sink_->records()) out.push_back(std::move(r.message));
    return out;
  }
  // The messages of the lines at `level` ("warning", "debug", ...).
  std::vector<std::string> at(std::string_view level) const {
    std::vector<std::string> out;
    for (auto& r : sink_->records()) {
      if (r.level == level) out.push_back(std::move(r.message));
    }
    return out;
  }
  // Every line followed by a newline.
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }
  // How many lines contain `fragment` (the level name is part of a line).
  std::size_t count(std::string_view fragment) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        lines(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
  }
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }
  // How many messages contain `fragment`.
  std::size_t count_messages(std::string_view fragment) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        messages(), [&](const std::string& m) { return m.find(fragment) != std::string::npos; }));
  }
  // Forgets the lines captured so far.
  void clear() { sink_->clear(); }

 private:
  struct Record {
    std::string level;
    std::string message;
  };
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Record> records() {
      std::lock_guard lock(mutex_);
      return records_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      records_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const auto name = spdlog::level::to_string_view(msg.level);
      std::string message(msg.payload.data(), msg.payload.size());
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      records_.push_back({std::string(name.data(), name.size()), std::move(message)});
    }
    void flush_() override {}

   private:
    std::vector<Record> records_;
  };

  std::shared_ptr<Sink> sink_;
  std::vector<std::pair<spdlog::logger*, spdlog::level::level_enum>> hooked_;
};

}  // namespace base::testing
