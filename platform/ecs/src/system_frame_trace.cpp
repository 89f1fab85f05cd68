/*
 * Records which systems and conditions ran in a schedule, in what order and for how long, and
 * writes the result as lines of JSON. ScheduleRunTrace::begin decides whether a run is traced at
 * all; the record methods then fill one mutex-guarded slot per system and a list of conditions,
 * and finish turns them into a single batch. Batches go through the sink into a bounded queue,
 * which refuses new ones when full instead of holding up the schedule. Order numbers are drawn
 * from next_order, so events can be sorted even when timing is off.
 */
#include "ecs/system_frame_trace.hpp"

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "ecs/world.hpp"
#include "internal/schedule_run_trace.hpp"

namespace ecs {

namespace {

// The zero point of trace times is fixed by the first call, whichever thread makes it.
const std::chrono::steady_clock::time_point& epoch() {
  static const std::chrono::steady_clock::time_point e = std::chrono::steady_clock::now();
  return e;
}

std::atomic<uint64_t> next_thread_id{1};

// The numbers are SystemTraceStatus values stored as int by record_end and record_skip, so the two
// must stay in step.
const char* status_text(int status) {
  switch (status) {
    case 0: return "ran";
    case 1: return "skipped_system_condition";
    case 2: return "skipped_set_condition";
    case 3: return "skipped_unchanged";
    case 4: return "apply_deferred";
    case 5: return "panicked";
    default: return "ran";
  }
}

uint64_t elapsed_since(uint64_t start) {
  const uint64_t now = trace_clock_ns();
  // A start later than now gives 0 instead of wrapping round to a huge unsigned duration.
  return now > start ? now - start : 0;
}

}  // namespace


uint64_t system_trace_id(std::string_view name) {
  std::string bytes(name);
  // The extra byte is part of the hashed input, so dropping or changing it would change the ids of
  // all systems.
  bytes.push_back('\xff');
  const uint64_t h = base::siphash13(bytes.data(), bytes.size());
  // No name gets the id 0; a hash of 0 becomes 1.
  return h == 0 ? 1 : h;
}

uint64_t trace_thread_value() {
  // Each thread draws its number once, on its first call, and keeps it until it ends.
  thread_local const uint64_t id = next_thread_id.fetch_add(1);
  unsigned char le[8];
  // The bytes are laid out lowest first by hand, so the hash does not depend on the byte order of
  // the machine.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(id >> (8 * i));
  return base::siphash13(le, 8);
}

uint64_t trace_clock_ns() {
  const auto d = std::chrono::steady_clock::now() - epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // The clock may be read before epoch() sets its zero point on the very first call, which gives a
  // slightly negative difference; it counts as 0.
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

std::string escape_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Whole code points, so that U+0080..U+009F are found; a byte that does
    // not start a well-formed sequence stands for itself.
    uint32_t cp = c;
    size_t len = 1;
    if (const auto d = base::utf8::decode_first(text.substr(i))) {
      cp = static_cast<uint32_t>(d->code_point);
      len = d->length;
    }
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += fmt::format("\\u{:04x}", cp);
        else out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------------- queue

bool TraceBatchQueue::try_push(std::string batch) {
  {
    std::lock_guard lock(mutex_);
    // A full or closed queue refuses at once and never blocks the producer; the caller decides
    // what to do about the loss.
    if (closed_ || batches_.size() >= capacity_) return false;
    batches_.push_back(std::move(batch));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> TraceBatchQueue::pop() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !batches_.empty(); });
  // Reached empty only after close(), so batches queued before closing are still handed out and
  // nullopt means that no more will come.
  if (batches_.empty()) return std::nullopt;
  std::string b = std::move(batches_.front());
  batches_.pop_front();
  return b;
}

std::optional<std::string> TraceBatchQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (batches_.empty()) return std::nullopt;
  std::string b = std::move(batches_.front());
  batches_.pop_front();
  return b;
}

void TraceBatchQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // All waiters must wake, since each one blocked in pop() has to see closed_ and return.
  cv_.notify_all();
}

void SystemFrameTraceSink::send(std::string batch) {
  std::lock_guard lock(sender_mutex_);
  if (!sender_) return;
  // A refused batch is lost and only counted. Without a sender the batch is discarded above and
  // not counted.
  if (!sender_->try_push(std::move(batch))) dropped_batches.fetch_add(1, std::memory_order_relaxed);
}

bool SystemFrameTraceSink::admits_system(std::string_view name) const {
  if (system_filter.empty()) return true;
  for (const std::string& prefix : system_filter) {
    // Filters match as prefixes: "physics" admits "physics_step" but not "my_physics".
    if (prefix.size() <= name.size() && name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// ------------------------------------------------------------------ run trace

ScheduleRunTrace::ScheduleRunTrace(std::shared_ptr<SystemFrameTraceSink> sink, std::string world, std::string schedule,
                                   uint64_t frame, uint64_t render_sequence, uint64_t schedule_run, size_t systems)
    : sink_(std::move(sink)),
      world_(std::move(world)),
      schedule_(std::move(schedule)),
      frame_(frame),
      render_sequence_(render_sequence),
      schedule_run_(schedule_run),
      start_ns_(sink_->timing ? trace_clock_ns() : 0),
      slots_(systems) {}

// Returns null when the run is not to be traced. The order of the checks matters, because the
// frame has to advance before it is compared with the first and last frame.
std::shared_ptr<ScheduleRunTrace> ScheduleRunTrace::begin(World& w, std::string_view schedule, size_t system_count) {
  SystemFrameTrace* t = w.get_resource<SystemFrameTrace>();
  if (!t || !t->sink) return nullptr;
  SystemFrameTraceSink& sink = *t->sink;
  if (schedule == "Main" && sink.active.load(std::memory_order_relaxed)) {
    // Main advances the frame even when the filters below reject its own schedule, since other
    // schedules take their frame number from here. The added 1 makes the first frame 1.
    w.resource_mut<SystemFrameTrace>()->frame = sink.frames.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  uint64_t frame = t->frame;
  if (t->world == "render") {
    if (sink.render_follows_main_frame) {
      // Frames count from 1, so 0 means there is no main frame to follow yet.
      if (t->frame == 0) return nullptr;
    } else {
      frame = t->render_sequence;
    }
  }
  if (!sink.active.load(std::memory_order_relaxed)) return nullptr;
  if (frame > sink.last_frame) {
    // Passing the last frame switches the whole sink off, so later calls for any schedule stop at
    // the active check above.
    sink.active.store(false, std::memory_order_relaxed);
    return nullptr;
  }
  if (frame < sink.first_frame) return nullptr;
  auto admitted = [](const std::vector<std::string>& filter, std::string_view v) {
    if (filter.empty()) return true;
    for (const auto& f : filter) {
      if (f == v) return true;
    }
    return false;
  };
  if (!admitted(sink.world_filter, t->world) || !admitted(sink.schedule_filter, schedule)) return nullptr;
  // Drawn only after every filter has passed, so rejected runs leave no gaps in the numbering.
  const uint64_t run = sink.schedule_runs.fetch_add(1, std::memory_order_relaxed);
  return std::make_shared<ScheduleRunTrace>(t->sink, t->world, std::string(schedule), frame, t->render_sequence, run,
                                            system_count);
}

// The JSON object is left open: each caller appends its own fields and the closing brace.
std::string ScheduleRunTrace::head(std::string_view type) const {
  std::string out = fmt::format("{{\"type\":\"{}\",\"frame\":{}", type, frame_);
  if (type != "catalog") out += fmt::format(",\"render_sequence\":{}", render_sequence_);
  out += fmt::format(",\"world\":\"{}\",\"schedule\":\"{}\",\"schedule_run\":{}", escape_json_text(world_),
                     escape_json_text(schedule_), schedule_run_);
  return out;
}

void ScheduleRunTrace::write_catalog(const std::vector<CatalogEntry>& entries) {
  std::string line = head("catalog") + ",\"systems\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) line += ',';
    line += fmt::format("{{\"index\":{},\"topological_index\":{},\"name\":\"{}\",\"sets\":[", i, i,
                        escape_json_text(entries[i].name));
    for (size_t k = 0; k < entries[i].sets.size(); ++k) {
      if (k) line += ',';
      line += '"' + escape_json_text(entries[i].sets[k]) + '"';
    }
    line += "]}";
  }
  line += "]}\n";
  sink_->send(std::move(line));
}

uint64_t ScheduleRunTrace::clock() const { return sink_->timing ? trace_clock_ns() : 0; }

void ScheduleRunTrace::record_dispatch(size_t index, std::string_view name) {
  if (!sink_->admits_system(name)) return;
  const uint64_t order = next_order();
  Slot& s = slots_[index];
  std::lock_guard lock(s.mutex);
  s.name.assign(name);
  // Any non-zero order marks the slot as dispatched, which record_start relies on.
  s.dispatch_order = order;
}

// The returned value must be handed to record_end: FILTERED makes it skip the system, anything
// else is the start time for the duration.
uint64_t ScheduleRunTrace::record_start(size_t index, std::string_view name) {
  if (!sink_->admits_system(name)) return FILTERED;
  const uint64_t order = next_order();
  Slot& s = slots_[index];
  std::lock_guard lock(s.mutex);
  // A system started without a recorded dispatch uses its start order for both.
  if (s.dispatch_order == 0) {
    s.name.assign(name);
    s.dispatch_order = order;
  }
  s.start_order = order;
  s.thread = trace_thread_value();
  if (sink_->timing) s.start_ns = trace_clock_ns();
  return s.start_ns;
}

void ScheduleRunTrace::record_end(size_t index, SystemTraceStatus status, uint64_t start) {
  if (start == FILTERED) return;
  const uint64_t order = next_order();
  Slot& s = slots_[index];
  std::lock_guard lock(s.mutex);
  s.status = static_cast<int>(status);
  s.end_order = order;
  if (sink_->timing) s.duration_ns = elapsed_since(start);
}

void ScheduleRunTrace::record_skip(size_t index, std::string_view name, SystemTraceStatus status) {
  if (!sink_->admits_system(name)) return;
  const uint64_t order = next_order();
  Slot& s = slots_[index];
  std::lock_guard lock(s.mutex);
  // A status of -1 means no outcome yet. The first outcome stands, so a late skip cannot overwrite
  // a finished run or an earlier skip.
  if (s.status != -1) return;
  s.name.assign(name);
  s.status = static_cast<int>(status);
  s.dispatch_order = order;
}

// Called once the condition has been evaluated. It draws a single order number, which finish
// writes as dispatch, start and end order alike.
void ScheduleRunTrace::record_condition(size_t owner, std::string_view name, bool set_scope, bool result,
                                        uint64_t start) {
  if (!sink_->admits_system(name)) return;
  const uint64_t order = next_order();
  const uint64_t duration = sink_->timing ? elapsed_since(start) : 0;
  std::lock_guard lock(conditions_mutex_);
  conditions_.push_back(Condition{std::string(name), owner, order, start, duration, set_scope, result});
}

void ScheduleRunTrace::finish() {
  // Runs that share a sink finish one at a time.
  std::lock_guard finish_lock(sink_->finish_mutex());
  if (sink_->catalog_only) return;
  const bool timing = sink_->timing;
  // Without timing the per-record times are written as null, so a reader cannot mistake them for
  // measured zeros.
  auto ns = [&](uint64_t v) { return timing ? std::to_string(v) : std::string("null"); };
  std::string batch;
  uint64_t ran = 0, skipped = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    std::lock_guard lock(s.mutex);
    // Slots that were filtered out or never reached an outcome give no line.
    if (s.status < 0) continue;
    sink_->records.fetch_add(1, std::memory_order_relaxed);
    (s.status == 0 || s.status == 4 ? ran : skipped) += 1;
    batch += head("invocation");
    batch += fmt::format(
        ",\"kind\":\"scheduled\",\"system_index\":{},\"system_id\":{},\"name\":\"{}\",\"status\":\"{}\","
        "\"dispatch_order\":{},\"start_order\":{},\"end_order\":{},\"thread\":{},\"start_ns\":{},\"duration_ns\":{}}}\n",
        i, system_trace_id(s.name), escape_json_text(s.name), status_text(s.status), s.dispatch_order, s.start_order,
        s.end_order, s.thread, ns(s.start_ns), ns(s.duration_ns));
  }
  {
    std::lock_guard lock(conditions_mutex_);
    for (const Condition& c : conditions_) {
      sink_->records.fetch_add(1, std::memory_order_relaxed);
      batch += head("invocation");
      batch += fmt::format(
          ",\"kind\":\"condition\",\"owner_system_index\":{},\"name\":\"{}\",\"scope\":\"{}\",\"status\":\"ran\","
          "\"result\":{},\"dispatch_order\":{},\"start_order\":{},\"end_order\":{},\"start_ns\":{},\"duration_ns\":{}}}\n",
          c.owner, escape_json_text(c.name), c.set_scope ? "set" : "system", c.result ? "true" : "false", c.order,
          c.order, c.order, ns(c.start_ns), ns(c.duration_ns));
    }
  }
  const uint64_t elapsed = timing ? elapsed_since(start_ns_) : 0;
  batch += head("schedule_end");
  batch += fmt::format(",\"elapsed_ns\":{},\"ran\":{},\"skipped\":{}}}\n", elapsed, ran, skipped);
  // The whole run travels as one batch, so its lines stay together and a full queue drops all of
  // them or none.
  sink_->send(std::move(batch));
}

}  // namespace ecs
