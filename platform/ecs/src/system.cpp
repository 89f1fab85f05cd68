#include "ecs/system.hpp"

#include <fmt/format.h>

#include "ecs/message.hpp"
#include "ecs/params.hpp"

namespace ecs {

namespace detail {
bool missing_resource_error(World&, TypeId t, std::optional<Error>& error) {
  error = Error(fmt::format("Resource does not exist: {}", t.name()), Severity::Error);
  return false;
}
bool missing_messages_error(TypeId t, std::optional<Error>& error) {
  error = Error(fmt::format("Message not initialized: {}", t.name()), Severity::Error);
  return false;
}
}  // namespace detail

bool run_system_once(System& s, World& w, void* input, void* output, ErrorContext::Kind kind,
                     std::string_view panic_message) {
  s.initialize(w);
  const Tick this_run = w.increment_change_tick();
  const ErrorContext ctx{kind, s.name(), s.last_run(), {}, false};
  std::optional<Error> invalid;
  bool panicked = false;
  bool ran = false;
  Result<> result = base::ok;
  handler_panic() = false;
  try {
    if (s.validate(w, invalid)) {
      result = s.run(w, this_run, input, output);
      ran = true;
    }
  } catch (...) {
    if (handler_panic()) throw;
    panicked = true;
  }
  // Handlers run outside the containment: what they throw propagates.
  if (panicked) {
    s.set_last_run(this_run);
    w.report(Error(std::string(panic_message), Severity::Panic), ctx);
    return true;
  }
  if (!ran) {
    if (invalid) w.report(*invalid, ctx);
    return false;
  }
  s.set_last_run(this_run);
  if (!result) w.report(result.error(), ctx);
  return true;
}

void message_update_system(World& w) {
  MessageRegistry* reg = w.get_resource<MessageRegistry>();
  if (!reg) return;
  for (auto& e : reg->entries) {
    if (!e.render) e.rotate(w);
  }
}

}  // namespace ecs
