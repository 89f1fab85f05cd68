// How refused media datagrams fold into bursts of log lines.

#include "transport/quic/refusal_burst.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla_framework::transport::quic {
namespace {

using Kind = DatagramRefusal::Kind;

constexpr Timestamp WINDOW = 1000;

DatagramRefusal path(std::size_t size, std::size_t limit) {
  return {Kind::ExceedsPath, 0,
          "datagram of " + std::to_string(size) + " bytes exceeds the " + std::to_string(limit) +
              " bytes the path allows"};
}

// One event: a refusal at a time, or (no refusal) a datagram sent.
struct Event {
  std::optional<DatagramRefusal> refusal;
  Timestamp ts = 0;
};

// The log lines a sequence of events writes, in order.
std::vector<std::string> lines_of(const std::vector<Event>& events) {
  RefusalBurst burst(WINDOW);
  std::vector<std::string> lines;
  auto summary = [&](const RefusalBurst::Summary& s) {
    lines.push_back(s.text + " (" + std::to_string(s.count) + ")");
  };
  for (const Event& e : events) {
    if (!e.refusal) {
      if (auto ended = burst.end()) summary(*ended);
      continue;
    }
    RefusalBurst::Step step = burst.refused(*e.refusal, e.ts);
    if (step.ended) summary(*step.ended);
    if (step.starts) lines.push_back(e.refusal->text);
  }
  return lines;
}

TEST(RefusalBurst, FoldsRefusalsOfOneCauseIntoAFirstLineAndASummary) {
  const DatagramRefusal unsupported{Kind::Unsupported, 0, "peer does not support datagrams"};
  const DatagramRefusal write_a{Kind::WriteError, -201, "ERR_INVALID_STATE"};
  const DatagramRefusal write_b{Kind::WriteError, -202, "ERR_INVALID_ARGUMENT"};
  const Event sent{};
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"one refusal is one line", {{path(2000, 1156), 0}, sent}, {path(2000, 1156).text}},
      {"three of a burst, ended by a send",
       {{path(2000, 1156), 0}, {path(2000, 1156), 1}, {path(2000, 1156), 2}, sent},
       {path(2000, 1156).text, path(2000, 1156).text + " (3)"}},
      // Path MTU discovery may raise the limit while the burst lasts.
      {"a limit that moves mid-burst keeps one burst",
       {{path(2000, 1156), 0}, {path(2000, 1362), 1}, {path(2000, 1362), 2}, sent},
       {path(2000, 1156).text, path(2000, 1156).text + " (3)"}},
      {"another cause starts a new burst",
       {{path(2000, 1156), 0}, {path(2000, 1156), 1}, {unsupported, 2}, {unsupported, 3}, sent},
       {path(2000, 1156).text, path(2000, 1156).text + " (2)", unsupported.text, unsupported.text + " (2)"}},
      {"write errors of different codes are different causes",
       {{write_a, 0}, {write_b, 1}, sent},
       {write_a.text, write_b.text}},
      {"a burst lasts its window from its first refusal, then a new one starts",
       {{unsupported, 0}, {unsupported, WINDOW}, {unsupported, WINDOW + 1}, sent},
       {unsupported.text, unsupported.text + " (2)", unsupported.text}},
      {"a send between refusals splits them", {{unsupported, 0}, sent, {unsupported, 1}, sent},
       {unsupported.text, unsupported.text}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.events), c.lines) << c.name;
}

}  // namespace
}  // namespace vorla_framework::transport::quic
