#pragma once
// Captures the lines ("<level> <message>") that the given log targets write
// while the capture lives, at every level down to debug.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace quon_engine::testing {

class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8192)) {
    sink_->set_pattern("%l %v");
    for (auto& t : targets) {
      spdlog::logger& logger = base::log::get(t).impl();
      for (auto& s : logger.sinks()) s->set_level(logger.level());
      hooked_.push_back({&logger, logger.level()});
      logger.sinks().push_back(sink_);
      logger.set_level(spdlog::level::debug);
    }
  }
  ~LogCapture() {
    for (auto& [logger, level] : hooked_) {
      std::erase(logger->sinks(), sink_);
      logger->set_level(level);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines, without the trailing newline.
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& l : out) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return out;
  }
  // The lines at `level` ("warning", "debug", ...).
  std::vector<std::string> at(const std::string& level) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.rfind(level + " ", 0) == 0) out.push_back(l.substr(level.size() + 1));
    }
    return out;
  }
  void clear() { sink_ = replace(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> replace() {
    auto fresh = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8192);
    fresh->set_pattern("%l %v");
    for (auto& [logger, level] : hooked_) {
      std::erase(logger->sinks(), sink_);
      logger->sinks().push_back(fresh);
    }
    return fresh;
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::vector<std::pair<spdlog::logger*, spdlog::level::level_enum>> hooked_;
};

}  // namespace quon_engine::testing
