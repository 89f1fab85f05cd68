#include "vorla_framework/world/stop.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace vorla_framework::world {
namespace {
QUON_LOG_TARGET("world")
}  // namespace

void stop_program(std::string_view message) {
  log().error("{}", message);
  log().flush();
  // The logger may be filtered by SPDLOG_LEVEL; the message must still reach
  // whoever reads the crash output.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorla_framework::world
