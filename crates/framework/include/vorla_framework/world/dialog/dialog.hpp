#pragma once
// Dialog panels: a modal card over the whole world surface. A full-surface
// scrim lies behind a card of a fixed size centred on the surface; inside
// the card a pane (the caller's entity tree) can be swapped for another
// while the dialog stays open.
//
// An open dialog is on the modal stack; its depth is its base depth plus
// four units per stack position, and Escape reaches it through
// `DismissModal`. A scrim click (one that first hit the scrim) or Escape
// closes a dismissible dialog and then sends `DialogPanelDismissed`; the
// owner closing it sends nothing.
//
// A dialog whose `prepared` flag is false opens hidden and is shown once
// its card has been laid out twice in a row; meanwhile it keeps a 1 ns
// pacer wake keyed by `PendingDialogReveal`, withdrawn when it is shown.
// Bad sizes and depths are programming errors (see each function). Main
// thread only.

#include <optional>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::world::dialog {

struct DialogSize {
  float width = 0.0F;
  float height = 0.0F;
};

struct DialogPanelConfig {
  ecs::std_plugins::Color scrim_color;
  ecs::std_plugins::Color card_color;
  DialogSize card_size;
  float depth = 1.0F;
  bool dismissible = true;
  bool open = false;
  bool live_theme = false;
};

struct DialogPanel {
  std::optional<ecs::Entity> focus;
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  float depth = 1.0F;
  bool open = false;
  bool dismissible = true;
  bool prepared = true;

  // Discard hook (replace, remove, despawn): leaves the modal stack; a
  // separate `root` is hidden, its focus restored and its despawn queued.
  static void on_replace(ecs::DeferredWorld w, ecs::HookContext ctx);
};

struct DialogNavigator {
  std::optional<ecs::Entity> pane;
  float width = 0.0F;
  float height = 0.0F;
};

struct DialogPanelParts {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ecs::Entity scrim = ecs::Entity::PLACEHOLDER;
  ecs::Entity card = ecs::Entity::PLACEHOLDER;
  ecs::Entity pane_host = ecs::Entity::PLACEHOLDER;
};

// The card and the scrim repaint with the theme.
struct LiveDialogTheme {};

struct PendingDialogPreparation {
  bool laid_out = false;
};

struct DialogScrim {
  ecs::Entity dialog = ecs::Entity::PLACEHOLDER;
};

// Only the key of the dialogs' pacer requests.
struct PendingDialogReveal {};

struct SetDialogPanelOpen : ecs::EntityEvent {
  bool open = false;
};
struct SetDialogPanelSize : ecs::EntityEvent {
  float width = 0.0F;
  float height = 0.0F;
};
struct SetDialogPanelDismissible : ecs::EntityEvent {
  bool dismissible = false;
};
struct NavigateDialogPanel : ecs::EntityEvent {
  ecs::Entity pane = ecs::Entity::PLACEHOLDER;
  float width = 0.0F;
  float height = 0.0F;
};
struct DialogPanelDismissed : ecs::EntityEvent {};

// Stops with "a dialog panel must sit at a finite positive depth" or "a
// dialog panel requires a finite positive card size"; the theme's card
// values are checked by the panel builder. Returns the dialog root.
ecs::Entity spawn_dialog_panel(ecs::Commands& commands, const widgets::theme::Theme& theme,
                               direction::LayoutDirection direction, const DialogPanelConfig& config,
                               ecs::Entity content);

// The card size check of spawning, resizing and navigating: stops with "a
// dialog panel requires a finite positive card size".
void require_dialog_card_size(float width, float height);

// A pane that fills its host and holds `content` 24 layout units inside
// each of its edges.
ecs::Entity spawn_padded_pane(ecs::Commands& commands, ecs::Entity content);

class DialogPanelPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::dialog
