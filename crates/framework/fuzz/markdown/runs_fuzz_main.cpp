// libFuzzer entry for the markdown parser and runs (built with
// -DQUON_FUZZ=ON); run
//   vorla_markdown_runs_fuzz -max_total_time=60
// The input is made valid UTF-8 (each byte that starts no valid sequence
// becomes '?'), then parsed; every event and every run range must lie in
// the text on character boundaries, sorted, and the spans must cover the
// text in order and show no delimiter, with the delimiters of emphasis kept
// and hidden. A broken guarantee aborts with what broke.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "range_check.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"

namespace {

std::string valid_utf8(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i];
    size_t need = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      need = 0;
    } else if ((c & 0xE0) == 0xC0) {
      need = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3;
      min = 0x10000;
    } else {
      need = 99;
    }
    bool ok = need != 99;
    uint32_t cp = ok ? (need == 0 ? c : (c & (0x3F >> need))) : 0;
    for (size_t k = 1; ok && k <= need; ++k) {
      if (i + k >= size || (data[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (data[i + k] & 0x3F);
    }
    if (ok && need > 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(data + i), need + 1);
    i += need + 1;
  }
  return out;
}

void require(const std::string& fault, const char* what) {
  if (fault.empty()) return;
  std::fprintf(stderr, "markdown %s: %s\n", what, fault.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorla_framework::widgets::markdown;
  const std::string text = valid_utf8(data, size);
  require(testing::check_event_ranges(text), "events");
  const MarkdownRuns runs = parse_markdown_runs(text);
  require(testing::check_run_ranges(text, runs), "runs");
  const MarkdownRuns hidden = parse_markdown_runs(text, EmphasisDelimiters::Hidden);
  require(testing::check_run_ranges(text, hidden), "runs with emphasis delimiters hidden");
  return 0;
}
