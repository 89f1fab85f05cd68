// libFuzzer entry for text layout and its glyph atlas (built with
// -DQUON_FUZZ=ON); run
//   vorla_font_layout_fuzz -max_total_time=60
// The first four bytes choose the wrap mode, line limit, ellipsis, width and
// alignment; the rest is the text, taken as it comes (any bytes).
#include <cstddef>
#include <cstdint>
#include <string>

#include "vorla_framework/font/glyph_atlas.hpp"
#include "vorla_framework/font/text_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorla_framework::font;
  static FontDatabase* fonts = [] {
    auto* db = new FontDatabase();
    db->load_system_fallbacks();
    return db;
  }();
  if (size < 4 || fonts->face_count() == 0) return 0;
  LayoutParams params;
  params.wrap = static_cast<Wrap>(data[0] & 3);
  params.max_lines = (data[0] >> 2) & 3;
  params.ellipsis = (data[0] & 16) != 0;
  params.max_width = static_cast<float>(data[1]);
  params.align = static_cast<float>(data[2] % 3) * 0.5F;
  params.letter_spacing = static_cast<float>(static_cast<int8_t>(data[3])) / 64.0F;
  TextRun run{std::string(reinterpret_cast<const char*>(data + 4), size - 4), {}};
  run.style.font_size = 4.0F + static_cast<float>(data[3] & 15);
  const TextLayout layout = layout_text(*fonts, std::span<const TextRun>(&run, 1), params);
  if ((data[0] & 32) != 0) (void)render_text(*fonts, layout, std::span<const TextRun>(&run, 1), 1.0F, 1.0F, {0, 0});
  return 0;
}
