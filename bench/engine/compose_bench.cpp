// The message composer's cost on a 10 kB message (mixed styles, inline code,
// shortcodes, mentions with and without a stored profile, emoji characters,
// links, an image and a reply block): compose_document with a profile lookup
// and the arena encode, against the markdown runs and spans of the same
// text alone, which the composer is built on (goal <= 2.0). The two sides
// are timed in the same run, interleaved, median of the rounds.
//
// The arena of this text is 164 kB (the profile records of the mentions
// and replies are most of it); with glibc's default thresholds the heap
// gives those pages back and faults them in again every round, which is
// part of the subject's cost here (GLIBC_TUNABLES=glibc.malloc.trim_threshold=
// 67108864:glibc.malloc.mmap_threshold=67108864 shows the rest alone).
//
// Usage: quon_compose_bench [rounds] [profile record bytes, default 1741]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "remote/richtext/compose.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"
#include "wire/arena.hpp"

#include "../common/measure.hpp"

namespace {

namespace md = vorla_framework::widgets::markdown;
using quon_bench::median;
using quon_bench::micros;

std::string message(std::size_t at_least) {
  const std::string chunk =
      "## Plan for today \xf0\x9f\x9a\x80\n"
      "Hi <@42>, the **build** is _green_ again; see [the log](https://ci.example.test/run/17) "
      "and `scripts/test --fast`. Thanks <@77|Sam> :tada: :+1: \xf0\x9f\x98\x80\xe2\x9d\xa4\xef\xb8\x8f\n"
      "- ~~old~~ new numbers in <#9|general>, :no_such_name: stays text\n\n";
  std::string text;
  int n = 0;
  while (text.size() < at_least) {
    text += chunk;
    if (++n % 10 == 0) {
      text += "```quon:reply\n{\"author_id\": 42, \"message_id\": \"123\"}\n```\n\n";
      text += "![diagram](https://cdn.example.test/a.png \"the \\\"diagram\\\"\")\n\n";
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string text = message(10 * 1024);
  // A stored account profile record is 1,741 bytes; the lookup copies it,
  // as the engine's does.
  const std::vector<std::uint8_t> record(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1741, 0x2a);
  const remote::richtext::ProfileLookup lookup =
      [&record](std::string_view id) -> std::optional<remote::richtext::Profile> {
    if (id != "42") return std::nullopt;
    return remote::richtext::Profile{"Ann", record};
  };
  std::vector<double> subject, base, compose_only, encode_only;
  std::size_t nodes = 0, arena_bytes = 0, spans = 0;
  for (int i = 0; i < rounds; ++i) {
    subject.push_back(micros([&] {
      const auto doc = remote::richtext::compose_document(text, lookup);
      const auto bytes = wire::arena::encode(doc);
      nodes = doc.nodes.size();
      arena_bytes = bytes.size();
    }));
    wire::arena::Document doc;
    compose_only.push_back(micros([&] { doc = remote::richtext::compose_document(text, lookup); }));
    encode_only.push_back(micros([&] { arena_bytes = wire::arena::encode(doc).size(); }));
    base.push_back(micros([&] {
      const md::MarkdownRuns runs = md::parse_markdown_runs(text);
      spans = md::map_runs_to_spans(text, runs).size();
    }));
  }
  const double s = median(subject), b = median(base);
  std::printf("message %zu bytes: %zu spans, %zu nodes, arena %zu bytes\n", text.size(), spans, nodes, arena_bytes);
  std::printf("%-26s %9.1f us vs %9.1f us  ratio %.3f (goal <= %.2f)%s\n", "compose_and_encode", s, b, s / b, 2.0,
              s / b <= 2.0 ? "" : "  OVER");
  std::printf("  of which compose %.1f us, encode %.1f us\n", median(compose_only), median(encode_only));
  return 0;
}
