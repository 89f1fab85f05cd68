#pragma once
// The application's layout direction. The direction module reads it; the
// localisation plugin sets it from the active locale.

#include <cstdint>
#include <string_view>

namespace vorla_framework::direction {

enum class LayoutDirection : uint8_t { LeftToRight, RightToLeft };

// Resource: the application-wide direction. Written only by the
// localisation plugin's `sync_locale_to_direction`.
struct Directionality {
  LayoutDirection value = LayoutDirection::LeftToRight;
  friend bool operator==(const Directionality&, const Directionality&) = default;
};

// The direction of a locale tag (subtags split at "-" and "_", compared in
// ASCII lower case). A private-use language "x" is left-to-right; otherwise
// the first script subtag of a known direction decides (Arab, Hebr, Thaa and
// the other right-to-left scripts; Latn, Cyrl, Deva and the other
// left-to-right ones), one-character subtags and unknown ones passed over;
// otherwise the language does (ar, fa, he, ur and the other right-to-left
// languages). Anything else, and the empty tag, is left-to-right.
LayoutDirection direction_for_locale(std::string_view tag);

}  // namespace vorla_framework::direction
