#pragma once
// The spinner: eight dots on a circle inside a square box whose opacities
// form a head sweeping clockwise at 0.9 revolutions per second.
//
// `project_spinner_styles` (in `SpinnerStyleProjection`) projects a changed
// `SpinnerStyle` (or a theme change) onto the root's size and the dots'
// geometry and paint. `advance_spinners` moves the phase at most 30 times a
// second while the spinner is laid out and visible, and holds the one
// `SpinnerPacing` request (33,333,333 ns) exactly while some spinner is
// active. It animates whatever the reduced-motion preference says. Every
// write compares first.
//
// A size that is not finite and positive (given to the builder or written
// into `SpinnerStyle`) stops the program with "spinner size must be finite
// and positive".

#include <array>
#include <optional>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/config.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::spinner {

namespace sp = ecs::std_plugins;
using reactive_render::surface::ReactiveSurface;
using theme::ThemeColor;
using world::ui_layout::flow::UiFlow;

struct Spinner {};

struct SpinnerStyle {
  // Rarely written: the projection skips an unchanged table whole.
  static constexpr bool tracks_column_changes = true;
  // None: the theme's accent colour.
  std::optional<ThemeColor> color;
  float size = 24.0F;
  friend constexpr bool operator==(const SpinnerStyle&, const SpinnerStyle&) = default;
};

inline constexpr size_t DOT_COUNT = 8;
// One revolution at 0.9 revolutions per second, seconds (f32 nearest 10/9).
inline constexpr float PERIOD = 1.1111112F;
inline constexpr double ADVANCE_GATE = 0.033333333209157;
inline constexpr uint64_t PACING_NS = 33'333'333;

struct Motion {
  std::optional<double> last_advance;
  SpinnerStyle projected;
  std::array<ecs::Entity, DOT_COUNT> dots{};
  ThemeColor color;
  float phase = 0.0F;
};

// Pacer key.
struct SpinnerPacing {};

ECS_LABEL_ENUM(SpinnerStyleProjection, Project)

struct DotBox {
  float size = 0, left = 0, top = 0;
};
DotBox dot_box(float spinner_size, size_t index);
float dot_alpha(float phase, size_t index);

struct SpinnerBuilder {
  SpinnerStyle style;
  ThemeColor color;  // resolved: the style's colour or the theme's accent
  std::optional<double> started_at;
  // Queues the root with its eight dots; returns the root.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

// Spinners whose style changed since the projection's last run: without
// one (and without a theme change) the projection walks nothing.
using RestyledSpinners = ecs::Query<ecs::Entity, ecs::Changed<SpinnerStyle>, ecs::With<Spinner>>;

void project_spinner_styles(
    ecs::Res<theme::Theme> theme,
    ecs::Query<ecs::Entity, ecs::Ref<SpinnerStyle>, ecs::Mut<Motion>, ecs::Mut<UiFlow>, ecs::With<Spinner>> spinners,
    ecs::Query<ecs::Mut<UiFlow>, ecs::Mut<ReactiveSurface>, ecs::Without<Spinner>> dots, RestyledSpinners restyled);

// Spinners that may have become active since the advance's last run: laid
// out or made visible anew, or new. While none is active and none of these
// changed, the advance walks nothing (every inactive spinner has already
// forgotten its last advance, and the pacing request is already gone).
using StirredSpinners =
    ecs::Query<ecs::Entity,
               ecs::Or<ecs::Changed<world::ui_layout::Dimension>, ecs::Changed<sp::InheritedVisibility>,
                       ecs::Added<Spinner>>,
               ecs::With<Spinner>>;

void advance_spinners(
    ecs::Res<sp::Time<>> time, ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
    ecs::Query<ecs::Mut<Motion>, ecs::Opt<const world::ui_layout::Dimension&>,
               ecs::Opt<const sp::InheritedVisibility&>, ecs::With<Spinner>>
        spinners,
    ecs::Query<ecs::Mut<ReactiveSurface>, ecs::Without<Spinner>> dots, StirredSpinners stirred,
    ecs::Local<bool> at_rest);

// Finish: "SpinnerPlugin requires CorePlugin", then the engine's time
// plugin, "SpinnerPlugin requires PaintPlugin", "SpinnerPlugin requires
// ThemePlugin".
struct SpinnerPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::spinner
