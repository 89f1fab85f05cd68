/*
 * Keeps the layout direction in step with the active locale: the plugin registers a system in
 * Update that rewrites Directionality when the locale differs from the last one it handled.
 */
#include "vorla_framework/l10n/plugin.hpp"

#include "ecs/app/app.hpp"

namespace vorla_framework::l10n {

void sync_locale_to_direction(ecs::Option<ecs::Res<Localizations>> localizations,
                              ecs::Option<ecs::ResMut<direction::Directionality>> directionality,
                              ecs::Local<std::optional<Locale>> last) {
  // last stays untouched here, so the locale is still applied once both resources exist.
  if (!localizations || !directionality) return;
  const Locale& active = (*localizations)->locale;
  if (*last && **last == active) return;
  // Written even when the value stays: a new locale is news for the readers.
  (*directionality)->value = direction::direction_for_locale(active.to_text());
  *last = active;
}

void L10nPlugin::build(ecs::App& app) {
  ecs::World& w = app.world();
  // Resources the app inserted earlier are kept.
  if (!w.contains_resource<Localizations>()) app.insert_resource(Localizations{});
  if (!w.contains_resource<LocalizationsConfig>()) app.insert_resource(LocalizationsConfig{});
  app.add_systems(ecs::Update, ecs::system<&sync_locale_to_direction>());
}

}  // namespace vorla_framework::l10n
