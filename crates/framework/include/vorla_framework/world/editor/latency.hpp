#pragma once
// The text-input latency probe: how long a typed key or an input-method
// entry takes to reach the screen in a world editor.
//
// `InputLatencyDiagnostics` keeps at most one record per editor. The text
// field's recorders call `record_input` for every key press and input-method
// entry that reaches a focused editor; `mark_committed` when the edit became
// the field's value (the last call counts); `mark_projected` when it reached
// the editor's text (the first call counts). When the editor's glyphs are
// rebuilt, `report_presented` turns the record into one information event
// "text input latency" on the target "vorla::input_latency", once.
//
// The switch is `VORLA_INPUT_LATENCY`, read when the resource is made:
// unset or exactly "0" is off; any other value, the empty one included, is
// on. Off, every call is one flag test and nothing is stored.
//
// Thread: the main world's; the resource is borrowed by one system at a time.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/entity.hpp"

namespace vorla_framework::world::editor {

using LatencyClock = std::chrono::steady_clock;

struct LatencyRecord {
  std::optional<uint32_t> committed_frame;
  std::optional<uint32_t> projected_frame;
  LatencyClock::time_point received_at;
  std::optional<LatencyClock::time_point> committed_at;
  std::optional<LatencyClock::time_point> projected_at;
  uint64_t sequence = 0;  // 1 for the first record
  uint32_t inputs = 0;    // inputs folded into this record
  uint32_t received_frame = 0;
  bool reported = false;
};

// What one presented record reports; durations in milliseconds.
struct LatencyReport {
  uint64_t sequence = 0;
  uint32_t inputs = 0;
  std::string view;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  uint32_t received_frame = 0;
  std::optional<uint32_t> committed_frame;
  std::optional<uint32_t> projected_frame;
  uint32_t presented_frame = 0;
  std::optional<double> commit_ms;
  std::optional<double> projection_ms;
  double presentation_ms = 0.0;
  uint32_t presentation_frames = 0;

  // "sequence=1 inputs=3 view=editor ..." in field order; absent optionals
  // are written as "none".
  std::string fields() const;
};

// Whether a value of `VORLA_INPUT_LATENCY` switches the probe on (null:
// the variable is unset).
bool input_latency_enabled(const char* value);
// The switch as the environment sets it now.
bool input_latency_enabled_by_environment();

struct InputLatencyDiagnostics {
  std::map<ecs::Entity, LatencyRecord> pending;
  uint64_t next_sequence = 0;
  bool enabled = input_latency_enabled_by_environment();

  // Several inputs for one editor in one frame, before their commit, are one
  // measurement; any other input starts the editor's next record (the old
  // one, reported or not, is dropped).
  void record_input(ecs::Entity editor, uint32_t frame, LatencyClock::time_point now = LatencyClock::now());
  void mark_committed(ecs::Entity editor, uint32_t frame, LatencyClock::time_point now = LatencyClock::now());
  void mark_projected(ecs::Entity editor, uint32_t frame, LatencyClock::time_point now = LatencyClock::now());
  // Marks the editor's unreported record reported, logs it and returns it;
  // nothing without such a record.
  std::optional<LatencyReport> report_presented(ecs::Entity editor, uint32_t frame, std::string_view view,
                                                LatencyClock::time_point now = LatencyClock::now());
};

}  // namespace vorla_framework::world::editor
