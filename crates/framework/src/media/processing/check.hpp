#pragma once
// Fatal checks for broken contracts (sizes fixed by model definitions, frame
// lengths fixed by the caller). Outside input never reaches these: it is
// checked and returned as an error value first.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorla_framework::media::processing::detail {

[[noreturn]] inline void fatal(const std::string& message) {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorla_framework::media::processing::detail

#define VORLA_CHECK(cond, ...)                                                         \
  do {                                                                                 \
    if (!(cond)) ::vorla_framework::media::processing::detail::fatal(fmt::format(__VA_ARGS__)); \
  } while (0)
