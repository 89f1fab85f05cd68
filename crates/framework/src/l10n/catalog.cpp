/*
 * Builds normalised locale tags and the message tables that go with them. assemble_catalogue
 * merges the messages of each source that supports the locale into one Catalog, and lookup falls
 * back to the key itself when no text was set for it.
 */
#include "vorla_framework/l10n/catalog.hpp"

#include <algorithm>

namespace vorla_framework::l10n {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Just ASCII letters change, so the result doesn't depend on the C locale and other bytes pass
    // through.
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

}  // namespace

// "EN" and "us" are stored as "en" and "US", which to_text joins as "en-US".
Locale Locale::create(std::string_view language, std::string_view region) {
  Locale l;
  l.language = ascii_lower(language);
  l.region = ascii_upper(region);
  return l;
}

// The region stays unset, so to_text adds no hyphen after the language.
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

// The returned view points into the caller's key or into the stored text, so it must not outlive
// whichever it came from.
std::string_view Catalog::lookup(std::string_view key) const {
  if (entries_.empty()) return key;
  auto it = entries_.find(key);
  return it == entries_.end() ? key : std::string_view(it->second);
}

void Catalog::set(std::string key, std::string text) { entries_.insert_or_assign(std::move(key), std::move(text)); }

bool StaticCatalog::supports(const Locale& locale) const {
  // The region is ignored: a list holding en-US also supports en-GB.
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

}  // namespace vorla_framework::l10n
