#include <gtest/gtest.h>

#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/l10n/text.hpp"

namespace vorla_framework::l10n {
namespace {

std::unique_ptr<CatalogSource> source(std::vector<Locale> locales, std::vector<StaticCatalog::Entry> entries) {
  return std::make_unique<StaticCatalog>(std::move(locales), std::move(entries));
}

TEST(Locale, TextFormAndCase) {
  EXPECT_EQ(Locale::create("EN", "us").to_text(), "en-US");
  Locale l = Locale::language_only("sr");
  l.script = "Cyrl";
  l.region = "RS";
  EXPECT_EQ(l.to_text(), "sr-Cyrl-RS");
  EXPECT_NE(Locale::create("en", "US"), Locale::language_only("en"));
}

TEST(Catalogue, SourcesLaterWinsAndLanguageMatchOnly) {
  std::vector<std::unique_ptr<CatalogSource>> sources;
  EXPECT_EQ(assemble_catalogue(sources, Locale::create("en", "US")).text("connect.title"), "connect.title");

  sources.push_back(source({Locale::language_only("en")}, {{"a", "first"}, {"b", "only first"}, {"a", "dup later"}}));
  sources.push_back(source({Locale::language_only("de")}, {{"a", "deutsch"}}));
  sources.push_back(source({Locale::create("en", "GB")}, {{"a", "second"}, {"c", "gb"}}));
  sources.push_back(source({}, {{"c", "never"}}));

  const Catalog en = assemble_catalogue(sources, Locale::create("en", "US"));
  EXPECT_EQ(en.locale(), Locale::create("en", "US"));
  EXPECT_EQ(en.text("a"), "second");
  EXPECT_EQ(en.text("b"), "only first");
  EXPECT_EQ(en.text("c"), "gb");
  EXPECT_EQ(en.text("A"), "A");  // case-sensitive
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
  EXPECT_EQ(text::format(cat, "missing.{x}", {text::arg("x", "y")}), "missing.y");
}

TEST(LocaleDirection, ScriptThenLanguage) {
  for (const char* rtl : {"ar", "he-IL", "fa-IR", "ckb", "az-Arab", "sr-Zzzz-Arab", "AR_eg", "en-Hebr", "yi", "ar-x-latn-Hebr"}) {
    EXPECT_TRUE(locale_is_right_to_left(rtl)) << rtl;
  }
  for (const char* ltr : {"en-US", "ar-Latn", "x-ar", "en-x-arab", "uz-Cyrl", "", "ara", "-", "en-x-Hebr"}) {
    EXPECT_FALSE(locale_is_right_to_left(ltr)) << ltr;
  }
  // A one-character subtag stops the script walk before a later script.
  EXPECT_TRUE(locale_is_right_to_left("ar-u-latn"));
}

TEST(L10nPlugin, DirectionFollowsTheLocale) {
  ecs::App app;
  app.insert_resource(direction::Directionality{direction::LayoutDirection::RightToLeft});
  app.add_plugins(L10nPlugin{});
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  using direction::LayoutDirection;

  struct Step {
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
    const ecs::Tick before = w.resource_mut<direction::Directionality>().last_changed();
    runner.update();
    EXPECT_EQ(w.resource<direction::Directionality>().value, s.expected) << "step " << i;
    EXPECT_EQ(w.resource_mut<direction::Directionality>().last_changed() != before, s.changed) << "step " << i;
    ++i;
  }
}

}  // namespace
}  // namespace vorla_framework::l10n
