#include "ecs/error.hpp"

#include "base/log.hpp"
#include "ecs/panic.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")

spdlog::level::level_enum level_of(Severity s) {
  switch (s) {
    case Severity::Ignore: return spdlog::level::off;
    case Severity::Trace: return spdlog::level::trace;
    case Severity::Debug: return spdlog::level::debug;
    case Severity::Info: return spdlog::level::info;
    case Severity::Warning: return spdlog::level::warn;
    case Severity::Error:
    case Severity::Panic: return spdlog::level::err;
  }
  return spdlog::level::err;
}

void log_at(Severity s, const Error& e, const ErrorContext& ctx) {
  if (s == Severity::Ignore) return;
  log().log(level_of(s), "{}", format_error(e, ctx));
}
}  // namespace

void fatal(std::string_view message) { throw Panic(std::string(message)); }

std::string format_error(const Error& e, const ErrorContext& ctx) {
  switch (ctx.kind) {
    case ErrorContext::Kind::System:
      return fmt::format("encountered an error in system `{}`: {}", ctx.name, e.message);
    case ErrorContext::Kind::Observer:
      return fmt::format("encountered an error in observer `{}`: {}", ctx.name, e.message);
    case ErrorContext::Kind::Command:
      return fmt::format("encountered an error in command `{}`: {}", ctx.name, e.message);
    case ErrorContext::Kind::Condition:
      return fmt::format("encountered an error in {}condition `{}` of system `{}`: {}",
                         ctx.is_set_condition ? "set " : "", ctx.name, ctx.owner_system, e.message);
  }
  return e.message;
}

void default_error_handler(const Error& e, const ErrorContext& ctx) {
  if (e.severity == Severity::Panic) {
    log_at(Severity::Error, e, ctx);
    throw Panic(format_error(e, ctx));
  }
  log_at(e.severity, e, ctx);
}

void ignore(const Error&, const ErrorContext&) {}
void trace(const Error& e, const ErrorContext& c) { log_at(Severity::Trace, e, c); }
void debug(const Error& e, const ErrorContext& c) { log_at(Severity::Debug, e, c); }
void info(const Error& e, const ErrorContext& c) { log_at(Severity::Info, e, c); }
void warn(const Error& e, const ErrorContext& c) { log_at(Severity::Warning, e, c); }
void error(const Error& e, const ErrorContext& c) { log_at(Severity::Error, e, c); }
void panic(const Error& e, const ErrorContext& c) {
  log_at(Severity::Error, e, c);
  throw Panic(format_error(e, c));
}

bool& handler_panic() {
  thread_local bool flag = false;
  return flag;
}

}  // namespace ecs
