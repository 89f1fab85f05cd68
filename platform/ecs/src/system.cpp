/*
 * Runs systems, contains their panics and reports their failures to the world, and also rotates
 * message stores. A run initializes the system, draws a change tick, validates the parameters and
 * calls the body; the outcome travels in a ValidatedRun from run_validated_contained to
 * finish_validated, which records the tick and reports any problem. Message stores are registered
 * in a MessageRegistry whose pending bits tell message_update_system which of them to visit.
 */
#include "ecs/system.hpp"

#include <fmt/format.h>

#include <bit>

#include "ecs/message.hpp"
#include "ecs/params.hpp"
#include "internal/system_run.hpp"

namespace ecs {

namespace detail {
ResourceState init_resource_access(World& w, SystemMeta& m, ComponentId id, TypeId type, bool write) {
  ResourceState s{id, type, {}};
  FilteredAccess a;
  if (write) a.add_write(s.id);
  else a.add_read(s.id);
  // The access is narrowed to entities carrying IsResource, since a resource is addressed here by
  // a component id like any other component.
  a.and_with(w.component_id<IsResource>());
  m.access.accesses.push_back(std::move(a));
  return s;
}

// The result is false in every case, so a validation can fill in the error and fail in a single
// return statement.
bool missing_resource_error(World&, TypeId t, std::optional<Error>& error) {
  error = Error(fmt::format("Resource does not exist: {}", t.name()), Severity::Error);
  return false;
}
bool missing_messages_error(TypeId t, std::optional<Error>& error) {
  error = Error(fmt::format("Message not initialized: {}", t.name()), Severity::Error);
  return false;
}
}  // namespace detail

System::System(std::string_view name, TypeId type) {
  meta_.name = std::string(name);
  meta_.type = type;
}

System::~System() = default;

bool System::run_if_valid(World& w, Tick this_run, void* input, void* output, std::optional<Error>& error,
                          Result<>& result) {
  // On false the system has not run and result is untouched; the reason, if validation gave one,
  // is in error.
  if (!always_valid_ && !validate(w, error)) return false;
  result = run(w, this_run, input, output);
  return true;
}

namespace detail {
void add_access(SystemMeta& m, const FilteredAccess& a) { m.access.accesses.push_back(a); }
}  // namespace detail

void detail::check_param_conflicts(const SystemMeta& m) {
  size_t a = 0, b = 0;
  if (m.access.self_conflict(a, b)) {
    base::fatal("system `" + m.name + "` has conflicting parameters " + std::to_string(a) + " and " +
                std::to_string(b) + "; use ParamSet or disjoint filters");
  }
}

namespace detail {
void report_run_panic(World& w, const ErrorContext& ctx, std::string_view message) {
  w.report(Error(std::string(message), Severity::Panic), ctx);
}
void report_run_error(World& w, const ErrorContext& ctx, const Error& e) { w.report(e, ctx); }
}  // namespace detail

namespace detail {
// Tells three outcomes apart: ran, with problem set if the system returned an error; not ran, with
// problem set by validation; and panicked, when an exception escaped.
ValidatedRun run_validated_contained(System& s, World& w, Tick this_run, void* input, void* output) {
  ValidatedRun run;
  // Reset before each run, or a flag left from an earlier one would make the catch below rethrow
  // an ordinary panic of this system.
  handler_panic() = false;
  try {
    Result<> result = base::ok;
    if (s.run_if_valid(w, this_run, input, output, run.problem, result)) {
      run.ran = true;
      if (!result) [[unlikely]] run.problem.emplace(std::move(result).error());
    }
  } catch (...) {
    // With the flag raised the exception is passed on to the caller instead of being contained as
    // a panic of this system.
    if (handler_panic()) throw;
    run.panicked = true;
  }
  return run;
}

void finish_validated(System* s, World& w, Tick previous, Tick this_run, ValidatedRun& run, ErrorContext::Kind kind,
                      std::string_view panic_message) {
  // A run refused by validation leaves last_run alone, so changes made since the previous real run
  // are still new to the next one. A panicked run does move it. A null s stands for an observer
  // that has since been removed.
  if (s && (run.ran || run.panicked)) s->set_last_run(this_run);
  if (!run.panicked && !run.problem) [[likely]] return;
  const ErrorContext ctx{kind, s ? s->name() : std::string_view("removed observer"), previous, {}, false};
  if (run.panicked) [[unlikely]] {
    report_run_panic(w, ctx, panic_message);
    return;
  }
  report_run_error(w, ctx, *run.problem);
}

void run_observer_validated(System& s, World& w, void* input, Tick this_run) {
  // Read before the run, because finish_validated moves last_run forward and the error report has
  // to carry the earlier tick.
  const Tick previous = s.last_run();
  ValidatedRun run = run_validated_contained(s, w, this_run, input, nullptr);
  finish_validated(&s, w, previous, this_run, run, ErrorContext::Kind::Observer, "Observer panicked");
}
}  // namespace detail

bool run_system_once(System& s, World& w, void* input, void* output, ErrorContext::Kind kind,
                     std::string_view panic_message) {
  s.initialize(w);
  return detail::run_drawn(s, w, w.increment_change_tick(), input, output, kind, panic_message);
}

namespace detail {
// Flattened: the executors' one call per run, with the containment and the
// recording of the run inlined rather than two calls more.
[[gnu::flatten]] bool run_system_drawing(System& s, World& w, bool exclusive, ErrorContext::Kind kind,
                                         std::string_view panic_message) {
  s.initialize(w);
  const Tick this_run = exclusive ? w.increment_change_tick_exclusive() : w.increment_change_tick();
  return run_drawn(s, w, this_run, nullptr, nullptr, kind, panic_message);
}

void report_plain_panic(System& s, World& w, Tick this_run, ErrorContext::Kind kind, std::string_view panic_message) {
  const Tick previous = s.last_run();
  s.set_last_run(this_run);
  report_run_panic(w, ErrorContext{kind, s.name(), previous, {}, false}, panic_message);
}
}  // namespace detail

bool run_observer_once(System& s, World& w, TriggerContext& ctx) {
  s.initialize(w);
  return detail::run_drawn(s, w, w.increment_change_tick_exclusive(), &ctx, nullptr, ErrorContext::Kind::Observer,
                           "Observer panicked");
}

namespace detail {
void add_message_rotation(World& w, MessageRegistry::Entry entry) {
  // Readers read the store by its newest message (its changed tick moves
  // at every import), every time.
  w.uncount_resource_writes(w.component_id(entry.type));
  MessageRegistry& reg = w.init_resource<MessageRegistry>();
  // Each word holds the pending bits of 64 entries, so a new one is added whenever the entry count
  // reaches a multiple of 64. Entry 70 is bit 6 of word 1.
  if (reg.entries.size() % 64 == 0) reg.pending->words.emplace_back(0);
  reg.entries.push_back(entry);
}

namespace {
// Rotates the store of `e` when it needs it; true when it still holds
// messages afterwards. A store no longer in the world has nothing to rotate.
bool rotate_entry(World& w, MessageRegistry::Entry& e) {
  ResourcePlace p;
  // The cached component id is looked up again only when the world's resource generation has moved
  // on since the slot was filled.
  if (e.slot.generation != w.resource_generation()) e.id = w.component_id(e.type);
  if (!w.locate_resource(e.slot, e.id, e.type, p)) return false;
  const Rotated r = e.rotate(p.value);
  // A store that did not rotate keeps its changed tick, so it does not appear written.
  if (r == Rotated::No) return false;
  // Marked as a write through `Mut` would mark it.
  *p.changed = w.change_tick();
  p.column->raise_summary(*p.changed);
  return r == Rotated::Holding;
}
}  // namespace
}  // namespace detail

void message_update_system(World& w) {
  thread_local ResourceSlotsByWorld registry;
  MessageRegistry* reg = w.get_resource<MessageRegistry>(registry.of(w));
  if (!reg) return;
  // Only stores written since the previous rotation, or still holding
  // messages from it, can need one: every other store is left untouched.
  std::deque<std::atomic<uint64_t>>& words = reg->pending->words;
  for (size_t i = 0; i < words.size(); ++i) {
    // Taking and clearing the bits in one atomic step means that a bit set during this pass
    // survives until the next call.
    uint64_t bits = words[i].exchange(0, std::memory_order_relaxed);
    uint64_t holding = 0;
    // Visits set bits from the lowest up, clearing one each time: 0b101 handles entry 0, then
    // entry 2 of this word.
    for (; bits; bits &= bits - 1) {
      const int b = std::countr_zero(bits);
      MessageRegistry::Entry& e = reg->entries[i * 64 + static_cast<size_t>(b)];
      if (!e.render && detail::rotate_entry(w, e)) holding |= uint64_t{1} << b;
    }
    // Merged with fetch_or rather than stored, so bits set by others since the exchange are not
    // lost.
    if (holding) words[i].fetch_or(holding, std::memory_order_relaxed);
  }
}

}  // namespace ecs
