#pragma once
// The call application's English texts: one fixed table of 110 (key, text)
// pairs, and the plugin that hands it to the localisation service.
//
// `MessagesPlugin` replaces `LocalizationsConfig` whole with the locale "en"
// and one static catalogue of the table; its finish step stops start-up with
// "MessagesPlugin requires L10nPlugin" when the localisation plugin is
// missing. The in-call UI appends its own catalogue for the same locale
// later; the keys both carry have the same texts.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ecs/plugin.hpp"

namespace call::messages {

using Entry = std::pair<std::string_view, std::string_view>;

// The table in its fixed order.
std::span<const Entry> english_messages();

class MessagesPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "call::messages::MessagesPlugin"; }
};

}  // namespace call::messages
