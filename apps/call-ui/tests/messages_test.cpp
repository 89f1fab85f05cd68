// The application's English catalogue: each key once, appended for "en" at
// start-up.

#include "quon_call_ui/messages.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "ecs/app/app.hpp"
#include "vorla_framework/l10n/text.hpp"

namespace quon_call_ui::messages {
namespace {

namespace l10n = vorla_framework::l10n;

// Starts an app on the sources in `before` and returns the "en" catalogue it ends with. The config
// goes in ahead of MessagesPlugin so that the messages join the caller's sources, and one update
// runs before the catalogue is read.
l10n::Catalog started(l10n::LocalizationsConfig before) {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  app.insert_resource(std::move(before));
  app.add_plugins(MessagesPlugin{});
  app.finish();
  app.update();
  return app.world().resource<l10n::LocalizationsConfig>().catalog(l10n::Locale::language_only("en"));
}

TEST(CallUiMessages, UniqueKeysAndTheirTexts) {
  std::set<std::string_view> keys;
  // insert() gives false in `second` for a key already in the set, so a repeated key fails here
  // and is named.
  for (const auto& [key, text] : english_messages()) EXPECT_TRUE(keys.insert(key).second) << key;
  // The exact count: whoever adds or removes a message changes this number too.
  EXPECT_EQ(keys.size(), 274u);
  const l10n::Catalog catalog = started({});
  EXPECT_EQ(catalog.lookup("incall.layout.focus"), "Focus");
  EXPECT_EQ(catalog.lookup("devices.none"), "No devices found");
  EXPECT_EQ(catalog.lookup("precall.call_not_found"), "Call not found");
  EXPECT_EQ(l10n::text::format(catalog, "settings.rate.caption", {{"description", "Standard"}, {"bitrate", "2 Mbps"}}),
            "Standard \u00b7 2 Mbps");
}

TEST(CallUiMessages, AppendsBesideEarlierSources) {
  // Filled by push_back because a braced list would copy its elements, and a unique_ptr can't be
  // copied.
  std::vector<std::unique_ptr<l10n::CatalogSource>> sources;
  sources.push_back(std::make_unique<l10n::StaticCatalog>(std::vector<l10n::Locale>{l10n::Locale::language_only("en")},
                                                          std::vector<l10n::StaticCatalog::Entry>{{"own.key", "kept"}}));
  const l10n::Catalog catalog =
      started(l10n::LocalizationsConfig({l10n::Locale::language_only("en")}, std::move(sources)));
  EXPECT_EQ(catalog.lookup("own.key"), "kept");
  EXPECT_EQ(catalog.lookup("picker.title"), "Share your screen");
}

}  // namespace
}  // namespace quon_call_ui::messages
