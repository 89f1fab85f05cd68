/*
 * Turns a broken contract into a thrown `Panic`, from a ready message or a format with its
 * arguments.
 */
#include "base/check.hpp"

#include <fmt/format.h>

namespace base {

void fatal(std::string_view message) { throw Panic(std::string(message)); }

namespace detail {
void fatal_format(fmt::string_view format, fmt::format_args args) {
  throw Panic(fmt::vformat(format, args));
}
}  // namespace detail

}  // namespace base
