#include "vorla_framework/l10n/catalog.hpp"

#include <algorithm>
#include <array>

namespace vorla_framework::l10n {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

constexpr std::array<std::string_view, 11> RTL_SCRIPTS = {"arab", "aran", "hebr", "syrc", "thaa", "nkoo",
                                                          "adlm", "mand", "samr", "rohg", "yezi"};
constexpr std::array<std::string_view, 7> LTR_SCRIPTS = {"latn", "cyrl", "guru", "deva", "hans", "hant", "jpan"};
constexpr std::array<std::string_view, 19> RTL_LANGUAGES = {"ar", "dv", "fa", "he", "iw",  "ji",  "ks",
                                                            "ku", "ps", "sd", "ug", "ur",  "yi",  "arc",
                                                            "ckb", "mzn", "nqo", "prs", "syr"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Locale Locale::create(std::string_view language, std::string_view region) {
  Locale l;
  l.language = ascii_lower(language);
  l.region = ascii_upper(region);
  return l;
}

Locale Locale::language_only(std::string_view language) {
  Locale l;
  l.language = ascii_lower(language);
  return l;
}

std::string Locale::to_text() const {
  std::string out = language;
  for (const auto* part : {&script, &region, &variant}) {
    if (*part) {
      out += '-';
      out += **part;
    }
  }
  return out;
}

std::string_view Catalog::lookup(std::string_view key) const {
  if (entries_.empty()) return key;
  auto it = entries_.find(key);
  return it == entries_.end() ? key : std::string_view(it->second);
}

void Catalog::set(std::string key, std::string text) { entries_.insert_or_assign(std::move(key), std::move(text)); }

bool StaticCatalog::supports(const Locale& locale) const {
  return std::any_of(locales_.begin(), locales_.end(),
                     [&](const Locale& l) { return l.language == locale.language; });
}

Catalog StaticCatalog::messages(const Locale& locale) const {
  Catalog c(locale);
  for (const auto& [key, text] : entries_) c.set(std::string(key), std::string(text));
  return c;
}

Catalog assemble_catalogue(const std::vector<std::unique_ptr<CatalogSource>>& sources, const Locale& locale) {
  Catalog out(locale);
  for (const auto& source : sources) {
    if (!source || !source->supports(locale)) continue;
    // A source reports its own catalogue type; copy its entries over ours so
    // the later source wins key by key.
    const Catalog part = source->messages(locale);
    part.for_each([&](const std::string& key, const std::string& text) { out.set(key, text); });
  }
  return out;
}

bool locale_is_right_to_left(std::string_view text) {
  std::vector<std::string> subtags;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      subtags.push_back(ascii_lower(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string& language = subtags.front();
  if (language == "x") return false;
  for (size_t i = 1; i < subtags.size(); ++i) {
    const std::string& s = subtags[i];
    if (s.size() == 1) break;
    if (s.size() == 4) {
      if (contains(RTL_SCRIPTS, s)) return true;
      if (contains(LTR_SCRIPTS, s)) return false;
    }
  }
  return contains(RTL_LANGUAGES, language);
}

}  // namespace vorla_framework::l10n
