/*
 * Measures how long text input takes from its arrival to the frame that shows it. record_input
 * opens a record per editor in `pending`, mark_committed and mark_projected stamp it on the way,
 * and report_presented turns it into one logged report. A reported record stays in the map,
 * flagged, until newer input for that editor replaces it. With `enabled` off no record is opened,
 * so the later calls find nothing to do.
 */
#include "vorla_framework/world/editor/latency.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"

namespace vorla_framework::world::editor {

namespace {

base::log::Logger& latency_log() {
  static base::log::Logger& l = base::log::get("vorla::input_latency");
  return l;
}

// Whole seconds and the rest are converted apart and then added: 1.5 s gives (1 + 0.5) * 1000 =
// 1500.
double millis(LatencyClock::duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0) * 1000.0;
}

template <class T>
std::string optional_field(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : std::string("none");
}

}  // namespace

// Unset and exactly "0" mean off; other values, even "false", mean on.
bool input_latency_enabled(const char* value) { return value != nullptr && std::strcmp(value, "0") != 0; }

bool input_latency_enabled_by_environment() {
  // Read on the main thread while the app is built, before workers start.
  return input_latency_enabled(std::getenv("VORLA_INPUT_LATENCY"));  // NOLINT(concurrency-mt-unsafe)
}

std::string LatencyReport::fields() const {
  return fmt::format(
      "sequence={} inputs={} view={} entity={} received_frame={} committed_frame={} projected_frame={} "
      "presented_frame={} commit_ms={} projection_ms={} presentation_ms={} presentation_frames={}",
      sequence, inputs, view, entity.bits(), received_frame, optional_field(committed_frame),
      optional_field(projected_frame), presented_frame, optional_field(commit_ms), optional_field(projection_ms),
      presentation_ms, presentation_frames);
}

void InputLatencyDiagnostics::record_input(ecs::Entity editor, uint32_t frame, LatencyClock::time_point now) {
  if (!enabled) return;
  if (auto it = pending.find(editor); it != pending.end()) {
    LatencyRecord& r = it->second;
    // Inputs that arrive in the same frame before a commit share a record and keep the first
    // arrival time: three keys in frame 7 give one record with inputs = 3.
    if (!r.committed_frame && r.received_frame == frame) {
      ++r.inputs;
      return;
    }
  }
  LatencyRecord fresh;
  fresh.received_at = now;
  fresh.received_frame = frame;
  fresh.inputs = 1;
  fresh.sequence = ++next_sequence;
  // Replaces any earlier record, also one not reported yet, so the times belong to the newest
  // input.
  pending[editor] = fresh;
}

void InputLatencyDiagnostics::mark_committed(ecs::Entity editor, uint32_t frame, LatencyClock::time_point now) {
  auto it = pending.find(editor);
  if (it == pending.end()) return;
  // A repeated commit overwrites the earlier stamp, whereas mark_projected keeps its first one.
  it->second.committed_frame = frame;
  it->second.committed_at = now;
}

void InputLatencyDiagnostics::mark_projected(ecs::Entity editor, uint32_t frame, LatencyClock::time_point now) {
  auto it = pending.find(editor);
  if (it == pending.end() || it->second.projected_frame) return;
  it->second.projected_frame = frame;
  it->second.projected_at = now;
}

std::optional<LatencyReport> InputLatencyDiagnostics::report_presented(ecs::Entity editor, uint32_t frame,
                                                                       std::string_view view,
                                                                       LatencyClock::time_point now) {
  auto it = pending.find(editor);
  // One report per record: later presentations of the same input give nothing.
  if (it == pending.end() || it->second.reported) return std::nullopt;
  LatencyRecord& r = it->second;
  r.reported = true;
  LatencyReport out;
  out.sequence = r.sequence;
  out.inputs = r.inputs;
  out.view = std::string(view);
  out.entity = editor;
  out.received_frame = r.received_frame;
  out.committed_frame = r.committed_frame;
  out.projected_frame = r.projected_frame;
  out.presented_frame = frame;
  // A stage that was not reached stays empty and is printed as "none".
  if (r.committed_at) out.commit_ms = millis(*r.committed_at - r.received_at);
  if (r.projected_at) out.projection_ms = millis(*r.projected_at - r.received_at);
  out.presentation_ms = millis(now - r.received_at);
  // Frames wrap: a presented frame "before" the received one counts as 0.
  out.presentation_frames = frame >= r.received_frame ? frame - r.received_frame : 0;
  latency_log().info("text input latency {}", out.fields());
  return out;
}

}  // namespace vorla_framework::world::editor
