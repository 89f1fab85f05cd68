#pragma once
// Checks of the range guarantees, shared by the tests and the fuzz target:
// an empty string when they hold, else what broke.
#include <string>
#include <string_view>

#include "vorla_framework/widgets/markdown/runs.hpp"

namespace vorla_framework::widgets::markdown::testing {

// Every event inside the text and on character boundaries; starts in
// source order; every event inside each element that encloses it; start
// and end events of one element with one range.
std::string check_event_ranges(std::string_view text);

// Every list's ranges inside the text, on character boundaries, sorted;
// inner ranges inside their outer range; the spans in order without
// overlap, covering the text.
std::string check_run_ranges(std::string_view text, const MarkdownRuns& runs);

}  // namespace vorla_framework::widgets::markdown::testing
