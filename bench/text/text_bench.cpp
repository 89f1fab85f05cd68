// Text layout costs against their floors, measured in the same run:
// - a 600-character paragraph (wrap 3, 400 px, DejaVu Sans 16) laid out,
//   against bare hb_shape of the same text (goal <= 1.5x), and with its atlas
//   and mesh built from scratch (goal <= 3x);
// - an update with 1,000 unchanged labels against one that lays them all
//   out (goal <= 2%);
// - typing one character at the end of a 10,000-character editable text
//   (edit and layout) against laying out its last paragraph alone
//   (goal <= 2x).

#include <benchmark/benchmark.h>
#include <hb.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/font/editable_text.hpp"
#include "vorla_framework/font/glyph_atlas.hpp"
#include "vorla_framework/font/text_layout.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/text/label.hpp"

#include "../common/ratio_reporter.hpp"

namespace {

using namespace vorla_framework;
namespace sp = ecs::std_plugins;

// The bare HarfBuzz run opens this path directly, while the layout runs ask for the family "DejaVu
// Sans" by name. The ratios compare like with like as long as both lead to the same face.
const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Repeats a 190-byte sentence pair until it reaches `chars`, then cuts the excess: 600 takes four
// copies (760 bytes) and 480 takes three (570). The text is plain ASCII, so bytes equal characters
// and the cut can't split one. Equal arguments give equal text, which lets separate benchmarks
// measure the same input.
std::string paragraph(std::size_t chars) {
  const std::string words =
      "Quon Call keeps every conversation close: voices, faces and shared screens travel over one quiet "
      "connection, and the text you read here wraps, shapes and measures itself in a single update. ";
  std::string out;
  while (out.size() < chars) out += words;
  out.resize(chars);
  return out;
}

// The database is built on the first call and shared by the layout and editor benchmarks, so the
// system fonts are loaded once per process. It is allocated with `new` and never deleted, which
// keeps references to it valid even during static destruction.
font::FontDatabase& fonts() {
  static font::FontDatabase* db = [] {
    auto* d = new font::FontDatabase();
    d->load_system_fallbacks();
    return d;
  }();
  return *db;
}

// One run covers the whole text, so a single style applies throughout. The same vector has to go
// to `layout_text` and then to `render_text`, as `BM_LayoutAtlasMesh` does.
std::vector<font::TextRun> runs(const std::string& text) {
  font::TextRun run{text, {}};
  run.style.family = "DejaVu Sans";
  run.style.font_size = 16.0F;
  return {run};
}

font::LayoutParams wrap400() {
  font::LayoutParams p;
  p.max_width = 400.0F;
  p.wrap = font::Wrap::WordOrGlyph;
  return p;
}

void BM_HbShapeBare(benchmark::State& state) {
  std::ifstream in(DEJAVU, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The blob refers to `bytes` without copying or freeing it, so the vector must outlive the blob,
  // face and font. The destroy calls at the end run before `bytes` goes out of scope.
  hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  const std::string text = paragraph(600);
  hb_buffer_t* buffer = hb_buffer_create();
  for (auto _ : state) {
    // Shaping turns the buffer's characters into glyphs, so it has to be emptied before text goes
    // in again. Reusing one buffer keeps its creation out of the measured floor.
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
    // Clearing also drops script, direction and language, and `hb_shape` needs them, so they are
    // guessed anew from the text in each iteration.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShapeBare)->Unit(benchmark::kMicrosecond);

void BM_LayoutParagraph(benchmark::State& state) {
  const auto r = runs(paragraph(600));
  const auto params = wrap400();
  for (auto _ : state) benchmark::DoNotOptimize(font::layout_text(fonts(), r, params).height);
}
BENCHMARK(BM_LayoutParagraph)->Unit(benchmark::kMicrosecond);

void BM_LayoutAtlasMesh(benchmark::State& state) {
  const auto r = runs(paragraph(600));
  const auto params = wrap400();
  for (auto _ : state) {
    const auto layout = font::layout_text(fonts(), r, params);
    // The glyph and mesh work depends on the layout made just before, so both are timed together.
    // Reading the index count gives the optimizer a result it must keep.
    benchmark::DoNotOptimize(font::render_text(fonts(), layout, r, 1.0F, 0.001F, {0, 0}).mesh.indices.size());
  }
}
BENCHMARK(BM_LayoutAtlasMesh)->Unit(benchmark::kMicrosecond);

// 1,000 labels on a surface; `relayout` rewrites every `LabelValue` first.
void labels_update(benchmark::State& state, bool relayout) {
  ecs::App app;
  app.add_plugins(sp::TimePlugin{})
      .add_plugins(sp::TransformPlugin{})
      .add_plugins(sp::HierarchyPlugin{})
      .add_plugins(sp::VisibilityPlugin{})
      .add_plugins(sp::ImagePlugin{})
      .add_plugins(sp::MeshPlugin{})
      .add_plugins(sp::CameraPlugin{})
      .add_plugins(sp::PickingPlugin{})
      .add_plugins(reactive_render::ReactiveRenderPlugin{})
      .add_plugins(plugin::core::CorePlugin{});
  std::vector<ecs::Entity> labels;
  {
    // Spawning goes through a queue, so the labels reach the world when `apply` runs. That has to
    // happen before the first update, and the entities collected in `labels` are used later to
    // touch each one.
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, app.world());
    for (int i = 0; i < 1000; ++i)
      labels.push_back(world::text::NativeLabel("Label number " + std::to_string(i)).set_family("DejaVu Sans").spawn(commands));
    queue.apply(app.world());
    app.world().flush();
  }
  ecs::ManualRunner runner(app);
  // An untimed update takes the cost of the first layout of all 1,000 labels. Without it, the
  // unchanged case would include that work in its first iteration.
  runner.update();
  for (auto _ : state) {
    // No new text is stored: asking for mutable access is what sets this case apart from the
    // unchanged one. The 1,000 lookups sit inside the timed loop and count towards the denominator
    // of the ratio.
    if (relayout)
      for (ecs::Entity e : labels) app.world().get_mut<world::text::LabelValue>(e).get_mut();
    runner.update();
  }
}
void BM_LabelsUnchanged(benchmark::State& state) { labels_update(state, false); }
void BM_LabelsAllLaidOut(benchmark::State& state) { labels_update(state, true); }
BENCHMARK(BM_LabelsUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelsAllLaidOut)->Unit(benchmark::kMicrosecond);

// Each pass adds 480 characters and a newline. Twenty passes give 9,620 bytes, still under the
// limit, so a 21st brings the text to 10,101, and dropping the final newline leaves 10,100.
std::string long_text() {
  std::string text;
  while (text.size() < 10'000) text += paragraph(480) + "\n";
  text.pop_back();  // typing goes into the last paragraph, not a new one
  return text;
}

// Times one insertion with the layout that follows it, then takes the character out again off the
// clock. The text therefore has the same length at the start of each iteration, however many the
// library chooses to run.
void BM_TypeAtEnd(benchmark::State& state) {
  font::EditableText editor(long_text());
  editor.style.family = "DejaVu Sans";
  editor.accepts_newlines = true;
  editor.params = wrap400();
  for (auto _ : state) {
    editor.push(font::edit::Insert{"x"});
    editor.apply(fonts());
    // Edits are pushed, then applied, then laid out. Asking for the caret here puts the layout of
    // the edited text inside the timed part.
    benchmark::DoNotOptimize(editor.layout(fonts()).caret);
    state.PauseTiming();
    editor.push(font::edit::Delete{font::edit::Unit::Grapheme, false});
    editor.apply(fonts());
    benchmark::DoNotOptimize(editor.layout(fonts()).caret);  // the layout as it stood before typing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TypeAtEnd)->Unit(benchmark::kMicrosecond);

// The input is the last paragraph of `long_text()` with the typed "x" already in place, 481
// characters. Both sides of the ratio thus lay out the same final paragraph, and what exceeds 1 is
// the cost of the rest of the long text and of the edit.
void BM_ShapeLastParagraph(benchmark::State& state) {
  const auto r = runs(paragraph(480) + "x");
  const auto params = wrap400();
  for (auto _ : state) benchmark::DoNotOptimize(font::layout_text(fonts(), r, params).height);
}
BENCHMARK(BM_ShapeLastParagraph)->Unit(benchmark::kMicrosecond);

// Each row divides the first named benchmark by the second, so 30 us over 20 us reads 1.5. The
// names are plain strings and must follow any renaming of the registered functions. The goals are
// text passed along for display, with no check made here.
void print_ratios(const quon_bench::RatioReporter& r) {
  r.ratio("paragraph layout / bare hb_shape", "BM_LayoutParagraph", "BM_HbShapeBare", "<= 1.5");
  r.ratio("layout + atlas + mesh / bare hb_shape", "BM_LayoutAtlasMesh", "BM_HbShapeBare", "<= 3");
  r.ratio("1,000 unchanged / all laid out", "BM_LabelsUnchanged", "BM_LabelsAllLaidOut", "<= 0.02");
  r.ratio("typing at the end / last paragraph", "BM_TypeAtEnd", "BM_ShapeLastParagraph", "<= 2");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // `Initialize` removes the flags it knows from `argv`. Anything left over ends the program with
  // 1 before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quon_bench::RatioReporter reporter(40);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios need the results of finished runs, so they are printed after
  // `RunSpecifiedBenchmarks` returns, from the same reporter that received them.
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
