/*
 * Holds the menu logic that needs no entities: encoding and decoding placement, stepping between
 * enabled rows, and type-ahead. placement_code packs a presentation into a code and payload that
 * placement_kind unpacks. typed_character yields lower-case characters, which suits
 * type_ahead_match because that function folds the labels but not the prefix.
 */
#include "vorla_framework/widgets/menu/model.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <bit>

namespace vorla_framework::widgets::menu {

namespace sp = ecs::std_plugins;
using sp::KeyCode;

namespace {

// Full lower-case mapping, no locale rules.
std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps results independent of the system language; Turkish rules, for example,
  // would turn "I" into a dotless letter.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// Switches on the variant index, so the order of the alternatives matters. Index 1 and anything
// unlisted become automatic placement.
PlacementCode placement_code(const MenuPresentation& presentation) {
  switch (presentation.index()) {
    case 0: return {PLACE_VERTICAL, std::get<PresentVertical>(presentation).side};
    case 2: return {PLACE_DROPDOWN, 0};
    case 3: return {PLACE_BELOW_WITH_GAP, 0};
    default: return {PLACE_AUTOMATIC, 0};
  }
}

anchored::MenuPlacement placement_kind(uint32_t code, uint32_t payload) {
  using namespace anchored;
  switch (code) {
    // The payload holds the bits of a float, not an integer value: 0x41000000 reads as 8.0.
    case PLACE_OVER_ANCHOR: return OverAnchor{std::bit_cast<float>(payload)};
    case PLACE_VERTICAL: {
      // Low byte 0 automatic, 1 below, anything above 1 acts as above.
      const uint8_t p = static_cast<uint8_t>(payload & 0xFFu);
      return Vertical{p == 0 ? VerticalPreference::Automatic
                             : (p == 1 ? VerticalPreference::Below : VerticalPreference::Above)};
    }
    case PLACE_DROPDOWN: return Flush{};
    case PLACE_BELOW_WITH_GAP: return Below{};
    case PLACE_SUBMENU: return Beside{};
    default: return Vertical{VerticalPreference::Automatic};
  }
}

// Moves to the next enabled row, wrapping at both ends; with no enabled row it returns current
// unchanged. Without a current row, step 1 starts at row 0 and step -1 at the last row.
std::optional<uint32_t> step_row(std::span<const bool> enabled, std::optional<uint32_t> current, int32_t step) {
  const size_t n = enabled.size();
  if (n == 0) return current;
  bool any = false;
  for (bool e : enabled) any = any || e;
  if (!any) return current;
  // 64-bit intermediate: index + step never overflows, the result fits 32.
  int64_t index = current ? static_cast<int64_t>(*current) : (step > 0 ? -1 : 0);
  const int64_t count = static_cast<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    // The remainder keeps the sign of the dividend, hence the second wrap: with 5 rows, 0 - 1
    // gives -1, then 4.
    index = ((index + step) % count + count) % count;
    if (enabled[static_cast<size_t>(index)]) return static_cast<uint32_t>(index);
  }
  return current;
}

// The first matching key in the span wins. The subtraction relies on each key range being
// contiguous in the enum.
std::optional<char> typed_character(std::span<const KeyCode> keys) {
  for (KeyCode k : keys) {
    const auto v = static_cast<uint64_t>(k);
    if (v >= static_cast<uint64_t>(KeyCode::Digit0) && v <= static_cast<uint64_t>(KeyCode::Digit9)) {
      return static_cast<char>('0' + (v - static_cast<uint64_t>(KeyCode::Digit0)));
    }
    if (v >= static_cast<uint64_t>(KeyCode::Numpad0) && v <= static_cast<uint64_t>(KeyCode::Numpad9)) {
      return static_cast<char>('0' + (v - static_cast<uint64_t>(KeyCode::Numpad0)));
    }
    if (v >= static_cast<uint64_t>(KeyCode::KeyA) && v <= static_cast<uint64_t>(KeyCode::KeyZ)) {
      return static_cast<char>('a' + (v - static_cast<uint64_t>(KeyCode::KeyA)));
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> type_ahead_match(std::span<const std::string> labels, std::span<const bool> enabled,
                                         std::string_view prefix) {
  if (prefix.empty() || labels.empty()) return std::nullopt;
  for (size_t i = 0; i < labels.size(); ++i) {
    // Rows without an enabled flag count as disabled, so a shorter span is never read past its
    // end.
    if (i >= enabled.size() || !enabled[i]) continue;
    if (lower(labels[i]).starts_with(prefix)) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

}  // namespace vorla_framework::widgets::menu
