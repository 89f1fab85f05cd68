// The application's localisation set-up: the one English catalogue it
// registers, how its texts format, and that every key the screens name in
// the sources of both libraries is in it.

#include "call/messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/l10n/text.hpp"

namespace call::messages {
namespace {

namespace fs = std::filesystem;
namespace l10n = vorla_framework::l10n;

// Finishes the plugins and runs one update before reading the catalogue. The request is for en-US
// while the configuration lists plain en, so the texts checked below also depend on a regional
// request reaching the language's catalogue.
l10n::Catalog started(ecs::App& app) {
  app.finish();
  app.update();
  return app.world().resource<l10n::LocalizationsConfig>().catalog(l10n::Locale::create("en", "US"));
}

TEST(CallMessages, PluginReplacesTheConfigurationWithTheOneCatalogue) {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  // An extra locale is planted before the plugin is added. Had the plugin appended to the list,
  // French would remain and the size check below would fail.
  app.world().resource<l10n::LocalizationsConfig>().locales.push_back(l10n::Locale::language_only("fr"));
  app.add_plugins(MessagesPlugin{});
  // MessagesPlugin brings in the call UI's plugin by itself; this test never adds that one
  // directly.
  EXPECT_TRUE(app.is_plugin_added<quon_call_ui::messages::MessagesPlugin>());
  const l10n::Catalog catalog = started(app);
  const auto& config = app.world().resource<l10n::LocalizationsConfig>();
  ASSERT_EQ(config.locales.size(), 1u) << "replaced whole";
  EXPECT_EQ(config.locales[0].to_text(), "en");
  EXPECT_EQ(config.sources.size(), 1u) << "one catalogue";
  // Equal sizes show that no message was lost or merged on the way from the table to the
  // catalogue.
  EXPECT_EQ(catalog.size(), quon_call_ui::messages::english_messages().size());
  EXPECT_EQ(catalog.lookup("connect.connecting"), "CONNECTING\u2026");
  EXPECT_EQ(catalog.lookup("incall.layout.focus"), "Focus");
  EXPECT_EQ(l10n::text::format(catalog, "connect.failure", {{"endpoint", "h:1"}}), "Connection failed \u2014 h:1");
  // An empty argument is still substituted: the text keeps its dash and trailing space, and no
  // placeholder shows.
  EXPECT_EQ(l10n::text::format(catalog, "connect.failure", {{"endpoint", ""}}), "Connection failed \u2014 ");
  EXPECT_EQ(l10n::text::format(catalog, "settings.footer.stats", {{"tracks", "3"}, {"up", "1"}, {"down", "2"}}),
            "3 tracks \u00b7 1 up \u00b7 2 down");
  // An unknown key comes back as itself rather than as an empty text or an error.
  EXPECT_EQ(catalog.lookup("no.such.key"), "no.such.key");
}

TEST(CallMessages, CallUiAddedFirstKeepsOneCatalogue) {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  // Here the call UI's plugin is already present when MessagesPlugin arrives, and the single
  // source shows that the catalogue is not registered a second time.
  app.add_plugins(quon_call_ui::messages::MessagesPlugin{});
  app.add_plugins(MessagesPlugin{});
  const l10n::Catalog catalog = started(app);
  EXPECT_EQ(app.world().resource<l10n::LocalizationsConfig>().sources.size(), 1u);
  EXPECT_EQ(catalog.lookup("precall.join_tab"), "Join");
}

TEST(CallMessages, FinishWithoutLocalisationStops) {
  ecs::App app;
  // Adding the plugin without localisation is accepted; the requirement is enforced only in
  // finish.
  app.add_plugins(MessagesPlugin{});
  try {
    app.finish();
    // Without this line a finish that throws nothing would let the test pass.
    ADD_FAILURE() << "finish went through";
  } catch (const base::Panic& stop) {
    EXPECT_STREQ(stop.what(), "MessagesPlugin requires L10nPlugin");
  }
}

// Every string literal in the sources that reads as a key of one of the
// catalogue's families ("connect.", "incall.", ...) names a key the
// catalogue has: a misspelt or missing key would show as the key itself.
TEST(CallMessages, EveryKeyTheScreensNameIsInTheCatalogue) {
  std::set<std::string> keys;
  std::set<std::string> families;
  for (const auto& [key, text] : quon_call_ui::messages::english_messages()) {
    // The insertion reports false when the key is already in the set, which exposes a key listed
    // twice in the table.
    EXPECT_TRUE(keys.emplace(key).second) << "twice: " << key;
    // The family is the part before the first dot: "settings.footer.stats" gives "settings".
    families.emplace(key.substr(0, key.find('.')));
  }
  std::string alternatives;
  for (const std::string& f : families) alternatives += (alternatives.empty() ? "" : "|") + f;
  // The families become alternatives, as in connect|incall, and the quotes are part of the
  // pattern. So "connect.failure" matches as a whole literal, while a longer sentence that merely
  // contains it does not.
  const std::regex literal("\"((?:" + alternatives + ")\\.[a-z0-9_.]+)\"");

  const fs::path root(QUON_SOURCE_DIR);
  std::set<std::string> named;
  for (const char* part : {"apps/call/src", "apps/call/include", "apps/call-ui/src", "apps/call-ui/include",
                           "apps/call-ui/screens"}) {
    // The iterator throws when a folder does not exist, so a renamed source folder fails the test
    // instead of being passed over.
    for (const auto& entry : fs::recursive_directory_iterator(root / part)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      // Keys written in this file do not count as named by a screen.
      if (entry.path().filename() == "messages_table.cpp") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
        // Group 1 is the key without its surrounding quotes.
        const std::string key = (*it)[1].str();
        named.insert(key);
        EXPECT_TRUE(keys.count(key) == 1) << key << " in " << fs::relative(entry.path(), root).string();
      }
    }
  }
  // Guards the scan itself: if the pattern or the folders stopped matching, the loop above would
  // check nothing and still pass. Each of these families must have been seen at least once.
  for (const std::string family : {"connect", "precall", "incall", "settings"}) {
    const std::string prefix = family + ".";
    // True only for a match at position 0; the dot in the prefix keeps a longer family name from
    // counting.
    const auto of_family = [&](const std::string& key) { return key.rfind(prefix, 0) == 0; };
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), of_family)) << "no " << family << " key read by a screen";
  }
}

}  // namespace
}  // namespace call::messages
