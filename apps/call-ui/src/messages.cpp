/*
 * Feeds the built-in English texts to the localisation framework. The raw table is turned once
 * into key and text views, which `english_messages` exposes and `configure_catalog` registers as a
 * source during `PreStartup`. The application has to add `L10nPlugin` itself, or `finish` ends the
 * program.
 */
#include "quon_call_ui/messages.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "messages_table.hpp"

namespace quon_call_ui::messages {

namespace {

// The rows as views, built once on first use.
const std::array<Entry, detail::ENGLISH_MESSAGE_COUNT>& english_table() {
  static const std::array<Entry, detail::ENGLISH_MESSAGE_COUNT> table = [] {
    std::array<Entry, detail::ENGLISH_MESSAGE_COUNT> rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i] = Entry{detail::ENGLISH_MESSAGES_TABLE[i].key, detail::ENGLISH_MESSAGES_TABLE[i].text};
    }
    return rows;
  }();
  return table;
}

}  // namespace

// The span refers to a function-local static, so it stays valid after the call.
std::span<const Entry> english_messages() { return english_table(); }

void configure_catalog(ecs::ResMut<vorla_framework::l10n::LocalizationsConfig> config) {
  namespace l10n = vorla_framework::l10n;
  const l10n::Locale en = l10n::Locale::language_only("en");
  // English becomes the sole locale only if none was configured. The assignment replaces the whole
  // config, so it must come before the source is appended, or that source would be lost.
  if (config->locales.empty()) *config = l10n::LocalizationsConfig({en}, {});
  config->sources.push_back(std::make_unique<l10n::StaticCatalog>(
      std::vector<l10n::Locale>{en}, std::vector<l10n::StaticCatalog::Entry>(english_table().begin(),
                                                                             english_table().end())));
}

void MessagesPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PreStartup, ecs::system<&configure_catalog>());
}

void MessagesPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<vorla_framework::l10n::L10nPlugin>()) base::fatal("MessagesPlugin requires L10nPlugin");
}

}  // namespace quon_call_ui::messages
