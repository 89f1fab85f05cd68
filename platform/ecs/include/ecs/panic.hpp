#pragma once
// Fatal stops for broken contracts. A stop throws `ecs::Panic` carrying its
// fixed message: the schedule's panic containment turns it into an error of
// severity Panic, and with the default handler the app stops. Bad input from
// outside never reaches these; it is reported as an error value.

#include <stdexcept>
#include <string>
#include <string_view>

namespace ecs {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void fatal(std::string_view message);

}  // namespace ecs

#define ECS_ASSERT(cond, msg)              \
  do {                                     \
    if (!(cond)) ::ecs::fatal(msg);        \
  } while (0)
