// Markdown costs against their floors, measured in the same run:
// - parse_markdown_runs on 10 KB and 100 KB composer texts against cmark
//   parsing the same text into its tree (goal <= 2x);
// - map_runs_to_spans on those runs against the parse (goal <= 0.5x).
// The bare event pass of the parser is shown beside them, and so is a
// 100 KB hostile text (unclosed HTML comments, processing instructions,
// link destinations, brackets, code spans and emphasis runs), which must
// stay linear.

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vorla_framework/widgets/markdown/parser.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"

#include "../common/ratio_reporter.hpp"

namespace {

using namespace vorla_framework::widgets::markdown;

// Messages as people type them in the composer: short paragraphs with
// mentions, emoji, emphasis, code, links, now and then a heading, a list, a
// quote or a fenced block of one of the application's kinds.
std::string composer_text(size_t bytes) {
  static const std::vector<std::string> snippets = {
      "Hi <@ann.k|Ann>, the build on **main** is green again :tada: thanks to `ccache`.\n\n",
      "Could you look at [the draft](https://docs.example.org/draft?id=42 \"Draft\") before _Friday_?\n\n",
      "## Agenda for <#standup>\n\n- status of ~~old~~ new codec\n- *release* notes\n- :{coffee}: break\n\n",
      "> quoting <@bob>: this is *really* important\n> and spans two lines\n\n",
      "```quon:reply\nmsg 1234 from <@carol>\n```\n\n",
      "Plain words make most of a message, with a comma, a full stop and nothing special at all here. "
      "Another sentence follows it to make the paragraph longer than one line.\n",
      "Numbers 1. and 2) appear too; so do & and < signs, \\*escapes\\* and &amp; entities.\n\n",
      "![screenshot](/files/shot.png \"Screen\") see above :+1:\n\n",
      "1. first\n2. second with `code`\n3. third **bold _nested_ text**\n\n",
      "```js\nconst x = ':not_emoji:';\n```\n\n",
      "Über Größe: naïve café 😀 — “quotes” and ‘more’.\n\n",
  };
  // Only whole snippets are appended, so no construct or multi-byte character is cut. The result
  // reaches at least `bytes` and overshoots by less than one snippet; 0 gives an empty text.
  std::string out;
  size_t i = 0;
  while (out.size() < bytes) out += snippets[i++ % snippets.size()];
  return out;
}

// Gives each snippet its own block of back-to-back repeats, so openers of one kind pile up
// unclosed instead of being broken up by the others. With six snippets, 100 * 1024 bytes makes a
// share of 102400 / 6 = 17066 bytes, and each block may run past that by part of one snippet.
std::string hostile_text(size_t bytes) {
  static const std::vector<std::string> snippets = {
      "x <!-- <? <![CDATA[ <!A ", "[a](( [a](x ", "![[ ]] [a][ ", "`` ` ``` ", "*a_ **b* ~c~~ ", "<a b=\" <@a| :x ",
  };
  std::string out;
  for (const std::string& p : snippets) {
    const size_t share = bytes / snippets.size();
    // The share is measured from where this block starts; comparing the whole length of `out`
    // would leave every block after the first nearly empty.
    const size_t start = out.size();
    while (out.size() - start < share) out += p;
  }
  return out;
}

void BM_HostileRuns(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the text is built once, outside the timed loop.
  static const std::string text = hostile_text(100 * 1024);
  for (auto _ : state) {
    MarkdownRuns runs = parse_markdown_runs(text);
    // Keeps the otherwise unused result from being optimised away. `runs` is also destroyed inside
    // the loop, so its release is timed, as `cmark_node_free` is on the reference side.
    benchmark::DoNotOptimize(runs.styles.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HostileRuns)->Unit(benchmark::kMicrosecond);

void BM_CmarkHostile(benchmark::State& state) {
  static const std::string text = hostile_text(100 * 1024);
  for (auto _ : state) {
    cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
  }
}
BENCHMARK(BM_CmarkHostile)->Unit(benchmark::kMicrosecond);

// Builds each size on first use and shares it, so the benchmarks of one size all read the same
// bytes. The returned reference stays valid when other sizes are added, since a `std::map` does
// not move its elements. The map is filled without a lock, so callers must run on one thread.
const std::string& text_of(int64_t kib) {
  static std::map<int64_t, std::string> texts;
  auto it = texts.find(kib);
  if (it == texts.end()) it = texts.emplace(kib, composer_text(static_cast<size_t>(kib) * 1024)).first;
  return it->second;
}

void BM_Cmark(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) {
    cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
  }
  // Counts the real text length, which is slightly above the nominal size because `composer_text`
  // overshoots.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// The arguments become part of the reported names, such as "BM_Cmark/10", which `print_ratios`
// looks up; change the sizes in both places.
BENCHMARK(BM_Cmark)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ParserEvents(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) {
    // A parser is used up by one pass, so each iteration needs a new one.
    MarkdownParser parser(text);
    MarkdownEvent e;
    size_t n = 0;
    while (parser.next(e)) ++n;
    // Consuming the count keeps the event loop from being dropped as dead code.
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParserEvents)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ParseRuns(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) {
    MarkdownRuns runs = parse_markdown_runs(text);
    benchmark::DoNotOptimize(runs.styles.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseRuns)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_MapSpans(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  // Parsed once before the loop, so that only the mapping is timed.
  const MarkdownRuns runs = parse_markdown_runs(text);
  for (auto _ : state) {
    std::vector<MarkdownSpan> spans = map_runs_to_spans(text, runs);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MapSpans)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void print_ratios(const quon_bench::RatioReporter& r) {
  for (const char* size : {"10", "100"}) {
    const std::string kb = std::string(size) + " KB";
    r.ratio(("parse_markdown_runs / cmark, " + kb).c_str(), std::string("BM_ParseRuns/") + size,
            std::string("BM_Cmark/") + size, "<= 2");
    // The reference here is our own parse, not cmark: with a parse at 2x cmark, a mapping at 0.5
    // costs as much as one cmark parse.
    r.ratio(("map_runs_to_spans / parse, " + kb).c_str(), std::string("BM_MapSpans/") + size,
            std::string("BM_ParseRuns/") + size, "<= 0.5");
    r.ratio(("event pass alone / cmark, " + kb).c_str(), std::string("BM_ParserEvents/") + size,
            std::string("BM_Cmark/") + size, "shown only");
  }
  // These two are registered without arguments, so their names carry no size suffix.
  r.ratio("hostile 100 KB: parse_markdown_runs / cmark", "BM_HostileRuns", "BM_CmarkHostile", "shown only");
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the library's own flags from `argv`; whatever is left counts as unrecognised and ends
  // the program with 1 before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quon_bench::RatioReporter reporter(44);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since the ratios are taken from the results the reporter received.
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
