// Every example of the CommonMark 0.31 reference (npm commonmark-spec,
// installed by scripts/setup) rendered through the parser's events.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html_render.hpp"

namespace vorla_framework::widgets::markdown {
namespace {

struct Example {
  int number = 0;
  std::string section;
  std::string markdown;
  std::string html;
};

std::string tabs(std::string s) {
  const std::string arrow = "\xe2\x86\x92";
  for (size_t i = s.find(arrow); i != std::string::npos; i = s.find(arrow, i + 1)) s.replace(i, arrow.size(), "\t");
  return s;
}

std::vector<Example> load_examples() {
  std::ifstream in(VORLA_MARKDOWN_EXAMPLES);
  std::vector<Example> out;
  if (!in) return out;
  const std::string fence(32, '`');
  std::string line;
  std::string section;
  int state = 0;  // 0 outside, 1 markdown, 2 html
  Example cur;
  while (std::getline(in, line)) {
    if (state == 0) {
      if (line == fence + " example") {
        cur = Example{static_cast<int>(out.size()) + 1, section, {}, {}};
        state = 1;
      } else if (!line.empty() && line[0] == '#') {
        section = line.substr(line.find_first_not_of("# "));
      }
    } else if (state == 1) {
      if (line == ".") state = 2;
      else cur.markdown += tabs(line) + "\n";
    } else if (line == fence) {
      out.push_back(cur);
      state = 0;
    } else {
      cur.html += tabs(line) + "\n";
    }
  }
  return out;
}

TEST(CommonMarkExamples, EveryExampleRendersAsExpected) {
  const std::vector<Example> examples = load_examples();
  ASSERT_GT(examples.size(), 600U) << "CommonMark examples missing at " << VORLA_MARKDOWN_EXAMPLES
                                   << "; run scripts/setup";
  int failed = 0;
  for (const Example& ex : examples) {
    const std::string got = testing::render_html(ex.markdown);
    if (got != ex.html) {
      ++failed;
      ADD_FAILURE() << "example " << ex.number << " (" << ex.section << ")\n--- markdown\n"
                    << ex.markdown << "--- expected\n" << ex.html << "--- got\n" << got;
    }
  }
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace vorla_framework::widgets::markdown
