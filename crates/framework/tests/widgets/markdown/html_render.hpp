#pragma once
// Test-only HTML rendering of the parser's events, in the output form of
// the CommonMark examples, so that the examples check the event stream.
#include <string>
#include <string_view>

namespace vorla_framework::widgets::markdown::testing {

std::string render_html(std::string_view markdown);

}  // namespace vorla_framework::widgets::markdown::testing
