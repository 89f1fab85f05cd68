#pragma once
// Error values and their handlers.
//
// Fallible systems return `ecs::Result<>`; an error goes to the world's error
// handler together with the context it came from. The default handler logs
// at the error's severity and throws `base::Panic` at Panic severity.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ecs/tick.hpp"

namespace ecs {

enum class Severity : uint8_t { Ignore, Trace, Debug, Info, Warning, Error, Panic };

struct Error {
  std::string message;
  Severity severity = Severity::Error;

  Error() = default;
  Error(std::string msg, Severity sev = Severity::Error) : message(std::move(msg)), severity(sev) {}  // NOLINT
  Error with_severity(Severity s) const { return Error{message, s}; }
};

template <class T = void, class E = Error>
using Result = base::Result<T, E>;
using base::Err;

inline base::Err<Error> err(std::string message, Severity s = Severity::Error) {
  return base::Err<Error>{Error{std::move(message), s}};
}

// Where an error came from.
struct ErrorContext {
  enum class Kind : uint8_t { System, Condition, Command, Observer } kind = Kind::System;
  std::string_view name;
  Tick last_run = 0;
  std::string_view owner_system;  // conditions only
  bool is_set_condition = false;  // conditions only
};

using ErrorHandler = void (*)(const Error&, const ErrorContext&);

// Named handlers. `default_error_handler` logs and throws at Panic severity.
void default_error_handler(const Error& e, const ErrorContext& ctx);
void ignore(const Error& e, const ErrorContext& ctx);
void trace(const Error& e, const ErrorContext& ctx);
void debug(const Error& e, const ErrorContext& ctx);
void info(const Error& e, const ErrorContext& ctx);
void warn(const Error& e, const ErrorContext& ctx);
void error(const Error& e, const ErrorContext& ctx);
void panic(const Error& e, const ErrorContext& ctx);

// A resource: when present, the world's handler for every error.
struct FallbackErrorHandler {
  ErrorHandler handler = default_error_handler;
};

namespace detail {
extern constinit thread_local bool handler_panic_flag;
}  // namespace detail
// Set by a handler that wants its exception to escape panic containment.
// Cleared before each contained run (inline: every system run clears it).
inline bool& handler_panic() { return detail::handler_panic_flag; }

std::string format_error(const Error& e, const ErrorContext& ctx);

}  // namespace ecs
