// The application's catalogue: its table, what the plugin registers, how
// its texts format, and the key set it shares with the call UI.

#include "call/messages.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/l10n/text.hpp"

namespace call::messages {
namespace {

namespace l10n = vorla_framework::l10n;

TEST(CallMessages, TableAndItsOnlyKeys) {
  const auto table = english_messages();
  ASSERT_EQ(table.size(), 110u);
  EXPECT_EQ(table.front().first, "picker.screens");
  EXPECT_EQ(table.back().first, "incall.device.camera");
  std::set<std::string_view> keys;
  for (const auto& [key, text] : table) EXPECT_TRUE(keys.insert(key).second) << key;

  // Every key but eight is the call UI's too, with the same text.
  std::set<std::string_view> only_here;
  std::size_t shared = 0;
  for (const auto& [key, text] : table) {
    bool found = false;
    for (const auto& [ui_key, ui_text] : quon_call_ui::messages::english_messages()) {
      if (ui_key != key) continue;
      found = true;
      EXPECT_EQ(ui_text, text) << key;
    }
    if (found) ++shared;
    else only_here.insert(key);
  }
  EXPECT_EQ(shared, 102u);
  EXPECT_EQ(only_here, (std::set<std::string_view>{"connect.action", "connect.connecting", "connect.connected",
                                                  "picker.cancel", "picker.unavailable", "precall.call_not_found",
                                                  "precall.create_tab", "precall.join_tab"}));
}

TEST(CallMessages, PluginReplacesTheConfigurationAndTextsFormat) {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  app.world().resource<l10n::LocalizationsConfig>().locales.push_back(l10n::Locale::language_only("fr"));
  app.add_plugins(MessagesPlugin{});
  const auto& config = app.world().resource<l10n::LocalizationsConfig>();
  ASSERT_EQ(config.locales.size(), 1u) << "replaced whole";
  EXPECT_EQ(config.locales[0].to_text(), "en");
  const l10n::Catalog catalog = config.catalog(l10n::Locale::create("en", "US"));
  EXPECT_EQ(catalog.lookup("connect.connecting"), "CONNECTING\u2026");
  EXPECT_EQ(l10n::text::format(catalog, "connect.failure", {{"endpoint", "h:1"}}), "Connection failed \u2014 h:1");
  EXPECT_EQ(l10n::text::format(catalog, "connect.failure", {{"endpoint", ""}}), "Connection failed \u2014 ");
  EXPECT_EQ(l10n::text::format(catalog, "settings.footer.stats", {{"tracks", "3"}, {"up", "1"}, {"down", "2"}}),
            "3 tracks \u00b7 1 up \u00b7 2 down");
  EXPECT_EQ(catalog.lookup("no.such.key"), "no.such.key");
}

TEST(CallMessages, FinishWithoutLocalisationStops) {
  ecs::App app;
  app.add_plugins(MessagesPlugin{});
  try {
    app.finish();
    ADD_FAILURE() << "finish went through";
  } catch (const base::Panic& stop) {
    EXPECT_STREQ(stop.what(), "MessagesPlugin requires L10nPlugin");
  }
}

}  // namespace
}  // namespace call::messages
