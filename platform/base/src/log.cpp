#include "base/log.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "log_levels.hpp"

namespace base::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  return static_cast<spdlog::level::level_enum>(static_cast<int>(level));
}

static_assert(static_cast<int>(Level::trace) == spdlog::level::trace);
static_assert(static_cast<int>(Level::err) == spdlog::level::err);
static_assert(static_cast<int>(Level::off) == spdlog::level::off);

}  // namespace

bool Logger::should_log(Level level) const { return impl_->should_log(to_spdlog(level)); }

Level Logger::level() const { return static_cast<Level>(static_cast<int>(impl_->level())); }

void Logger::set_level(Level level) { impl_->set_level(to_spdlog(level)); }

void Logger::flush() { impl_->flush(); }

void Logger::write(Level level, std::string_view message) {
  impl_->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

void Logger::vwrite(Level level, fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer out;
  fmt::vformat_to(fmt::appender(out), format, args);
  write(level, std::string_view(out.data(), out.size()));
}

namespace {

// The registry is built by the first `get` and destroyed at exit with its
// loggers. Every worker thread has an owner that joins it before then; a
// static object that logs from its destructor takes its logger before it is
// built, so the registry outlives it. The spdlog loggers are owned here too,
// so spdlog's own registry going away at exit does not take them with it.
struct Registry {
  std::mutex mutex;
  std::deque<Logger> loggers;  // a deque keeps references stable
  std::vector<std::shared_ptr<spdlog::logger>> owners;
  bool levels_loaded = false;
  detail::TargetLevels levels;  // SPDLOG_LEVEL's, read with levels_loaded
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Logger& get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.levels_loaded) {
    // Read once: the registry keeps the per-target levels and gives them to
    // every logger made later, so levels set in code are never reset.
    spdlog::cfg::load_env_levels();
    if (const char* text = std::getenv("SPDLOG_LEVEL")) r.levels = detail::parse_levels(text);
    r.levels_loaded = true;
  }
  const std::string name(target);
  for (Logger& l : r.loggers) {
    if (l.impl().name() == name) return l;
  }
  auto impl = spdlog::get(name);
  if (!impl) {
    impl = spdlog::stderr_color_mt(name);
    if (const auto level = detail::level_for(r.levels, name)) impl->set_level(to_spdlog(*level));
  }
  r.owners.push_back(impl);
  return r.loggers.emplace_back(*impl);
}

namespace detail {

TargetLevels parse_levels(std::string_view text) {
  TargetLevels out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t eq = entry.find('=');
    const std::string_view name = eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
    const std::string level_text(eq == std::string_view::npos ? entry : entry.substr(eq + 1));
    const spdlog::level::level_enum level = spdlog::level::from_str(level_text);
    if (level == spdlog::level::off && level_text != "off") continue;
    const Level ours = static_cast<Level>(static_cast<int>(level));
    if (name.empty()) {
      out.fallback = ours;
    } else {
      out.targets.emplace_back(std::string(name), ours);
    }
  }
  return out;
}

std::optional<Level> level_for(const TargetLevels& levels, std::string_view target) {
  std::optional<Level> found;
  std::size_t longest = 0;
  for (const auto& [prefix, level] : levels.targets) {
    const bool covers = target == prefix || (target.size() > prefix.size() + 2 && target.starts_with(prefix) &&
                                             target.substr(prefix.size(), 2) == "::");
    if (covers && prefix.size() >= longest) {
      longest = prefix.size();
      found = level;
    }
  }
  return found ? found : levels.fallback;
}

}  // namespace detail

}  // namespace base::log
