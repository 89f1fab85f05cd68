#pragma once
// Structured logging: one spdlog logger per module target ("ecs",
// "transport", ...). Levels come from SPDLOG_LEVEL, e.g.
// SPDLOG_LEVEL=info,transport=debug. Texts are lower case, name the
// situation and then the consequence, and never carry secrets.

#include <spdlog/spdlog.h>

#include <string_view>

namespace base::log {

// The logger of a module target, created on first use with the levels from
// the environment. Thread-safe; the reference stays valid for the process.
spdlog::logger& get(std::string_view target);

}  // namespace base::log

// Declares `log()` in the current namespace for the given module target.
#define QUON_LOG_TARGET(name)                                  \
  inline spdlog::logger& log() {                               \
    static spdlog::logger& logger_ = ::base::log::get(name);   \
    return logger_;                                            \
  }
