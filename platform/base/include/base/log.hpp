#pragma once
// Structured logging: one logger per module target ("ecs",
// "vorla_framework::transport::quic",
// "vorla_framework::media::processing", ...). Levels come from SPDLOG_LEVEL,
// read once at the first logger, e.g.
// SPDLOG_LEVEL=info,vorla_framework::transport::quic=debug.
// Texts are lower case, name the situation and then the consequence, and
// never carry secrets.
//
// This header is a thin front: it pulls in fmt's core only. The sink (spdlog)
// stays behind `Logger`; a message below the logger's level is not formatted.

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

namespace spdlog {
class logger;
}

namespace base::log {

enum class Level : uint8_t { trace, debug, info, warn, err, critical, off };

class Logger {
 public:
  explicit Logger(spdlog::logger& impl) : impl_(&impl) {}

  bool should_log(Level level) const;
  Level level() const;
  void set_level(Level level);
  void flush();

  // Writes an already formatted message at the level (no level check).
  void write(Level level, std::string_view message);

  template <class... Args>
  void log(Level level, fmt::format_string<Args...> format, Args&&... args) {
    if (should_log(level)) vwrite(level, format, fmt::make_format_args(args...));
  }
  template <class... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) {
    log(Level::trace, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) {
    log(Level::debug, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    log(Level::info, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    log(Level::warn, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) {
    log(Level::err, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void critical(fmt::format_string<Args...> format, Args&&... args) {
    log(Level::critical, format, std::forward<Args>(args)...);
  }

  // The sink behind this logger, for tests that attach their own sink.
  spdlog::logger& impl() const { return *impl_; }

 private:
  void vwrite(Level level, fmt::string_view format, fmt::format_args args);

  spdlog::logger* impl_;
};

// The logger of a module target, created on first use with the level that
// SPDLOG_LEVEL gives that target (or its global level). Thread-safe; the
// reference stays valid for the process. Levels set in code are kept when
// further loggers are made.
Logger& get(std::string_view target);

}  // namespace base::log

// Declares `log()` in the current namespace for the given module target.
// Unused is fine: clang would otherwise flag one declared in an anonymous
// namespace of a file that does not log (GCC never does).
#define QUON_LOG_TARGET(name)                                        \
  [[maybe_unused]] inline ::base::log::Logger& log() {               \
    static ::base::log::Logger& logger_ = ::base::log::get(name);    \
    return logger_;                                                  \
  }
