/*
 * Checks locale text, catalogue lookup, template formatting and the layout direction that follows
 * from a locale. Text goes from the sources through assemble_catalogue into one Catalog, whose
 * entries the formatter fills with arguments; a key that is not found serves as its own text. The
 * direction rule is tested twice over one table, as a plain function of the tag and then through
 * the plugin, which has to carry the same answer into the Directionality resource on an update.
 * The last test adds when that resource may be written.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/l10n/text.hpp"

namespace vorla_framework::l10n {
namespace {

std::unique_ptr<CatalogSource> source(std::vector<Locale> locales, std::vector<StaticCatalog::Entry> entries) {
  return std::make_unique<StaticCatalog>(std::move(locales), std::move(entries));
}

TEST(Locale, TextFormAndCase) {
  // create normalises case, the language to lower and the region to upper.
  EXPECT_EQ(Locale::create("EN", "us").to_text(), "en-US");
  Locale l = Locale::language_only("sr");
  l.script = "Cyrl";
  l.region = "RS";
  EXPECT_EQ(l.to_text(), "sr-Cyrl-RS");
  EXPECT_NE(Locale::create("en", "US"), Locale::language_only("en"));
}

TEST(Catalogue, SourcesLaterWinsAndLanguageMatchOnly) {
  std::vector<std::unique_ptr<CatalogSource>> sources;
  // With no sources at all the catalogue is empty, and the lookup hands the key back.
  EXPECT_EQ(assemble_catalogue(sources, Locale::create("en", "US")).text("connect.title"), "connect.title");

  sources.push_back(source({Locale::language_only("en")}, {{"a", "first"}, {"b", "only first"}, {"a", "dup later"}}));
  sources.push_back(source({Locale::language_only("de")}, {{"a", "deutsch"}}));
  // A request for en-US takes sources by language alone, so this en-GB one applies as well; coming
  // later, it replaces "a" and leaves "b" from the first source standing.
  sources.push_back(source({Locale::create("en", "GB")}, {{"a", "second"}, {"c", "gb"}}));
  // Declares no locale, so it matches no request, and "c" keeps "gb" although this source comes
  // last.
  sources.push_back(source({}, {{"c", "never"}}));

  const Catalog en = assemble_catalogue(sources, Locale::create("en", "US"));
  EXPECT_EQ(en.locale(), Locale::create("en", "US"));
  EXPECT_EQ(en.text("a"), "second");
  EXPECT_EQ(en.text("b"), "only first");
  EXPECT_EQ(en.text("c"), "gb");
  EXPECT_EQ(en.text("A"), "A");  // case-sensitive
  // The keys a, b and c: an overridden key counts once, and the failed lookup of "A" added
  // nothing.
  EXPECT_EQ(en.size(), 3u);

  const Catalog fr = assemble_catalogue(sources, Locale::create("fr", "FR"));
  EXPECT_EQ(fr.size(), 0u);
  EXPECT_EQ(fr.text("a"), "a");
}

TEST(TextFormat, Cases) {
  struct Case {
    const char* templ;
    std::initializer_list<text::Arg> args;
    const char* expected;
  };
  // A placeholder takes the first argument of its name and stays as written when there is none.
  // Doubled braces shrink to one, even inside an inserted value: "x}}y" comes out as "x}y". An
  // inserted "{w}" is not looked up again. A brace without a partner is kept, so "}}}" gives one
  // brace for the pair plus the odd one.
  const Case cases[] = {
      {"Connection failed — {endpoint}", {text::arg("endpoint", "1.2.3.4:443")}, "Connection failed — 1.2.3.4:443"},
      {"Connection failed — {endpoint}", {}, "Connection failed — {endpoint}"},
      {"{{endpoint}}", {text::arg("endpoint", "x")}, "{endpoint}"},
      {"a {b", {text::arg("b", "x")}, "a {b"},
      {"a }} b", {}, "a } b"},
      {"{v}", {text::arg("v", "x}}y")}, "x}y"},
      {"{a}{a}", {text::arg("a", 1)}, "11"},
      {"{a}", {text::arg("a", 1), text::arg("a", 2)}, "1"},
      {"{}", {text::arg("", "empty")}, "empty"},
      {"{v}", {text::arg("v", "{w}")}, "{w}"},
      {"}}}", {}, "}}"},
      {"", {}, ""},
      {"{", {}, "{"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::format_template(c.templ, c.args), c.expected) << c.templ;

  Catalog cat(Locale::create("en", "US"));
  cat.set("connect.failure", "failed — {endpoint}");
  EXPECT_EQ(text::format(cat, "connect.failure", {text::arg("endpoint", "h:1")}), "failed — h:1");
  // The missing key becomes the template, so its own placeholder is filled too.
  EXPECT_EQ(text::format(cat, "missing.{x}", {text::arg("x", "y")}), "missing.y");
}

// One table for the rule and for the plugin that applies it.
struct LocaleCase {
  const char* tag;
  direction::LayoutDirection expected;
};
constexpr direction::LayoutDirection LTR = direction::LayoutDirection::LeftToRight;
constexpr direction::LayoutDirection RTL = direction::LayoutDirection::RightToLeft;
// Case does not matter, and either separator works. A script in a later position can still decide:
// "sr-Zzzz-Arab" passes over Zzzz and takes Arab. Language codes match whole, so "ara" is not read
// as "ar".
const LocaleCase LOCALE_CASES[] = {
    {"ar", RTL},         {"ar-EG", RTL},     {"fa", RTL},
    {"ks-Deva", LTR},    // the script decides before the language
    {"ar-Latn", LTR},    {"az-Arab", RTL},   {"pa_Arab_PK", RTL}, {"pa-Guru", LTR}, {"pa", LTR},
    {"EN-us", LTR},      {"AR", RTL},        {"en_US", LTR},
    {"x-arab", LTR},     // a private-use language is left-to-right whatever follows
    {"en-x-arab", RTL},  // one-character subtags are passed over, not an end
    {"", LTR},           {"ar-u-latn", LTR}, {"en-Hebr", RTL},    {"sr-Zzzz-Arab", RTL}, {"ckb", RTL},
    {"ara", LTR},        {"-", LTR},
};

// A locale whose text is `tag` (subtags filled in order).
Locale locale_of(std::string_view tag) {
  Locale l;
  std::vector<std::string> parts;
  size_t start = 0;
  // Goes one step past the end so that the last subtag is closed as well: "pa_Arab_PK" is cut at
  // 2, 7 and 10. An empty tag still yields one empty part, which keeps parts[0] valid.
  for (size_t i = 0; i <= tag.size(); ++i) {
    if (i == tag.size() || tag[i] == '-' || tag[i] == '_') {
      parts.emplace_back(tag.substr(start, i - start));
      start = i + 1;
    }
  }
  l.language = parts[0];
  // Subtags are placed by position, not by meaning: "en-x-arab" puts x in the script and arab in
  // the region. Anything after the third would be dropped.
  std::optional<std::string>* rest[] = {&l.script, &l.region, &l.variant};
  for (size_t i = 1; i < parts.size() && i <= 3; ++i) *rest[i - 1] = parts[i];
  return l;
}

TEST(LocaleDirection, Table) {
  for (const LocaleCase& c : LOCALE_CASES) EXPECT_EQ(direction::direction_for_locale(c.tag), c.expected) << c.tag;
}

TEST(L10nPlugin, EveryLocaleOfTheTableSetsItsDirection) {
  ecs::App app;
  app.add_plugins(L10nPlugin{});
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  w.insert_resource(direction::Directionality{});
  // One app serves all rows, so each starts from the direction the row before left: after "fa",
  // "ks-Deva" has to turn it back to left-to-right.
  for (const LocaleCase& c : LOCALE_CASES) {
    w.insert_resource(Localizations{locale_of(c.tag)});
    runner.update();
    EXPECT_EQ(w.resource<direction::Directionality>().value, c.expected) << c.tag;
  }
}

TEST(L10nPlugin, DirectionFollowsTheLocale) {
  ecs::App app;
  // Starts opposite to what the first step expects, so that the first run's write shows in both
  // the value and the tick.
  app.insert_resource(direction::Directionality{direction::LayoutDirection::RightToLeft});
  app.add_plugins(L10nPlugin{});
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  using direction::LayoutDirection;

  struct Step {
    // nullopt leaves the Localizations resource untouched for that step.
    std::optional<Locale> set;
    LayoutDirection expected;
    bool changed;
  };
  const Step steps[] = {
      {std::nullopt, LayoutDirection::LeftToRight, true},          // first run writes
      {std::nullopt, LayoutDirection::LeftToRight, false},         // unchanged locale writes nothing
      {Locale::language_only("ar"), LayoutDirection::RightToLeft, true},
      {Locale::language_only("ar"), LayoutDirection::RightToLeft, false},  // same value re-inserted
      {Locale::create("en", "US"), LayoutDirection::LeftToRight, true},
  };
  int i = 0;
  for (const Step& s : steps) {
    if (s.set) w.insert_resource(Localizations{*s.set});
    // Read after the locale is inserted and before the update, so a moved tick means the update
    // wrote the direction. Re-inserting an equal locale must not move it.
    const ecs::Tick before = w.resource_mut<direction::Directionality>().last_changed();
    runner.update();
    EXPECT_EQ(w.resource<direction::Directionality>().value, s.expected) << "step " << i;
    EXPECT_EQ(w.resource_mut<direction::Directionality>().last_changed() != before, s.changed) << "step " << i;
    ++i;
  }
}

}  // namespace
}  // namespace vorla_framework::l10n
