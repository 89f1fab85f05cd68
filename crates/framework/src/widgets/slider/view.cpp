/*
 * Builds a slider as a tree of surfaces and keeps that tree in line with its value and disabled
 * state. spawn_slider makes the root with track, fill, focus ring and a zero-width anchor that
 * carries halo and thumb, and marks it for painting. present_sliders then runs for changed or
 * marked sliders: it snaps the value, moves fill and anchor, repaints if needed and updates the
 * accessibility value. A plain value change goes through a shortcut that writes the geometry
 * straight away; when its checks fail, the flow settings are changed and layout does the work.
 * Skin pictures need the whole world, so they are applied by queued commands.
 */
#include "vorla_framework/widgets/slider/view.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "image_codec/decode.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::slider {
namespace {

namespace rs = reactive_render::surface;
using world::panel::linear_color;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowPosition;

base::log::Logger& view_log() {
  static base::log::Logger& log = base::log::get("vorla_framework::widgets::slider::view");
  return log;
}

}  // namespace

// Returns the image handle for the theme's skin, decoding it on first use. Results are cached by
// the address of the bytes, not their content, so the bytes must stay in place while the cache is
// in use. Without a theme, a skin or the resources the result is empty.
std::optional<sp::Handle<sp::Image>> slider_skin_sheet(ecs::World& world) {
  const auto* theme = world.get_resource<theme::Theme>();
  if (!theme || !theme->slider_skin) return std::nullopt;
  const std::span<const uint8_t> bytes = *theme->slider_skin;
  auto* sheets = world.get_resource<theme::SkinSheets>();
  auto* images = world.get_resource<sp::Assets<sp::Image>>();
  if (!sheets || !images) return std::nullopt;
  if (const auto it = sheets->sheets.find(bytes.data()); it != sheets->sheets.end()) return it->second;
  if (sheets->undecodable.contains(bytes.data())) return std::nullopt;
  auto decoded = image_codec::decode_image(bytes);
  if (!decoded) {
    // The thumb stays solid.
    view_log().error("slider skin does not decode: {}", decoded.error());
    // Remembers the failure, so that later calls neither decode these bytes again nor repeat the
    // log line.
    sheets->undecodable.insert(bytes.data());
    return std::nullopt;
  }
  sp::Handle<sp::Image> handle = images->add(std::move(*decoded));
  sheets->sheets.emplace(bytes.data(), handle);
  return handle;
}

// Motion values with nothing left to animate: from and to are equal in each animator. A fraction
// of 0.25 at width 180 starts the fill at 45.
SliderMotion SliderMotion::at_rest(float fraction, float width, bool disabled) {
  SliderMotion m;
  const auto settled = [](float value, float duration, float bounce) {
    Animator a;
    a.from = a.to = value;
    a.duration = duration;
    a.bounce = bounce;
    return a;
  };
  m.scale = settled(1.0F, 0.18F, 0.25F);
  m.fill = settled(fraction * width, 0.12F, 0.0F);
  m.emphasis = settled(0.0F, 0.05F, 0.0F);
  m.focus = settled(0.0F, 0.12F, 0.0F);
  m.fill_target = m.last_fill = fraction * width;
  // Set to the opposite of the real state, so that the first present_sliders pass sees a flip and
  // dresses a picture thumb in its tint.
  m.presented_disabled = !disabled;
  return m;
}

SliderRange slider_range(const SliderBuilder& b) {
  SliderRange r{b.min, b.max, std::nullopt};
  // slider_fraction divides by the span, so an empty or reversed range is widened a little. The
  // addition grows with min, as a fixed tiny one would be lost in rounding beside a large float:
  // min 0 and max 0 give a max of 0.000001, min 100 adds about 0.0001.
  if (!(r.min < r.max)) r.max = r.min + (std::fabs(r.min) + 1.0F) * 1e-6F;
  // Divisions win over a step when both are given: 0 to 10 in 4 divisions steps by 2.5. A step
  // that is not positive is dropped and leaves the slider stepless.
  if (b.divisions && (r.max - r.min) / static_cast<float>(*b.divisions) > 0.0F) {
    r.step = (r.max - r.min) / static_cast<float>(*b.divisions);
  } else if (b.step && *b.step > 0.0F) {
    r.step = *b.step;
  }
  return r;
}

// Needs max above min, which slider_range provides for spawned sliders. On a range of 20 to 40 a
// value of 25 gives 0.25; values outside it give 0 or 1.
float slider_fraction(const SliderConfig& config, float value) {
  const float v = std::fmin(config.max, std::fmax(config.min, value));
  return std::clamp((v - config.min) / (config.max - config.min), 0.0F, 1.0F);
}

// At t 0 the result is c, at 1 it is toward, alpha included; t is not clamped. The result keeps
// the colour space of c, so both colours must be in the same one.
sp::Color mix_color(sp::Color c, sp::Color toward, float t) {
  const auto lerp = [t](float a, float b) { return a + (b - a) * t; };
  return sp::Color{lerp(c.r, toward.r), lerp(c.g, toward.g), lerp(c.b, toward.b), lerp(c.a, toward.a), c.space};
}

bool set_solid_fill(ecs::Mut<ReactiveSurface>& surface, sp::Color color) {
  // Compares through the read-only view first, so a surface that already has the colour is not
  // marked changed. Only the first fill is looked at; an ornate slider's fill has a gradient after
  // it.
  const auto& fills = surface.get().fills;
  if (!fills.empty() && fills.front() == rs::ReactivePaint(rs::paint::Solid{{color.r, color.g, color.b, color.a}})) {
    return false;
  }
  return world::button::set_decoration_color(surface->fills, color);
}

// The fraction counts 1.0 as the parent's full width. The result tells whether the flow was
// changed.
bool place_horizontal_fraction(world::ui_layout::flow::UiFlow& flow, float fraction) {
  const FlowLength left = FlowLength::percent(fraction);
  if (flow.left == left) return false;
  flow.left = left;
  return true;
}

// Positions are measured from the track's centre. Fraction 0.25 at width 200 fills 50: the fill
// runs from -100 to -50, so its centre fill_x is -75, and the anchor sits on its right edge at
// -50.
SliderTrackGeometry slider_track_geometry(float fraction, float width) {
  const float filled = fraction * width;
  return {filled, (filled - width) / 2.0F, filled - width / 2.0F};
}

namespace {

using world::ui_layout::Dimension;
using world::ui_layout::flow::FlowLengthKind;
using world::ui_layout::flow::UiFlow;

// The tolerance grows with the width, since layout and this arithmetic may round differently: at
// width 200 it is about 0.02.
bool near(float a, float b, float width) { return std::fabs(a - b) <= 1e-4F * width + 1e-5F; }

// A percentage resolves to zero against the zero base used here, so its kind is tested as well.
// Percentage padding therefore counts as padding whatever its value. With padding, the children
// would no longer span the root's own width, which the geometry in move_laid_out_parts assumes.
bool no_horizontal_padding(const UiFlow& flow) {
  return flow.padding_left.resolve_or_zero(0.0F) == 0.0F && flow.padding_left.kind != FlowLengthKind::Percent &&
         flow.padding_right.resolve_or_zero(0.0F) == 0.0F && flow.padding_right.kind != FlowLengthKind::Percent;
}

// Moves the fill and the anchor of a laid-out slider to `fraction` by
// writing their geometry; false (nothing written) when their settings or
// geometry are not those layout gives a slider `width` wide.
bool move_laid_out_parts(const SliderParts& parts, float fraction, float width, SliderPartFlows& flows,
                         SliderPartGeometry& geometry) {
  if (!(width > 0.0F) || !std::isfinite(width)) return false;
  auto fill_flow = flows.get(parts.fill);
  auto anchor_flow = flows.get(parts.anchor);
  auto fill = geometry.get(parts.fill);
  auto anchor = geometry.get(parts.anchor);
  if (!fill_flow || !anchor_flow || !fill || !anchor) return false;
  const FlowLength& fill_length = fill_flow->get().width;
  const FlowLength& anchor_left = anchor_flow->get().left;
  // Both flows must hold the same fraction, because it serves below as the fraction the parts were
  // last placed at.
  if (fill_length.kind != FlowLengthKind::Percent || anchor_left.kind != FlowLengthKind::Percent ||
      !(fill_length.value == anchor_left.value)) {
    return false;
  }
  auto& [fill_transform, fill_size] = *fill;
  auto& [anchor_transform, anchor_size] = *anchor;
  (void)anchor_size;
  const SliderTrackGeometry was = slider_track_geometry(fill_length.value, width);
  // Checks that the parts really lie where the old fraction puts them. They do not if the slider
  // has a new width that its parts have not yet been laid out for; layout must then do the move.
  if (!near(fill_size.get().width, was.fill_width, width) ||
      !near(fill_transform.get().translation.x, was.fill_x, width) ||
      !near(anchor_transform.get().translation.x, was.anchor_x, width)) {
    return false;
  }
  const SliderTrackGeometry now = slider_track_geometry(fraction, width);
  // The flows are updated without a change mark, as the geometry below already has the result.
  // They still have to hold the new fraction: a later layout would otherwise move the parts back,
  // and the next call would find flows and geometry at odds.
  fill_flow->bypass_change_detection().width = FlowLength::percent(fraction);
  place_horizontal_fraction(anchor_flow->bypass_change_detection(), fraction);
  // These writes do carry change marks, but only where the number differs, so that whatever
  // follows sizes and transforms sees the move.
  if (fill_size.get().width != now.fill_width) fill_size.get_mut().width = now.fill_width;
  if (fill_transform.get().translation.x != now.fill_x) fill_transform.get_mut().translation.x = now.fill_x;
  if (anchor_transform.get().translation.x != now.anchor_x) anchor_transform.get_mut().translation.x = now.anchor_x;
  return true;
}

}  // namespace

void present_sliders(
    ecs::Query<ecs::Mut<SliderState>, const SliderConfig&, ecs::Opt<ecs::Mut<sp::AccessibilityNode>>,
               ecs::Opt<const SliderParts&>, ecs::Opt<ecs::Mut<SliderMotion>>, ecs::Has<sp::InteractionDisabled>,
               ecs::Has<SliderPaintDirty>, ecs::Opt<const world::ui_layout::Dimension&>,
               ecs::Opt<const world::ui_layout::flow::UiFlow&>, ecs::With<SliderControl>,
               ecs::Or<ecs::Changed<SliderState>, ecs::With<SliderPaintDirty>>>
        sliders,
    ecs::Query<ecs::Entity, ecs::With<SliderPaintDirty>, ecs::With<SliderControl>> dirty, SliderPartFlows flows,
    SliderPartGeometry geometry, ecs::Query<ecs::Mut<ReactiveSurface>, ecs::Without<SliderControl>> surfaces,
    ecs::Commands commands) {
  sliders.for_each([&](auto state, const SliderConfig& config, auto node, const auto& parts, auto motion,
                       bool disabled, bool marked, const auto& root_size, const auto& root_flow) {
    // The state may have been set from elsewhere to a value off the steps or out of range; the
    // snapped one is written back before it is shown.
    const float v = config.snap(state.get().value);
    // NaN compares unequal to everything: write it back too.
    if (!(v == state.get().value)) state->value = v;
    if (parts) {
      const float f = slider_fraction(config, v);
      // A marked slider skips the shortcut and goes through its flow settings. So does one whose
      // root has no size or flow yet, or has horizontal padding.
      const bool moved = !marked && root_size && root_flow && no_horizontal_padding(*root_flow) &&
                         move_laid_out_parts(*parts, f, root_size->width, flows, geometry);
      if (!moved) {
        if (auto flow = flows.get(parts->fill)) {
          const FlowLength width = FlowLength::percent(f);
          // Flow settings are written only if they differ, since a change here sets off layout.
          if (!(flow->get().width == width)) flow->get_mut().width = width;
        }
        if (auto flow = flows.get(parts->anchor)) {
          if (!(flow->get().left == FlowLength::percent(f))) place_horizontal_fraction(flow->get_mut(), f);
        }
      }
      // The paint follows only the disabled state, whose flips mark the
      // slider: a drag step repaints nothing.
      if (marked || !moved) {
        // A disabled slider's colours go 55 percent of the way to the track colour: a channel of
        // 1.0 over a track of 0.0 becomes 0.45.
        const sp::Color fill =
            disabled ? mix_color(config.fill_color, config.track_color, 0.55F) : config.fill_color;
        const sp::Color thumb =
            disabled ? mix_color(config.thumb_color, config.track_color, 0.55F) : config.thumb_color;
        if (auto surface = surfaces.get(parts->fill)) set_solid_fill(*surface, fill);
        if (config.thumb_picture) {
          // A picture thumb is redressed only when the disabled state flips. It goes through a
          // queued command because looking up the skin sheet needs the world.
          if (motion && motion->get().presented_disabled != disabled) {
            commands.queue(
                [cmd = RedressSliderThumb{parts->thumb, thumb, parts->height}](ecs::World& w) { cmd.apply(w); },
                "RedressSliderThumb");
          }
        } else if (auto surface = surfaces.get(parts->thumb)) {
          set_solid_fill(*surface, thumb);
        }
        if (motion && motion->get().presented_disabled != disabled) {
          // Written after the thumb branch above, which compares against the old value; the other
          // way round the flip would go unseen.
          motion->get_mut().presented_disabled = disabled;
        }
      }
    }
    // v is widened from float to double without loss, so an unchanged value compares equal and the
    // node is not marked changed.
    if (node && node->get().numeric_value != std::optional<double>(v)) node->get_mut().numeric_value = v;
  });
  // Goes through a query of its own, so that marks also come off sliders the query above passes
  // over. The removal is a deferred command and does not disturb this pass.
  dirty.for_each([&](ecs::Entity e) { commands.entity(e).remove<SliderPaintDirty>(); });
}

void RedressSliderThumb::apply(ecs::World& world) const {
  // The command runs some time after it was queued, and the thumb may be gone by then. Without a
  // skin sheet the thumb keeps the fill it has.
  if (!world.contains(thumb) || !world.get<ReactiveSurface>(thumb)) return;
  const std::optional<sp::Handle<sp::Image>> sheet = slider_skin_sheet(world);
  if (!sheet) return;
  // The whole sheet over the thumb's size x size square; the tint is
  // applied when drawn.
  const rs::paint::ImageFill tinted{*sheet, {tint.r, tint.g, tint.b, tint.a}};
  const auto& fills = world.get<ReactiveSurface>(thumb)->fills;
  if (!fills.empty() && fills.front() == rs::ReactivePaint{tinted}) return;
  world.get_mut<ReactiveSurface>(thumb)->fills = {tinted};
}

// Spawns the whole tree through deferred commands and returns the root, which carries the slider's
// state. A given thumb_image takes precedence over the theme's skin. Parts are spawned before the
// components that refer to them.
ecs::Entity spawn_slider(const SliderBuilder& builder, ecs::Commands& commands, const theme::Theme& theme,
                         std::optional<sp::Handle<sp::Image>> thumb_image) {
  const SliderRange range = slider_range(builder);
  SliderConfig config;
  config.min = range.min;
  config.max = range.max;
  config.step = range.step;
  // Without a step the arrow keys move the value by 1.0, and snap then holds it in the range.
  config.key_step = range.step.value_or(1.0F);
  // Without a builder width the root below fills its parent, and 180 goes only to the config and
  // the starting motion, not to the layout.
  config.width = builder.width.value_or(180.0F);
  config.thumb_color = linear_color(theme.slider_ornate ? theme.primary : theme.control_thumb);
  config.fill_color = linear_color(theme.primary);
  config.track_color = linear_color(theme.control_track);
  config.thumb_radius = theme.slider_thumb_radius;
  config.thumb_grows = theme.slider_thumb_grows;
  config.thumb_picture = thumb_image.has_value();
  const float value = config.snap(builder.value);
  // A NaN value snaps to min, so the fraction is always a number.
  const float fraction = slider_fraction(config, value);

  // The thumb's side h is also the control's height. The thinner track and fill are centred in it:
  // h 20 and m 4 put their top at 8.
  const float h = theme.metrics.slider_thumb;
  const float m = theme.metrics.slider_track_height;
  const float halo_side = theme.slider_thumb_radius > 0.0F ? 2.0F * theme.slider_thumb_radius : h;

  world::overlay::OverlayNode root_node;
  if (builder.width) {
    root_node.width(*builder.width);
  } else {
    root_node.width(FlowLength::percent(1.0F));
  }
  root_node.height(h);
  // A step in front of the row or card it sits in: surfaces at one depth
  // draw in no promised order, and the card's fill covered the track (the
  // fill, halo and thumb lie further steps up).
  root_node.depth = 1.0F;
  const ecs::Entity root = world::overlay::spawn_overlay_node(std::move(root_node), commands);

  world::panel::NativePanel track = world::panel::new_panel()
                                        .set_width_fraction(1.0F)
                                        .set_height(m)
                                        .set_absolute(0.0F, (h - m) / 2.0F)
                                        .set_corner_radius(m / 2.0F)
                                        .set_pickable(true);
  track = world::panel::set_fill_color(std::move(track), linear_color(theme.control_track));
  if (theme.slider_ornate) track = std::move(track).set_border(1.0F, linear_color(theme.ornate_outline));
  const ecs::Entity track_entity = std::move(track).spawn(commands);

  world::panel::NativePanel fill = world::panel::new_panel()
                                       .set_width_fraction(fraction)
                                       .set_height(m)
                                       .set_absolute(0.0F, (h - m) / 2.0F)
                                       .set_corner_radius(m / 2.0F)
                                       .set_depth(1.0F);
  fill = world::panel::set_fill_color(std::move(fill), config.fill_color);
  // The gradient has to follow the solid colour, since set_solid_fill looks for that colour in the
  // first place.
  if (theme.slider_ornate) fill.surface.fills.push_back(interaction::shade_gradient(0.32F));
  const ecs::Entity fill_entity = std::move(fill).spawn(commands);

  world::overlay::OverlayNode anchor_node;
  // With no width of its own the anchor marks one point on the track. Halo and thumb sit half
  // their width to its left, so moving the anchor's left alone carries both, centred on the value.
  anchor_node.width(0.0F).height(h);
  anchor_node.flow.position = FlowPosition::Absolute;
  anchor_node.flow.top = FlowLength::px(0.0F);
  place_horizontal_fraction(anchor_node.flow, fraction);
  const ecs::Entity anchor = world::overlay::spawn_overlay_node(std::move(anchor_node), commands);

  // The halo has the fill's colour at zero alpha, so it starts out invisible and showing it needs
  // no change of hue.
  sp::Color clear = config.fill_color;
  clear.a = 0.0F;
  const ecs::Entity halo = world::panel::set_fill_color(world::panel::new_panel()
                                                            .set_width(halo_side)
                                                            .set_height(halo_side)
                                                            .set_absolute(-halo_side / 2.0F, (h - halo_side) / 2.0F)
                                                            .set_corner_radius(halo_side / 2.0F)
                                                            .set_depth(2.0F),
                                                        clear)
                               .spawn(commands);
  // A theme with a thumb radius starts the halo at zero scale, so it has to grow before it is
  // seen.
  if (theme.slider_thumb_radius > 0.0F) commands.entity(halo).insert(sp::Transform{{}, {}, {0, 0, 0}});

  world::panel::NativePanel thumb = world::panel::new_panel()
                                        .set_width(h)
                                        .set_height(h)
                                        .set_absolute(-h / 2.0F, 0.0F)
                                        .set_corner_radius(theme.control_corner_radius.value_or(
                                            theme.control_corner_factor * h))
                                        .set_depth(3.0F);
  if (thumb_image) {
    thumb.surface.fills = {rs::paint::ImageFill{*thumb_image, {1, 1, 1, 1}}};
  } else {
    thumb = world::panel::set_fill_color(std::move(thumb), config.thumb_color);
  }
  if (theme.slider_ornate) {
    // The pip is 40 percent of the thumb, 8 for a thumb of 20, and not below 1. The thumb's own
    // flow centres it, so it needs no position.
    const float pip_side = std::max(0.4F * h, 1.0F);
    // A step in front of the thumb, whose fill covered it at one depth.
    const ecs::Entity pip = world::panel::set_fill_color(world::panel::new_panel()
                                                             .set_width(pip_side)
                                                             .set_height(pip_side)
                                                             .set_corner_radius(pip_side / 2.0F)
                                                             .set_depth(1.0F),
                                                         linear_color(theme.on_primary))
                                .spawn(commands);
    thumb.flow.justify_content = FlowJustify::Center;
    thumb.flow.align_items = FlowAlign::Center;
    thumb = std::move(thumb).set_child(pip);
  }
  const ecs::Entity thumb_entity = std::move(thumb).spawn(commands);

  commands.entity(anchor).add_child(halo).add_child(thumb_entity);
  // The focus ring goes round the whole control, in front of the thumb.
  const ecs::Entity ring =
      world::panel::spawn_focus_ring_layer(commands, root, interaction::focus_ring_shadow(theme), h / 2.0F, 4.0F);
  commands.entity(root).add_child(track_entity).add_child(fill_entity).add_child(anchor).add_child(ring);

  sp::AccessibilityNode node;
  node.role = sp::Role::Slider;
  node.numeric_value = value;
  node.min_numeric_value = config.min;
  node.max_numeric_value = config.max;
  // Assistive tools are told the distance of one arrow press, which is 1.0 on a stepless slider.
  node.numeric_value_step = config.key_step;
  node.disabled = builder.disabled;
  if (!builder.label.empty()) node.label = builder.label;

  // SliderPaintDirty makes the first present_sliders pass paint the slider, so one spawned
  // disabled gets its muted colours there.
  commands.entity(root).insert(
      SliderControl{}, SliderState{value}, SliderPointer{}, config,
      SliderParts{fill_entity, thumb_entity, halo, anchor, h},
      SliderMotion::at_rest(fraction, config.width, builder.disabled), SliderPaintDirty{},
      focus::KeyClaim{{sp::KeyCode::ArrowLeft, sp::KeyCode::ArrowRight, sp::KeyCode::ArrowUp, sp::KeyCode::ArrowDown,
                       sp::KeyCode::Home, sp::KeyCode::End}},
      world::interaction::InteractionState{}, sp::Pickable{true, !builder.disabled}, std::move(node));
  if (!thumb_image && theme.slider_skin) {
    // The theme's skin sheet replaces the solid thumb, tinted white until
    // the first presentation tints it.
    commands.queue(
        [root, thumb_entity](ecs::World& w) {
          const std::optional<sp::Handle<sp::Image>> sheet = slider_skin_sheet(w);
          // Root and thumb may have been despawned before this command runs. If the sheet is
          // missing or does not decode, thumb_picture stays false and present_sliders goes on
          // painting the thumb as a solid.
          if (!sheet || !w.contains(root) || !w.get<SliderConfig>(root) || !w.get<ReactiveSurface>(thumb_entity)) {
            return;
          }
          w.get_mut<SliderConfig>(root)->thumb_picture = true;
          w.get_mut<ReactiveSurface>(thumb_entity)->fills = {rs::paint::ImageFill{*sheet, {1, 1, 1, 1}}};
        },
        "dress slider thumb from the skin");
  }
  if (builder.disabled) {
    // Inserted after the slider's other components because slider_disabled fires on this insertion
    // and looks the slider up by query.
    commands.entity(root).insert(sp::InteractionDisabled{});
  } else {
    commands.entity(root).insert(sp::TabIndex{0},
                                 cursor::HoverCursor{sp::CursorIcon{sp::SystemCursorIcon::Pointer}});
  }
  return root;
}

}  // namespace vorla_framework::widgets::slider
