#pragma once
// The one contract check. A broken contract (a caller handing a builder a
// NaN, an index past the end, a state that cannot happen) is a programming
// error, not bad input: it raises `base::Panic` carrying a fixed message.
//
// What happens next is the same wherever the check fires:
//  - inside an ECS system, observer, condition or command the executors
//    contain it as a system panic (the app's error handler decides);
//  - a worker thread catches it at its edge (see base/thread.hpp) and its
//    owner notices the thread ended;
//  - when nothing catches it, the process ends and the message is printed
//    (`std::terminate` shows the exception's text).
//
// Bad input from outside (records, frames, files) never reaches a check: it
// is reported as an error value.
//
//   QUON_CHECK(width > 0, "frame width must be positive");
//   QUON_CHECK(i < n, "index {} out of range for {} items", i, n);

#include <fmt/core.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

// Raises `Panic` with the message. Never returns.
[[noreturn]] void fatal(std::string_view message);

namespace detail {
[[noreturn]] void fatal_format(fmt::string_view format, fmt::format_args args);

[[noreturn]] inline void check_failed(std::string_view message) { fatal(message); }
template <class... Args>
[[noreturn]] void check_failed(fmt::format_string<Args...> format, Args&&... args) {
  fatal_format(format, fmt::make_format_args(args...));
}
}  // namespace detail

}  // namespace base

#define QUON_CHECK(cond, ...)                          \
  do {                                                 \
    if (!(cond)) [[unlikely]]                          \
      ::base::detail::check_failed(__VA_ARGS__);       \
  } while (0)
