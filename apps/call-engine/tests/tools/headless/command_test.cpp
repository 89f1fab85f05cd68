// The command table of quon-call-headless: the argument shapes read lines
// as their `args` text says, and every row of the table reads the
// arguments its help line shows.

#include "headless.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using headless::Args;
using headless::Command;
using headless::Shape;

void nothing(headless::Headless&, ecs::World&, const Args&) {}

// What a case expects: nullopt for a refusal, else the parts read.
struct Read {
  std::string_view text;
  std::size_t choice = 0;
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> words;
};

struct Case {
  Shape shape;
  std::string_view args, rest;
  std::optional<Read> read;
};

TEST(HeadlessCommand, ShapesReadTheirArgumentsAndRefuseOthers) {
  const Case cases[] = {
      {Shape::None, "", "", Read{}},
      {Shape::None, "", "now", std::nullopt},
      {Shape::Text, "CODE", "ab cd", Read{"ab cd"}},
      {Shape::Text, "CODE", "", std::nullopt},
      {Shape::Text, "[TEXT]", "", Read{}},
      {Shape::Choice, "on|off", "on", Read{{}, 0}},
      {Shape::Choice, "on|off", "off", Read{{}, 1}},
      {Shape::Choice, "enable|skip", "skip", Read{{}, 1}},
      {Shape::Choice, "on|off", "of", std::nullopt},
      {Shape::Choice, "on|off", "on off", std::nullopt},
      {Shape::Choice, "on|off", "", std::nullopt},
      {Shape::Numbers, "SERVER ROLE", "12 7", Read{{}, 0, {12, 7}}},
      {Shape::Numbers, "SERVER ROLE", "12  7", Read{{}, 0, {12, 7}}},
      {Shape::Numbers, "SERVER ROLE", "12", std::nullopt},
      {Shape::Numbers, "SERVER ROLE", "12 7 3", std::nullopt},
      {Shape::Numbers, "ACCOUNT", "12x", std::nullopt},
      {Shape::Numbers, "ACCOUNT", "-1", std::nullopt},
      {Shape::Numbers, "ACCOUNT", "18446744073709551615", Read{{}, 0, {18446744073709551615u}}},
      {Shape::Numbers, "ACCOUNT", "18446744073709551616", std::nullopt},
      {Shape::NumbersText, "MESSAGE TEXT", "5 a b", Read{"a b", 0, {5}}},
      {Shape::NumbersText, "MESSAGE TEXT", "5", std::nullopt},
      {Shape::NumbersText, "MESSAGE TEXT", "x a", std::nullopt},
      {Shape::NumbersText, "MESSAGE [TEXT]", "5", Read{"", 0, {5}}},
      {Shape::Words, "KEY URL", "k u v", Read{{}, 0, {}, {"k", "u v"}}},
      {Shape::Words, "KEY URL", "k", std::nullopt},
      {Shape::Words, "FILE TYPE NAME [TEXT]", "f t n", Read{{}, 0, {}, {"f", "t", "n"}}},
      {Shape::Words, "FILE TYPE NAME [TEXT]", "f t n a b", Read{{}, 0, {}, {"f", "t", "n", "a b"}}},
      {Shape::Words, "FILE TYPE NAME [TEXT]", "f  t n", std::nullopt},
  };
  for (const Case& c : cases) {
    const Command command{"verb", c.shape, c.args, &nothing, ""};
    const auto got = headless::parse_args(command, c.rest);
    SCOPED_TRACE(std::string(c.args) + " <- \"" + std::string(c.rest) + "\"");
    ASSERT_EQ(got.has_value(), c.read.has_value());
    if (!got) continue;
    EXPECT_EQ(got->text, c.read->text);
    EXPECT_EQ(got->choice, c.read->choice);
    EXPECT_EQ(got->numbers, c.read->numbers);
    EXPECT_EQ(got->words, c.read->words);
  }
}

// Each row's `args` is what its shape reads: no text for None, choices for
// Choice, upper-case names otherwise (a bracketed last one only where the
// shape may leave it out); each verb names one row, and the usage line is
// the verb and its args.
TEST(HeadlessCommand, EveryRowsHelpShowsWhatItsShapeReads) {
  std::set<std::string_view> verbs;
  for (const Command& c : headless::table()) {
    SCOPED_TRACE(std::string(c.verb));
    EXPECT_TRUE(verbs.insert(c.verb).second);
    EXPECT_FALSE(c.help.empty());
    EXPECT_EQ(c.shape == Shape::None, c.args.empty());
    EXPECT_EQ(c.shape == Shape::Choice, c.args.find('|') != std::string_view::npos);
    if (c.shape == Shape::Choice || c.shape == Shape::None) continue;
    const bool optional = c.args.find('[') != std::string_view::npos;
    EXPECT_TRUE(!optional || c.args.back() == ']');
    EXPECT_TRUE(!optional || c.shape != Shape::Numbers) << "Numbers reads every number its args names";
    for (const char ch : c.args) EXPECT_TRUE(ch == ' ' || ch == '[' || ch == ']' || (ch >= 'A' && ch <= 'Z')) << c.args;
    EXPECT_EQ(headless::usage(c), std::string(c.verb) + " " + std::string(c.args));
  }
  EXPECT_TRUE(verbs.contains("quit") && verbs.contains("help"));
}

}  // namespace
