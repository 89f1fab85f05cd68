#pragma once
// Editable text: a UTF-8 buffer with a selection, edited through a queue of
// actions and laid out in physical pixels for drawing and hit-testing.
//
// The selection is an anchor and a focus byte offset (the focus is the
// caret), both always on grapheme boundaries of the text. Actions run in
// queue order in `apply`; each one that changes the text or the selection
// raises `generation` by one, and `apply` reports whether anything changed
// (the owner then sends its text-edit-change event). Nothing changes for an
// action that has no effect (a caret move at the end, a refused insert).
//
// Modes: editable runs every action; read-only runs placement, selection,
// caret moves and copy, and refuses typing, deletion, cut, paste and input-
// method composition; inert runs nothing.
//
// Typed and pasted text passes the edit filter (characters it refuses are
// dropped) and, unless new lines are accepted, loses its line ends. An
// input-method pre-edit is shown at the caret without being part of the
// text; committing replaces it (and the selection) with the committed text,
// cancelling removes it.
//
// The layout is in physical pixels (logical size x scale), top-left origin,
// y down. Thread: the owner's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorla_framework/font/glyph_atlas.hpp"
#include "vorla_framework/font/text_layout.hpp"

namespace vorla_framework::font {

enum class EditMode : uint8_t { Editable = 0, ReadOnly = 1, Inert = 2 };
enum class CaretStyle : uint8_t { Bar = 0, Block = 1, Underline = 2 };

// Where the clipboard actions read and write text.
class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  virtual std::optional<std::string> read_text() = 0;
  virtual void write_text(const std::string& text) = 0;
};

namespace edit {
enum class Unit : uint8_t { Grapheme, Word, VisualLine, LineEdge, TextEdge };
// Points are in the layout's physical pixels.
struct PlaceAt { float x, y; };
struct ExtendTo { float x, y; };
struct SelectWordAt { float x, y; };
struct SelectAll {};
struct Move { Unit unit; bool forward; bool extend; };
// `line_break`: the text is a line break the owner inserts itself (a field
// whose Enter submits), kept even where typed line ends are dropped.
struct Insert {
  std::string text;
  bool line_break = false;
};
struct Delete { Unit unit; bool forward; };  // the selection when there is one
struct Preedit { std::string text; };        // empty clears
struct Commit { std::string text; };
struct Copy {};
struct Cut {};
struct Paste {};
using Action = std::variant<PlaceAt, ExtendTo, SelectWordAt, SelectAll, Move, Insert, Delete, Preedit, Commit, Copy, Cut,
                            Paste>;
}  // namespace edit

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A stretch of the text laid out in another font family; the rest of its
// style is the editor's.
struct FamilyRange {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string family;
  friend bool operator==(const FamilyRange&, const FamilyRange&) = default;
};

struct EditLayout {
  TextLayout text;                    // the shown text (pre-edit included), physical pixels
  std::vector<Rect> selection;
  std::vector<Rect> preedit;
  std::optional<Rect> caret;          // none while a selection is shown
  Rect ime_area;                      // where an input-method window may go
  // With shared glyph pages: each glyph's place on them, by glyph index
  // (none for glyphs without ink).
  std::vector<std::optional<GlyphPages::Placement>> placements;
};

class EditableText {
 public:
  explicit EditableText(std::string text = {});

  const std::string& text() const { return text_; }
  uint32_t anchor() const { return anchor_; }
  uint32_t focus() const { return focus_; }
  uint64_t generation() const { return generation_; }
  bool composing() const { return !preedit_.empty(); }
  const std::string& preedit() const { return preedit_; }

  EditMode mode = EditMode::Editable;
  bool accepts_newlines = false;
  std::optional<float> visible_lines;     // sizes the box: lines x line height
  uint64_t caret_blink_ns = 1'000'000'000;
  CaretStyle caret_style = CaretStyle::Bar;
  // The bar caret's width as a multiple of the font size; 0 or less: one
  // physical pixel per whole step of the scale.
  float caret_width_factor = 0.0F;
  std::function<bool(char32_t)> filter;   // empty: every character passes
  // The most characters (code points) the text may hold: typed and pasted
  // text is cut on a character boundary to the room left (none: no limit).
  // Text set with `set_text` is not cut.
  std::optional<uint32_t> max_chars;
  TextClipboard* clipboard = nullptr;     // not owned; none: clipboard actions do nothing
  GlyphPages* pages = nullptr;            // not owned; set: `layout` places glyphs on these pages

  // Layout input: the style, the logical wrap width (none: no wrapping) and
  // the scale from logical to physical pixels.
  TextStyle style;
  LayoutParams params;
  float scale = 1.0F;
  // Stretches of the text (byte offsets, half-open, sorted, not
  // overlapping) laid out in their own family, in the style's size, weight
  // and slant; the line metrics stay the style's. A pre-edit inside a
  // stretch takes its family. Edits carry the stretches along with the text
  // until their owner sets them again; `set_text` drops them.
  std::vector<FamilyRange> families;

  void push(edit::Action action) { queue_.push_back(std::move(action)); }
  bool has_pending() const { return !queue_.empty(); }
  // Replaces the text; the selection collapses at its end.
  void set_text(std::string text);
  // Selects from `anchor` to `focus` (bytes; equal offsets place the caret),
  // each limited to the text's length and moved back to a character start.
  // True when the selection changed.
  bool set_selection(uint32_t anchor, uint32_t focus);
  // Runs the queued actions against the current layout (laid out again
  // after each action that changed the text). True when the text or the
  // selection changed.
  bool apply(const FontDatabase& fonts);

  // Lays the text out (pre-edit included) and derives the rectangles.
  EditLayout layout(const FontDatabase& fonts) const;

 private:
  bool run(const FontDatabase& fonts, const edit::Action& action);
  bool replace_selection(std::string_view with, bool keep_line_ends = false);
  // Moves the family stretches over a replacement of [lo, hi) by `size` bytes.
  void carry_families(uint32_t lo, uint32_t hi, uint32_t size);
  bool select(uint32_t anchor, uint32_t focus);
  uint32_t hit(const FontDatabase& fonts, float x, float y) const;
  uint32_t moved(const FontDatabase& fonts, uint32_t from, const edit::Move& move) const;

  // The shown text laid out paragraph by paragraph, each paragraph's layout
  // kept while its text and the layout input stay the same, so typing lays
  // out only the paragraph it changes.
  TextLayout layout_paragraphs(const FontDatabase& fonts, const std::string& shown) const;
  struct ParagraphEntry {
    std::string text;
    std::vector<FamilyRange> families;  // relative to the paragraph
    // Shared, so a layout kept from the last call is not copied.
    std::shared_ptr<const TextLayout> layout;
  };
  struct ParagraphCache {
    TextStyle style;
    LayoutParams params;
    std::vector<ParagraphEntry> entries;
  };
  mutable ParagraphCache cache_;

  std::string text_;
  std::string preedit_;
  uint32_t anchor_ = 0;
  uint32_t focus_ = 0;
  uint64_t generation_ = 0;
  std::vector<edit::Action> queue_;
};

}  // namespace vorla_framework::font
