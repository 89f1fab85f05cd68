#include "base/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <memory>
#include <mutex>
#include <string>

namespace base::log {

spdlog::logger& get(std::string_view target) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return *existing;
  auto logger = spdlog::stderr_color_mt(name);
  // Apply SPDLOG_LEVEL again so that per-target levels reach loggers made
  // after start-up.
  spdlog::cfg::load_env_levels();
  return *logger;
}

}  // namespace base::log
