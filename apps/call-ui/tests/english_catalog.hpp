#pragma once
// The application's English catalogue as one catalogue of locale en-US, for
// the tests of texts the screens read from it.

#include <string>

#include "quon_call_ui/messages.hpp"
#include "vorla_framework/l10n/catalog.hpp"

namespace quon_call_ui::testing {

inline vorla_framework::l10n::Catalog english_catalog() {
  vorla_framework::l10n::Catalog catalog(vorla_framework::l10n::Locale::create("en", "US"));
  for (const auto& [key, text] : messages::english_messages()) catalog.set(std::string(key), std::string(text));
  return catalog;
}

}  // namespace quon_call_ui::testing
