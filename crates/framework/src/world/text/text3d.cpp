#include "vorla_framework/world/text/text3d.hpp"

#include "ecs/schedule.hpp"
#include "vorla_framework/world/ui_layout/flow/systems.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::text {

namespace {

font::TextStyle to_font_style(const Text3dRunStyle& s) {
  font::TextStyle out;
  out.family = s.family;
  out.font_size = s.font_size;
  out.weight = s.weight;
  out.slant = s.slant;
  out.color[0] = s.color.r;
  out.color[1] = s.color.g;
  out.color[2] = s.color.b;
  out.color[3] = s.color.a;
  return out;
}

}  // namespace

font::LayoutParams layout_params(const Text3dStyle& style, const Text3dBounds& bounds,
                                 const Text3dLineLayout& lines) {
  font::LayoutParams p;
  p.line_height = style.line_height;
  p.letter_spacing = style.letter_spacing;
  p.align = style.align;
  p.max_width = bounds.width;
  p.wrap = static_cast<font::Wrap>(lines.wrap <= 3 ? lines.wrap : 3);
  p.max_lines = lines.max_lines;
  p.ellipsis = lines.ellipsis;
  return p;
}

std::vector<font::TextRun> layout_runs(const Text3d& text, const Text3dStyle& style) {
  const Text3dRunStyle base{style.family, style.font_size, style.weight, style.slant, style.color};
  std::vector<font::TextRun> runs;
  runs.reserve(text.runs.size());
  for (const Text3dRun& run : text.runs) runs.push_back({run.text, to_font_style(run.style ? *run.style : base)});
  if (runs.empty()) runs.push_back({std::string(), to_font_style(base)});
  return runs;
}

void layout_text3d(ecs::Res<TextFonts> fonts,
                   ecs::Query<const Text3d&, const Text3dStyle&, const Text3dBounds&, const Text3dLineLayout&,
                              ecs::Mut<Text3dDimensions>, ecs::Mut<Text3dGlyphs>,
                              ecs::Or<ecs::Changed<Text3d>, ecs::Changed<Text3dStyle>, ecs::Changed<Text3dBounds>,
                                      ecs::Changed<Text3dLineLayout>>>
                       texts) {
  const font::FontDatabase& database = *fonts->database;
  if (database.face_count() == 0) return;  // nothing to lay out with
  texts.for_each([&](const Text3d& text, const Text3dStyle& style, const Text3dBounds& bounds,
                     const Text3dLineLayout& lines, ecs::Mut<Text3dDimensions> dims, ecs::Mut<Text3dGlyphs> glyphs) {
    const auto runs = layout_runs(text, style);
    font::TextLayout layout = font::layout_text(database, runs, layout_params(style, bounds, lines));
    const Text3dDimensions next{layout.width, layout.height, layout.first_baseline};
    if (!(dims.get() == next)) dims.get_mut() = next;
    glyphs.get_mut().layout = std::move(layout);
  });
}

void measure_text3d(ecs::Query<ecs::Entity, const Text3dDimensions&, ecs::Mut<ui_layout::flow::UiFlowMeasure>,
                               ecs::Mut<ui_layout::flow::UiFlowBaseline>, ecs::Changed<Text3dDimensions>>
                        texts,
                    ecs::Commands commands) {
  texts.for_each([&](ecs::Entity e, const Text3dDimensions& dims, ecs::Mut<ui_layout::flow::UiFlowMeasure> measure,
                     ecs::Mut<ui_layout::flow::UiFlowBaseline> baseline) {
    if (dims.height == 0.0F) return;
    const ui_layout::flow::UiFlowMeasure m{dims.width, dims.height};
    const ui_layout::flow::UiFlowBaseline b{dims.baseline};
    bool changed = false;
    if (!(measure.get() == m)) {
      measure.get_mut() = m;
      changed = true;
    }
    if (!(baseline.get() == b)) {
      baseline.get_mut() = b;
      changed = true;
    }
    if (changed) commands.trigger(ui_layout::flow::RecomputeUiFlow{{e}});
  });
}

void Text3dPlugin::build(ecs::App& app) {
  if (!app.world().contains_resource<TextFonts>()) {
    TextFonts fonts;
    fonts.database->load_system_fallbacks();
    app.world().insert_resource(std::move(fonts));
  }
  app.register_required_components<Text3d, Text3dStyle>();
  app.register_required_components<Text3d, Text3dBounds>();
  app.register_required_components<Text3d, Text3dLineLayout>();
  app.register_required_components<Text3d, Text3dDimensions>();
  app.register_required_components<Text3d, Text3dGlyphs>();
  using S = ui_layout::UiLayoutSystems;
  app.configure_sets(ecs::PostUpdate,
                     ecs::Configs(Text3dSystems::Layout).after(S::TargetPolicy).before(S::PreCompute));
  app.add_systems(ecs::PostUpdate, ecs::system<&layout_text3d>().in_set(Text3dSystems::Layout));
  app.add_systems(ecs::PostUpdate, ecs::system<&measure_text3d>().in_set(S::PreCompute));
}

}  // namespace vorla_framework::world::text
