// libFuzzer entry for the editable text (built with -DQUON_FUZZ=ON); run
//   vorla_font_editor_fuzz -max_total_time=60
// The first byte sets the wrap width; then each step is an opcode byte and
// its operands: pointer hits (place, extend, select word), moves by every
// unit, typing, deletion, pre-edits, commits, select-all and a selection
// set from outside. After every step the caret and the anchor must lie on
// character boundaries inside the text, the text must stay UTF-8, and the
// text must lay out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.hpp"
#include "vorla_framework/font/editable_text.hpp"

namespace {

using namespace vorla_framework::font;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text() {
    const size_t n = byte() % 24;
    std::string out;
    while (out.size() < n && !done()) out.push_back(static_cast<char>(byte()));
    return out;
  }
};

bool on_boundary(const std::string& text, uint32_t at) {
  return at <= text.size() && (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FontDatabase* fonts = [] {
    auto* db = new FontDatabase();
    db->load_system_fallbacks();
    return db;
  }();
  if (size < 1 || fonts->face_count() == 0) return 0;
  Reader in{data, size};
  EditableText e("ab cd\nef");
  e.accepts_newlines = true;
  e.params.max_width = 20.0F + static_cast<float>(in.byte());
  for (int steps = 0; steps < 64 && !in.done(); ++steps) {
    const uint8_t op = in.byte();
    const float x = static_cast<float>(in.byte()), y = static_cast<float>(in.byte()) / 2.0F;
    const auto unit = static_cast<edit::Unit>(in.byte() % 5);
    const bool forward = (op & 0x10) != 0, extend = (op & 0x20) != 0;
    switch (op % 10) {
      case 0: e.push(edit::PlaceAt{x, y}); break;
      case 1: e.push(edit::ExtendTo{x, y}); break;
      case 2: e.push(edit::SelectWordAt{x, y}); break;
      case 3: e.push(edit::Move{unit, forward, extend}); break;
      case 4: e.push(edit::Insert{in.text(), false}); break;
      case 5: e.push(edit::Delete{unit, forward}); break;
      case 6: e.push(edit::Preedit{in.text()}); break;
      case 7: e.push(edit::Commit{in.text()}); break;
      case 8: e.push(edit::SelectAll{}); break;
      default: (void)e.set_selection(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); break;
    }
    (void)e.apply(*fonts);
    if (!base::utf8::valid(e.text())) __builtin_trap();
    if (!on_boundary(e.text(), e.focus()) || !on_boundary(e.text(), e.anchor())) __builtin_trap();
    (void)e.layout(*fonts);
  }
  return 0;
}
