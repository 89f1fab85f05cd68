/*
 * Formats errors with their context and provides the handlers that log them or throw. The default
 * handler follows the error's own severity, while the named handlers impose a fixed one. All
 * logging goes through log_at, and throwing is done with base::Panic after the error has been
 * logged.
 */
#include "ecs/error.hpp"

#include <fmt/format.h>

#include "base/check.hpp"
#include "base/log.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")

base::log::Level level_of(Severity s) {
  using base::log::Level;
  switch (s) {
    case Severity::Ignore: return Level::off;
    case Severity::Trace: return Level::trace;
    case Severity::Debug: return Level::debug;
    case Severity::Info: return Level::info;
    case Severity::Warning: return Level::warn;
    case Severity::Error:
    // Panic shares the error level; what sets it apart is the throw in the handlers.
    case Severity::Panic: return Level::err;
  }
  return Level::err;
}

void log_at(Severity s, const Error& e, const ErrorContext& ctx) {
  // Returns before format_error runs, so an ignored error costs no formatting.
  if (s == Severity::Ignore) return;
  log().log(level_of(s), "{}", format_error(e, ctx));
}
}  // namespace

std::string format_error(const Error& e, const ErrorContext& ctx) {
  switch (ctx.kind) {
    case ErrorContext::Kind::System:
      return fmt::format("encountered an error in system `{}`: {}", ctx.name, e.message);
    case ErrorContext::Kind::Observer:
      return fmt::format("encountered an error in observer `{}`: {}", ctx.name, e.message);
    case ErrorContext::Kind::Command:
      return fmt::format("encountered an error in command `{}`: {}", ctx.name, e.message);
    case ErrorContext::Kind::Condition:
      // A condition is reported with the system it guards, and the prefix tells one placed on a
      // set from one on the system itself.
      return fmt::format("encountered an error in {}condition `{}` of system `{}`: {}",
                         ctx.is_set_condition ? "set " : "", ctx.name, ctx.owner_system, e.message);
  }
  return e.message;
}

void default_error_handler(const Error& e, const ErrorContext& ctx) {
  if (e.severity == Severity::Panic) {
    log_at(Severity::Error, e, ctx);
    throw base::Panic(format_error(e, ctx));
  }
  log_at(e.severity, e, ctx);
}

void ignore(const Error&, const ErrorContext&) {}
// These handlers disregard e.severity: a Panic error passed to trace is logged at trace level and
// does not throw.
void trace(const Error& e, const ErrorContext& c) { log_at(Severity::Trace, e, c); }
void debug(const Error& e, const ErrorContext& c) { log_at(Severity::Debug, e, c); }
void info(const Error& e, const ErrorContext& c) { log_at(Severity::Info, e, c); }
void warn(const Error& e, const ErrorContext& c) { log_at(Severity::Warning, e, c); }
void error(const Error& e, const ErrorContext& c) { log_at(Severity::Error, e, c); }
// Throws whatever the severity, even for an error marked Ignore, which is still logged as an
// error.
void panic(const Error& e, const ErrorContext& c) {
  log_at(Severity::Error, e, c);
  throw base::Panic(format_error(e, c));
}

namespace detail {
// One flag per thread, so commands applied on different threads do not disturb each other.
// CommandQueue::apply resets its handler_panic() state before each command and consults it on an
// exception, to choose between rethrowing and reporting.
constinit thread_local bool handler_panic_flag = false;
}  // namespace detail

}  // namespace ecs
