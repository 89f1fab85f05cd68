// Every example of the CommonMark 0.31 reference (npm test data installed
// by scripts/setup) rendered through the parser's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html_render.hpp"
#include "range_check.hpp"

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

std::string crlf(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

// The examples file of the installed CommonMark package: the one text file
// at the top of a "commonmark-*" package folder.
std::string examples_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& package : fs::directory_iterator(VORLA_MARKDOWN_TEST_DATA, ec)) {
    if (package.path().filename().string().rfind("commonmark-", 0) != 0) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(package.path(), ec)) {
      if (file.path().extension() == ".txt") return file.path().string();
    }
  }
  return {};
}

std::vector<Example> load_examples() {
  const std::string path = examples_path();
  if (path.empty()) return {};
  std::ifstream in(path);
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
  ASSERT_GT(examples.size(), 600U) << "CommonMark examples missing under " << VORLA_MARKDOWN_TEST_DATA
                                   << "; run scripts/setup";
  int failed = 0;
  for (const Example& ex : examples) {
    const std::string got = testing::render_html(ex.markdown);
    // Carriage return and line feed pairs read as line feeds do.
    EXPECT_EQ(testing::render_html(crlf(ex.markdown)), got) << "example " << ex.number << " with CRLF";
    if (got != ex.html) {
      ++failed;
      ADD_FAILURE() << "example " << ex.number << " (" << ex.section << ")\n--- markdown\n"
                    << ex.markdown << "--- expected\n" << ex.html << "--- got\n" << got;
    }
  }
  EXPECT_EQ(failed, 0);
}

// Lists around blocks that leave no trace in the output: reference
// definitions and blank lines at the end of indented code or inside HTML.
TEST(CommonMarkExamples, ListShapeAroundHiddenContent) {
  struct Case {
    const char* markdown;
    const char* html;
  };
  const Case cases[] = {
      // Definitions are content: the item does not end at the blank lines.
      {"- [a]: /b\n\n\n  c\n", "<ul>\n<li>\n<p>c</p>\n</li>\n</ul>\n"},
      {"- a\n  [r]: /u\n- b\n", "<ul>\n<li>a\n[r]: /u</li>\n<li>b</li>\n</ul>\n"},
      {"- [r]: /u\n- b\n", "<ul>\n<li></li>\n<li>b</li>\n</ul>\n"},
      {"- a\n\n  [r]: /u\n- b\n", "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
      // The blank line after indented code separates the items.
      {"+     code\n\n+ b\n",
       "<ul>\n<li>\n<pre><code>code\n</code></pre>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
      // An unclosed comment keeps its blank lines.
      {"- <!-- a\n\n\nb\n", "<ul>\n<li>\n<!-- a\n\n\n</li>\n</ul>\n<p>b</p>\n"},
      {"[a]: /b\n---\n", "<hr />\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::render_html(c.markdown), c.html) << c.markdown;
}

TEST(CommonMarkExamples, RangesHoldInEveryExample) {
  const std::vector<Example> examples = load_examples();
  ASSERT_GT(examples.size(), 600U) << "run scripts/setup";
  for (const Example& ex : examples) {
    for (const std::string& text : {ex.markdown, crlf(ex.markdown)}) {
      EXPECT_EQ(testing::check_event_ranges(text), "") << "example " << ex.number << "\n" << text;
      EXPECT_EQ(testing::check_run_ranges(text, parse_markdown_runs(text)), "") << "example " << ex.number;
      EXPECT_EQ(testing::check_run_ranges(text, parse_markdown_runs(text, EmphasisDelimiters::Hidden)), "")
          << "example " << ex.number << " (emphasis delimiters hidden)";
    }
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::markdown
