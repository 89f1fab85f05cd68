/*
 * Chooses a layout direction from a locale tag such as "ar-EG". The tag is split at hyphens or
 * underscores and compared in lower case. The first listed script subtag decides at once; without
 * one, the language subtag does, and anything unlisted reads left to right.
 */
#include <algorithm>
#include <array>
#include <string>

#include "vorla_framework/direction/directionality.hpp"

namespace vorla_framework::direction {

namespace {

constexpr std::array<std::string_view, 11> RTL_SCRIPTS = {"arab", "aran", "hebr", "syrc", "thaa", "nkoo",
                                                          "adlm", "mand", "samr", "rohg", "yezi"};
constexpr std::array<std::string_view, 7> LTR_SCRIPTS = {"latn", "cyrl", "guru", "deva", "hans", "hant", "jpan"};
constexpr std::array<std::string_view, 19> RTL_LANGUAGES = {"ar", "dv", "fa", "he",  "iw",  "ji",  "ks",
                                                            "ku", "ps", "sd", "ug",  "ur",  "yi",  "arc",
                                                            "ckb", "mzn", "nqo", "prs", "syr"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Subtags fit in a small buffer; longer ones are compared by their prefix,
// which can only match nothing (every listed code is at most four letters).
std::string lower(std::string_view s) {
  std::string out(s.substr(0, 8));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s.size() > 8) out.push_back('~');
  return out;
}

}  // namespace

LayoutDirection direction_for_locale(std::string_view tag) {
  size_t start = 0;
  size_t index = 0;
  std::string language;
  // Runs one step past the end so that the last subtag is closed like the others.
  for (size_t i = 0; i <= tag.size(); ++i) {
    if (i < tag.size() && tag[i] != '-' && tag[i] != '_') continue;
    const std::string subtag = lower(tag.substr(start, i - start));
    start = i + 1;
    if (index++ == 0) {
      language = subtag;
      // A tag starting with "x" is private use, so what follows is not read as a script.
      if (language == "x") return LayoutDirection::LeftToRight;
      continue;
    }
    if (subtag.size() != 4) continue;  // one-character subtags and regions pass
    // Scripts outrank the language: "ar-Latn" is left to right and "az-Arab" right to left. A
    // four-character subtag in neither list is passed over.
    if (listed(RTL_SCRIPTS, subtag)) return LayoutDirection::RightToLeft;
    if (listed(LTR_SCRIPTS, subtag)) return LayoutDirection::LeftToRight;
  }
  return listed(RTL_LANGUAGES, language) ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
}

}  // namespace vorla_framework::direction
