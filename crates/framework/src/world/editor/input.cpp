/*
 * Builds text editors that sit on a plane in the world and keeps them current in each update.
 * spawn_world_editor turns a builder into an entity; the pointer observers then only queue edits
 * on its text box and change no text themselves. In PostUpdate a fixed chain turns the node's size
 * into layout pixels, runs the queued edits and lays the text out, settles the scroll, and gives
 * the window the place for the input method. The steps share GlyphText (world units per layout
 * pixel) and EditorTextViewport (box size and scroll in those pixels), so the order of the chain
 * matters.
 */
#include "vorla_framework/world/editor/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::editor {

namespace {

bool finite(float v) { return std::isfinite(v); }

// Layout pixels (from the top-left, y down) of a point on the editor's
// plane, given in the node's local space.
sp::Vec2 text_point(sp::Vec3 local, sp::Vec2 half, float s, const EditorTextViewport& view) {
  // Local space has its origin in the middle of the node with y up, so half the size moves the
  // origin to the top-left corner and y is flipped. With half (0.5, 0.25), s 0.01 and no scroll,
  // the local point (-0.3, 0.15) gives pixel (20, 10).
  return {(half.x + local.x) / s + view.scroll_x, (half.y - local.y) / s + view.scroll_y};
}

sp::Vec2 half_size(const ui_layout::presentation::UiVisualSize& size) {
  return {size.width * 0.5F, size.height * 0.5F};
}

// The text point of a world point on the editor's plane, taken to the
// nearest edge of the node's box when it lies outside: a drag past the box
// selects to its edge, and a press forwarded from the field around the
// editor (its padding) places the caret at the nearest place of the text.
sp::Vec2 clamped_text_point(sp::Vec3 world_point, const sp::GlobalTransform& transform,
                            const ui_layout::presentation::UiVisualSize& size, float s,
                            const EditorTextViewport& view) {
  // The node's size must not be negative: std::clamp needs its low bound to be no greater than its
  // high one. The local z is dropped, since the text lies on the plane z = 0.
  const sp::Vec3 local = transform.affine.inverse().transform_point(world_point);
  const sp::Vec2 half = half_size(size);
  const sp::Vec3 clamped{std::clamp(local.x, -half.x, half.x), std::clamp(local.y, -half.y, half.y), 0.0F};
  return text_point(clamped, half, s, view);
}

// The horizontal scroll of a text that does not wrap: the least move from
// `current` that shows the caret (its right edge first, so a pre-edit wider
// than the box shows its end), never before the text's start and never
// further than showing the text's end needs (or the caret's right edge, a
// pixel past the end). Wrapped text fits its box's width and does not
// scroll.
float caret_scroll_x(float current, float box_width, const font::EditLayout& layout, bool wraps) {
  // Written as a negated comparison so that a NaN width also ends here, before it can reach the
  // clamp below.
  if (wraps || !(box_width > 0.0F)) return 0.0F;
  const font::Rect& caret = layout.ime_area;
  float scroll = current;
  // With a box of 100, no scroll yet and a caret from 149 to 150, the scroll becomes 50, which is
  // just enough to bring the caret's right edge into the box.
  if (caret.x1 > scroll + box_width) scroll = caret.x1 - box_width;
  if (caret.x0 < scroll) scroll = caret.x0;
  // The upper bound pulls the scroll back when text is deleted: text and caret that end at 60 in a
  // box of 100 allow no scroll at all, whatever `current` was.
  const float end = std::max(layout.text.width, caret.x1);
  return std::clamp(scroll, 0.0F, std::max(0.0F, end - box_width));
}

}  // namespace

WorldEditorBuilder::WorldEditorBuilder(std::string initial_text) : text(std::move(initial_text)) {
  surface = reactive_render::surface::ReactiveSurface{};
}

// A style brings its own colour, so a colour chosen earlier is written over it again. That way
// set_color wins whichever of the two is called first.
WorldEditorBuilder WorldEditorBuilder::set_style(font::TextStyle s) && {
  style = std::move(s);
  if (color) return std::move(*this).set_color(*color);
  return std::move(*this);
}
// The colour is stored twice: in `style`, which the editor draws with, and in `color`, which lets
// a later set_style put it back.
WorldEditorBuilder WorldEditorBuilder::set_color(Color c) && {
  color = c;
  style.color[0] = c.r;
  style.color[1] = c.g;
  style.color[2] = c.b;
  style.color[3] = c.a;
  return std::move(*this);
}
WorldEditorBuilder WorldEditorBuilder::set_cursor(EditorCursorStyle c) && {
  cursor = c;
  return std::move(*this);
}
WorldEditorBuilder WorldEditorBuilder::set_mode(font::EditMode m) && {
  mode = m;
  return std::move(*this);
}
// Any value is taken here; spawn_world_editor stops on a depth that is not finite.
WorldEditorBuilder WorldEditorBuilder::set_depth(float d) && {
  depth = d;
  return std::move(*this);
}
// Fixes the camera that update_ime_position projects through. Without it, the camera of the last
// press on the editor is used.
WorldEditorBuilder WorldEditorBuilder::set_view(ecs::Entity camera) && {
  view = camera;
  return std::move(*this);
}
WorldEditorBuilder WorldEditorBuilder::set_surface(reactive_render::surface::ReactiveSurface s) && {
  surface = std::move(s);
  return std::move(*this);
}
// Besides allowing newlines, this decides about wrapping: a single-line editor is spawned with no
// wrap, whatever set_wrap was given.
WorldEditorBuilder WorldEditorBuilder::set_multi_line(bool on) && {
  settings.multi_line = on;
  return std::move(*this);
}
// Zero is a valid height. A NaN would pass the sign test, so finiteness is tested separately.
WorldEditorBuilder WorldEditorBuilder::set_height(float h) && {
  if (!finite(h) || h < 0.0F) base::fatal("native editor height must be finite and non-negative");
  settings.height = h;
  return std::move(*this);
}
WorldEditorBuilder WorldEditorBuilder::set_visible_width(float w) && {
  if (!finite(w) || !(w > 0.0F)) base::fatal("native editor visible width must be finite and positive");
  settings.visible_width = w;
  return std::move(*this);
}
// A fraction such as 2.5 is allowed; only zero, negative and non-finite counts stop the program.
WorldEditorBuilder WorldEditorBuilder::set_visible_lines(float lines) && {
  if (!finite(lines) || !(lines > 0.0F)) base::fatal("native editor visible lines must be finite and positive");
  settings.visible_lines = lines;
  return std::move(*this);
}

WorldEditorBuilder WorldEditorBuilder::clear_visible_lines() && {
  settings.visible_lines.reset();
  return std::move(*this);
}
WorldEditorBuilder WorldEditorBuilder::set_max_chars(uint32_t n) && {
  settings.max_chars = n;
  return std::move(*this);
}
WorldEditorBuilder WorldEditorBuilder::set_wrap(font::Wrap w) && {
  wrap = w;
  return std::move(*this);
}

// Prepares the text box, spawns the node, then inserts the editor's own components in a second
// step, because the glyph layers are children and need the node's id first. The entity is made
// through commands, so its components can be queried only once those commands have been applied.
ecs::Entity spawn_world_editor(WorldEditorBuilder builder, ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes,
                               EditorPlacement placement) {
  if (!finite(builder.depth)) base::fatal("native editor depth must be finite");

  text::EditableTextBox box;
  font::EditableText& editor = box.editor;
  editor.set_text(builder.text);
  editor.style = builder.style;
  editor.params.line_height = builder.line_height;
  // A single-line editor does not wrap; caret_scroll_x scrolls it sideways instead.
  editor.params.wrap = builder.settings.multi_line ? builder.wrap : font::Wrap::None;
  editor.mode = builder.mode;
  editor.accepts_newlines = builder.settings.multi_line;
  editor.visible_lines = builder.settings.visible_lines;
  editor.max_chars = builder.settings.max_chars;
  // Only queued here. The move to the text's edge is carried out when a later pass takes the
  // queue, since moving the caret needs a font database.
  editor.push(font::edit::Move{font::edit::Unit::TextEdge, true, false});

  // A height given to the builder is the node's height: without it the
  // node has no content to measure and collapses to no height.
  if (builder.settings.height) {
    // Both placements have a `flow`, so one visitor serves them. This must come before the spawn
    // below, which moves the flow out of the placement.
    std::visit([&](auto& place) { place.flow.height = ui_layout::flow::FlowLength::px(*builder.settings.height); },
               placement);
  }

  // The lambda lets both placements end in one EntityCommands value. They differ only in the
  // parent link, which an item in a flow gets and a standalone editor does not.
  ecs::EntityCommands entity = [&] {
    if (auto* item = std::get_if<EditorFlowItem>(&placement)) {
      return commands.spawn(sp::Name{"vorla_world_editor"}, paint::Rect{}, std::move(builder.surface),
                            ui_layout::UiDepth::relative(builder.depth), std::move(item->flow),
                            ecs::ChildOf(item->parent));
    }
    auto& alone = std::get<EditorStandalone>(placement);
    return commands.spawn(sp::Name{"vorla_world_editor"}, paint::Rect{}, std::move(builder.surface),
                          ui_layout::UiDepth::relative(builder.depth), std::move(alone.flow));
  }();
  const ecs::Entity id = entity.id();
  // The layers are spawned as children of `id`, so the editor must have been spawned by now.
  GlyphLayers layers = new_glyph_layers(commands, meshes, id);
  entity.insert(WorldEditor{}, std::move(layers), std::move(box), EditorLayoutTarget{}, EditorTextViewport{},
                GlyphText{}, EditorDrag{}, builder.cursor, builder.settings, interaction::InteractionState{});
  if (builder.view) entity.insert(WorldEditorView{*builder.view});
  // An inert editor only shows text: it gets no tab stop and no key claim, and it is not pickable,
  // so the pointer does not hit it.
  if (builder.mode == font::EditMode::Inert) {
    entity.insert(sp::Pickable{false, false});
  } else {
    // The arrows move the caret: focus does not leave the editor by them.
    entity.insert(sp::TabIndex{0}, sp::Pickable{true, true},
                  focus::KeyClaim{{sp::KeyCode::ArrowUp, sp::KeyCode::ArrowDown, sp::KeyCode::ArrowLeft,
                                   sp::KeyCode::ArrowRight}});
  }
  return id;
}

// Finds the surface each editor lies on and derives from it the size of a layout pixel in world
// units, then the editor's box in such pixels. The edits pass reads these values to decide whether
// to lay the text out again, so each is written only when it differs.
void sync_editor_targets(ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows, EditorTargets editors,
                         SurfaceAncestors ancestors) {
  float window_scale = 1.0F;
  int primaries = 0;
  windows.for_each([&](const sp::Window& w) {
    ++primaries;
    // The scale is a divisor further down; the epsilon keeps a window that reports zero from
    // causing a division by zero.
    window_scale = std::max(w.scale_factor(), std::numeric_limits<float>::epsilon());
  });
  // With no primary window, or more than one, there is no single scale to follow, so one layout
  // pixel is one logical pixel.
  if (primaries != 1) window_scale = 1.0F;

  editors.for_each([&](ecs::Entity e, const ui_layout::presentation::UiVisualSize& size,
                       ecs::Mut<text::EditableTextBox> box, ecs::Mut<EditorLayoutTarget> target,
                       ecs::Mut<EditorTextViewport> view, ecs::Mut<GlyphText> glyph) {
    const surface::Surface* found = nullptr;
    // A parent chain longer than this is a cycle.
    int hops = 0;
    // The search starts at the editor itself and climbs the parents to the nearest surface, so
    // nested surfaces resolve to the innermost one.
    for (ecs::Entity at = e; !found && hops < (1 << 16); ++hops) {
      auto item = ancestors.get(at);
      if (!item) break;
      const auto& [surf, parent] = *item;
      if (surf) {
        found = &*surf;
        break;
      }
      if (!parent) break;
      at = parent->parent;
    }
    // Without a surface, or with one of zero width, no pixel size can be derived. The editor keeps
    // its last values and is looked at again in the next update.
    if (!found || found->logical_width == 0) return;

    const EditorLayoutTarget wanted{static_cast<float>(found->logical_width),
                                    static_cast<float>(found->logical_height), window_scale};
    // The box's own fields are written without a change mark: the editor
    // lays the text out again itself when the target or the viewport changed.
    if (!(target.get() == wanted)) {
      *target = wanted;
      box.bypass_change_detection().editor.scale = window_scale;
    }
    // World units per physical pixel. A surface 2 units wide with 1000 logical pixels at scale 2
    // gives 0.001, so a node 0.5 units wide is 500 layout pixels, and its wrap width is 500 / 2 =
    // 250 logical pixels.
    const float units_per_pixel = found->world_width / static_cast<float>(found->logical_width) / window_scale;
    const float bw = size.width / units_per_pixel;
    const float bh = size.height / units_per_pixel;
    // Compared exactly, because a write marks the viewport as changed and so makes the edits pass
    // lay the text out again.
    if (view.get().width != bw || view.get().height != bh) {
      view->width = bw;
      view->height = bh;
      // The wrap width follows the box; the service takes it in logical pixels.
      box.bypass_change_detection().editor.params.max_width =
          box.get().editor.params.wrap == font::Wrap::None ? std::numeric_limits<float>::max() : bw / window_scale;
    }
    if (glyph.get().value != units_per_pixel) glyph->value = units_per_pixel;
  });
}

// Gives the pressed editor the focus, remembers the camera, and queues one selection edit chosen
// by click count and Shift. The edit itself runs later, in the edits pass.
void pointer_press(ecs::On<sp::Press> event, EditorHits editors, ecs::ResMut<sp::InputFocus> focus,
                   ecs::Option<ecs::Res<sp::ButtonInput<sp::KeyCode>>> keys) {
  if (event->button != sp::PointerButton::Primary) return;
  const ecs::Entity e = event.entity();
  auto item = editors.get(e);
  if (!item) return;
  auto [transform, size, box, view, glyph, drag] = *item;
  // Returns before the event is stopped, so a press on an inert editor still travels on to its
  // parents.
  if (box.get().editor.mode == font::EditMode::Inert) return;
  // From here on the press belongs to the editor, even if no text point can be worked out below:
  // it takes the focus and no parent sees the event.
  event.propagate(false);
  if (focus->get() != e) focus->set(e, sp::focus_cause::PRESS);
  // pointer_drag needs this camera to turn later pointer positions into rays, and
  // update_ime_position falls back to it when the editor has no fixed view.
  drag->camera = event->hit.camera;

  // The pixel size is not valid until sync_editor_targets has found a surface, and a hit may carry
  // no position. The focus is kept in both cases, but the caret stays where it was.
  if (!event->hit.position || !glyph.valid()) return;
  const sp::Vec2 p = clamped_text_point(*event->hit.position, transform, size, glyph.value, view);
  // The keyboard resource is optional; without it Shift counts as not held.
  const bool shift =
      keys && ((*keys)->pressed(sp::KeyCode::ShiftLeft) || (*keys)->pressed(sp::KeyCode::ShiftRight));
  font::EditableText& editor = box->editor;
  // Tested from the highest count down, so a fourth or fifth quick click still selects everything.
  // Shift has an effect only on a single click.
  if (event->click_count >= 3) {
    editor.push(font::edit::SelectAll{});
  } else if (event->click_count == 2) {
    editor.push(font::edit::SelectWordAt{p.x, p.y});
  } else if (shift) {
    editor.push(font::edit::ExtendTo{p.x, p.y});
  } else {
    editor.push(font::edit::PlaceAt{p.x, p.y});
  }
}

// Extends the selection to the pointer. The position is projected onto the editor's whole plane
// instead of being taken from a hit on the node, so a drag that leaves the box goes on selecting
// up to its edge.
void pointer_drag(ecs::On<sp::Drag> event, EditorHits editors,
                  ecs::Query<const interaction::InteractionState&> states,
                  ecs::Query<const sp::Camera&, const sp::GlobalTransform&> cameras) {
  if (event->button != sp::PointerButton::Primary) return;
  const ecs::Entity e = event.entity();
  auto item = editors.get(e);
  if (!item) return;
  auto [transform, size, box, view, glyph, drag] = *item;
  if (box.get().editor.mode == font::EditMode::Inert) return;
  const auto state = states.get(e);
  // Requires the editor's interaction state to be pressed, so a drag without a press held on this
  // editor selects nothing.
  if (!state || !(*state).pressed) return;
  // Set by pointer_press. Until the first press there is no camera to cast a ray from.
  if (!drag.get().camera) return;
  const auto cam = cameras.get(*drag.get().camera);
  if (!cam) return;
  const auto& [camera, camera_at] = *cam;
  const auto ray = camera.viewport_to_world(camera_at, event->position);
  if (!ray) return;
  // There may be no meeting point, for instance when the ray runs along the plane; the selection
  // then stays as it is.
  const auto hit = interaction::pointer_ray_to_plane(*ray, transform);
  if (!hit || !glyph.valid()) return;
  const sp::Vec2 p = clamped_text_point(*hit, transform, size, glyph.value, view);
  // Stopped only once a text point is known. A drag that could not be mapped goes on to the
  // parents.
  event.propagate(false);
  box->editor.push(font::edit::ExtendTo{p.x, p.y});
}

// Runs the edits queued by the pointer, lays the text out when something it depends on changed,
// and then places the viewport over the new layout. The scroll must come last, as it is measured
// against the caret and text size of that layout.
void apply_world_editor_text_edits(ecs::Res<text::TextFonts> fonts,
                                   ecs::Option<ecs::NonSend<text::TextClipboardHandle>> clipboard,
                                   ecs::Res<sp::InputFocus> focus, EditorEdits editors, ecs::Commands commands) {
  const font::FontDatabase& database = *fonts->database;
  // Without a font face nothing can be measured. The queued edits stay in the box and run once a
  // face is loaded.
  if (database.face_count() == 0) return;
  font::TextClipboard* board = clipboard ? (*clipboard)->clipboard.get() : nullptr;
  editors.for_each([&](ecs::Entity e, ecs::Mut<text::EditableTextBox> box, ecs::Mut<text::EditableTextLayout> out,
                       ecs::Ref<EditorLayoutTarget> target, ecs::Mut<EditorTextViewport> view) {
    const bool pending = box.get().editor.has_pending();
    // The generation test catches changes made to the editor elsewhere: the stored layout is
    // current only while its generation equals the editor's.
    const bool relayout = pending || target.is_changed() || view.is_changed() ||
                          out.get().generation != box.get().editor.generation();
    // Keys reach the editor through the service's own pass, which leaves a
    // new layout here: the viewport follows that too, and the focus, which
    // a few comparisons of the one focused editor keep up with.
    const bool focused = focus->get() == e;
    // An editor that lost the focus while scrolled must still pass once, so that its scroll is set
    // back to 0; hence the last condition.
    if (!relayout && !out.is_changed() && !focused && view.get().scroll_x == 0.0F) return;
    bool changed = false;
    if (relayout) {
      font::EditableText& editor = box->editor;
      // The result decides whether a TextEditChange is sent below; a relayout caused by a resize
      // alone sends none.
      changed = pending && text::run_queued_edits(editor, database, board);
      // Laid out here, so the service's own pass finds the layout current.
      text::EditableTextLayout& layout = out.get_mut();
      layout.layout = editor.layout(database);
      // Read after the edits have run, so the test above finds the layout current in the next
      // update.
      layout.generation = editor.generation();
    }
    const font::EditLayout& laid = out.get().layout;
    // Text shorter than the box is centred by a negative scroll: a box of 40 with text of 20 has
    // 20 to spare and scrolls to -10, which puts the text's top at pixel 10. Text that fills or
    // exceeds the box starts at the top.
    const float spare = view.get().height - laid.text.height;
    const float scroll_y = spare > 0.0F ? -0.5F * spare : 0.0F;
    if (view.get().scroll_y != scroll_y) view.get_mut().scroll_y = scroll_y;
    // An editor without the focus shows the start of its text.
    const bool wraps = box.get().editor.params.wrap != font::Wrap::None;
    const float scroll_x = focused ? caret_scroll_x(view.get().scroll_x, view.get().width, laid, wraps) : 0.0F;
    if (view.get().scroll_x != scroll_x) view.get_mut().scroll_x = scroll_x;
    // Sent through commands after the layout is stored, so an observer that reads it finds the
    // text and layout of this generation.
    if (changed) commands.trigger(text::TextEditChange{{e}, box.get().editor.generation()});
  });
}

// The body is empty. The chain in WorldEditorPlugin::build places this whole-world system between
// the edits, which trigger TextEditChange through commands, and the input method pass.
void flush_world_editor_text_edits(ecs::World& /*world*/) {}

// Projects a world point to logical viewport pixels with y down, or gives nothing when the camera
// has no viewport or the point cannot be projected.
std::optional<sp::Vec2> world_to_viewport(const sp::Camera& camera, const sp::GlobalTransform& camera_transform,
                                          sp::Vec3 world) {
  const auto rect = camera.logical_viewport_rect();
  if (!rect) return std::nullopt;
  const sp::Vec3 in_view = camera_transform.affine.inverse().transform_point(world);
  const sp::Vec4 clip = camera.clip_from_view.mul(sp::Vec4{in_view.x, in_view.y, in_view.z, 1.0F});
  // Points behind the camera, or level with it, have no positive w; dividing by it would mirror
  // them into the view.
  if (!(clip.w > 0.0F)) return std::nullopt;
  const float nx = clip.x / clip.w;
  const float ny = clip.y / clip.w;
  if (!std::isfinite(nx) || !std::isfinite(ny)) return std::nullopt;
  const auto& [origin, extent] = *rect;
  // Normalised coordinates run from -1 to 1 with y up. In a viewport of 800 by 600 at the origin,
  // (0.5, 0.5) becomes x = 1.5 * 0.5 * 800 = 600 and y = 0.5 * 0.5 * 600 = 150.
  return sp::Vec2{origin.x + (nx + 1.0F) * 0.5F * extent.x, origin.y + (1.0F - ny) * 0.5F * extent.y};
}

// Tells the primary window where the focused editor's caret is, so the input method can place its
// own window there. Whenever a step has no answer it returns and leaves the last position in
// place.
void update_ime_position(
    ecs::Res<sp::InputFocus> focus,
    ecs::Query<const sp::GlobalTransform&, const text::EditableTextBox&, const text::EditableTextLayout&,
               const EditorTextViewport&, const GlyphText&, const EditorDrag&, ecs::Opt<const WorldEditorView&>,
               ecs::With<WorldEditor>>
        editors,
    ecs::Query<const sp::Camera&, const sp::GlobalTransform&> cameras,
    ecs::Query<ecs::Mut<sp::Window>, ecs::With<sp::PrimaryWindow>> windows) {
  const auto focused = focus->get();
  if (!focused) return;
  const auto item = editors.get(*focused);
  if (!item) return;
  const auto& [transform, box, layout, view, glyph, drag, fixed_view] = *item;
  if (box.editor.mode != font::EditMode::Editable || !glyph.valid()) return;
  // An editor that got its focus without a press and has no fixed view has no camera here, so the
  // window's position is not updated for it.
  const std::optional<ecs::Entity> camera_entity = fixed_view ? std::optional(fixed_view->camera) : drag.camera;
  if (!camera_entity) return;
  const auto cam = cameras.get(*camera_entity);
  if (!cam) return;
  const auto& [camera, camera_at] = *cam;
  const font::Rect& area = layout.layout.ime_area;
  const float s = glyph.value;
  // The reverse of text_point, for the bottom-left corner of the caret area. With x0 30, y1 24, a
  // view of 200 by 40, scroll (0, -8) and s 0.01 it gives (-0.7, -0.12).
  const sp::Vec3 local{(area.x0 - view.scroll_x - view.width * 0.5F) * s,
                       (view.height * 0.5F - (area.y1 - view.scroll_y)) * s, 0.0F};
  const auto at = world_to_viewport(camera, camera_at, transform.affine.transform_point(local));
  if (!at) return;
  // Counted before anything is written, so that with several primary windows none of them is
  // moved.
  int primaries = 0;
  windows.for_each([&](ecs::Mut<sp::Window>) { ++primaries; });
  if (primaries != 1) return;
  windows.for_each([&](ecs::Mut<sp::Window> window) {
    // Written only when it moved: a focused editor in an idle window costs no update.
    if (!(window.get().ime_position == *at)) window->ime_position = *at;
  });
}

// The observers queue edits while events are handled, and the chained systems work them off in
// PostUpdate. The chain follows the layout's presentation because the editors need their node
// size, and the focus announcement because scroll and input method depend on the focus.
void WorldEditorPlugin::build(ecs::App& app) {
  app.add_observer<&pointer_press>();
  app.add_observer<&pointer_drag>();
  // The node's size is known once the layout presented it; the editor lays
  // its text out itself after that, so the glyphs follow in the same update.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&sync_editor_targets>().in_set(WorldEditorSystems::Targets),
                             ecs::system<&apply_world_editor_text_edits>().in_set(WorldEditorSystems::Edits),
                             ecs::system<&flush_world_editor_text_edits>(),
                             ecs::system<&update_ime_position>().in_set(WorldEditorSystems::Ime))
                      .after(ui_layout::UiLayoutSystems::Presentation)
                      .after(text::Text3dSystems::Layout)
                      .after(sp::InputFocusSystems::Announce));
}

// Checks the needed plugins here and not in build, so the order in which they are added does not
// matter. A missing one stops the program with a message naming it.
void WorldEditorPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("WorldEditorPlugin requires CorePlugin");
  if (!app.is_plugin_added<EditorRenderPlugin>()) base::fatal("WorldEditorPlugin requires EditorRenderPlugin");
  if (!app.is_plugin_added<sp::InputFocusPlugin>()) {
    base::fatal(
        "WorldEditorPlugin requires the engine's input focus plugin (ecs::std_plugins::InputFocusPlugin); add the "
        "default plugin group or the plugin itself");
  }
  if (!app.is_plugin_added<sp::PickingPlugin>()) {
    base::fatal(
        "WorldEditorPlugin requires the engine's picking plugin (ecs::std_plugins::PickingPlugin); add the default "
        "plugin group or the plugin itself");
  }
  if (!app.is_plugin_added<text::EditableTextInputPlugin>()) {
    base::fatal(
        "WorldEditorPlugin requires the editable-text input plugin (world::text::EditableTextInputPlugin); add the "
        "plugin itself");
  }
  if (!app.is_plugin_added<text::EditableTextPlugin>()) {
    base::fatal(
        "WorldEditorPlugin requires the editable-text layout plugin (world::text::EditableTextPlugin); add the "
        "plugin itself");
  }
}

}  // namespace vorla_framework::world::editor
