#pragma once
// The localisation plugin: the active locale, the registered catalogue
// sources, and the layout direction kept in step with the locale.
//
// `L10nPlugin` inserts `Localizations` (en-US) and `LocalizationsConfig`
// (empty) when the world has none and adds `sync_locale_to_direction` to
// Update. Views resolve a `Catalog` with `LocalizationsConfig::catalog` from
// a copy of the active locale and keep it for their lookups; a catalogue is a
// snapshot and does not follow later registrations.

#include <memory>
#include <optional>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/catalog.hpp"

namespace vorla_framework::l10n {

// Resource: the active locale.
struct Localizations {
  Locale locale = Locale::create("en", "US");
};

// Resource: the applications' locales and their ordered sources (the last
// one wins).
struct LocalizationsConfig {
  LocalizationsConfig() = default;
  LocalizationsConfig(std::vector<Locale> l, std::vector<std::unique_ptr<CatalogSource>> s)
      : locales(std::move(l)), sources(std::move(s)) {}
  // Sources are owned: the configuration moves, never copies.
  LocalizationsConfig(LocalizationsConfig&&) = default;
  LocalizationsConfig& operator=(LocalizationsConfig&&) = default;
  LocalizationsConfig(const LocalizationsConfig&) = delete;
  LocalizationsConfig& operator=(const LocalizationsConfig&) = delete;

  std::vector<Locale> locales;
  std::vector<std::unique_ptr<CatalogSource>> sources;

  Catalog catalog(const Locale& locale) const { return assemble_catalogue(sources, locale); }
};

// Sets `Directionality` from the active locale when the locale differs from
// the one it last acted on (the first run always writes).
void sync_locale_to_direction(ecs::Option<ecs::Res<Localizations>> localizations,
                              ecs::Option<ecs::ResMut<direction::Directionality>> directionality,
                              ecs::Local<std::optional<Locale>> last);

class L10nPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::l10n
