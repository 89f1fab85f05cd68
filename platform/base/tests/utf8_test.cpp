#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utf8 = base::utf8;

TEST(Utf8, DecodesAndRefusesSequences) {
  struct Case {
    std::string in;
    bool ok;
    char32_t cp;
    std::size_t len;
  };
  for (const Case& c : {Case{"A", true, U'A', 1}, Case{"\xC3\xA9", true, 0xE9, 2},
                        Case{"\xE2\x82\xAC", true, 0x20AC, 3}, Case{"\xF0\x9F\x98\x80", true, 0x1F600, 4},
                        Case{"\xC0\xAF", false, 0, 0},          // overlong
                        Case{"\xED\xA0\x80", false, 0, 0},      // surrogate
                        Case{"\xF4\x90\x80\x80", false, 0, 0},  // above U+10FFFF
                        Case{"\xE2\x82", false, 0, 0},          // truncated
                        Case{"\x80", false, 0, 0}, Case{"", false, 0, 0}}) {
    auto d = utf8::decode_first(c.in);
    ASSERT_EQ(d.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(d->code_point, c.cp);
      EXPECT_EQ(d->length, c.len);
      EXPECT_TRUE(utf8::valid(c.in));
      std::string round;
      utf8::append(round, c.cp);
      EXPECT_EQ(round, c.in);
    } else if (!c.in.empty()) {
      EXPECT_FALSE(utf8::valid(c.in));
    }
  }
}

// ASCII is checked a word at a time: a bad or a good sequence at any offset
// of a long ASCII run, and a run that ends in a partial word, are each seen.
TEST(Utf8, ValidFindsSequencesAtEveryOffsetOfAsciiRuns) {
  const std::string ascii(40, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (const char* bad : {"\x80", "\xE2\x82", "\xC0\xAF", "\xFF"}) {
      EXPECT_FALSE(utf8::valid(ascii.substr(0, at) + bad + ascii.substr(at))) << at << " " << bad;
    }
    EXPECT_TRUE(utf8::valid(ascii.substr(0, at) + "\xE2\x82\xAC" + ascii.substr(at))) << at;
    EXPECT_TRUE(utf8::valid(ascii.substr(0, at)));
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"plain", "plain"}, Case{"a\xC3\xA9z", "a\xC3\xA9z"},
                        Case{"a\xE2\x82z", "a" + r + "z"},           // truncated 3-byte: one U+FFFD
                        Case{"\xC0\xAF", r + r},                      // C0 is never a lead
                        Case{"\xED\xA0\x80", r + r + r},              // surrogate lead refuses A0
                        Case{"\xF0\x9F\x98", r},                      // cut at the end
                        Case{"\x80\x80", r + r}, Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}}) {
    EXPECT_EQ(utf8::to_valid_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(utf8::valid(utf8::to_valid_lossy(c.in)));
  }
}

TEST(Utf8, TrimAndCutKeepCharactersWhole) {
  EXPECT_EQ(utf8::trim_white_space("\xE3\x80\x80 hi\t\xC2\xA0"), "hi");
  EXPECT_EQ(utf8::trim_white_space("\xE2\x82"), "\xE2\x82");
  EXPECT_EQ(utf8::cut_at_boundary("a\xE2\x82\xAC", 3), "a");
  EXPECT_EQ(utf8::cut_at_boundary("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

}  // namespace
