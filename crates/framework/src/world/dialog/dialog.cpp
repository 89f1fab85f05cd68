/*
 * Builds modal dialogs as a root overlay with a scrim and a centred card, and drives them by
 * events sent to the root. Opening puts the dialog on the ModalStack, derives its depth from its
 * place there and shows it at once if it is prepared; otherwise it stays hidden until
 * reveal_prepared_dialogs has found a usable card layout on two passes. Closing takes it off the
 * stack, hides it and asks for focus to be restored. Scrim clicks and DismissModal requests go
 * through the same SetDialogPanelOpen event, so stack, visibility and focus are handled in one
 * observer.
 */
#include "vorla_framework/world/dialog/dialog.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "ecs/observer.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/config.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::dialog {

namespace sp = ecs::std_plugins;
using C = node::SceneComponents;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
using plugin::modal::ModalStack;
using reactive_render::surface::ReactiveSurface;
using ui_layout::Dimension;
using ui_layout::UiDepth;
using ui_layout::UiPlainLayout;
using ui_layout::flow::FlowAlign;
using ui_layout::flow::FlowJustify;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

namespace {

constexpr uint64_t REVEAL_WAKE_NS = 1;
constexpr float PANE_PADDING = 24.0F;
constexpr float CARD_DEPTH = 0.001F;

void require_card_size(float w, float h) { require_dialog_card_size(w, h); }

// Compares through the read access first, since get_mut would mark the component as changed even
// if the value stayed the same. An entity without Visibility is left alone.
void set_visibility(ecs::Query<ecs::Mut<sp::Visibility>>& q, ecs::Entity e, sp::VisibilityKind kind) {
  auto v = q.get(e);
  if (v && (*v).get().kind != kind) (*v).get_mut().kind = kind;
}

// The wake is filed under the PendingDialogReveal type, which is the key reveal_prepared_dialogs
// uses to withdraw it. Without a pacer this does nothing.
void request_wake(ecs::Option<ecs::ResMut<Pacer>>& pacer) {
  if (pacer) (*pacer)->set<PendingDialogReveal>(event_loop_bridge::config::WaitDuration::from_nanos(REVEAL_WAKE_NS));
}

// The request needs the whole world, which observers and systems here don't hold, so it travels as
// a queued command and takes effect when the commands are applied.
void queue_focus(ecs::Commands& commands, ecs::Entity target) {
  commands.queue([cmd = focus::RequestProgrammaticFocus{target}](ecs::World& w) { cmd.apply(w); },
                 "RequestProgrammaticFocus");
}
void queue_restore(ecs::Commands& commands, ecs::Entity scope) {
  commands.queue([cmd = focus::RestoreCommandFocus{scope}](ecs::World& w) { cmd.apply(w); }, "RestoreCommandFocus");
}

using CardFlows = ecs::Query<ecs::Mut<UiFlow>>;
using CardPlains = ecs::Query<ecs::Mut<UiPlainLayout>>;

// A flow card keeps its other flow settings and gets a new width and height, while a plain card
// has its whole layout replaced by a centred one. A card with neither component is left as it is.
void apply_dialog_card_size(ecs::Entity card, float w, float h, CardFlows& flows, CardPlains& plains) {
  require_card_size(w, h);
  if (auto f = flows.get(card)) {
    UiFlow& flow = (*f).get_mut();
    flow.width = FlowLength::px(w);
    flow.height = FlowLength::px(h);
  } else if (auto p = plains.get(card)) {
    (*p).get_mut() = UiPlainLayout::centred(w, h);
  }
}

// The card's themed surface, through the panel builder (which checks the
// theme's values).
ReactiveSurface themed_card(const widgets::theme::Theme& theme, const widgets::theme::ThemeSurfacePattern* pattern) {
  // A theme without an outline still gets a border of the theme's width, but in a fully
  // transparent colour.
  const sp::Color outline = theme.outline ? panel::linear_color(*theme.outline) : sp::Color{0, 0, 0, 0};
  panel::NativePanel p = panel::new_surface_panel(theme, pattern, panel::linear_color(theme.raised_surface))
                             .set_corner_radius(theme.metrics.dialog_radius)
                             .set_border(theme.border_width, outline)
                             .set_corner_smoothing(theme.corner_smoothing);
  p.surface.corner_smoothing = theme.corner_smoothing;
  return p.surface;
}

// --------------------------------------------------------------- observers

void receive_dialog_panel_intent(ecs::On<SetDialogPanelOpen> event, ecs::Query<ecs::Mut<DialogPanel>> panels,
                                 ecs::Query<ecs::Mut<UiDepth>> depths, ecs::Query<ecs::Mut<sp::Visibility>> visibility,
                                 ecs::ResMut<ModalStack> stack, ecs::Option<ecs::ResMut<Pacer>> pacer,
                                 ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto item = panels.get(e);
  if (!item) return;
  ecs::Mut<DialogPanel>& panel = *item;
  // A repeated request ends here, so the dialog isn't pushed twice and focus isn't restored for a
  // dialog that was already closed.
  if (panel.get().open == event->open) return;
  panel.get_mut().open = event->open;
  const DialogPanel p = panel.get();
  if (p.open) {
    stack->push(e);
    const auto& entries = stack.get().entries;
    const size_t i = static_cast<size_t>(std::find(entries.begin(), entries.end(), e) - entries.begin());
    // Each place in the stack adds 4 to the configured depth: a dialog with depth 10 at index 2
    // ends up at 18. The index is looked up after the push, so the dialog finds itself.
    const UiDepth want = UiDepth::absolute(p.depth + 4.0F * static_cast<float>(i));
    if (auto d = depths.get(p.root); d && !((*d).get() == want)) (*d).get_mut() = want;
    // An unprepared dialog stays hidden although it is already open and on the stack, so that it
    // isn't seen before its card has a size.
    set_visibility(visibility, p.root, p.prepared ? sp::VisibilityKind::Inherited : sp::VisibilityKind::Hidden);
    if (!p.prepared) {
      // Starts the two-pass reveal, with no layout seen so far. Focus isn't requested on this
      // branch, because the reveal does that once the dialog is visible.
      commands.entity(e).insert(PendingDialogPreparation{false});
      request_wake(pacer);
    } else if (p.focus) {
      queue_focus(commands, *p.focus);
    }
  } else {
    stack->remove(e);
    // Cancels a reveal that is still waiting. The entity is checked again inside the command,
    // since it may have been despawned before the command runs.
    commands.entity(e).queue([](ecs::World& w, ecs::Entity d) {
      if (w.contains(d)) w.remove<PendingDialogPreparation>(d);
    });
    set_visibility(visibility, p.root, sp::VisibilityKind::Hidden);
    queue_restore(commands, p.root);
  }
}

// Changes the flag and nothing else: an open dialog stays open, and the dismissal observers read
// the new value at the next attempt.
void receive_dialog_panel_dismissible(ecs::On<SetDialogPanelDismissible> event,
                                      ecs::Query<ecs::Mut<DialogPanel>> panels) {
  if (auto p = panels.get(event.entity())) (*p).get_mut().dismissible = event->dismissible;
}

void receive_dialog_panel_size(ecs::On<SetDialogPanelSize> event,
                               ecs::Query<const DialogPanelParts&, ecs::Mut<DialogNavigator>> dialogs, CardFlows flows,
                               CardPlains plains) {
  // Checked before the lookup, so a bad size fails even if the event's target is not a dialog.
  require_card_size(event->width, event->height);
  auto item = dialogs.get(event.entity());
  if (!item) return;
  auto& [parts, nav] = *item;
  // The navigator remembers the last size applied, so asking for the same size again doesn't touch
  // the card's layout.
  if (nav.get().width == event->width && nav.get().height == event->height) return;
  apply_dialog_card_size(parts.card, event->width, event->height, flows, plains);
  nav.get_mut().width = event->width;
  nav.get_mut().height = event->height;
}

// Swaps the content of the dialog and resizes the card if the new pane wants another size. The
// dialog owns its pane: the one being replaced is despawned, so callers must not keep it for a
// later visit.
void receive_dialog_navigation(ecs::On<NavigateDialogPanel> event,
                               ecs::Query<const DialogPanelParts&, ecs::Mut<DialogNavigator>> dialogs, CardFlows flows,
                               CardPlains plains, ecs::Commands commands) {
  require_card_size(event->width, event->height);
  auto item = dialogs.get(event.entity());
  if (!item) return;
  auto& [parts, nav] = *item;
  const ecs::Entity pane = event->pane;
  // The new pane takes its place under the host before the old one is despawned below.
  commands.entity(parts.pane_host).replace_children(std::span<const ecs::Entity>(&pane, 1));
  const std::optional<ecs::Entity> previous = nav.get().pane;
  nav.get_mut().pane = pane;
  // Navigating to the pane already shown must not destroy it; in that case just the size can
  // change.
  if (previous && *previous != pane) commands.entity(*previous).despawn();
  if (!(nav.get().width == event->width && nav.get().height == event->height)) {
    apply_dialog_card_size(parts.card, event->width, event->height, flows, plains);
    nav.get_mut().width = event->width;
    nav.get_mut().height = event->height;
  }
}

void dismiss_from_scrim(ecs::On<sp::Click> event, ecs::Query<const DialogScrim&> scrims,
                        ecs::Query<const DialogPanel&> panels, ecs::Commands commands) {
  // A click that bubbled up from a descendant has a different original entity and doesn't count as
  // a click on the scrim.
  if (event.entity() != event.original_entity()) return;
  const auto scrim = scrims.get(event.entity());
  if (!scrim) return;
  const auto p = panels.get(scrim->dialog);
  if (!p || !p->dismissible) return;
  // The close is queued ahead of the notice, so it is handled first. DialogPanelDismissed is sent
  // from the two dismissal observers and not for a plain close request, which lets listeners tell
  // the two apart.
  commands.trigger(SetDialogPanelOpen{{scrim->dialog}, false});
  commands.trigger(DialogPanelDismissed{{scrim->dialog}});
}

// Unlike the scrim observer, this one also checks that the dialog is open, so a request for a
// closed dialog sends neither event.
void dismiss_modal(ecs::On<plugin::modal::DismissModal> event, ecs::Query<const DialogPanel&> panels,
                   ecs::Commands commands) {
  const auto p = panels.get(event.entity());
  if (!p || !p->open || !p->dismissible) return;
  commands.trigger(SetDialogPanelOpen{{event.entity()}, false});
  commands.trigger(DialogPanelDismissed{{event.entity()}});
}

// ----------------------------------------------------------------- systems

void synchronize_live_dialog_theme(
    ecs::Option<ecs::Res<widgets::theme::Theme>> theme,
    ecs::Option<ecs::Res<widgets::theme::ThemeSurfacePattern>> pattern,
    ecs::Query<const DialogPanelParts&, ecs::Ref<LiveDialogTheme>> dialogs, ecs::Query<ecs::Mut<ReactiveSurface>> surfaces) {
  if (!theme) return;
  // A changed theme or pattern refreshes each live dialog. Otherwise a dialog is refreshed when
  // its LiveDialogTheme was just added or changed, which is how a new dialog gets its first theme.
  const bool all = (*theme).is_changed() || (pattern && (*pattern).is_changed());
  // Built for the first dialog that needs it and shared by the rest of the pass, so a pass with
  // nothing to refresh builds no surface.
  std::optional<ReactiveSurface> card;
  std::vector<reactive_render::surface::ReactivePaint> scrim_fills;
  dialogs.for_each([&](const DialogPanelParts& parts, ecs::Ref<LiveDialogTheme> live) {
    if (!all && !live.is_added() && !live.is_changed()) return;
    if (!card) {
      card = themed_card(**theme, pattern ? &**pattern : nullptr);
      // No pattern is passed here, so the scrim stays plain even when the card has one.
      scrim_fills = panel::surface_paint(**theme, nullptr, panel::linear_color((*theme)->colors.dialog_scrim));
    }
    if (auto s = surfaces.get(parts.card)) {
      ReactiveSurface& out = (*s).get_mut();
      // Copies just the themed fields, so whatever else the surface holds is kept.
      out.fills = card->fills;
      out.corners = card->corners;
      out.corner_smoothing = card->corner_smoothing;
      out.border = card->border;
    }
    if (auto s = surfaces.get(parts.scrim)) (*s).get_mut().fills = scrim_fills;
  });
}

// Needs two passes per dialog. The first that finds a laid-out card sets `laid_out` and asks for a
// wake; the next shows the root, gives focus and drops the pending marker.
void reveal_prepared_dialogs(
    ecs::Query<ecs::Entity, ecs::Mut<DialogPanel>, const DialogPanelParts&, ecs::Mut<PendingDialogPreparation>> pending,
    ecs::Query<ecs::Entity, ecs::With<overlay::SurfaceOverlay>> attached, ecs::Query<const Dimension&> sizes,
    ecs::Query<ecs::Mut<sp::Visibility>> visibility, ecs::Res<ModalStack> stack, ecs::Option<ecs::ResMut<Pacer>> pacer,
    ecs::Commands commands) {
  bool again = false;
  pending.for_each([&](ecs::Entity e, ecs::Mut<DialogPanel> panel, const DialogPanelParts& parts,
                       ecs::Mut<PendingDialogPreparation> prep) {
    const auto done = [&] {
      commands.entity(e).queue([](ecs::World& w, ecs::Entity d) {
        if (w.contains(d)) w.remove<PendingDialogPreparation>(d);
      });
    };
    // Closed while waiting: drop the marker and leave `prepared` unset, so the next opening starts
    // the reveal over.
    if (!panel.get().open) {
      done();
      return;
    }
    const auto card = sizes.get(parts.card);
    // Counts as laid out once the root is attached as an overlay and the card has a finite size
    // above zero both ways. A size of 0 or NaN means not yet.
    const bool laid_out = attached.contains(panel.get().root) && card && std::isfinite(card->width) &&
                          card->width > 0.0F && std::isfinite(card->height) && card->height > 0.0F;
    if (!laid_out) {
      // A layout that is lost again resets the progress, so the two passes have to follow each
      // other.
      if (prep.get().laid_out) prep.get_mut().laid_out = false;
      return;
    }
    if (!prep.get().laid_out) {
      // Shown on the next pass, so that this layout is presented first.
      prep.get_mut().laid_out = true;
      again = true;
      return;
    }
    panel.get_mut().prepared = true;
    set_visibility(visibility, panel.get().root, sp::VisibilityKind::Inherited);
    // If another dialog went on top while this one was waiting, it keeps the focus.
    const ecs::Entity* top = stack->top();
    if (top && *top == e && panel.get().focus) queue_focus(commands, *panel.get().focus);
    done();
  });
  if (!pacer) return;
  // One dialog that needs another pass is enough to ask for the wake. If none does, the wake is
  // withdrawn, after a read-only look so that the pacer isn't marked as changed for nothing.
  if (again) {
    request_wake(pacer);
  } else if ((*pacer).get().contains<PendingDialogReveal>()) {
    (*pacer)->remove<PendingDialogReveal>();
  }
}

// Tab and Shift+Tab stay inside the topmost open dialog: the controls
// behind its scrim take no focus while it is up.
void scope_tab_to_top_dialog(ecs::Res<ModalStack> stack, ecs::Query<const DialogPanel&> panels,
                             ecs::ResMut<sp::TabScope> scope) {
  std::optional<ecs::Entity> root;
  const std::vector<ecs::Entity>& entries = stack->entries;
  // Walks down from the top and skips stack entries that have no DialogPanel or are not open. If
  // none qualifies, `root` stays empty and the tab scope is lifted.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (const auto p = panels.get(*it); p && p->open) {
      root = p->root;
      break;
    }
  }
  if (scope.get().root != root) scope->root = root;
}

}  // namespace

void require_dialog_card_size(float w, float h) {
  QUON_CHECK(std::isfinite(w) && w > 0.0F && std::isfinite(h) && h > 0.0F,
             "a dialog panel requires a finite positive card size");
}

// Clean-up for a DialogPanel that is being removed or overwritten. The stack entry goes first,
// whichever kind of panel it is, so the stack doesn't keep an entity that is no longer a dialog.
void DialogPanel::on_replace(ecs::DeferredWorld w, ecs::HookContext ctx) {
  const DialogPanel* p = w.get<DialogPanel>(ctx.entity);
  if (!p) return;
  const ecs::Entity root = p->root;
  if (w.get_resource<ModalStack>()) w.resource_mut<ModalStack>()->remove(ctx.entity);
  // A panel made by spawn_dialog_panel is its own root and is done here. With a separate root, the
  // root would outlive the panel, so it is hidden at once and despawned when the commands run.
  if (root == ctx.entity) return;
  ecs::Commands commands = w.commands();
  queue_restore(commands, root);
  if (ecs::Mut<sp::Visibility> v = w.get_mut<sp::Visibility>(root)) v->kind = sp::VisibilityKind::Hidden;
  commands.queue([root](ecs::World& world) {
    if (world.contains(root)) world.despawn(root);
  });
}

// Builds from the inside out, because each parent needs the entity of its child: content, pane
// host, card, card host, then the root with the scrim beside the card host. The returned root
// carries the DialogPanel and is the entity to send dialog events to.
ecs::Entity spawn_dialog_panel(ecs::Commands& commands, const widgets::theme::Theme& theme,
                               direction::LayoutDirection direction, const DialogPanelConfig& config,
                               ecs::Entity content) {
  QUON_CHECK(std::isfinite(config.depth) && config.depth > 0.0F, "a dialog panel must sit at a finite positive depth");
  require_card_size(config.card_size.width, config.card_size.height);

  flow::FlowBuilder host = flow::new_column().push_child(content);
  host.flow.width = FlowLength::percent(1.0F);
  host.flow.height = FlowLength::percent(1.0F);
  // Above the card's own fill: content at the card's depth (a divider or
  // rule drawn straight on the card) would otherwise tie with the fill and
  // may be drawn under it.
  host.depth = CARD_DEPTH;
  const ecs::Entity pane_host = flow::spawn_flow_node<C>(std::move(host), commands);

  const sp::Color outline = theme.outline ? panel::linear_color(*theme.outline) : sp::Color{0, 0, 0, 0};
  const ecs::Entity card = panel::set_fill_color(panel::new_panel()
                                                     .set_width(config.card_size.width)
                                                     .set_height(config.card_size.height)
                                                     .set_corner_radius(theme.metrics.dialog_radius)
                                                     .set_border(theme.border_width, outline)
                                                     .set_corner_smoothing(theme.corner_smoothing),
                                                 config.card_color)
                               .set_depth(CARD_DEPTH)
                               .set_pickable(true)
                               .set_clip(true)
                               .set_child(pane_host)
                               .spawn(commands);

  // Spans the whole overlay so that the card is centred within all of it.
  panel::NativePanel host_panel = panel::new_panel().set_child(card);
  host_panel.flow.width = FlowLength::percent(1.0F);
  host_panel.flow.height = FlowLength::percent(1.0F);
  host_panel.flow.align_items = FlowAlign::Center;
  host_panel.flow.justify_content = FlowJustify::Center;
  const ecs::Entity card_host = std::move(host_panel).spawn(commands);

  panel::NativePanel scrim_panel = panel::set_fill_color(panel::new_panel(), config.scrim_color).set_pickable(true);
  scrim_panel.flow.width = FlowLength::percent(1.0F);
  scrim_panel.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity scrim = std::move(scrim_panel).spawn(commands);

  // Zero insets on the four sides stretch both layers over the root.
  overlay::OverlayLayer(scrim).left(0).right(0).top(0).bottom(0).spawn(commands, direction);
  overlay::OverlayLayer(card_host).left(0).right(0).top(0).bottom(0).spawn(commands, direction);
  overlay::OverlayNode node;
  node.flow.width = FlowLength::percent(1.0F);
  node.flow.height = FlowLength::percent(1.0F);
  node.depth = config.depth;
  const ecs::Entity root = overlay::spawn_overlay_node(std::move(node), commands);
  // The scrim and the card host are siblings, so a click inside the card doesn't bubble through
  // the scrim and dismiss the dialog.
  commands.entity(root).add_child(scrim).add_child(card_host);

  // The root starts hidden even if the config asks for an open dialog. The content is recorded as
  // the current pane, so the first navigation to another pane despawns it.
  commands.entity(root).insert(C::name("vorla_world_dialog"), UiDepth::absolute(config.depth),
                               DialogPanel{std::nullopt, root, config.depth, false, config.dismissible, true},
                               DialogNavigator{content, config.card_size.width, config.card_size.height},
                               DialogPanelParts{root, scrim, card, pane_host}, sp::Visibility::hidden());
  // With this marker, the first theme pass replaces the configured card and scrim colours by those
  // of the theme. Without it they stay as configured.
  if (config.live_theme) commands.entity(root).insert(LiveDialogTheme{});
  commands.entity(scrim).insert(C::name("vorla_world_dialog_scrim"), DialogScrim{root});
  commands.entity(card).insert(C::name("vorla_world_dialog_card"));
  // Opened by event rather than by setting the flag here, so that the stack, depth and focus steps
  // run as for a later opening.
  if (config.open) commands.trigger(SetDialogPanelOpen{{root}, true});
  return root;
}

// For callers who want space around their content, since spawn_dialog_panel adds none itself.
ecs::Entity spawn_padded_pane(ecs::Commands& commands, ecs::Entity content) {
  flow::FlowBuilder b = flow::new_column().push_child(content);
  b.flow.width = FlowLength::percent(1.0F);
  b.flow.height = FlowLength::percent(1.0F);
  b.flow.padding_left = b.flow.padding_right = b.flow.padding_top = b.flow.padding_bottom = FlowLength::px(PANE_PADDING);
  return flow::spawn_flow_node<C>(std::move(b), commands);
}

void DialogPanelPlugin::build(ecs::App& app) {
  app.init_resource<Pacer>();
  app.add_observer<&receive_dialog_panel_intent>();
  app.add_observer<&receive_dialog_panel_dismissible>();
  app.add_observer<&receive_dialog_panel_size>();
  app.add_observer<&receive_dialog_navigation>();
  app.add_observer<&dismiss_from_scrim>();
  app.add_observer<&dismiss_modal>();
  app.add_systems(ecs::PostUpdate, ecs::system<&synchronize_live_dialog_theme>()
                                       .after(plugin::core::VorlaUiProjection::Systems)
                                       .before(plugin::core::VorlaUiStructure::Systems));
  app.init_resource<sp::TabScope>();
  app.add_systems(ecs::PostUpdate, ecs::system<&scope_tab_to_top_dialog>());
  // Runs after layout has been computed, so the card sizes it reads belong to this pass, and is
  // skipped while no dialog is waiting.
  app.add_systems(ecs::PostUpdate, ecs::system<&reveal_prepared_dialogs>()
                                       .after(ui_layout::UiLayoutSystems::PostCompute)
                                       .run_if<&ecs::any_with_component<PendingDialogPreparation>>());
}

void DialogPanelPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("DialogPanelPlugin requires CorePlugin");
  // The dialog code takes ModalStack as a required resource, whereas the pacer and the theme are
  // optional.
  if (!app.is_plugin_added<plugin::modal::ModalPlugin>()) {
    base::fatal("DialogPanelPlugin requires vorla_framework::plugin::ModalPlugin");
  }
  if (!app.is_plugin_added<paint::PaintPlugin>()) base::fatal("DialogPanelPlugin requires PaintPlugin");
  if (!app.is_plugin_added<overlay::OverlayLayoutPlugin>()) base::fatal("DialogPanelPlugin requires OverlayLayoutPlugin");
}

}  // namespace vorla_framework::world::dialog
