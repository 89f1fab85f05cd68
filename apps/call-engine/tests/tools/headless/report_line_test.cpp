// The report lines of quon-call-headless: each value written as the rules
// of report_line.hpp say (free text quoted), and every line read back into
// the topic and fields it was made of; lines that break the rules are
// refused.

#include "report_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using headless::Line;
using headless::parse_line;

TEST(HeadlessReportLine, ValuesAreWrittenAsTheRulesSayAndReadBack) {
  struct Case {
    std::string value, written;
  };
  const Case cases[] = {
      {"Active", "Active"},
      {"-", "-"},
      {"5:3,9:2", "5:3,9:2"},
      {"a=b", "a=b"},                                        // split at the first '='
      {R"({"mime":"text/plain"})", R"({"mime":"text/plain"})"},  // a quote inside, no space
      {"", ""},
      {"no keyset", R"("no keyset")"},
      {"usage: join x=1 CODE", R"("usage: join x=1 CODE")"},
      {R"("quoted)", R"("\"quoted")"},
      {R"(C:\a b "c")", R"("C:\\a b \"c\"")"},
      {"two\nlines", R"("two\nlines")"},
      {"crlf\r\n", R"("crlf\r\n")"},  // a carriage return would rewrite a terminal's line
      {"end ", R"("end ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Line line = Line("record").field("error", c.value).field("state", "failed");
    EXPECT_EQ(line.text(), "record error=" + c.written + " state=failed");
    const auto read = parse_line(line.text());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->topic, "record");
    EXPECT_EQ(read->values.size(), 2u);
    EXPECT_EQ(read->at("error"), c.value);
    EXPECT_EQ(read->at("state"), "failed");
  }
  const Line numbers = Line("start")
                           .field("open", true)
                           .field("status", std::uint8_t{7})
                           .field("id", std::numeric_limits<std::uint64_t>::max())
                           .field("tries", -1);
  EXPECT_EQ(numbers.text(), "start open=true status=7 id=18446744073709551615 tries=-1");
  const auto counted = parse_line("counted");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->topic, "counted");
  EXPECT_TRUE(counted->values.empty());
  EXPECT_THROW((void)counted->at("ticks"), std::out_of_range);
}

TEST(HeadlessReportLine, LinesThatBreakTheRulesAreRefused) {
  for (const char* line : {"", "=x", "tree=1", "tree local", "tree =1", "tree local=1  remotes=-", "tree local=1 ",
                           R"(error text="open)", R"(error text="a"b)", R"(error text="a\)"}) {
    EXPECT_FALSE(parse_line(line)) << line;
  }
}

}  // namespace
