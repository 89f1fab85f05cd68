/*
 * Pins the text and the bookkeeping of schedule tracing. While a world holds a SystemFrameTrace
 * resource, running a schedule sends batches of JSON lines through the resource's sink into a
 * bounded queue, and lines_of drains that queue for comparison. The schedule tests connect queue
 * and sink before the first run. Draining also separates runs: a later call returns just what was
 * written since the one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "internal/schedule_run_trace.hpp"

namespace {

// The expected id is a literal, so a change to the hash or to the bytes fed into it fails here.
TEST(Trace, SystemIdIsTheSipHashOfItsName) {
  // A system's id hashes its name followed by 0xff, the same way:
  //   PYTHONHASHSEED=0 python3 -c 'print(hex(hash(b"ecs::apply_deferred\xff") % 2**64))'
  EXPECT_EQ(ecs::system_trace_id("ecs::apply_deferred"), 0xedfbec0752db7deeull);
}

TEST(Trace, EscapesJsonText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"tab\there", "tab\\there"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\n\r", "\\n\\r"},
      {std::string("\x01", 1), "\\u0001"},
      {"\x7f", "\\u007f"},
      {"\xc2\x85", "\\u0085"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(ecs::escape_json_text(c.in), c.out) << c.in;
}

bool allow() { return true; }
bool deny() { return false; }
void first() {}
void second() {}

ECS_LABEL_ENUM(TraceSet, Gate)

std::vector<std::string> lines_of(ecs::TraceBatchQueue& q) {
  std::vector<std::string> out;
  while (auto b = q.try_pop()) {
    size_t start = 0;
    // Relies on each batch ending in a newline, so that start lands exactly on the size after the
    // last line. For "a\nb\n" it goes 0, 2, 4 and stops.
    while (start < b->size()) {
      const size_t end = b->find('\n', start);
      out.push_back(b->substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

TEST(Trace, ExactLinesWithTimingOff) {
  ecs::World w;
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  auto queue = std::make_shared<ecs::TraceBatchQueue>(8);
  sink->set_sender(queue);
  w.insert_resource(ecs::SystemFrameTrace{"main", sink, 7, 0});
  ecs::Schedule s(ecs::ScheduleLabel{"Update"});
  // The condition sits on the set, not on second itself, which is what makes the skip read
  // skipped_set_condition and the condition's scope read set.
  s.configure_sets(ecs::Configs(TraceSet::Gate).run_if<&deny>());
  // Chaining fixes the order of the two systems, and with it every sequence number expected below.
  s.add_systems(ecs::chain(ecs::system<&first>().run_if<&allow>(), ecs::system<&second>().in_set(TraceSet::Gate)));
  s.run(w);
  const std::vector<std::string> lines = lines_of(*queue);
  ASSERT_EQ(lines.size(), 6u);
  // The fields shared by the invocation and schedule_end lines. The catalog line has no
  // render_sequence, so it is spelled out in full.
  const std::string head = R"("frame":7,"render_sequence":0,"world":"main","schedule":"Update","schedule_run":0)";
  EXPECT_EQ(lines[0],
            R"({"type":"catalog","frame":7,"world":"main","schedule":"Update","schedule_run":0,"systems":[)"
            R"({"index":0,"topological_index":0,"name":"{anonymous}::first","sets":[]},)"
            R"({"index":1,"topological_index":1,"name":"{anonymous}::second","sets":["{anonymous}::TraceSet::Gate"]}]})");
  const uint64_t thread = ecs::trace_thread_value();
  // One counter numbers conditions and systems together. allow takes 1, first takes 2 for dispatch
  // and start and 3 for its end, deny takes 4, and the skipped second takes 5.
  EXPECT_EQ(lines[1], R"({"type":"invocation",)" + head +
                          R"(,"kind":"scheduled","system_index":0,"system_id":)" +
                          std::to_string(ecs::system_trace_id("{anonymous}::first")) +
                          R"(,"name":"{anonymous}::first","status":"ran","dispatch_order":2,"start_order":2,)"
                          R"("end_order":3,"thread":)" +
                          std::to_string(thread) + R"(,"start_ns":null,"duration_ns":null})");
  // A skipped system still draws a dispatch number, but its start, end and thread stay 0 because
  // it never began.
  EXPECT_EQ(lines[2], R"({"type":"invocation",)" + head +
                          R"(,"kind":"scheduled","system_index":1,"system_id":)" +
                          std::to_string(ecs::system_trace_id("{anonymous}::second")) +
                          R"(,"name":"{anonymous}::second","status":"skipped_set_condition","dispatch_order":5,)"
                          R"("start_order":0,"end_order":0,"thread":0,"start_ns":null,"duration_ns":null})");
  // Condition lines come after the system lines although the conditions ran earlier, so order in
  // time must be read from dispatch_order, not from line position.
  EXPECT_EQ(lines[3], R"({"type":"invocation",)" + head +
                          R"(,"kind":"condition","owner_system_index":0,"name":"{anonymous}::allow","scope":"system",)"
                          R"("status":"ran","result":true,"dispatch_order":1,"start_order":1,"end_order":1,)"
                          R"("start_ns":null,"duration_ns":null})");
  EXPECT_EQ(lines[4], R"({"type":"invocation",)" + head +
                          R"(,"kind":"condition","owner_system_index":1,"name":"{anonymous}::deny","scope":"set",)"
                          R"("status":"ran","result":false,"dispatch_order":4,"start_order":4,"end_order":4,)"
                          R"("start_ns":null,"duration_ns":null})");
  // With timing off elapsed_ns is 0, while the invocation lines carry null. The ran and skipped
  // totals count systems; the two conditions are left out.
  EXPECT_EQ(lines[5], R"({"type":"schedule_end",)" + head + R"(,"elapsed_ns":0,"ran":1,"skipped":1})");
  // Counts the invocation lines, two systems and two conditions, without the catalog and
  // schedule_end.
  EXPECT_EQ(sink->records.load(), 4u);
}

// A schedule follows the trace resource from one run to the next: traced
// once it is inserted after untraced runs, untraced once it is removed, and
// traced again when it comes back.
TEST(Trace, FollowsTheTraceResourceBetweenRuns) {
  ecs::World w;
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  auto queue = std::make_shared<ecs::TraceBatchQueue>(8);
  sink->set_sender(queue);
  // One schedule serves all the steps, so whatever it keeps from a traced or untraced run is
  // carried into the next.
  ecs::Schedule s(ecs::ScheduleLabel{"Update"});
  s.add_systems(ecs::system<&first>());
  struct Step {
    const char* what;
    bool traced;  // the trace resource is present for this run
  };
  const Step steps[] = {{"untraced", false}, {"trace inserted", true}, {"still traced", true},
                        {"trace removed", false}, {"trace back", true}};
  bool present = false;
  for (const Step& step : steps) {
    // The resource is touched only when its presence changes, so "still traced" runs with the one
    // inserted a step earlier.
    if (step.traced && !present) w.insert_resource(ecs::SystemFrameTrace{"main", sink, 1, 0});
    if (!step.traced && present) w.remove_resource<ecs::SystemFrameTrace>();
    present = step.traced;
    s.run(w);
    EXPECT_EQ(!lines_of(*queue).empty(), step.traced) << step.what;
  }
}

TEST(Trace, FiltersAndFrameRange) {
  ecs::World w;
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  auto queue = std::make_shared<ecs::TraceBatchQueue>(8);
  sink->set_sender(queue);
  // Both bounds are inclusive: with 2 and 2, frame 2 alone is traced.
  sink->first_frame = 2;
  sink->last_frame = 2;
  // Part of a name is enough to match: this picks second and leaves out first.
  sink->system_filter = {"{anonymous}::sec"};
  w.insert_resource(ecs::SystemFrameTrace{"main", sink, 1, 0});
  ecs::Schedule s(ecs::ScheduleLabel{"Update"});
  s.add_systems(ecs::chain(ecs::system<&first>(), ecs::system<&second>()));
  s.run(w);
  EXPECT_TRUE(lines_of(*queue).empty()) << "below the first frame nothing is written";
  w.resource_mut<ecs::SystemFrameTrace>()->frame = 2;
  s.run(w);
  const auto lines = lines_of(*queue);
  ASSERT_EQ(lines.size(), 3u);  // catalog, one invocation, schedule_end
  // Unfiltered, first would have used 1 and 2 for its start and end, and second would have begun
  // at 3.
  EXPECT_NE(lines[1].find(R"("name":"{anonymous}::second","status":"ran","dispatch_order":1)"), std::string::npos)
      << "the filtered system drew no sequence numbers";
  w.resource_mut<ecs::SystemFrameTrace>()->frame = 3;
  s.run(w);
  EXPECT_FALSE(sink->active.load()) << "past the last frame the sink switches off";
}

TEST(Trace, FullQueueDropsTheBatch) {
  ecs::World w;
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  auto queue = std::make_shared<ecs::TraceBatchQueue>(1);
  sink->set_sender(queue);
  w.insert_resource(ecs::SystemFrameTrace{"main", sink, 1, 0});
  ecs::Schedule s(ecs::ScheduleLabel{"Update"});
  s.add_systems(ecs::system<&first>());
  s.run(w);  // the catalog fills the queue; the run's batch is dropped
  // Batches are counted, not lines, and a full queue costs the batch instead of holding up the
  // run.
  EXPECT_EQ(sink->dropped_batches.load(), 1u);
}

}  // namespace
